// The two packages as a user gets them: `cmake --build … --target package` makes them once; the
// Debian package is installed with dpkg into a root of the test's own (its database there too, so
// the machine's is never touched), the archive is unpacked into a folder of the test's own, and each
// copy is started. The copy dpkg installed counts as managed, the unpacked one as replaceable, and
// the update takes the program out of the real archive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/startup.h"
#include "app/updates/package.h"
#include "core/base/file_io.h"
#include "core/base/process.h"

namespace brisel {
namespace {

namespace fs = std::filesystem;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

ProcessOutput run(std::vector<std::string> argv, std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
  ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.env = std::move(env);
  // The test build's program carries the sanitizers; what it keeps at exit is not this test's.
  spec.env.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
  auto out = run_process(spec);
  EXPECT_TRUE(out.has_value()) << spec.argv[0];
  return out ? *out : ProcessOutput{};
}

class Packages : public ::testing::Test {
 protected:
  Packages() {
    std::string templ = (fs::temp_directory_path() / "brisel-packages-XXXXXX").string();
    dir_ = ::mkdtemp(templ.data());
  }
  ~Packages() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(Packages, BuildInstallAndStartBoth) {
  const ProcessOutput built = run({"cmake", "--build", BRISEL_BUILD_DIR, "--target", "package"});
  ASSERT_EQ(built.exit_code, 0) << built.out << built.err;
  const std::string deb = std::string(BRISEL_BUILD_DIR) + "/packages/" + BRISEL_DEB_NAME;
  const std::string archive = std::string(BRISEL_BUILD_DIR) + "/packages/" + BRISEL_ARCHIVE_NAME + ".tar.gz";
  ASSERT_TRUE(fs::is_regular_file(deb)) << deb;
  ASSERT_TRUE(fs::is_regular_file(archive)) << archive;

  // The Debian package names itself and what it needs.
  const ProcessOutput fields = run({"dpkg-deb", "--field", deb, "Package", "Version", "Depends"});
  ASSERT_EQ(fields.exit_code, 0) << fields.err;
  EXPECT_NE(fields.out.find("Package: brisel\n"), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("Version: " + std::string(BRISEL_VERSION) + "\n"), std::string::npos) << fields.out;
  for (const char* needed : {"libgtk-3-0", "libwebkit2gtk-4.1-0", "libgit2-1.5", "libsodium23", "libcurl4", "git"}) {
    EXPECT_NE(fields.out.find(needed), std::string::npos) << needed << " in " << fields.out;
  }

  // Installed by dpkg into a root of its own, with that root's own database.
  const std::string root = dir_ + "/root";
  fs::create_directories(root + "/var/lib/dpkg/info");
  fs::create_directories(root + "/var/lib/dpkg/updates");
  std::ofstream(root + "/var/lib/dpkg/status").close();
  std::vector<std::string> install = {"dpkg", "--root=" + root, "--log=" + dir_ + "/dpkg.log", "--force-depends"};
  if (::geteuid() != 0) install.push_back("--force-not-root");
  install.insert(install.end(), {"--install", deb});
  const ProcessOutput installed = run(install);
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  const std::string program = root + "/usr/bin/brisel";
  EXPECT_TRUE(fs::is_regular_file(root + "/usr/share/applications/com.tolvanhaus.brisel.desktop"));
  EXPECT_TRUE(fs::is_regular_file(root + "/usr/share/icons/hicolor/128x128/apps/com.tolvanhaus.brisel.png"));
  EXPECT_TRUE(fs::is_regular_file(root + "/usr/share/icons/hicolor/scalable/apps/com.tolvanhaus.brisel.svg"));
  EXPECT_EQ(run({program, "--version"}).out, "Brisel " + std::string(BRISEL_VERSION) + "\n");
  // That root's dpkg owns the file, so the update service leaves it to the package manager; the
  // same file unknown to any database (the machine's own) could be replaced.
  ::setenv("DPKG_ROOT", root.c_str(), 1);
  EXPECT_EQ(install_kind_of(program), "managed");
  ::unsetenv("DPKG_ROOT");
  EXPECT_EQ(install_kind_of(program), "replaceable");

  // The archive: one folder, runnable where it is unpacked.
  const std::string unpacked = dir_ + "/home/apps";
  fs::create_directories(unpacked);
  ASSERT_EQ(run({"tar", "-xzf", archive, "-C", unpacked}).exit_code, 0);
  const std::string copy = unpacked + "/" + BRISEL_ARCHIVE_NAME + "/bin/brisel";
  EXPECT_EQ(run({copy, "--version"}).out, "Brisel " + std::string(BRISEL_VERSION) + "\n");
  EXPECT_TRUE(fs::is_regular_file(unpacked + "/" + BRISEL_ARCHIVE_NAME + "/share/applications/com.tolvanhaus.brisel.desktop"));
  EXPECT_EQ(install_kind_of(copy), "replaceable");

  // What an update takes out of this very archive is the program that was packed.
  const std::string taken = dir_ + "/taken";
  FileDescriptor fd(::open(taken.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700));
  auto extracted = updates::extract_member(archive, "bin/brisel", fd.get());
  ASSERT_TRUE(extracted) << extracted.error().message;
  ASSERT_TRUE(fd.close());
  EXPECT_TRUE(read_file(taken) == read_file(copy));
}

}  // namespace
}  // namespace brisel
