/*
 * Drives the ignore commands through `call` with JSON arguments, then compares their answers with
 * the git program or with the exact bytes left on disk. Tests that need a repository start with
 * init() and a first commit, and then shape the index and the work tree with git itself. Git acts
 * as the judge: ls-files says what is tracked, check-ignore what a rule hides, and status what a
 * written rule shows as ignored. Where an expectation is computed from git, fixed values are
 * checked too, so an empty or misread answer from git cannot pass unnoticed.
 */
#include "core/changes/ignore.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/fixture.h"

namespace brisel {
namespace {

using nlohmann::json;
using testing::call;
using testing::err;
using testing::ok;

class IgnoreRules : public testing::GitFixture {
 protected:
  // check-ignore -q prints nothing and exits 0 when a rule hides the path. It does not report
  // tracked paths, and a fatal error also exits non-zero, so false means only "not reported as
  // ignored".
  bool git_ignores(const std::string& file, const std::string& cwd = {}) {
    return git_result({"check-ignore", "-q", "--", file}, cwd).exit_code == 0;
  }
  // A null destination and "shared" lead to the same file, the .gitignore at the top; "private"
  // has to be named.
  json ignore(const std::string& pattern, const json& destination = nullptr) {
    return ok(call("ignore", json{{"path", repo()}, {"pattern", pattern}, {"destination", destination}}));
  }
};

TEST_F(IgnoreRules, CanIgnoreAgreesWithGit) {
  init();
  commit("base", {{".gitignore", "*.log\nbuild/\n"}, {"kept.txt", "k\n"}});
  write("tracked.log", "t\n");
  // The *.log rule already matches this file, so a plain add would refuse it. Forcing it in gives
  // the case where both answers apply and "tracked" has to win.
  git({"add", "-f", "tracked.log"});
  write("build/out.o", "o\n");
  write("loose.log", "l\n");
  write("plain.txt", "p\n");
  for (const char* file : {"tracked.log", "kept.txt", "build/out.o", "loose.log", "plain.txt"}) {
    // The index is asked before the rules, the same precedence can_ignore promises. loose.log
    // fails ls-files and passes check-ignore, giving "already"; plain.txt fails both, giving
    // "yes".
    std::string expected = git_result({"ls-files", "--error-unmatch", "--", file}).exit_code == 0 ? "tracked"
                           : git_ignores(file)                                                ? "already"
                                                                                               : "yes";
    EXPECT_EQ(ok(call("can_ignore", json{{"path", repo()}, {"file", file}})), expected) << file;
  }
  // These words are spelled out because the loop derives its own: a helper misreading git's exit
  // codes would show up here.
  EXPECT_EQ(ok(call("can_ignore", json{{"path", repo()}, {"file", "build/out.o"}})), "already");
  EXPECT_EQ(ok(call("can_ignore", json{{"path", repo()}, {"file", "tracked.log"}})), "tracked");
  EXPECT_EQ(err(call("can_ignore", json{{"path", repo()}, {"file", "../x"}})),
            "../x leads out of the work tree — name a file inside it");
}

// A conflicted file has only conflict stages in the index and is tracked all the same: offering to
// ignore it would hide a file git still tracks.
TEST_F(IgnoreRules, ConflictedFileIsTracked) {
  init();
  commit("base", {{"c.log", "base\n"}});
  git({"checkout", "-q", "-b", "other"});
  commit("other", {{"c.log", "other\n"}});
  git({"checkout", "-q", "main"});
  commit("mine", {{"c.log", "mine\n"}});
  // The merge stops at the conflict and exits non-zero, which is what the test wants, so its
  // result is not checked.
  git_result({"merge", "-q", "other"});
  // ls-files -u lists only unmerged entries. If it were empty there would be no conflict and the
  // check below would prove nothing.
  ASSERT_EQ(git({"ls-files", "-u", "c.log"}).empty(), false);
  EXPECT_EQ(ok(call("can_ignore", json{{"path", repo()}, {"file", "c.log"}})), "tracked");
}

TEST_F(IgnoreRules, SharedRuleIsAppendedOnce) {
  init();
  commit("base", {{"a", "a\n"}});
  write("x.tmp", "x\n");
  ignore("  *.tmp \t");
  EXPECT_EQ(read(".gitignore"), "*.tmp\n");
  EXPECT_TRUE(git_ignores("x.tmp"));
  // The second call names the destination and still finds the line the first call wrote with a
  // null one, so nothing is added.
  ignore("*.tmp", "shared");
  EXPECT_EQ(read(".gitignore"), "*.tmp\n");

  // Windows line ends count as line ends when looking for the rule; no final line feed gets one.
  write(".gitignore", "first\r\n*.tmp\r\nlast");
  // The middle line matches once its carriage return is set aside. A rule that is already there
  // leaves the file wholly untouched, so even the unfinished "last" gets no line feed.
  ignore("*.tmp");
  EXPECT_EQ(read(".gitignore"), "first\r\n*.tmp\r\nlast");
  // "last" must be closed with a line feed first, or the two would merge into the single rule
  // "last*.bak".
  ignore("*.bak");
  EXPECT_EQ(read(".gitignore"), "first\r\n*.tmp\r\nlast\n*.bak\n");

  // Bytes that are not UTF-8 stay exactly as they were.
  write(".gitignore", "caf\xe9\n");
  ignore("*.o");
  EXPECT_EQ(read(".gitignore"), "caf\xe9\n*.o\n");
}

TEST_F(IgnoreRules, PrivateRuleGoesToTheCommonExcludeFile) {
  init();
  commit("base", {{"a", "a\n"}});
  // With the info directory gone, the command has to create the directory as well as the file.
  std::filesystem::remove_all(at(".git/info"));
  write("secret.env", "s\n");
  ignore("secret.env", "private");
  EXPECT_EQ(read(".git/info/exclude"), "secret.env\n");
  EXPECT_FALSE(std::filesystem::exists(at(".gitignore")));
  EXPECT_TRUE(git_ignores("secret.env"));

  // From a linked worktree the rule lands where git reads it for every worktree.
  const std::string linked = root() + "/linked";
  // A linked worktree has a git directory of its own, but git reads info/exclude from the common
  // one, so the rule must land there.
  git({"worktree", "add", "-q", linked});
  ASSERT_TRUE(ok(call("ignore", json{{"path", linked}, {"pattern", "*.cache"}, {"destination", "private"}})).is_null());
  EXPECT_EQ(read(".git/info/exclude"), "secret.env\n*.cache\n");
  EXPECT_TRUE(git_ignores("x.cache", linked));
}

TEST_F(IgnoreRules, Refusals) {
  init();
  commit("base", {{"a", "a\n"}});
  EXPECT_EQ(err(call("ignore", json{{"path", repo()}, {"pattern", " \t "}, {"destination", nullptr}})),
            "an ignore rule cannot be empty");

  // A cloned .gitignore could be a link to any file of the user's: it is never written through.
  write("../elsewhere", "precious\n");
  // The link's target is resolved from the directory holding the link, so it names the file
  // written just above.
  std::filesystem::create_symlink("../elsewhere", at(".gitignore"));
  EXPECT_EQ(err(call("ignore", json{{"path", repo()}, {"pattern", "*.o"}})),
            "could not write " + repo() + "/.gitignore: it is a symbolic link");
  EXPECT_EQ(read("../elsewhere"), "precious\n");

  const std::string bare = root() + "/bare.git";
  // A bare clone has no work tree to hold a .gitignore, so the shared destination is refused,
  // while the private one still has its exclude file in the git directory.
  git({"clone", "-q", "--bare", repo(), bare}, root());
  EXPECT_EQ(err(call("ignore", json{{"path", bare}, {"pattern", "*.o"}, {"destination", "shared"}})),
            "a bare repository has nothing to ignore");
  EXPECT_TRUE(ok(call("ignore", json{{"path", bare}, {"pattern", "*.o"}, {"destination", "private"}})).is_null());
}

TEST_F(IgnoreRules, CandidatesInOrder) {
  struct Case {
    const char* file;
    std::vector<std::pair<std::string, std::string>> expected;  // pattern, kind
  };
  // The cases fix what counts as an extension: only the part after the last dot (*.gz for
  // archive.tar.gz), never a dot in a folder name (conf.d), a leading dot (.env) or a final dot
  // with nothing after it (odd.). Leading slashes collapse into the single one that anchors the
  // pattern.
  const Case cases[] = {
      {"src/ui/app.tsx", {{"/src/ui/app.tsx", "file"}, {"*.tsx", "kind"}, {"/src/ui/", "directory"}, {"/src/", "directory"}}},
      {"//Makefile", {{"/Makefile", "file"}}},
      {"conf.d/settings", {{"/conf.d/settings", "file"}, {"/conf.d/", "directory"}}},
      {"dist/archive.tar.gz", {{"/dist/archive.tar.gz", "file"}, {"*.gz", "kind"}, {"/dist/", "directory"}}},
      {"cfg/.env", {{"/cfg/.env", "file"}, {"/cfg/", "directory"}}},
      {"odd.", {{"/odd.", "file"}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& item : ok(call("ignore_candidates", json{{"file", c.file}}))) {
      got.emplace_back(item["pattern"], item["kind"]);
    }
    EXPECT_EQ(got, c.expected) << c.file;
  }
}

// What the preview lists is what `git status --ignored=matching` shows once the rule is written.
TEST_F(IgnoreRules, PreviewMatchesGitAfterWriting) {
  init();
  commit("base", {{"t.log", "tracked\n"}, {"c.log", "base\n"}, {"keep.txt", "k\n"}});
  git({"checkout", "-q", "-b", "other"});
  commit("o", {{"c.log", "other\n"}});
  git({"checkout", "-q", "main"});
  commit("m", {{"c.log", "mine\n"}});
  git_result({"merge", "-q", "other"});  // c.log now has three index entries
  write("u.log", "u\n");
  write("logs/deep/y.log", "y\n");
  write("mixed/keep.txt", "k\n");
  // The rule matches z.log but not its neighbour keep.txt, so the file has to be listed by itself
  // and not as its folder.
  write("mixed/z.log", "z\n");
  // Here the folder's own name matches *.log, so the answer is "dir.log/" and the file inside is
  // not listed.
  write("dir.log/inner", "i\n");

  EXPECT_EQ(ok(call("ignore_preview", json{{"path", repo()}, {"pattern", "  "}})),
            json::parse(R"({"ignored":[],"tracked":[]})"));
  json preview = ok(call("ignore_preview", json{{"path", repo()}, {"pattern", " *.log "}}));
  // c.log appears once although the index holds three entries for it.
  EXPECT_EQ(preview["tracked"], json({"c.log", "t.log"}));
  EXPECT_FALSE(std::filesystem::exists(at(".gitignore")));
  EXPECT_EQ(git({"status", "--porcelain", "--ignored=matching", "-uall"}).find("!!"), std::string::npos)
      << "the trial rule is gone";

  // The private destination keeps a new .gitignore out of the work tree.
  ignore("*.log", "private");
  json expected = json::array();
  std::string out = git({"status", "--porcelain", "--ignored=matching", "-uall"});
  for (size_t pos = 0; pos < out.size();) {
    size_t nl = out.find('\n', pos);
    // Ignored entries begin with "!! ". For "!! u.log" and its line feed, nl - pos is 8, so five
    // characters are taken after the marker: "u.log".
    if (out.compare(pos, 3, "!! ") == 0) expected.push_back(out.substr(pos + 3, nl - pos - 3));
    pos = nl + 1;
  }
  EXPECT_EQ(preview["ignored"], expected);
  // Pins the list itself, since two empty lists would also have been equal.
  EXPECT_EQ(expected, json({"dir.log/", "logs/deep/y.log", "mixed/z.log", "u.log"}));
}

}  // namespace
}  // namespace brisel
