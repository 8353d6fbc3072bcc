#include "core/changes/hooks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/fixture.h"

namespace brisel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::call;
using testing::err;
using testing::ok;

// Two clones with the same hooks: `theirs` commits with git, `repo` through our commands, and the
// commits and the hooks' logs are compared.
class CommitHooks : public testing::GitFixture {
 protected:
  std::string theirs() const { return root() + "/theirs"; }

  void SetUp() override {
    init();
    git({"config", "--global", "user.name", "Ada Tester"});
    git({"config", "--global", "user.email", "ada@example.com"});
    commit("base", {{"f", "one\n"}});
    git({"clone", "-q", repo(), theirs()}, root());
  }
  // Puts the hook into both clones (or the folder `folder` of each, for core.hooksPath).
  void hook(const std::string& name, const std::string& body, const std::string& folder = ".git/hooks") {
    for (const std::string& dir : {repo(), theirs()}) {
      fs::create_directories(dir + "/" + folder);
      const std::string path = dir + "/" + folder + "/" + name;
      std::ofstream(path) << "#!/bin/sh\n" << body;
      fs::permissions(path, fs::perms::owner_all);
    }
  }
  // The hooks' log, with the clone's own folder written as <dir>.
  std::string log_of(const std::string& dir) {
    std::ifstream f(dir + "/hooks.log");
    std::string log(std::istreambuf_iterator<char>(f), {});
    for (size_t at = log.find(dir); at != std::string::npos; at = log.find(dir, at)) log.replace(at, dir.size(), "<dir>");
    return log;
  }
  // The last commit's tree, author and message (a final line end or not: git always writes one).
  std::string last(const std::string& dir) {
    std::string text = git({"log", "-1", "--format=%T%n%an <%ae>%n%B"}, dir);
    while (text.ends_with('\n')) text.pop_back();
    return text;
  }
  // Stages the same change in both clones.
  void change(const std::string& content) {
    for (const std::string& dir : {repo(), theirs()}) {
      std::ofstream(dir + "/f") << content;
      git({"add", "f"}, dir);
    }
  }
};

TEST_F(CommitHooks, TheHooksOfACommitRunAsGitRunsThem) {
  // Every hook logs its name, where it runs and what it was given; pre-commit stages one file
  // more, prepare-commit-msg adds a line, commit-msg rewrites a word.
  const std::string logs = "echo \"$(basename \"$0\") [$(pwd)] [$#] ${GIT_INDEX_FILE:+index} ${GIT_EDITOR} "
                           "${GIT_AUTHOR_NAME}\" >> hooks.log\n";
  hook("pre-commit", logs + "echo extra > extra; git add extra\n");
  hook("prepare-commit-msg", logs + "echo \"source: $2\" >> \"$1\"\n");
  hook("commit-msg", logs + "sed -i 's/draft/final/' \"$1\"\n");
  hook("post-commit", logs + "exit 3\n");
  change("two\n");
  git({"commit", "-q", "-m", "a draft"}, theirs());
  EXPECT_TRUE(ok(call("commit", {{"path", repo()}, {"message", "a draft"}})).is_string());
  EXPECT_EQ(log_of(repo()), log_of(theirs()));
  EXPECT_NE(log_of(repo()).find("post-commit"), std::string::npos);
  EXPECT_EQ(last(repo()), last(theirs()));
  EXPECT_EQ(git({"status", "--porcelain"}), git({"status", "--porcelain"}, theirs()));

  // An amend without a new message: prepare-commit-msg hears "commit" and the amended commit.
  fs::remove(repo() + "/hooks.log");
  fs::remove(theirs() + "/hooks.log");
  git({"commit", "-q", "--amend", "--no-edit"}, theirs());
  EXPECT_TRUE(ok(call("amend_head", {{"path", repo()}, {"message", nullptr}})).is_string());
  EXPECT_EQ(last(repo()), last(theirs()));
}

TEST_F(CommitHooks, AHookThatRefusesRefusesTheCommitWithWhatItSaid) {
  const std::string before = git({"rev-parse", "HEAD"});
  change("two\n");
  hook("pre-commit", "echo 'lint: f has tabs'\necho 'fix them first' >&2\nexit 1\n");
  EXPECT_EQ(err(call("commit", {{"path", repo()}, {"message", "m"}})),
            "the pre-commit hook refused this commit: lint: f has tabs\nfix them first");
  EXPECT_NE(git_result({"commit", "-q", "-m", "m"}, theirs()).exit_code, 0);

  for (const std::string& dir : {repo(), theirs()}) fs::remove(dir + "/.git/hooks/pre-commit");
  hook("commit-msg", "grep -q JIRA- \"$1\" || exit 1\n");
  EXPECT_EQ(err(call("commit", {{"path", repo()}, {"message", "m"}})),
            "the commit-msg hook refused this commit (exit code 1) — nothing was committed");
  EXPECT_EQ(err(call("amend_head", {{"path", repo()}, {"message", "m"}})),
            "the commit-msg hook refused this commit (exit code 1) — nothing was committed");
  EXPECT_EQ(git({"rev-parse", "HEAD"}), before);
  EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "f\n");

  // A message a hook empties is refused, as git refuses it.
  hook("commit-msg", ": > \"$1\"\n");
  EXPECT_EQ(err(call("commit", {{"path", repo()}, {"message", "m"}})), "Aborting commit due to empty commit message.");
  EXPECT_NE(git_result({"commit", "-q", "-m", "m"}, theirs()).err.find("Aborting commit due to empty commit message."),
            std::string::npos);
  EXPECT_EQ(git({"rev-parse", "HEAD"}), before);

  // A hook git would not run (not executable) is not run; core.hooksPath names where hooks are.
  fs::permissions(repo() + "/.git/hooks/commit-msg", fs::perms::owner_read | fs::perms::owner_write);
  hook("pre-commit", "exit 1\n", "my-hooks");
  git({"config", "core.hooksPath", "my-hooks"});
  EXPECT_EQ(err(call("commit", {{"path", repo()}, {"message", "m"}})),
            "the pre-commit hook refused this commit (exit code 1) — nothing was committed");
  git({"config", "--unset", "core.hooksPath"});
  EXPECT_TRUE(ok(call("commit", {{"path", repo()}, {"message", "m"}})).is_string());
}

}  // namespace
}  // namespace brisel
