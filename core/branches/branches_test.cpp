/*
 * Runs the branch commands by name with JSON arguments against a small history made with the git
 * command line, then reads refs, HEAD and files back. Where git has a matching command, a copy of
 * the repository gets git's own version, and both must end with the same refs. The copy has to be
 * taken before the compared command runs, or the two would not start equal. Many refusals are also
 * checked for what they leave behind.
 */
#include "core/branches/branches.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/fixture.h"

namespace brisel {
namespace {

using nlohmann::json;
using testing::call;
using testing::err;
using testing::ok;

// main:  c1 - c2 - c3
//             `--
// topic:        t1        (not merged into main)
// old:   c1               (merged)
class LocalBranches : public testing::GitFixture {
 protected:
  // The order shapes the history: topic forks at c2 before c3 exists, so HEAD on main contains c1
  // and c2 but not t1. File a holds 3 on main and 2 on topic, and t exists only on topic, which
  // gives a switch something to collide with. It ends on main, as the tests expect.
  void build() {
    init();
    c1 = commit("c1", {{"a", "1\n"}});
    c2 = commit("c2", {{"a", "2\n"}});
    git({"branch", "topic"});
    git({"branch", "old", c1});
    c3 = commit("c3", {{"a", "3\n"}});
    git({"switch", "-q", "topic"});
    t1 = commit("t1", {{"t", "topic\n"}});
    git({"switch", "-q", "main"});
  }
  // Asks for the full ref name, so a tag of the same name cannot answer. A missing branch gives
  // "none" instead of a failure, and the cut at 40 characters drops git's line end.
  std::string tip(const std::string& branch) {
    auto r = git_result({"rev-parse", "-q", "--verify", "refs/heads/" + branch});
    return r.exit_code == 0 ? r.out.substr(0, 40) : "none";
  }
  std::string head() { return git({"symbolic-ref", "-q", "HEAD"}); }
  // Copies the work tree and .git alike. Take one twin per test: without an overwrite option, a
  // second copy would throw on a file that is already there.
  std::string twin() {
    std::string dir = root() + "/twin";
    std::filesystem::copy(repo(), dir, std::filesystem::copy_options::recursive);
    return dir;
  }
  json create(const std::string& name, const json& at, bool sw) {
    return json{{"path", repo()}, {"name", name}, {"at", at}, {"switch", sw}};
  }
  std::string c1, c2, c3, t1;
};

TEST_F(LocalBranches, CreateAtHeadOrRevisionAndSwitch) {
  build();
  EXPECT_EQ(ok(call("create_branch", create("here", nullptr, false))), nullptr);
  EXPECT_EQ(tip("here"), c3);
  EXPECT_EQ(ok(call("create_branch", create("back", "main~2", false))), nullptr);
  EXPECT_EQ(tip("back"), c1);
  EXPECT_EQ(head(), "refs/heads/main\n");
  // A tag is peeled to its commit.
  git({"tag", "-a", "-m", "t", "v1", c2});
  EXPECT_EQ(ok(call("create_branch", create("from-tag", "v1", true))), nullptr);
  EXPECT_EQ(tip("from-tag"), c2);
  EXPECT_EQ(head(), "refs/heads/from-tag\n");
  EXPECT_EQ(read("a"), "2\n");
  // Agrees with git branch on a twin.
  std::string other = twin();
  git({"branch", "by-git", "main~1"}, other);
  ok(call("create_branch", create("by-us", "main~1", false)));
  EXPECT_EQ(tip("by-us"), git({"rev-parse", "by-git"}, other).substr(0, 40));
}

TEST_F(LocalBranches, CreateRefusesWithoutChanging) {
  build();
  // An existing name stays where it was.
  EXPECT_NE(err(call("create_branch", create("topic", "main", false))).find("already exists"), std::string::npos);
  EXPECT_EQ(tip("topic"), t1);
  EXPECT_FALSE(err(call("create_branch", create("bad..name", nullptr, false))).empty());
  EXPECT_FALSE(err(call("create_branch", create("nowhere", "no-such", false))).empty());
  // This name resolves, but a tree cannot be peeled to a commit, so it fails one step later than
  // no-such.
  EXPECT_FALSE(err(call("create_branch", create("tree", "main^{tree}", false))).empty());
  EXPECT_EQ(git({"branch", "--format=%(refname:short)"}), "main\nold\ntopic\n");
}

TEST_F(LocalBranches, CreateOnUnbornHeadFails) {
  init();
  // With at null the start is HEAD's commit, and HEAD names main, which has none yet; the error
  // has to name that branch.
  std::string refusal = err(call("create_branch", create("x", nullptr, false)));
  EXPECT_NE(refusal.find("main"), std::string::npos) << refusal;
  EXPECT_EQ(git({"branch", "--list"}), "");
}

TEST_F(LocalBranches, CreateWithBlockedSwitchKeepsBranchAndHead) {
  build();
  // Sets up two kinds of obstacle at once: an untracked file in the way, and a local edit to a,
  // which differs between main (3) and topic (2).
  write("t", "untracked where topic has a file\n");
  write("a", "local\n");
  EXPECT_EQ(err(call("create_branch", create("again", "topic", true))), "could not switch to again: a, t is in the way");
  // The branch is made after the obstacles are found and before the call fails, so it exists at t1
  // although HEAD was never written.
  EXPECT_EQ(tip("again"), t1);
  EXPECT_EQ(head(), "refs/heads/main\n");
  EXPECT_EQ(read("a"), "local\n");
}

TEST_F(LocalBranches, DeleteAgreesWithGitBranch) {
  build();
  std::string other = twin();
  // The branch HEAD is on: refused, also with force.
  for (bool force : {false, true}) {
    EXPECT_EQ(err(call("delete_branch", json{{"path", repo()}, {"name", "main"}, {"force", force}})), kOnThatBranch);
  }
  EXPECT_NE(git_result({"branch", "-D", "main"}, other).exit_code, 0);
  // Not contained in HEAD: refused unless forced, as git branch -d / -D.
  EXPECT_EQ(err(call("delete_branch", json{{"path", repo()}, {"name", "topic"}, {"force", false}})), kNotMerged);
  EXPECT_NE(git_result({"branch", "-d", "topic"}, other).exit_code, 0);
  EXPECT_EQ(tip("topic"), t1);
  EXPECT_EQ(ok(call("delete_branch", json{{"path", repo()}, {"name", "topic"}, {"force", true}})), nullptr);
  git({"branch", "-D", "topic"}, other);
  // An ancestor of HEAD goes without force.
  EXPECT_EQ(ok(call("delete_branch", json{{"path", repo()}, {"name", "old"}, {"force", false}})), nullptr);
  git({"branch", "-d", "old"}, other);
  // Each output line pairs an id with a ref name, so this compares the tips as well as which
  // branches are left.
  EXPECT_EQ(git({"for-each-ref", "refs/heads"}), git({"for-each-ref", "refs/heads"}, other));
  // No such branch: libgit2's message.
  EXPECT_NE(err(call("delete_branch", json{{"path", repo()}, {"name", "old"}, {"force", true}})).find("old"), std::string::npos);
}

TEST_F(LocalBranches, DeleteWithUnbornHeadCountsAsNotMerged) {
  build();
  // HEAD now names a branch without a commit, so head_contains() answers false even for old, an
  // ancestor of main. Only force skips that test.
  git({"switch", "-q", "--orphan", "fresh"});
  EXPECT_EQ(err(call("delete_branch", json{{"path", repo()}, {"name", "old"}, {"force", false}})), kNotMerged);
  EXPECT_EQ(ok(call("delete_branch", json{{"path", repo()}, {"name", "old"}, {"force", true}})), nullptr);
}

TEST_F(LocalBranches, RenameAgreesWithGitBranchAndMovesHead) {
  build();
  std::string other = twin();
  // main is checked out, so the rename must also rewrite HEAD; renaming a branch that HEAD is not
  // on leaves it alone.
  EXPECT_EQ(ok(call("rename_branch", json{{"path", repo()}, {"from", "main"}, {"to", "trunk"}})), nullptr);
  git({"branch", "-m", "main", "trunk"}, other);
  EXPECT_EQ(head(), "refs/heads/trunk\n");
  EXPECT_EQ(head(), git({"symbolic-ref", "HEAD"}, other));
  EXPECT_EQ(git({"for-each-ref", "refs/heads"}), git({"for-each-ref", "refs/heads"}, other));
  // A taken, invalid or missing name: libgit2's message, nothing renamed.
  EXPECT_FALSE(err(call("rename_branch", json{{"path", repo()}, {"from", "topic"}, {"to", "old"}})).empty());
  EXPECT_FALSE(err(call("rename_branch", json{{"path", repo()}, {"from", "topic"}, {"to", "a..b"}})).empty());
  EXPECT_FALSE(err(call("rename_branch", json{{"path", repo()}, {"from", "gone"}, {"to", "here"}})).empty());
  EXPECT_EQ(git({"branch", "--format=%(refname:short)"}), "old\ntopic\ntrunk\n");
}

TEST_F(LocalBranches, DeleteFinishedReadsObjectsAndThreeElementArrays) {
  build();
  git({"branch", "merged-a", c2});
  git({"branch", "merged-b", c1});
  // merged-a and merged-b sit at c2 and c1, both behind HEAD, so they go. main is marked squashed
  // but is refused as the checked-out branch before the trunk is consulted. topic is refused
  // although landedIn names c3, since the deletion goes by HEAD and not by that field.
  json answer = ok(call("delete_finished", json{{"path", repo()},
                                                {"branches", json::array({
                                                                 json{{"name", "merged-a"}, {"squashed", false}, {"extra", 1}},
                                                                 json::array({"main", nullptr, true}),
                                                                 json::array({"topic", c3, false}),
                                                                 json{{"name", "merged-b"}, {"landedIn", nullptr}, {"squashed", false}},
                                                             })}}));
  EXPECT_EQ(answer, (json::array({json{{"name", "main"}, {"why", kOnThatBranch}}, json{{"name", "topic"}, {"why", kNotMerged}}})));
  EXPECT_EQ(git({"branch", "--format=%(refname:short)"}), "main\nold\ntopic\n");
  EXPECT_EQ(ok(call("delete_finished", json{{"path", repo()}, {"branches", json::array()}})), json::array());
  // A missing branch is answered with libgit2's message; the others still go.
  answer = ok(call("delete_finished", json{{"path", repo()}, {"branches", json::array({json::array({"gone", nullptr, false}),
                                                                                       json::array({"old", nullptr, false})})}}));
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0]["name"], "gone");
  EXPECT_NE(answer[0]["why"].get<std::string>().find("gone"), std::string::npos);
  EXPECT_EQ(git({"branch", "--format=%(refname:short)"}), "main\ntopic\n");
}

