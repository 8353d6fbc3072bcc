#include "core/base/git.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace brisel {
namespace {

// The program's stat stands in for the C library's everywhere: outside libgit2's start-up it must
// answer exactly as the C library does.
TEST(DeferredCertificates, StatAnswersAsTheCLibraryDoes) {
  ensure_git_init();
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "brisel-stat-test";
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "file") << "12345"; }
  std::filesystem::create_symlink("file", dir / "link");
  for (const std::string name : {"file", "link", "", "missing"}) {
    const std::string path = (dir / name).string();
    struct stat ours {}, theirs {};
    errno = 0;
    const int rc = ::stat(path.c_str(), &ours);
    const int our_errno = errno;
    errno = 0;
    const int expected = ::fstatat(AT_FDCWD, path.c_str(), &theirs, 0);
    EXPECT_EQ(rc, expected) << name;
    EXPECT_EQ(our_errno, errno) << name;
    if (rc == 0) {
      EXPECT_EQ(ours.st_ino, theirs.st_ino) << name;
      EXPECT_EQ(ours.st_mode, theirs.st_mode) << name;
      EXPECT_EQ(ours.st_size, theirs.st_size) << name;
    }
  }
  std::filesystem::remove_all(dir);
}

// libgit2 on mbed TLS looks its certificate authorities up by path while it starts; that path is
// the one handed over before a connection, and it is there to be read.
TEST(DeferredCertificates, TheLocationLibgit2LookedForIsKeptAndLoads) {
  ensure_git_init();
  const std::string& location = deferred_certificate_location();
  if (location.empty()) GTEST_SKIP() << "this libgit2 looks for no certificate file when it starts";
  struct stat facts {};
  ASSERT_EQ(::stat(location.c_str(), &facts), 0) << location;
  EXPECT_TRUE(S_ISREG(facts.st_mode) || S_ISDIR(facts.st_mode)) << location;
  load_tls_certificates();
  load_tls_certificates();  // once is enough; a second call changes nothing
  EXPECT_EQ(deferred_certificate_location(), location);
}

}  // namespace
}  // namespace brisel
