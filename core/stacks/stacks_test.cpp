#include "core/stacks/stacks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/base/known_facts.h"
#include "tests/support/fixture.h"

namespace brisel {
namespace {

using nlohmann::json;

class Stacks : public testing::GitFixture {
 protected:
  std::string rev(const std::string& r, const std::string& cwd = {}) { return git({"rev-parse", r}, cwd).substr(0, 40); }
  json read(const std::string& dir = {}) {
    return testing::ok(testing::call("stacks", json{{"path", dir.empty() ? repo() : dir}, {"trunk", nullptr}}));
  }
  static const json& branch(const json& answer, const std::string& name) {
    for (const auto& b : answer["branches"]) {
      if (b["name"] == name) return b;
    }
    static const json missing;
    ADD_FAILURE() << "no branch " << name << " in " << answer.dump();
    return missing;
  }
  // main: m1 ── m2
  //   f1:        m2 ── a1 ── a2
  //   f2:                    a2 ── b1
  //   f3:                          b1 ── c1
  void make_stack() {
    init();
    commit("m1", {{"base.txt", "base\n"}});
    commit("m2", {{"base.txt", "base 2\n"}});
    git({"checkout", "-q", "-b", "f1"});
    commit("a1", {{"a.txt", "a1\n"}});
    commit("a2", {{"a.txt", "a1\na2\n"}});
    git({"checkout", "-q", "-b", "f2"});
    commit("b1", {{"b.txt", "b1\n"}});
    git({"checkout", "-q", "-b", "f3"});
    commit("c1", {{"c.txt", "c1\n"}});
    git({"checkout", "-q", "main"});
  }
};

TEST_F(Stacks, PlainStackHasExactParentsOwnCountsAndParentTipsAsRestackPoints) {
  make_stack();
  json answer = read();
  EXPECT_EQ(answer["trunk"], "main");
  ASSERT_EQ(answer["branches"].size(), 4u);
  EXPECT_EQ(answer["branches"][0],
            (json{{"name", "main"}, {"tip", rev("main")}, {"parent", nullptr}, {"commitsAhead", 0}, {"rebaseFrom", nullptr},
                  {"state", "current"}, {"isTrunk", true}, {"landedIn", nullptr}}));
  EXPECT_EQ(answer["branches"][1],
            (json{{"name", "f1"}, {"tip", rev("f1")}, {"parent", nullptr}, {"commitsAhead", 2}, {"rebaseFrom", nullptr},
                  {"state", "current"}, {"isTrunk", false}, {"landedIn", nullptr}}));
  EXPECT_EQ(branch(answer, "f2")["parent"], "f1");
  EXPECT_EQ(branch(answer, "f2")["commitsAhead"], 1);
  EXPECT_EQ(branch(answer, "f2")["rebaseFrom"], rev("f1"));
  EXPECT_EQ(branch(answer, "f2")["state"], "current");
  EXPECT_EQ(branch(answer, "f3")["parent"], "f2");
  EXPECT_EQ(branch(answer, "f3")["commitsAhead"], 1);
  EXPECT_EQ(branch(answer, "f3")["rebaseFrom"], rev("f2"));
  EXPECT_EQ(branch(answer, "f3")["state"], "current");
  // The record's fields come in the page's order.
  std::string text = testing::call("stacks", json{{"path", repo()}}).text;
  EXPECT_NE(text.find("{\"name\":\"f1\",\"tip\":\"" + rev("f1") + "\",\"parent\":null,\"commitsAhead\":2,\"rebaseFrom\":null,"
                      "\"state\":\"current\",\"isTrunk\":false,\"landedIn\":null}"),
            std::string::npos)
      << text;
}

TEST_F(Stacks, AmendedParentMakesChildNeedRestackFromItsCopyOfTheOldTip) {
  make_stack();
  const std::string old_a2 = rev("f1");
  git({"checkout", "-q", "f1"});
  write("a.txt", "a1\na2 amended\n");
  git({"commit", "-q", "-a", "--amend", "-m", "a2'"});
  json answer = read();
  EXPECT_EQ(branch(answer, "f2")["parent"], "f1");
  EXPECT_EQ(branch(answer, "f2")["state"], "needs-restack");
  EXPECT_EQ(branch(answer, "f2")["rebaseFrom"], old_a2);
  EXPECT_EQ(branch(answer, "f3")["parent"], "f2");
  EXPECT_EQ(branch(answer, "f3")["state"], "current");
}

TEST_F(Stacks, SquashMergedBranchIsSquashedAndFastForwardedOneLanded) {
  make_stack();
  git({"merge", "-q", "--squash", "f1"});
  git({"commit", "-q", "-m", "squash f1"});
  json answer = read();
  EXPECT_EQ(branch(answer, "f1")["state"], "squashed");
  EXPECT_EQ(branch(answer, "f1")["landedIn"], rev("main"));

  git({"reset", "-q", "--hard", "HEAD~1"});
  git({"merge", "-q", "--ff-only", "f1"});
  answer = read();
  EXPECT_EQ(branch(answer, "f1")["state"], "landed");
  EXPECT_EQ(branch(answer, "f1")["commitsAhead"], 0);
  EXPECT_EQ(branch(answer, "f1")["landedIn"], nullptr);
  EXPECT_EQ(branch(answer, "f2")["parent"], nullptr);  // the trunk is never a parent
  EXPECT_EQ(branch(answer, "f2")["state"], "current");
}

// A refresh answers from what the last one learnt while no tip moved; after a branch is amended,
// rebased or squashed into the trunk, the answer is that of a fresh process.
TEST_F(Stacks, KeptAnswersFollowMovedTips) {
  make_stack();
  const auto fresh = [&] {
    KnownFacts::shared().clear();
    return read();
  };
  const json first = read();
  EXPECT_EQ(read(), first);
  EXPECT_EQ(fresh(), first);
  // f1 amended: f2 and f3 now need restacking onto it.
  git({"checkout", "-q", "f1"});
  git({"commit", "-q", "--amend", "-m", "a2 amended"});
  git({"checkout", "-q", "main"});
  json moved = read();
  EXPECT_EQ(branch(moved, "f2")["state"], "needs-restack");
  EXPECT_EQ(moved, fresh());
  // f1 squashed into the trunk.
  git({"merge", "-q", "--squash", "f1"});
  git({"commit", "-q", "-m", "squash f1"});
  moved = read();
  EXPECT_EQ(branch(moved, "f1")["state"], "squashed");
  EXPECT_EQ(moved, fresh());
  // The trunk moved back: f1 stands on it unlanded again.
  git({"reset", "-q", "--hard", "HEAD~1"});
  moved = read();
  EXPECT_EQ(branch(moved, "f1")["state"], "current");
  EXPECT_EQ(moved, fresh());
}

// main:  base ── top ── squash     (top puts a line above the file; squash makes topic's edit)
//   topic:  base ── edit
// As text, edit and squash are one change (the same lines around it, at other line numbers); once
// a .gitattributes in the file's folder (never committed, written after the answer was kept) makes
// the file binary, they are not (other blobs), as git's own patch ids say.
TEST_F(Stacks, KeptSquashFollowsAttributeFilesOfTheChangedFolders) {
  init();
  std::string lines, edited;
  for (int i = 1; i <= 12; ++i) {
    lines += "line " + std::to_string(i) + "\n";
    edited += i == 10 ? std::string("line ten\n") : "line " + std::to_string(i) + "\n";
  }
  commit("base", {{"sub/deep/f.dat", lines}, {"other.txt", "x\n"}});
  git({"checkout", "-q", "-b", "topic"});
  commit("edit", {{"sub/deep/f.dat", edited}});
  git({"checkout", "-q", "main"});
  commit("top", {{"sub/deep/f.dat", "first\n" + lines}});
  commit("squash", {{"sub/deep/f.dat", "first\n" + edited}});
  const auto patch_id = [&](const std::string& commit) {
    return git_result({"patch-id", "--stable"}, {}, git({"diff-tree", "-p", "--no-renames", commit + "~1", commit}))
        .out.substr(0, 40);
  };
  ASSERT_EQ(patch_id("topic"), patch_id("main"));
  EXPECT_EQ(branch(read(), "topic")["state"], "squashed");

  write("sub/.gitattributes", "*.dat binary\n");
  ASSERT_NE(patch_id("topic"), patch_id("main"));
  const json binary = read();
  EXPECT_NE(branch(binary, "topic")["state"], "squashed");
  KnownFacts::shared().clear();
  EXPECT_EQ(read(), binary);

  // Staged, then gone from the work tree: libgit2 reads the index's copy, and so does the check.
  git({"add", "sub/.gitattributes"});
  std::filesystem::remove(at("sub/.gitattributes"));
  EXPECT_EQ(read(), binary);
  git({"rm", "-q", "--cached", "sub/.gitattributes"});
  EXPECT_EQ(branch(read(), "topic")["state"], "squashed");
}

TEST_F(Stacks, BranchThatCancelsOutIsNotSquashedIntoAnEmptyTrunkCommit) {
  init();
  commit("m1", {{"base.txt", "base\n"}});
  git({"checkout", "-q", "-b", "undo"});
  commit("change", {{"base.txt", "changed\n"}});
  commit("revert", {{"base.txt", "base\n"}});
  git({"checkout", "-q", "main"});
  git({"commit", "-q", "--allow-empty", "-m", "empty"});
  EXPECT_EQ(branch(read(), "undo")["state"], "current");
}

TEST_F(Stacks, ParentRebasedOntoNewerTrunkIsFoundByPatchIds) {
  make_stack();
  git({"checkout", "-q", "main"});
  commit("m3", {{"other.txt", "m3\n"}});
  git({"checkout", "-q", "f1"});
  git({"rebase", "-q", "main"});
  json answer = read();
  EXPECT_EQ(branch(answer, "f2")["parent"], "f1");
  EXPECT_EQ(branch(answer, "f2")["state"], "needs-restack");
  EXPECT_EQ(branch(answer, "f2")["rebaseFrom"], rev("f2~1"));
}

TEST_F(Stacks, OrphanBranchStandsAloneAndTheRestIsAnswered) {
  make_stack();
  git({"checkout", "-q", "--orphan", "gh-pages"});
  git({"rm", "-q", "-rf", "."});
  commit("pages 1", {{"index.html", "1\n"}});
  commit("pages 2", {{"index.html", "2\n"}});
  git({"checkout", "-q", "main"});
  json answer = read();
  EXPECT_EQ(branch(answer, "gh-pages")["parent"], nullptr);
  EXPECT_EQ(branch(answer, "gh-pages")["state"], "current");
  EXPECT_EQ(branch(answer, "gh-pages")["commitsAhead"], 2);
  EXPECT_EQ(branch(answer, "f3")["parent"], "f2");
}

TEST_F(Stacks, TrunkChoiceAndNameOrder) {
  make_stack();
  for (const char* name : {"Zeta", "alpha", "fea", "feat-2", "feat.x", "feat/x"}) git({"branch", name, "f1"});
  json answer = read();
  std::vector<std::string> names;
  for (const auto& b : answer["branches"]) names.push_back(b["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"main", "Zeta", "alpha", "f1", "f2", "f3", "fea", "feat-2", "feat.x", "feat/x"}));
  // A branch at the same commit as another is never its parent.
  EXPECT_EQ(branch(answer, "feat-2")["parent"], nullptr);

  // brisel.trunk is read first, as the graph reads it.
  git({"config", "brisel.trunk", "f1"});
  EXPECT_EQ(read()["trunk"], "f1");
  git({"config", "brisel.trunk", "no-such"});
  EXPECT_EQ(read()["trunk"], "main");
  EXPECT_EQ(testing::ok(testing::call("stacks", json{{"path", repo()}, {"trunk", "f2"}}))["trunk"], "f2");
  EXPECT_EQ(testing::err(testing::call("stacks", json{{"path", repo()}, {"trunk", "nope"}})),
            "no trunk branch found — looked for main, master, trunk, develop");
  git({"branch", "-m", "main", "mainline"});
  git({"config", "--unset", "brisel.trunk"});
  EXPECT_EQ(testing::err(testing::call("stacks", json{{"path", repo()}})),
            "no trunk branch found — looked for main, master, trunk, develop");
}

TEST_F(Stacks, CreationOrderDoesNotChangeTheAnswer) {
  std::vector<std::string> answers;
  for (int order = 0; order < 2; ++order) {
    const std::string dir = root() + "/r" + std::to_string(order);
    init(dir);
    auto c = [&](const std::string& msg, const std::string& file) {
      write("../r" + std::to_string(order) + "/" + file, msg + "\n");
      git({"add", "-A"}, dir);
      git({"-c", "user.name=T", "commit", "-q", "-m", msg, "--date", "@1700000000 +0000"}, dir);
      return git({"rev-parse", "HEAD"}, dir).substr(0, 40);
    };
    std::string m = c("m", "m.txt");
    std::string a = c("a", "a.txt");
    std::string b = c("b", "b.txt");
    git({"checkout", "-q", m}, dir);
    std::string x = c("x", "x.txt");
    git({"checkout", "-q", "main"}, dir);
    git({"reset", "-q", "--hard", m}, dir);
    std::vector<std::pair<std::string, std::string>> branches = {{"p", a}, {"q", b}, {"r", x}, {"s", b}};
    if (order == 1) std::reverse(branches.begin(), branches.end());
    for (const auto& [name, at] : branches) git({"branch", name, at}, dir);
    answers.push_back(read(dir).dump());
  }
  EXPECT_EQ(answers[0], answers[1]);
}

// A branch made on another stays its child when the parent then gains more commits than the child
// has: the reflogs show which was created where the other once pointed. Both orders of names, so
// that the order candidates are examined in does not decide it.
TEST_F(Stacks, ReflogsKeepAChildBelowAParentThatMovedOn) {
  for (const auto& [parent, child] : {std::pair<std::string, std::string>{"two", "three"}, {"three", "two"}}) {
    SCOPED_TRACE(parent + " under " + child);
    const std::string dir = root() + "/" + parent;
    init(dir);
    git({"config", "user.name", "Ada Tester"}, dir);
    git({"config", "user.email", "ada@example.com"}, dir);
    auto c = [&](const std::string& file) {
      std::ofstream(dir + "/" + file) << file << "\n";
      git({"add", "-A"}, dir);
      git({"commit", "-q", "-m", file}, dir);
    };
    c("m");
    git({"checkout", "-q", "-b", parent}, dir);
    c("p1");
    git({"checkout", "-q", "-b", child}, dir);
    c("c1");
    git({"checkout", "-q", parent}, dir);
    c("p2");
    c("p3");
    json answer = read(dir);
    EXPECT_EQ(branch(answer, child)["parent"], parent);
    EXPECT_EQ(branch(answer, child)["state"], "needs-restack");
    EXPECT_EQ(branch(answer, child)["commitsAhead"], 1);
    EXPECT_EQ(branch(answer, child)["rebaseFrom"], rev(parent + "~2", dir));
    EXPECT_EQ(branch(answer, parent)["parent"], nullptr);
    EXPECT_EQ(branch(answer, parent)["commitsAhead"], 3);
    // The parent's history can be rewritten: its base is the trunk, not its child.
    EXPECT_TRUE(testing::call("rewrite_plan", json{{"path", dir}}).ok);

    // A fresh clone's branches were each created at their own tips: the reflogs cannot tell, and
    // the one with fewer commits since the fork is taken for the parent.
    const std::string clone = dir + "-clone";
    git({"checkout", "-q", "main"}, dir);
    git({"clone", "-q", dir, clone}, root());
    for (const std::string& name : {parent, child}) git({"branch", "-q", "--track", name, "origin/" + name}, clone);
    answer = read(clone);
    EXPECT_EQ(branch(answer, parent)["parent"], child);
    EXPECT_EQ(branch(answer, child)["parent"], nullptr);
  }
}

TEST(StacksError, TextNamesClassAndCodeByNumber) {
  EXPECT_EQ(stacks_error_message({StacksError::Kind::Git, "no merge base found", 22, -3}),
            "no merge base found; class=Merge (22); code=NotFound (-3)");
  EXPECT_EQ(stacks_error_message({StacksError::Kind::Git, "bad", 33, -37}), "bad; class=Sha1 (33); code=Timeout (-37)");
  EXPECT_EQ(stacks_error_message({StacksError::Kind::Git, "plain", 0, -1}), "plain");
  EXPECT_EQ(stacks_error_message({StacksError::Kind::Git, "odd", 35, -23}), "odd");
}

}  // namespace
}  // namespace brisel
