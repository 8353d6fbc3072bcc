/*
 * Runs check_repo_path over paths it must accept and paths it must refuse, comparing the full
 * message for the refusals in the table.
 */
#include "core/base/paths.h"

#include <gtest/gtest.h>

namespace brisel {
namespace {

TEST(RepoPath, AcceptsPathsInsideTheWorkTreeOnly) {
  // Near misses: components are compared whole, so names that merely begin with .git or contain
  // dots pass.
  for (const char* good : {"a.txt", "dir/a.txt", "[ab].txt", ".gitignore", ".github/x", "..a", "a..", "a/...",
                           "x/.git-keep", "x/.gitmodules"}) {
    EXPECT_TRUE(check_repo_path(good).has_value()) << good;
  }
  struct Case {
    const char* path;
    const char* text;
  };
  // `a/..` is refused although it leads only to the top: a `..` component counts wherever it
  // stands.
  const Case refused[] = {
      {"", "no file was given — name a file inside the work tree"},
      {"/etc/passwd", "/etc/passwd is an absolute path — name the file relative to the top of the work tree"},
      {"..", ".. leads out of the work tree — name a file inside it"},
      {"../x", "../x leads out of the work tree — name a file inside it"},
      {"a/../../x", "a/../../x leads out of the work tree — name a file inside it"},
      {"a/..", "a/.. leads out of the work tree — name a file inside it"},
      {".git", ".git lies in the git directory — only work-tree files can be changed here"},
      {".git/config", ".git/config lies in the git directory — only work-tree files can be changed here"},
      {"sub/.GIT/hooks/x", "sub/.GIT/hooks/x lies in the git directory — only work-tree files can be changed here"},
  };
  for (const Case& c : refused) {
    auto r = check_repo_path(c.path);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().message, c.text);
  }
  // The explicit length keeps the NUL; the literal alone would end at "a".
  EXPECT_FALSE(check_repo_path(std::string("a\0b", 3)).has_value());
}

}  // namespace
}  // namespace brisel
