/*
 * Drives the checkout, checkout_commit and checkout_stashing calls by name with JSON arguments and
 * checks the outcome with real git commands. The tests build the same two-branch repository, dirty
 * it, make the call and then look at HEAD, the status, the diffs and the stash list. Where git's
 * own behaviour is the yardstick, the repository is copied before the call and git switch runs on
 * the copy, so both start from the same state. Refusals are checked by comparing a snapshot taken
 * beforehand with one taken afterwards.
 */
#include "core/branches/checkout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/fixture.h"

namespace brisel {
namespace {

using nlohmann::json;
using testing::call;
using testing::err;
using testing::ok;

// main:    c1 (a, b, Upper, shared)
//             `--
// feature:    c2 (a, b, Upper and new changed or added; shared untouched)
class Checkout : public testing::GitFixture {
 protected:
  void build() {
    init();
    commit("base", {{"a", "a1\n"}, {"b", "b1\n"}, {"Upper", "u1\n"}, {"shared", "s1\n"}});
    git({"switch", "-c", "feature"});
    commit("feature", {{"a", "a2\n"}, {"b", "b2\n"}, {"Upper", "u2\n"}, {"new", "n2\n"}});
    git({"switch", "main"});
  }
  // A byte-for-byte copy of the repository, for git to act on.
  std::string twin() {
    // Must be taken after the local changes are written and before the call under test; otherwise
    // the two sides start from different states.
    std::string dir = root() + "/twin";
    std::filesystem::copy(repo(), dir, std::filesystem::copy_options::recursive);
    return dir;
  }
  // The paths git switch names when it refuses (tab-indented lines of its error).
  static std::vector<std::string> paths_git_names(const std::string& stderr_text) {
    std::vector<std::string> paths;
    size_t pos = 0;
    // The search resumes at the newline that ended the last path, because that newline also starts
    // the next match. In "x:\n\ta\n\tb\n" the first match is at 2 and its line ends at 5, giving
    // "a"; the search from 5 then finds "b".
    while ((pos = stderr_text.find("\n\t", pos)) != std::string::npos) {
      size_t end = stderr_text.find('\n', pos + 2);
      paths.push_back(stderr_text.substr(pos + 2, end - pos - 2));
      pos = end;
    }
    // Git lists changed tracked files and untracked files in separate groups, so its order has to
    // be made the byte order of the answer.
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  // The output keeps its newline, hence the "\n" in the expected values. On a detached HEAD the
  // command exits with 1 and prints nothing, so tests for that case look at the exit code through
  // git_result.
  std::string head() { return git({"symbolic-ref", "-q", "HEAD"}); }
  // Holds the commit HEAD resolves to but not the branch name, so head() is checked beside it. The
  // diffs leave out the contents of untracked files; those need a read() of their own.
  std::string state(const std::string& dir = {}) {
    return git({"status", "--porcelain=v1", "-uall"}, dir) + git({"rev-parse", "HEAD"}, dir) + git({"diff"}, dir) +
           git({"diff", "--cached"}, dir);
  }
};

TEST_F(Checkout, BlockedSwitchNamesWhatGitSwitchNames) {
  build();
  write("a", "local a\n");
  write("Upper", "local upper\n");
  write("b", "staged b\n");
  git({"add", "b"});
  write("new", "untracked in the way\n");
  // Both commits have the same "shared", so this change does not stand in the way and must be
  // missing from the blocked paths.
  write("shared", "carried\n");
  std::string before = state();
  std::string other = twin();

  json answer = ok(call("checkout", json{{"path", repo()}, {"branch", "feature"}}));
  std::vector<std::string> blocked = answer["blocked"];
  // Byte order puts capitals first: "U" is 0x55 and "a" is 0x61. The staged file and the untracked
  // one are listed along with the unstaged ones.
  EXPECT_EQ(blocked, (std::vector<std::string>{"Upper", "a", "b", "new"}));

  auto refused = git_result({"switch", "feature"}, other);
  // Had git switched after all, its error text would name no paths and the comparison below would
  // mean nothing.
  ASSERT_NE(refused.exit_code, 0);
  EXPECT_EQ(blocked, paths_git_names(refused.err));

  EXPECT_EQ(head(), "refs/heads/main\n");
  EXPECT_EQ(state(), before);
  EXPECT_EQ(read("new"), "untracked in the way\n");
}

TEST_F(Checkout, UntouchedChangesAreCarriedAsGitSwitchCarriesThem) {
  build();
  // Neither file is touched by the switch: "shared" is equal in both commits and "scratch" is in
  // neither.
  write("shared", "carried\n");
  write("scratch", "untracked\n");
  std::string other = twin();

  EXPECT_EQ(ok(call("checkout", json{{"path", repo()}, {"branch", "feature"}})), (json{{"blocked", json::array()}}));
  git({"switch", "feature"}, other);
  EXPECT_EQ(head(), "refs/heads/feature\n");
  EXPECT_EQ(state(), state(other));
  EXPECT_EQ(read("shared"), "carried\n");
  EXPECT_EQ(read("new"), "n2\n");
}

TEST_F(Checkout, CurrentBranchChangesNothing) {
  build();
  // These same edits would block a switch to feature. Here the target is the commit HEAD is
  // already on, so no file differs between the two and nothing is in the way.
  write("a", "local a\n");
  write("b", "staged b\n");
  git({"add", "b"});
  std::string before = state();
  EXPECT_EQ(ok(call("checkout", json{{"path", repo()}, {"branch", "main"}})), (json{{"blocked", json::array()}}));
  EXPECT_EQ(head(), "refs/heads/main\n");
  EXPECT_EQ(state(), before);
}

// A revision is not a branch: refused before the tree, the index or HEAD move.
TEST_F(Checkout, RevisionsAndUnknownNamesAreRefusedBeforeAnythingChanges) {
  build();
  // Gives main a second commit, so that "main~1" and "main@{1}" name a real commit. They are then
  // refused for not being branch names, not for failing to resolve.
  commit("second on main", {{"a", "a3\n"}});
  write("shared", "local\n");
  std::string before = state();
  // The length 9 keeps the NUL and the "x" in the last name. Without it the string would end at
  // the NUL and be the existing branch "feature".
  for (const std::string& branch : std::vector<std::string>{"main~1", "main@{1}", "main^", "HEAD", "no-such", "feature:a", std::string("feature\0x", 9)}) {
    SCOPED_TRACE(branch);
    EXPECT_FALSE(err(call("checkout", json{{"path", repo()}, {"branch", branch}})).empty());
    EXPECT_EQ(head(), "refs/heads/main\n");
    EXPECT_EQ(state(), before);
  }
}

TEST_F(Checkout, CommitVisitRefusesTrackedChanges) {
  build();
  // Written out because the constant behind it sits in an unnamed namespace of checkout.cpp and
  // cannot be reached from here.
  const std::string text = "there are uncommitted changes — commit or stash them before visiting another commit";
  write("b", "staged\n");
  git({"add", "b"});
  EXPECT_EQ(err(call("checkout_commit", json{{"path", repo()}, {"rev", "feature"}})), text);
  // Clears the staged case, so that the next refusal can only come from the unstaged edit.
  git({"reset", "-q", "--hard"});
  write("a", "unstaged\n");
  EXPECT_EQ(err(call("checkout_commit", json{{"path", repo()}, {"rev", "feature"}})), text);
  git({"reset", "-q", "--hard"});
  // A tracked file deleted from the work tree counts as a change too.
  std::filesystem::remove(at("a"));
  EXPECT_EQ(err(call("checkout_commit", json{{"path", repo()}, {"rev", "feature"}})), text);
  EXPECT_EQ(head(), "refs/heads/main\n");
}

TEST_F(Checkout, CommitVisitDetachesAndKeepsUntrackedFiles) {
  build();
  write("scratch", "mine\n");
  // A revision expression is accepted here, unlike in a branch switch.
  EXPECT_EQ(ok(call("checkout_commit", json{{"path", repo()}, {"rev", "feature~0"}})), nullptr);
  EXPECT_EQ(git_result({"symbolic-ref", "-q", "HEAD"}).exit_code, 1);
  EXPECT_EQ(git({"rev-parse", "HEAD"}), git({"rev-parse", "feature"}));
  EXPECT_EQ(read("a"), "a2\n");
  EXPECT_EQ(read("scratch"), "mine\n");
  // With "scratch" as the only entry, the index must have been written to match the new HEAD along
  // with the files.
  EXPECT_EQ(git({"status", "--porcelain"}), "?? scratch\n");

  // An untracked file where the commit has a file is never overwritten.
  git({"switch", "-q", "main"});
  // Untracked files do not count as uncommitted changes, so this one passes that check and is
  // caught by the checkout itself.
  write("new", "precious\n");
  std::string refusal = err(call("checkout_commit", json{{"path", repo()}, {"rev", "feature"}}));
  EXPECT_NE(refusal.find("conflict"), std::string::npos) << refusal;
  EXPECT_EQ(read("new"), "precious\n");
  EXPECT_EQ(head(), "refs/heads/main\n");
}

TEST_F(Checkout, CommitVisitOfATagDetachesAtItsCommit) {
  build();
  git({"tag", "-a", "-m", "release", "v2", "feature"});
  // A tag pointing at a tag: the visit has to peel through both to reach the commit.
  git({"tag", "-a", "-m", "about v2", "v2-note", "v2"});
  EXPECT_EQ(ok(call("checkout_commit", json{{"path", repo()}, {"rev", "v2-note"}})), nullptr);
  EXPECT_EQ(git({"rev-parse", "HEAD"}), git({"rev-parse", "feature"}));
  EXPECT_EQ(git_result({"symbolic-ref", "-q", "HEAD"}).exit_code, 1);
  // A tree is no commit: libgit2's message, nothing moves.
  EXPECT_FALSE(err(call("checkout_commit", json{{"path", repo()}, {"rev", "main^{tree}"}})).empty());
  // HEAD was already detached at feature by the visit above and has to stay there.
  EXPECT_EQ(git({"rev-parse", "HEAD"}), git({"rev-parse", "feature"}));
}

TEST_F(Checkout, StashingOnACleanTreeStashesNothingAndStays) {
  build();
  // A stash is stored as commits, which carry an identity. Setting one here makes sure the refusal
  // is about the clean tree and not about a missing name.
  git({"config", "user.name", "Ada Tester"});
  git({"config", "user.email", "ada@example.com"});
  std::string refusal = err(call("checkout_stashing", json{{"path", repo()}, {"branch", "feature"}}));
  EXPECT_NE(refusal.find("nothing to stash"), std::string::npos) << refusal;
  EXPECT_EQ(head(), "refs/heads/main\n");
  EXPECT_EQ(git({"stash", "list"}), "");
}

TEST_F(Checkout, StashingRefusesARevisionBeforeStashing) {
  build();
  write("a", "local\n");
  // "feature~1" resolves to the base commit but is no branch. No identity is configured, as the
  // refusal has to come before a stash is made.
  EXPECT_FALSE(err(call("checkout_stashing", json{{"path", repo()}, {"branch", "feature~1"}})).empty());
  EXPECT_EQ(git({"stash", "list"}), "");
  EXPECT_EQ(read("a"), "local\n");
}

// Changes the switch does not touch come back as they were: staged staged, unstaged unstaged,
// untracked untracked; the stash is dropped.
TEST_F(Checkout, StashingCarriesChangesKeepingTheStagedSplit) {
  build();
  git({"config", "user.name", "Ada Tester"});
  git({"config", "user.email", "ada@example.com"});
  commit("more", {{"staged", "s\n"}, {"unstaged", "u\n"}});
  git({"switch", "-q", "feature"});
  // Brings "staged" and "unstaged" to feature with the same contents, so the stashed edits apply
  // there without conflict.
  git({"merge", "-q", "main"});
  git({"switch", "-q", "main"});
  write("staged", "staged change\n");
  git({"add", "staged"});
  write("unstaged", "unstaged change\n");
  write("scratch", "untracked\n");
  EXPECT_EQ(ok(call("checkout_stashing", json{{"path", repo()}, {"branch", "feature"}})), (json{{"inStash", false}}));
  EXPECT_EQ(head(), "refs/heads/feature\n");
  // The first column is the index and the second the work tree. A stash applied without its index
  // would show " M staged" instead of "M  staged".
  EXPECT_EQ(git({"status", "--porcelain"}), "M  staged\n M unstaged\n?? scratch\n");
  EXPECT_EQ(read("unstaged"), "unstaged change\n");
  EXPECT_EQ(git({"stash", "list"}), "");
}

TEST_F(Checkout, StashingWithConflictingChangesLeavesThemInTheStash) {
  build();
  git({"config", "user.name", "Ada Tester"});
  git({"config", "user.email", "ada@example.com"});
  // The stash changes "a1" to "local a" while feature changes the same line to "a2", so the two
  // cannot be merged.
  write("a", "local a\n");
  EXPECT_EQ(ok(call("checkout_stashing", json{{"path", repo()}, {"branch", "feature"}})), (json{{"inStash", true}}));
  EXPECT_EQ(head(), "refs/heads/feature\n");
  // The failed reapply must leave neither conflict markers nor unmerged entries behind.
  EXPECT_EQ(git({"status", "--porcelain"}), "");
  EXPECT_EQ(read("a"), "a2\n");
  // "On main" shows that the stash was made before HEAD moved.
  EXPECT_EQ(git({"stash", "list", "--format=%gd %gs"}), "stash@{0} On main: Brisel: switching to feature\n");
  EXPECT_EQ(git({"show", "stash@{0}:a"}), "local a\n");
}

// A branch another worktree holds is refused before anything moves, as git refuses it, with a
// text naming that worktree; the stashing switch stashes nothing. From the linked worktree, the
// main work tree's branch is refused the same way, and a worktree whose folder is gone still
// holds its branch until it is pruned.
TEST_F(Checkout, ABranchAnotherWorktreeHoldsIsRefusedBeforeAnythingMoves) {
  build();
  git({"config", "user.name", "Ada Tester"});
  git({"config", "user.email", "ada@example.com"});
  const std::string linked = root() + "/linked";
  git({"worktree", "add", "-q", linked, "feature"});
  write("a", "staged a\n");
  git({"add", "a"});
  write("b", "unstaged b\n");
  const std::string before = state();
  const std::string held = "feature is already checked out in " + linked + " — git allows a branch in one worktree at a time";

  EXPECT_NE(git_result({"switch", "feature"}).exit_code, 0);
  EXPECT_EQ(err(call("checkout", json{{"path", repo()}, {"branch", "feature"}})), held);
  EXPECT_EQ(err(call("checkout_stashing", json{{"path", repo()}, {"branch", "feature"}})), held);
  EXPECT_EQ(head(), "refs/heads/main\n");
  EXPECT_EQ(state(), before);
  EXPECT_EQ(git({"stash", "list"}), "");

  // The main work tree is reported with a trailing slash, the linked one without.
  EXPECT_EQ(err(call("checkout", json{{"path", linked}, {"branch", "main"}})),
            "main is already checked out in " + repo() + "/ — git allows a branch in one worktree at a time");
  EXPECT_EQ(git({"symbolic-ref", "HEAD"}, linked), "refs/heads/feature\n");
  // Its own branch is no other worktree's.
  EXPECT_EQ(ok(call("checkout", json{{"path", linked}, {"branch", "feature"}})), (json{{"blocked", json::array()}}));

  // Deletes only the folder; git's record of the worktree stays in the main repository and goes
  // with the prune below.
  std::filesystem::remove_all(linked);
  EXPECT_NE(git_result({"switch", "feature"}).exit_code, 0);
  EXPECT_EQ(err(call("checkout", json{{"path", repo()}, {"branch", "feature"}})), held);
  git({"worktree", "prune"});
  // The edits to "a" and "b" would otherwise block the switch, as both files differ on feature.
  git({"reset", "-q", "--hard"});
  EXPECT_EQ(ok(call("checkout", json{{"path", repo()}, {"branch", "feature"}})), (json{{"blocked", json::array()}}));
  EXPECT_EQ(head(), "refs/heads/feature\n");
}

}  // namespace
}  // namespace brisel
