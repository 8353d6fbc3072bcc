#include "core/stacks/rewrite.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/fixture.h"

namespace brisel {
namespace {

using nlohmann::json;

class Rewrite : public testing::GitFixture {
 protected:
  std::string rev(const std::string& r, const std::string& cwd = {}) { return git({"rev-parse", r}, cwd).substr(0, 40); }

  // main:    m1
  // feature:  └── c1 (adds a.txt) ── c2 (adds b.txt) ── c3 (changes a.txt) ── c4 (adds c.txt)
  std::vector<std::string> make_feature() {
    init();
    git({"config", "--global", "user.name", "Ada Tester"});
    git({"config", "--global", "user.email", "ada@example.com"});
    commit("m1", {{"base.txt", "base\n"}});
    git({"checkout", "-q", "-b", "feature"});
    return {commit("c1", {{"a.txt", "a1\na2\na3\n"}}), commit("c2\n\nwhy c2 \n\n", {{"b.txt", "b\n"}}),
            commit("c3", {{"a.txt", "a1\nA2\na3\n"}}), commit("c4", {{"c.txt", "c\n"}})};
  }

  json plan() { return testing::ok(testing::call("rewrite_plan", json{{"path", repo()}})); }
  testing::CallResult apply(const json& steps) {
    return testing::call("rewrite_apply", json{{"path", repo()}, {"steps", steps}});
  }
  std::string trees(const std::string& range, const std::string& cwd = {}) {
    return git({"log", "--format=%T %an %ad", range}, cwd);
  }
};

TEST_F(Rewrite, PlanListsTheBranchsOwnCommitsOldestFirst) {
  auto c = make_feature();
  json steps = plan();
  ASSERT_EQ(steps.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(steps[i]["verb"], "pick");
    EXPECT_EQ(steps[i]["commit"], c[i]);
    EXPECT_EQ(steps[i]["short"], c[i].substr(0, 7));
    EXPECT_EQ(steps[i]["author"], "Ada Tester");
  }
  EXPECT_EQ(steps[1]["summary"], "c2");
  git({"checkout", "-q", "main"});
  EXPECT_EQ(plan(), json::array());
  git({"checkout", "-q", "--detach", c[1]});
  EXPECT_EQ(plan().size(), 2u);  // a detached HEAD counts from the trunk
}

// Each plan, applied by rewrite_apply and by `git rebase -i` with the same todo list in a twin,
// gives the same trees; a conflicting plan changes nothing.
TEST_F(Rewrite, PlansGiveTheTreesOfAnInteractiveRebase) {
  auto c = make_feature();
  const std::string tip = rev("feature");
  const std::string twin = root() + "/twin";
  git({"clone", "-q", "--no-local", "-b", "feature", repo(), twin});
  git({"branch", "-q", "main", "origin/main"}, twin);
  const std::string todo = root() + "/todo";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> steps;  // verb, commit number
    std::string message;                              // the new tip's message, when checked
    std::string conflict;                             // the expected error text, when it conflicts
  };
  const std::vector<Case> cases = {
      {"keep", {{"pick", 0}, {"pick", 1}, {"pick", 2}, {"pick", 3}}, "c4\n", ""},
      {"reorder", {{"pick", 1}, {"pick", 0}, {"pick", 3}, {"pick", 2}}, "c3\n", ""},
      {"drop all", {{"drop", 0}, {"drop", 1}, {"drop", 2}, {"drop", 3}}, "m1\n", ""},
      {"fixups", {{"pick", 0}, {"fixup", 1}, {"fixup", 2}, {"pick", 3}}, "", ""},
      {"squash", {{"pick", 0}, {"squash", 1}, {"pick", 2}, {"pick", 3}}, "", ""},
      {"reword", {{"reword", 0}, {"fixup", 1}, {"drop", 3}}, "a new c1", ""},
      {"conflict", {{"pick", 2}, {"pick", 0}, {"drop", 3}}, "", "\"c3\" conflicts in a.txt — nothing was changed"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    git({"reset", "-q", "--hard", tip});
    json steps = json::array();
    std::string list;
    for (const auto& [verb, n] : k.steps) {
      steps.push_back(json{{"verb", verb}, {"commit", c[n]}, {"message", verb == "reword" ? json("a new c1") : json(nullptr)}});
      if (verb != "drop") list += verb + " " + c[n] + "\n";
    }
    auto answer = apply(steps);
    if (!k.conflict.empty()) {
      EXPECT_EQ(testing::err(answer), k.conflict);
      EXPECT_EQ(rev("feature"), tip);
      EXPECT_EQ(git({"status", "--porcelain"}), "");
      continue;
    }
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.json(), rev("feature"));
    EXPECT_EQ(git({"reflog", "-1", "--format=%gs", "feature"}), "rewrite\n");
    EXPECT_EQ(git({"status", "--porcelain"}), "");  // the work tree followed the branch

    std::ofstream(todo) << (list.empty() ? "noop\n" : list);
    git({"reset", "-q", "--hard", tip}, twin);
    git({"-c", "sequence.editor=cp " + todo, "-c", "core.editor=true", "rebase", "-q", "-i", "main"}, twin);
    EXPECT_EQ(trees("main..feature"), trees("main..feature", twin));
    EXPECT_EQ(rev("feature^{tree}"), rev("feature^{tree}", twin));
    if (!k.message.empty()) {
      EXPECT_EQ(git({"log", "-1", "--format=%B", "feature"}), k.message + "\n");
    }
  }
  // The messages as folded: a fixup keeps the first message, a squash joins the two trimmed.
  git({"reset", "-q", "--hard", tip});
  ASSERT_TRUE(apply(json::array({json::array({"pick", c[0], nullptr}), json::array({"squash", c[1], nullptr}),
                                 json::array({"fixup", c[2], nullptr}), json::array({"drop", c[3], nullptr})}))
                  .ok);
  EXPECT_EQ(git({"log", "-1", "--format=%B", "feature"}), "c1\n\nc2\n\nwhy c2\n");
  EXPECT_EQ(git({"log", "-1", "--format=%an %ad", "feature"}), git({"log", "-1", "--format=%an %ad", c[0]}));
}

TEST_F(Rewrite, RefusalsChangeNothing) {
  auto c = make_feature();
  const std::string tip = rev("feature");
  auto refuse = [&](const json& steps) {
    std::string text = testing::err(apply(steps));
    EXPECT_EQ(rev("feature"), tip);
    return text;
  };
  const json pick0 = json{{"verb", "pick"}, {"commit", c[0]}};
  EXPECT_EQ(refuse(json::array({json{{"verb", "drop"}, {"commit", c[0]}}, json{{"verb", "fixup"}, {"commit", c[1]}},
                                 json{{"verb", "pick"}, {"commit", c[3]}}})),
            "the first step cannot be a fixup or squash: there is nothing before it to fold into");
  EXPECT_EQ(refuse(json::array({pick0, json{{"verb", "pick"}, {"commit", c[1] + "0"}}})).substr(0, 24),
            "unable to parse OID - to");
  EXPECT_NE(refuse(json::array({json{{"verb", "pick"}}})).find("commit"), std::string::npos);
  write("a.txt", "edited\n");
  EXPECT_EQ(refuse(json::array({pick0})), "there are uncommitted changes — commit or stash them before rewriting history");
  git({"checkout", "-q", "--", "a.txt"});
  write("untracked.txt", "mine\n");  // untracked files do not count
  EXPECT_TRUE(apply(json::array({pick0, json{{"verb", "PICK"}, {"commit", c[1]}}, json{{"verb", "drop"}, {"commit", c[3]}}})).ok);
  EXPECT_EQ(git({"log", "--format=%s", "main..feature"}), "c2\nc1\n");
  git({"checkout", "-q", "--detach"});
  EXPECT_EQ(testing::err(apply(json::array({pick0}))), "rewriting needs to be on a branch");
}

// A plan made before a commit was added to the branch (in a terminal, or by a commit racing the
// rewrite) would leave that commit out as though it had been dropped: the rewrite refuses.
TEST_F(Rewrite, APlanOlderThanTheTipIsRefused) {
  make_feature();
  json steps = json::array();
  for (const auto& step : plan()) steps.push_back(json{{"verb", "reword"}, {"commit", step["commit"]}, {"message", "renamed"}});
  commit("c5 after the plan", {{"e.txt", "e\n"}});
  const std::string tip = rev("feature");
  EXPECT_EQ(testing::err(apply(steps)),
            "feature gained " + tip.substr(0, 7) + " (c5 after the plan) after this rewrite was planned — nothing was "
            "changed; plan it again");
  EXPECT_EQ(rev("feature"), tip);
  EXPECT_EQ(git({"status", "--porcelain"}), "");
  // Planned again, it goes through and keeps the new commit.
  json again = json::array();
  for (const auto& step : plan()) again.push_back(json{{"verb", "pick"}, {"commit", step["commit"]}});
  EXPECT_TRUE(apply(again).ok);
  EXPECT_EQ(git({"log", "-1", "--format=%s", "feature"}), "c5 after the plan\n");
}

// An untracked file where the rewritten tip has a file stops the rewrite before anything moves.
TEST_F(Rewrite, UntrackedFileInTheWayStopsIt) {
  auto c = make_feature();
  commit("c5", {});
  git({"rm", "-q", "c.txt"});
  git({"commit", "-q", "--amend", "-m", "c5 removes c.txt"});
  write("c.txt", "my own c\n");
  const std::string tip = rev("feature");
  json steps = json::array();
  for (int i = 0; i < 4; ++i) steps.push_back(json{{"verb", "pick"}, {"commit", c[i]}});
  steps.push_back(json{{"verb", "drop"}, {"commit", tip}});
  EXPECT_EQ(testing::err(apply(steps)), "the rewritten branch would overwrite c.txt in the work tree — nothing was changed");
  EXPECT_EQ(rev("feature"), tip);
  EXPECT_EQ(read("c.txt"), "my own c\n");
  EXPECT_EQ(git({"status", "--porcelain"}), "?? c.txt\n");
}

// Branches whose commits a rewrite could not carry whole are refused: one that needs restacking,
// one with a merge among its commits, one longer than a plan.
TEST_F(Rewrite, BranchesItCannotCarryWholeAreRefused) {
  make_feature();
  git({"checkout", "-q", "-b", "f2"});
  commit("d1", {{"d.txt", "d\n"}});
  git({"checkout", "-q", "feature"});
  git({"commit", "-q", "--amend", "-m", "c4 amended"});
  git({"checkout", "-q", "f2"});
  EXPECT_EQ(testing::err(testing::call("rewrite_plan", json{{"path", repo()}})),
            "f2 needs restacking onto feature — restack first, then rewrite it");
  EXPECT_EQ(testing::err(apply(json::array())), "f2 needs restacking onto feature — restack first, then rewrite it");

  git({"checkout", "-q", "-b", "side", "main"});
  git({"branch", "-q", "-D", "f2"});
  commit("s1", {{"s.txt", "s\n"}});
  git({"checkout", "-q", "feature"});
  git({"merge", "-q", "--no-ff", "--no-edit", "side"});
  git({"branch", "-q", "-D", "side"});
  const std::string merge = rev("HEAD");
  EXPECT_EQ(testing::err(testing::call("rewrite_plan", json{{"path", repo()}})),
            "feature has a merge among its own commits (" + merge.substr(0, 7) + ") — restack first, then rewrite it");

  // 501 commits of its own, made in one go.
  std::string stream;
  for (int i = 1; i <= 501; ++i) {
    stream += "commit refs/heads/long\nmark :" + std::to_string(i) + "\ncommitter A <a@example.com> " +
              std::to_string(1700000000 + i) + " +0000\ndata 2\nc\n";
    stream += i == 1 ? "from " + rev("main") + "\n" : "from :" + std::to_string(i - 1) + "\n";
    stream += "M 100644 inline n.txt\ndata " + std::to_string(std::to_string(i).size() + 1) + "\n" + std::to_string(i) + "\n\n";
  }
  auto imported = git_result({"fast-import", "--quiet"}, {}, stream);
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  git({"checkout", "-q", "long"});
  const std::string tip = rev("long");
  EXPECT_EQ(testing::err(testing::call("rewrite_plan", json{{"path", repo()}})),
            "this branch has more than 500 commits of its own — rewriting it here would leave the older ones out");
  EXPECT_EQ(testing::err(apply(json::array())),
            "this branch has more than 500 commits of its own — rewriting it here would leave the older ones out");
  EXPECT_EQ(rev("long"), tip);
}

// With signing configured, every commit the rewrite makes is signed and verifies with git.
TEST_F(Rewrite, EveryNewCommitIsSigned) {
  auto c = make_feature();
  ProcessSpec gen;
  gen.argv = {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "ada", "-f", home() + "/key"};
  auto made = run_process(gen);
  ASSERT_TRUE(made && made->exit_code == 0);
  write("../home/allowed", "ada@example.com " + read("../home/key.pub"));
  git({"config", "commit.gpgsign", "true"});
  git({"config", "gpg.format", "ssh"});
  git({"config", "user.signingkey", "~/key"});
  git({"config", "gpg.ssh.allowedSignersFile", home() + "/allowed"});
  ASSERT_TRUE(apply(json::array({json{{"verb", "pick"}, {"commit", c[1]}}, json{{"verb", "pick"}, {"commit", c[0]}},
                                 json{{"verb", "squash"}, {"commit", c[3]}}}))
                  .ok);
  for (const char* commit : {"feature", "feature~1"}) {
    auto verify = git_result({"verify-commit", commit});
    EXPECT_EQ(verify.exit_code, 0) << commit << verify.err;
  }
  EXPECT_EQ(git({"log", "--format=%s", "main..feature"}), "c1\nc2\n");
}

// The signing program stands for a slow one, during which the user edits a file the rewrite
// changes, or a commit lands on the branch: the rewrite then leaves the branch, the index and the
// work tree as they are.
TEST_F(Rewrite, ChangesMadeWhileSigningAreNeverOverwritten) {
  auto c = make_feature();
  const std::string tip = rev("feature");
  const std::string other = git({"commit-tree", "HEAD^{tree}", "-p", "HEAD", "-m", "made elsewhere"}).substr(0, 40);
  struct Case {
    std::string meanwhile;
    std::string text;
    std::string branch;
  };
  const std::vector<Case> cases = {
      {"printf 'edited while signing\\n' > a.txt",
       "the rewritten branch would overwrite a.txt in the work tree — nothing was changed", tip},
      {"git update-ref refs/heads/feature " + other,
       "feature moved while it was being rewritten — it was left where it is; try again", other},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.meanwhile);
    git({"reset", "-q", "--hard", tip});
    const std::string prog = root() + "/slow-gpg";
    write("../slow-gpg", "#!/bin/sh\ncat > /dev/null\ncd '" + repo() + "' && " + k.meanwhile +
                             "\nprintf '%s\\n' '-----BEGIN PGP SIGNATURE-----' 'x' '-----END PGP SIGNATURE-----'\n");
    std::filesystem::permissions(prog, std::filesystem::perms::owner_all);
    git({"config", "commit.gpgsign", "true"});
    git({"config", "gpg.program", prog});
    // c3 dropped: a.txt goes back to c1's version.
    EXPECT_EQ(testing::err(apply(json::array({json{{"verb", "pick"}, {"commit", c[0]}}, json{{"verb", "pick"}, {"commit", c[1]}},
                                              json{{"verb", "pick"}, {"commit", c[3]}}}))),
              k.text);
    EXPECT_EQ(rev("feature"), k.branch);
    if (k.branch == tip) {
      EXPECT_EQ(read("a.txt"), "edited while signing\n");
    }
    git({"config", "--unset", "commit.gpgsign"});
  }
  EXPECT_EQ(git({"status", "--porcelain"}), "");
}

}  // namespace
}  // namespace brisel
