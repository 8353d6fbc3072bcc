// Commands that used to answer success for something they did not do, or did something else than
// what was asked: each now does what git does with the same input, or refuses as git refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "tests/support/fixture.h"

namespace brisel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::call;
using testing::err;
using testing::ok;

class FalseSuccess : public testing::GitFixture {
 protected:
  std::string status(const std::string& path = {}) {
    if (path.empty()) return git({"status", "--porcelain"});
    return git({"status", "--porcelain", "--", path});
  }
};

// HEAD names a commit that is not in the repository: a damaged repository, which the graph and
// the working tree answer as an error, as head_description does, instead of an empty history and
// every file "added".
TEST_F(FalseSuccess, AHeadWhoseCommitIsMissingIsAnErrorEverywhere) {
  init();
  commit("base", {{"f", "one\n"}});
  const std::string base = git({"rev-parse", "HEAD"});
  std::ofstream(repo() + "/.git/refs/heads/main") << "1234567890123456789012345678901234567890\n";
  EXPECT_NE(git_result({"status"}).exit_code, 0);
  const std::string damaged = err(call("head_description", {{"path", repo()}}));
  EXPECT_FALSE(damaged.empty());
  EXPECT_EQ(err(call("commit_graph", {{"path", repo()}, {"limit", 10}, {"connections", nullptr}})), damaged);
  EXPECT_EQ(err(call("working_tree", {{"path", repo()}})), damaged);
  // An unborn branch is no damage: the other branches' history, and every staged file added.
  std::ofstream(repo() + "/.git/refs/heads/main") << base;
  git({"symbolic-ref", "HEAD", "refs/heads/unborn"});
  EXPECT_EQ(ok(call("commit_graph", {{"path", repo()}, {"limit", 10}, {"connections", nullptr}}))["rows"].size(), 1u);
  EXPECT_EQ(ok(call("working_tree", {{"path", repo()}}))[0]["staged"], "added");
}

// Every whole-file command reads its path literally: a backslash, "*" or "?" is part of the name,
// never an escape or a pattern.
TEST_F(FalseSuccess, DiscardReadsBackslashesAndPatternCharactersLiterally) {
  init();
  const std::vector<std::string> names = {"a\\b", "x\\*", "q\\?", "[ab]", "!n", "ab", "x*", "q?", "a", "b", "n"};
  std::map<std::string, std::string> files;
  for (const std::string& name : names) files[name] = "committed\n";
  commit("base", files);
  for (const std::string name : {"a\\b", "x\\*", "q\\?", "[ab]", "!n", "x*"}) {
    SCOPED_TRACE(name);
    for (const std::string& other : names) write(other, "edited\n");
    EXPECT_TRUE(ok(call("discard", {{"path", repo()}, {"file", name}})).is_null());
    EXPECT_EQ(read(name), "committed\n");
    for (const std::string& other : names) {
      if (other != name) EXPECT_EQ(read(other), "edited\n") << other;
    }
    git({"reset", "-q", "--hard"});
  }
}

// unstage, untrack and discard refuse what stage refuses, in the same words, instead of doing
// nothing and answering success; what stage refuses, git refuses too.
TEST_F(FalseSuccess, PathCommandsRefuseWhatStageRefuses) {
  const std::string upstream = root() + "/upstream";
  init(upstream);
  git({"commit", "-q", "--allow-empty", "-m", "root"}, upstream);
  init();
  commit("base", {{"d/g", "one\n"}});
  git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", upstream, "sub"});
  git({"commit", "-q", "-m", "sub"});
  write("d/g", "two\n");
  git({"add", "d/g"});
  write("d/g", "three\n");
  write("sub/f", "inside\n");
  const std::string before = status() + git({"ls-files", "-s"});
  for (const std::string file : {"d/./g", "d//g", "d/g/.", "sub/f"}) {
    SCOPED_TRACE(file);
    const std::string refused = err(call("stage", {{"path", repo()}, {"file", file}}));
    EXPECT_FALSE(refused.empty());
    for (const char* command : {"unstage", "untrack", "discard"}) {
      EXPECT_EQ(err(call(command, {{"path", repo()}, {"file", file}})), refused) << command;
    }
  }
  EXPECT_EQ(status() + git({"ls-files", "-s"}), before);
  EXPECT_EQ(read("d/g"), "three\n");
}

