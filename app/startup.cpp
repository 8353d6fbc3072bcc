#include "app/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <algorithm>

#include "app/app_context.h"
#include "core/base/process.h"
#include "core/base/text.h"

namespace brisel {
namespace {

// Links followed; any error counts as not a directory.
bool is_directory(const std::string& arg) {
  struct stat st {};
  return ::stat(arg.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> canonical(const std::string& arg) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(arg.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return utf8_lossy(resolved.get());
}

}  // namespace

std::vector<std::string> startup_paths_in(const std::vector<std::string>& process_args) {
  std::vector<std::string> paths;
  for (size_t i = 1; i < process_args.size(); ++i) {
    const std::string& arg = process_args[i];
    if (!is_directory(arg)) break;
    auto path = canonical(arg);
    if (!path) break;
    paths.push_back(std::move(*path));
  }
  return paths;
}

std::optional<std::string> startup_view_in(const std::vector<std::string>& process_args) {
  for (size_t i = 1; i < process_args.size(); ++i) {
    const std::string& arg = process_args[i];
    if (is_directory(arg)) continue;
    std::string_view rest = arg;
    while (rest.starts_with("--")) rest.remove_prefix(2);
    if (rest == "history" || rest == "changes" || rest == "pulls" || rest.starts_with("pulls:")) {
      return utf8_lossy(rest);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::string> startup_paths(const AppContext& app) { return startup_paths_in(app.process_args); }

std::optional<std::string> startup_view(const AppContext& app) { return startup_view_in(app.process_args); }

namespace {

// Whether a package of dpkg's database names the file. dpkg's own DPKG_ROOT is honoured as dpkg
// honours it: a copy installed with --root is looked up under its path inside that root. When dpkg
// is not there, no package of it can own the file; when it fails otherwise, the copy is taken as
// owned, the answer that never overwrites a package's file.
bool owned_by_dpkg(const std::string& program) {
  std::string path = program;
  if (const char* root = std::getenv("DPKG_ROOT"); root != nullptr && *root != '\0') {
    std::string prefix(root);
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    if (path.starts_with(prefix + "/")) path = path.substr(prefix.size());
  }
  ProcessSpec spec;
  spec.argv = {"dpkg-query", "--search", "--", path};
  auto ran = run_process(spec);
  if (!ran) return false;
  // 0: found; 1: no package names it; anything else: the query itself failed.
  return ran->exit_code != 1;
}

}  // namespace

std::string install_kind_of(const std::string& program) {
  if (program.empty() || program.front() != '/') return "managed";
  const std::string folder = program.substr(0, std::max<size_t>(program.rfind('/'), 1));
  if (::access(program.c_str(), W_OK) != 0 || ::access(folder.c_str(), W_OK) != 0) return "managed";
  return owned_by_dpkg(program) ? "managed" : "replaceable";
}

std::string install_kind() {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath("/proc/self/exe", nullptr), &std::free);
  return install_kind_of(resolved ? std::string(resolved.get()) : std::string());
}

}  // namespace brisel