// main: c1 - c2 - c3 - S(sq) - S(moved)      HEAD
// sq:         c2 - s1 - s2                   squashed into S(sq)
// moved:      c2 - m1 - m2 - m3              m1+m2 squashed into S(moved); m3 came later
TEST_F(LocalBranches, DeleteFinishedForcesOnlyABranchWhoseChangeLanded) {
  build();
  auto side = [&](const std::string& name, int commits) {
    git({"switch", "-q", "-c", name, c2});
    // Each commit rewrites the branch's one file with one more x, so two commits leave xx on top
    // of c2, the same content the squash commit adds in one step.
    for (int i = 1; i <= commits; ++i) commit(name + std::to_string(i), {{name + ".txt", std::string(i, 'x') + "\n"}});
    git({"switch", "-q", "main"});
  };
  side("sq", 2);
  side("moved", 2);
  std::string s_sq = commit("squash sq", {{"sq.txt", "xx\n"}});
  std::string s_moved = commit("squash moved", {{"moved.txt", "xx\n"}});
  git({"switch", "-q", "moved"});
  // With this commit the trunk no longer holds the whole change of the branch, only that of its
  // first two commits. landedIn still names a real squash commit, and that must not be enough to
  // delete it.
  commit("after landing", {{"later.txt", "new work\n"}});
  git({"switch", "-q", "main"});

  json answer = ok(call("delete_finished", json{{"path", repo()},
                                                {"branches", json::array({
                                                                 json{{"name", "sq"}, {"landedIn", s_sq}, {"squashed", true}},
                                                                 json{{"name", "moved"}, {"landedIn", s_moved}, {"squashed", true}},
                                                                 json{{"name", "topic"}, {"squashed", true}},
                                                                 json{{"name", "topic"}, {"squashed", false}},
                                                             })}}));
  // topic fails twice with different reasons because squashed picks the path: true asks whether
  // the trunk holds its change, false whether HEAD contains its tip. The first refusal leaves the
  // branch there for the second.
  EXPECT_EQ(answer, (json::array({json{{"name", "moved"}, {"why", kSquashedBranchMoved}},
                                  json{{"name", "topic"}, {"why", kSquashedBranchMoved}},
                                  json{{"name", "topic"}, {"why", kNotMerged}}})));
  EXPECT_EQ(git({"branch", "--format=%(refname:short)"}), "main\nmoved\nold\ntopic\n");
}