// Branch and tag names: exactly those git takes. libgit2 alone would take "HEAD" or "-x" for a
// branch and turn "/etc/passwd" into etc/passwd.
TEST_F(FalseSuccess, BranchAndTagNamesAreThoseGitTakes) {
  init();
  commit("base", {{"f", "one\n"}});
  git({"branch", "old"});
  git({"update-ref", "refs/remotes/origin/feature", "HEAD"});
  git({"config", "remote.origin.url", "/srv/none"});
  git({"config", "remote.origin.fetch", "+refs/heads/*:refs/remotes/origin/*"});
  const std::vector<std::string> names = {
      "HEAD", "-x", "--help", "/etc/passwd", "etc/passwd", "a//b", "a/", "a.", ".a", "a/.b", "a..b", "a.lock",
      "a/b.lock/c", "a@{b", "@", "a@b", "@a", "a b", "a~b", "a^b", "a:b", "a?b", "a*b", "a[b", "a\\b",
      "a\x7f" "b", "a\tb", "x/HEAD", "caf\xc3\xa9", "-", "ok-name", "feature/one"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const bool branch_ok = git_result({"check-ref-format", "--branch", name}).exit_code == 0;
    const bool tag_ok = name.front() != '-' && git_result({"check-ref-format", "refs/tags/" + name}).exit_code == 0;
    const std::string branch_text = "'" + name + "' is not a valid branch name";

    const auto forget = [&] {
      for (const char* ref : {"refs/heads/", "refs/tags/"}) git_result({"update-ref", "-d", ref + name});
    };
    auto created = call("create_branch", {{"path", repo()}, {"name", name}, {"at", nullptr}, {"switch", false}});
    EXPECT_EQ(created.ok, branch_ok) << created;
    if (!branch_ok) EXPECT_EQ(created.text, branch_text);
    forget();
    auto renamed = call("rename_branch", {{"path", repo()}, {"from", "old"}, {"to", name}});
    EXPECT_EQ(renamed.ok, branch_ok) << renamed;
    if (!branch_ok) EXPECT_EQ(renamed.text, branch_text);
    if (renamed.ok) git({"branch", "-m", name, "old"});
    auto tracked = call("track_remote_branch", {{"path", repo()}, {"remote", "origin"}, {"name", "feature"}, {"local", name}});
    EXPECT_EQ(tracked.ok, branch_ok) << tracked;
    if (!branch_ok) EXPECT_EQ(tracked.text, branch_text);
    forget();
    auto tagged = call("create_tag", {{"path", repo()}, {"name", name}, {"rev", "HEAD"}, {"message", nullptr}});
    EXPECT_EQ(tagged.ok, tag_ok) << tagged;
    if (!tag_ok) EXPECT_EQ(tagged.text, "'" + name + "' is not a valid tag name");
    forget();
  }
  // Nothing refused was made anywhere, under a changed name either.
  EXPECT_EQ(git({"for-each-ref", "--format=%(refname)", "refs/heads/etc", "refs/tags/etc"}), "");
  EXPECT_EQ(git({"rev-parse", "--verify", "-q", "refs/heads/old"}).size(), 41u);
}

// A name or address is one line of text: a NUL would cut it short and a carriage return would
// reach the configuration file and every commit header raw.
TEST_F(FalseSuccess, IdentityRefusesControlCharacters) {
  init();
  git({"config", "user.name", "Before"});
  git({"config", "user.email", "before@example.com"});
  const std::pair<std::string, std::string> cases[] = {
      {std::string("Ada\0Evil", 8), "ada@example.com"}, {"Ada\rEvil", "ada@example.com"},
      {"Ada", "ada@example.com\n[core]"}, {"Ada\tTab", "ada@example.com"}, {"Ada", "ada@example.com\x7f"}};
  for (const auto& [name, email] : cases) {
    SCOPED_TRACE(json(name).dump() + " " + json(email).dump());
    std::string text = err(call("set_identity", {{"path", repo()}, {"name", name}, {"email", email}}));
    EXPECT_NE(text.find("cannot hold a control character"), std::string::npos) << text;
  }
  EXPECT_EQ(git({"config", "--local", "user.name"}), "Before\n");
  EXPECT_EQ(git({"config", "--local", "user.email"}), "before@example.com\n");
  EXPECT_TRUE(ok(call("set_identity", {{"path", repo()}, {"name", "Ada Lovelace é"}, {"email", "ada@example.com"}})).is_null());
  EXPECT_EQ(git({"config", "--local", "user.name"}), "Ada Lovelace é\n");
}

}  // namespace
}  // namespace brisel
