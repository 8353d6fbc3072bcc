// Files for the update tests: stand-ins for programs (they only need to begin as one does) and
// archives made by the real tar, laid out as the standalone archive is.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/base/process.h"

namespace brisel::updates::testing {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const std::string& content, bool executable = false) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
  if (executable) std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// What a stand-in program of a version holds.
inline std::string program_bytes(const std::string& version) { return std::string("\x7f" "ELF stand-in Brisel ") + version; }

// `tar -czf` of `top`/bin/brisel (holding `program`) and a README beside it, in tar's `format`.
inline std::string make_archive(const std::string& work, const std::string& name, const std::string& top,
                                const std::string& program, const std::string& format = "gnu") {
  write_file(work + "/" + name + ".d/" + top + "/README", "Brisel\n");
  write_file(work + "/" + name + ".d/" + top + "/bin/brisel", program, true);
  const std::string archive = work + "/" + name;
  ProcessSpec spec;
  spec.argv = {"tar", "--format=" + format, "-czf", archive, "-C", work + "/" + name + ".d", top};
  auto out = run_process(spec);
  EXPECT_TRUE(out && out->exit_code == 0) << (out ? out->err : out.error().message);
  return archive;
}

// The names in `folder` that begin with a dot (what an update leaves beside the program).
inline std::vector<std::string> dot_files(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace brisel::updates::testing
