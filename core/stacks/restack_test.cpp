/*
 * Runs the restack and restack_stashing commands on throwaway git repositories and checks the
 * answers against what the git command line reports. The tests first call make_amended_stack,
 * which creates the repository and leaves f2 and f3 built on a commit that f1 no longer has. Each
 * then arranges one situation, such as a conflict, local changes or another worktree, and issues
 * the command. Ids and file contents taken beforehand are compared afterwards, so a refusal has to
 * prove that nothing moved.
 */
#include "core/stacks/restack.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/fixture.h"

namespace brisel {
namespace {

using nlohmann::json;

class Restack : public testing::GitFixture {
 protected:
  // rev-parse ends its output with a newline; keeping 40 characters leaves the bare hex id, which
  // compares equal to ids in the JSON answers.
  std::string rev(const std::string& r, const std::string& cwd = {}) { return git({"rev-parse", r}, cwd).substr(0, 40); }
  // main: m1 ── m2
  //   f1:       m2 ── a1 ── a2        (a2 then amended to a2')
  //   f2:                   a2 ── b1
  //   f3:                         b1 ── c1
  void make_amended_stack(const std::string& b1_text = "b1\n") {
    init();
    git({"config", "user.name", "Restacker"});
    git({"config", "user.email", "restack@example.com"});
    commit("m1", {{"base.txt", "base\n"}});
    commit("m2", {{"base.txt", "base 2\n"}});
    git({"checkout", "-q", "-b", "f1"});
    commit("a1", {{"a.txt", "a1\n"}});
    commit("a2", {{"a.txt", "a1\na2\n"}});
    git({"checkout", "-q", "-b", "f2"});
    commit("b1", {{"b.txt", b1_text}});
    git({"checkout", "-q", "-b", "f3"});
    commit("c1", {{"c.txt", "c1\n"}});
    git({"checkout", "-q", "f1"});
    write("a.txt", "a1\na2 amended\n");
    // The amend replaces a2 by a sibling on a1, while f2 and f3 keep the old a2 in their history.
    // So f2~1 is the old a2, not f1's tip, until f2 is restacked.
    git({"commit", "-q", "-a", "--amend", "-m", "a2'"});
    // Leaves f1, f2 and f3 all free, so a test that needs the checked-out case has to switch
    // branches itself.
    git({"checkout", "-q", "main"});
  }
  json stacks_branch(const std::string& name) {
    json answer = testing::ok(testing::call("stacks", json{{"path", repo()}}));
    for (const auto& b : answer["branches"]) {
      if (b["name"] == name) return b;
    }
    // An unknown name gives a null value; indexing it yields null again, so the caller's
    // comparison fails instead of throwing.
    return {};
  }
  // Everything a restack of a branch that is not checked out must leave alone.
  std::string snapshot() {
    // The index is compared as raw bytes, so even a rewrite holding the same entries would show.
    // Branch tips other than HEAD's are not included; tests check those separately.
    std::string s = git({"symbolic-ref", "-q", "HEAD"}) + rev("HEAD") + read(".git/index") + git({"status", "--porcelain", "--untracked-files=all"});
    for (const char* f : {"base.txt", "a.txt", "b.txt", "untracked.txt"}) {
      // On main only base.txt is tracked, so a.txt or b.txt turning up here would betray a
      // checkout of the restacked branch.
      if (std::filesystem::exists(at(f))) s += read(f);
    }
    return s;
  }
  // The patch ids of `range`, oldest first.
  std::string patch_ids(const std::string& range, const std::string& cwd = {}) {
    std::string log = git({"log", "--reverse", "-p", "--no-renames", range}, cwd);
    auto out = git_result({"patch-id", "--stable"}, cwd, log);
    std::string ids;
    // Each line is a patch id followed by a commit id. Only the first 40 characters are kept,
    // because the commit ids differ between two repositories that replayed the same change. The
    // closing newline of the last line brings the position to the size and ends the loop.
    for (size_t at = 0; at < out.out.size(); at = out.out.find('\n', at) + 1) ids += out.out.substr(at, 40) + "\n";
    return ids;
  }
};

TEST_F(Restack, AmendedParentRestackMatchesGitRebaseOntoAndTouchesNothingElse) {
  make_amended_stack();
  write("untracked.txt", "mine\n");
  git({"add", "-N", "--dry-run", "untracked.txt"});
  json f2 = stacks_branch("f2");
  ASSERT_EQ(f2["state"], "needs-restack");
  const std::string point = f2["rebaseFrom"];
  const std::string twin = root() + "/twin";
  // The expected result comes from git's own rebase, run in a clone because it checks out f2 and
  // would disturb the repository under test.
  git({"clone", "-q", "--no-local", repo(), twin});
  git({"branch", "-f", "f1", "origin/f1"}, twin);
  git({"branch", "-f", "f2", "origin/f2"}, twin);
  git({"rebase", "-q", "--onto", "f1", point, "f2"}, twin);

  const std::string before = snapshot();
  json answer = testing::ok(testing::call("restack", json{{"path", repo()}, {"branch", "f2"}, {"parent", "f1"}, {"from", point}}));
  EXPECT_EQ(answer["dirty"], false);
  EXPECT_EQ(answer["tip"], rev("f2"));
  // Trees and patch ids are compared, not commit ids, since those also cover the committer and the
  // time.
  EXPECT_EQ(rev("f2^{tree}"), rev("f2^{tree}", twin));
  EXPECT_EQ(patch_ids("f1..f2"), patch_ids("f1..f2", twin));
  EXPECT_EQ(rev("f2~1"), rev("f1"));
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(std::filesystem::exists(at(".git/rebase-merge")));

  EXPECT_EQ(stacks_branch("f2")["state"], "current");
  EXPECT_EQ(stacks_branch("f3")["parent"], "f2");
  // f3 still contains the old b1: restacking f2 moves f2 alone and leaves its child to be
  // restacked in turn.
  EXPECT_EQ(stacks_branch("f3")["state"], "needs-restack");

  // Restacking again, with the branch already on its parent's tip, changes nothing.
  const std::string tip = rev("f2");
  answer = testing::ok(testing::call("restack", json{{"path", repo()}, {"branch", "f2"}, {"parent", "f1"}, {"from", nullptr}}));
  EXPECT_EQ(answer["tip"], tip);
}

TEST_F(Restack, ConflictAnswersItsTextAndLeavesNoTrace) {
  make_amended_stack();
  // f2 also changes a.txt's second line, which the amend changed differently.
  git({"checkout", "-q", "f2"});
  // f2 is now a2, b1, b2, so f2~2 is the old a2. b1 replays cleanly and b2 then conflicts, which
  // shows that a replay stopped halfway leaves nothing behind.
  commit("b2", {{"a.txt", "a1\na2 from f2\n"}});
  git({"checkout", "-q", "main"});
  const std::string before = snapshot();
  const std::string tip = rev("f2");
  EXPECT_EQ(testing::err(testing::call("restack", json{{"path", repo()}, {"branch", "f2"}, {"parent", "f1"}, {"from", rev("f2~2")}})),
            "restack stopped on a conflict in a.txt — nothing was changed");
  EXPECT_EQ(rev("f2"), tip);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(git({"status", "--porcelain"}), "");
  EXPECT_FALSE(std::filesystem::exists(at(".git/rebase-merge")));
}

TEST_F(Restack, RefusalsChangeNothing) {
  make_amended_stack();
  const std::string tip = rev("f2");
  auto restack = [&](const json& from) {
    return testing::call("restack", json{{"path", repo()}, {"branch", "f2"}, {"parent", "f1"}, {"from", from}});
  };
  // Tracked changes: an answer, not an error.
  write("base.txt", "changed\n");
  EXPECT_EQ(testing::ok(restack(nullptr)), (json{{"tip", nullptr}, {"dirty", true}}));
  // Must be undone first, or the later calls would answer dirty instead of reaching their own
  // refusals.
  git({"checkout", "-q", "--", "base.txt"});
  // Untracked files alone do not stop it (checked last, below).

  // A restack point above the branch's own commit would drop it.
  EXPECT_EQ(testing::err(restack(rev("f2"))),
            "restacking from that point would drop " + rev("f2").substr(0, 7) + " (b1), which f1 does not contain — nothing was changed");
  // Not an object id.
  EXPECT_FALSE(testing::call("restack", json{{"path", repo()}, {"branch", "f2"}, {"parent", "f1"}, {"from", "xyz"}}).ok);
  EXPECT_FALSE(testing::call("restack", json{{"path", repo()}, {"branch", "nope"}, {"parent", "f1"}}).ok);

  // Checked out in another worktree.
  const std::string other = root() + "/other";
  git({"worktree", "add", "-q", other, "f2"});
  EXPECT_EQ(testing::err(restack(nullptr)), "f2 is checked out in the worktree at " + other + " — restack it there");
  git({"worktree", "remove", other});

  // A merge in progress.
  git({"checkout", "-q", "-b", "side", "main~1"});
  commit("side", {{"base.txt", "side\n"}});
  git({"checkout", "-q", "main"});
  EXPECT_NE(git_result({"merge", "-q", "side"}).exit_code, 0);
  // The conflicted base.txt is a tracked change as well, yet the unfinished merge is what gets
  // reported, ahead of a dirty answer.
  EXPECT_EQ(testing::err(restack(nullptr)), "the repository is in the middle of something else (Merge) — finish or abort that first");
  git({"merge", "--abort"});
  EXPECT_EQ(rev("f2"), tip);

  write("untracked.txt", "mine\n");
  // Comes last because it succeeds and moves f2, which would break the comparison with the old tip
  // above.
  EXPECT_EQ(testing::ok(restack(rev("f2~1")))["dirty"], false);
  EXPECT_NE(rev("f2"), tip);
}

TEST_F(Restack, UntrackedFileInTheWayOfTheCheckedOutBranchStopsItBeforeAnythingMoves) {
  make_amended_stack();
  git({"checkout", "-q", "f1"});
  // f1 now tracks added.txt, which f2 lacks. b1 replays without conflict, so what stops the
  // restack is the checkout of the new tip over the untracked file.
  commit("a3", {{"added.txt", "from f1\n"}});
  git({"checkout", "-q", "f2"});
  write("added.txt", "mine, untracked\n");
  const std::string tip = rev("f2");
  const std::string index = read(".git/index");
  EXPECT_FALSE(testing::call("restack", json{{"path", repo()}, {"branch", "f2"}, {"parent", "f1"}, {"from", rev("f2~1")}}).ok);
  EXPECT_EQ(rev("f2"), tip);
  EXPECT_EQ(git({"symbolic-ref", "HEAD"}), "refs/heads/f2\n");
  EXPECT_EQ(read("added.txt"), "mine, untracked\n");
  EXPECT_EQ(read("a.txt"), "a1\na2\n");
  EXPECT_EQ(read(".git/index"), index);
  EXPECT_FALSE(std::filesystem::exists(at(".git/rebase-merge")));
}

TEST_F(Restack, StashingCarriesChangesOnTheCurrentBranch) {
  make_amended_stack();
  git({"checkout", "-q", "f2"});
  // The amend touches only a.txt, so an edit to b.txt and a new file can both be put back cleanly.
  write("b.txt", "b1 edited\n");
  write("new.txt", "new\n");
  json answer = testing::ok(testing::call("restack_stashing", json{{"path", repo()}, {"branch", "f2"}, {"parent", "f1"}, {"from", rev("f2~1")}}));
  EXPECT_EQ(answer, (json{{"tip", rev("f2")}, {"inStash", false}}));
  EXPECT_EQ(git({"symbolic-ref", "HEAD"}), "refs/heads/f2\n");
  EXPECT_EQ(rev("f2~1"), rev("f1"));
  EXPECT_EQ(read("a.txt"), "a1\na2 amended\n");  // the work tree shows the new tip
  EXPECT_EQ(read("b.txt"), "b1 edited\n");
  EXPECT_EQ(read("new.txt"), "new\n");
  EXPECT_EQ(git({"stash", "list"}), "");
}

TEST_F(Restack, StashingKeepsChangesThatNoLongerApplyUnderItsMessage) {
  make_amended_stack();
  git({"checkout", "-q", "f2"});
  // Edits the line that the amend also changed, so the stash cannot be applied on the new tip. The
  // restack still counts as done: the answer carries the new tip, and the edit stays in the stash.
  write("a.txt", "a1\na2 local\n");
  json answer = testing::ok(testing::call("restack_stashing", json{{"path", repo()}, {"branch", "f2"}, {"parent", "f1"}, {"from", rev("f2~1")}}));
  EXPECT_EQ(answer["inStash"], true);
  EXPECT_EQ(answer["tip"], rev("f2"));
  EXPECT_EQ(git({"stash", "list", "--format=%s"}), "On f2: Brisel: restacking f2 onto f1\n");
  // The failed apply must not leave conflict markers or half the changes in the work tree.
  EXPECT_EQ(git({"status", "--porcelain"}), "");

  // A restack that fails puts the stashed changes back.
  git({"stash", "drop", "-q"});
  write("base.txt", "local\n");
  // f3 is not checked out here, f2 is. The refusal names b1, f3~1, rather than the tip c1, and
  // comes after the edit was stashed, so the edit has to be restored.
  EXPECT_EQ(testing::err(testing::call("restack_stashing", json{{"path", repo()}, {"branch", "f3"}, {"parent", "f1"}, {"from", rev("f3")}})),
            "restacking from that point would drop " + rev("f3~1").substr(0, 7) + " (b1), which f1 does not contain — nothing was changed");
  EXPECT_EQ(read("base.txt"), "local\n");
  EXPECT_EQ(git({"stash", "list"}), "");
}

}  // namespace
}  // namespace brisel
