#include "app/updates/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/startup.h"
#include "app/updates/update_test_files.h"
#include "tests/support/fixture.h"

namespace brisel::updates {
namespace {

using namespace testing;

TEST(UpdateInstall, ReplacesTheProgramInOneRenameAndKeepsTheOldOneUntilForgotten) {
  brisel::testing::TempDir tmp;
  const std::string program = tmp.path() + "/app/brisel";
  write_file(program, program_bytes("0.2.8"), true);
  std::filesystem::permissions(program, std::filesystem::perms(0750));
  struct stat before {};
  ASSERT_EQ(::stat(program.c_str(), &before), 0);

  auto staged = stage_beside(program);
  ASSERT_TRUE(staged);
  ASSERT_TRUE(write_all(staged->fd.get(), program_bytes("0.2.9")));
  ASSERT_TRUE(staged->fd.close());
  ASSERT_TRUE(install_program(program, staged->path));

  EXPECT_EQ(read_file(program), program_bytes("0.2.9"));
  EXPECT_EQ(std::filesystem::status(program).permissions(), std::filesystem::perms(0750));
  // The old program's very file (the running process's) is kept beside it.
  struct stat previous {};
  ASSERT_EQ(::stat(previous_copy_of(program).c_str(), &previous), 0);
  EXPECT_EQ(previous.st_ino, before.st_ino);
  EXPECT_EQ(dot_files(tmp.path() + "/app"), (std::vector<std::string>{".brisel.previous"}));

  // The new one could not start: the old one goes back.
  ASSERT_TRUE(restore_previous(program));
  EXPECT_EQ(read_file(program), program_bytes("0.2.8"));
  EXPECT_TRUE(dot_files(tmp.path() + "/app").empty());

  staged = stage_beside(program);
  ASSERT_TRUE(write_all(staged->fd.get(), program_bytes("0.2.9")));
  ASSERT_TRUE(install_program(program, staged->path));
  auto leftover = stage_beside(program);  // an update cut short by a crash
  ASSERT_TRUE(leftover);
  std::filesystem::create_directories(tmp.path() + "/app/.brisel.update-folder");  // not ours: a folder
  forget_previous(program);
  EXPECT_EQ(dot_files(tmp.path() + "/app"), (std::vector<std::string>{".brisel.update-folder"}));
  EXPECT_EQ(read_file(program), program_bytes("0.2.9"));
}

TEST(UpdateInstall, AStagedFileThatIsNoProgramLeavesTheOldOneAlone) {
  brisel::testing::TempDir tmp;
  const std::string program = tmp.path() + "/brisel";
  write_file(program, program_bytes("0.2.8"), true);
  auto staged = stage_beside(program);
  ASSERT_TRUE(write_all(staged->fd.get(), "#!/bin/sh\nrm -rf ~\n"));
  auto refused = install_program(program, staged->path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the update package holds no program for this system");
  EXPECT_EQ(read_file(program), program_bytes("0.2.8"));
  EXPECT_TRUE(dot_files(tmp.path()).empty());
}

TEST(InstallKind, ReplaceableOnlyWhereTheUserMayWriteAndNoPackageOwnsTheFile) {
  brisel::testing::TempDir tmp;
  const std::string program = tmp.path() + "/brisel";
  write_file(program, program_bytes("0.2.8"), true);
  EXPECT_EQ(install_kind_of(program), "replaceable");
  EXPECT_EQ(install_kind_of(""), "managed");
  EXPECT_EQ(install_kind_of("brisel"), "managed");
  EXPECT_EQ(install_kind_of(tmp.path() + "/missing"), "managed");
  // A file dpkg installed is managed even for a user (root, say) who may write it.
  EXPECT_EQ(install_kind_of("/usr/bin/git"), "managed");
  // A folder the user may not write: the program cannot be renamed over.
  if (::geteuid() != 0) {
    std::filesystem::permissions(tmp.path(), std::filesystem::perms(0500));
    EXPECT_EQ(install_kind_of(program), "managed");
    std::filesystem::permissions(tmp.path(), std::filesystem::perms(0700));
  }
  // The command answers for the running program: this test program, which no package owns.
  EXPECT_EQ(install_kind(), "replaceable");
}

}  // namespace
}  // namespace brisel::updates