// One element that does not read rejects the whole call before any branch is touched.
TEST_F(LocalBranches, DeleteFinishedRejectsTheWholeCallOnOneBadElement) {
  build();
  git({"branch", "merged-a", c2});
  const json bad_elements[] = {
      json{{"name", "old"}},                                   // no squashed
      json{{"squashed", false}},                               // no name
      json{{"name", "old"}, {"squashed", "yes"}},              // wrong type
      json{{"name", "old"}, {"landedIn", 3}, {"squashed", false}},
      json::array({"old", nullptr}),                           // too short
      json::array({"old", nullptr, false, 1}),                 // too long
      json("old"),
      json(nullptr),
  };
  for (const auto& bad : bad_elements) {
    SCOPED_TRACE(bad.dump());
    // merged-a comes first and could be deleted, so a command that deleted while still reading the
    // list would lose it before reaching the bad element.
    auto refused = call("delete_finished", json{{"path", repo()}, {"branches", json::array({json::array({"merged-a", nullptr, false}), bad})}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(git({"branch", "--format=%(refname:short)"}), "main\nmerged-a\nold\ntopic\n");
  }
  // A lone object in place of the array is refused too, though it would read as an element inside
  // one.
  EXPECT_FALSE(call("delete_finished", json{{"path", repo()}, {"branches", json{{"name", "old"}, {"squashed", false}}}}).ok);
}

}  // namespace
}  // namespace brisel
