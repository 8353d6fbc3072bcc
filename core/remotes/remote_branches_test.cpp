#include "core/remotes/remote_branches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "core/base/git.h"
#include "core/base/known_facts.h"
#include "core/repo/ancestry.h"
#include "core/repo/repo.h"
#include "tests/support/fixture.h"

namespace brisel {
namespace {

using nlohmann::json;
using testing::call;
using testing::err;
using testing::ok;

// main:        c1 - c2 - c3                 (trunk)
//             `--
// origin/open:        o1                    (not landed)
// origin/main = c3, origin/old = c1, origin/HEAD -> origin/main
// fork/main = c2; team/fork/topic = o1 (a remote whose name holds "/", beside a remote "team"
// whose refspec maps onto the same reference); team/lead = c3
class RemoteBranches : public testing::GitFixture {
 protected:
  void build() {
    init();
    c1 = commit("c1", {{"a", "1\n"}});
    c2 = commit("c2", {{"a", "2\n"}});
    git({"switch", "-q", "-c", "open"});
    o1 = commit("o1", {{"o", "open\n"}});
    git({"switch", "-q", "main"});
    c3 = commit("c3", {{"a", "3\n"}});
    for (const char* remote : {"origin", "fork", "team/fork", "team"}) git({"remote", "add", remote, "file:///nowhere"});
    set("refs/remotes/origin/main", c3);
    set("refs/remotes/origin/old", c1);
    set("refs/remotes/origin/open", o1);
    set("refs/remotes/fork/main", c2);
    set("refs/remotes/team/fork/topic", o1);
    set("refs/remotes/team/lead", c3);
    git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
  }
  void set(const std::string& ref, const std::string& id) { git({"update-ref", ref, id}); }
  json list() { return ok(call("remote_branches", json{{"path", repo()}})); }
  // "remote|name|full|landed|hasLocal|isHead" per entry.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (const auto& e : list()) {
      out.push_back(e["remote"].get<std::string>() + "|" + e["name"].get<std::string>() + "|" + e["full"].get<std::string>() +
                    "|" + e["landed"].get<std::string>() + (e["hasLocal"] == true ? "|local" : "") +
                    (e["isHead"] == true ? "|head" : ""));
    }
    return out;
  }
  std::string c1, c2, c3, o1;
};

TEST_F(RemoteBranches, NoRemotesListsNothing) {
  init();
  commit("c1", {{"a", "1\n"}});
  EXPECT_EQ(list(), json::array());
}

TEST_F(RemoteBranches, ListsByRemoteThenNameWithLandingAndLocalNames) {
  build();
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        "fork|main|fork/main|merged|local",
                        "origin|HEAD|origin/HEAD|merged|head",
                        "origin|main|origin/main|merged|local",
                        "origin|old|origin/old|merged",
                        "origin|open|origin/open|no|local",
                        "team|lead|team/lead|merged",
                        "team/fork|topic|team/fork/topic|no",
                    }));
  for (const auto& e : list()) {
    EXPECT_EQ(e["tip"], git({"rev-parse", "refs/remotes/" + e["full"].get<std::string>()}).substr(0, 40));
  }
  // Merged agrees with git (the symbolic HEAD aside, which git names by the remote alone).
  std::vector<std::string> merged;
  for (const auto& e : list())
    if (e["landed"] == "merged" && e["isHead"] == false) merged.push_back(e["full"]);
  std::sort(merged.begin(), merged.end());
  std::string by_git = git({"for-each-ref", "--merged", "main", "--format=%(refname:lstrip=2)", "refs/remotes/"});
  std::string ours;
  for (const auto& m : merged) ours += m + "\n";
  std::string without_head;
  for (size_t s = 0, e; s < by_git.size(); s = e + 1) {
    e = by_git.find('\n', s);
    std::string line = by_git.substr(s, e - s);
    if (line != "origin/HEAD") without_head += line + "\n";
  }
  EXPECT_EQ(ours, without_head);
}

TEST_F(RemoteBranches, RefOfAnUnconfiguredRemoteSplitsAtTheFirstSlash) {
  build();
  set("refs/remotes/gone/deep/name", c1);
  auto r = rows();
  EXPECT_NE(std::find(r.begin(), r.end(), "gone|deep/name|gone/deep/name|merged"), r.end());
}

TEST_F(RemoteBranches, WithoutTrunkNothingLands) {
  build();
  git({"branch", "-m", "main", "work"});
  git({"symbolic-ref", "--delete", "refs/remotes/origin/HEAD"});
  for (const auto& e : list()) EXPECT_EQ(e["landed"], "no") << e;
}

// B - S(far) - S(near) - 299 further trunk commits        main
//  +- f1 - f2   origin/far: the change of S(far), 301 walk results from the tip
//  +- n1 - n2   origin/near: the change of S(near), the 300th result
//  +- o1        origin/other: a change the trunk does not hold
TEST_F(RemoteBranches, SquashIsFoundWithinThreeHundredTrunkCommits) {
  init();
  std::string base = commit("B", {{"a", "1\n"}});
  git({"remote", "add", "origin", "file:///nowhere"});
  auto side = [&](const std::string& name, const std::string& file) {
    git({"switch", "-q", "-c", name, base});
    commit(name + " 1", {{file, "one\n"}});
    commit(name + " 2", {{file, "one\ntwo\n"}});
    git({"update-ref", "refs/remotes/origin/" + name, "HEAD"});
    git({"switch", "-q", "main"});
    git({"branch", "-D", name});
  };
  side("far", "far.txt");
  side("near", "near.txt");
  git({"switch", "-q", "-c", "other", base});
  commit("other", {{"other.txt", "x\n"}});
  git({"update-ref", "refs/remotes/origin/other", "HEAD"});
  git({"switch", "-q", "main"});
  git({"branch", "-D", "other"});
  commit("squash far", {{"far.txt", "one\ntwo\n"}});
  commit("squash near", {{"near.txt", "one\ntwo\n"}});
  // 299 trunk commits in one fast-import run.
  std::string stream = "";
  for (int i = 0; i < 299; ++i) {
    stream += "commit refs/heads/main\ncommitter A <a@example.com> " + std::to_string(1800000000 + i) + " +0000\ndata 4\nfill\n";
    if (i == 0) stream += "from refs/heads/main^0\n";
    stream += "M 644 inline fill.txt\ndata " + std::to_string(std::to_string(i).size() + 1) + "\n" + std::to_string(i) + "\n\n";
  }
  ASSERT_EQ(git_result({"fast-import", "--quiet", "--force"}, {}, stream).exit_code, 0);
  git({"reset", "-q", "--hard"});
  EXPECT_EQ(git({"rev-list", "--count", "main"}), "302\n");

  EXPECT_EQ(rows(), (std::vector<std::string>{"origin|far|origin/far|no", "origin|near|origin/near|squashed",
                                              "origin|other|origin/other|no"}));
  // git patch-id agrees that the near branch as a whole is the squash commit's change.
  auto patch_id = [&](const std::vector<std::string>& diff) {
    std::string patch = git(diff);
    auto r = git_result({"patch-id", "--stable"}, {}, patch);
    return r.out.substr(0, 40);
  };
  EXPECT_EQ(patch_id({"diff", base, "refs/remotes/origin/near"}), patch_id({"show", "main~299"}));
}

// c1 - c2 - c3 - S     main; S squashes s1 + s2
//       +- s1 - s2      origin/shallow: forked close to the tip, so the window reaches its fork
TEST_F(RemoteBranches, SquashOfABranchForkedNearTheTipIsFound) {
  init();
  commit("c1", {{"a", "1\n"}});
  c2 = commit("c2", {{"a", "2\n"}});
  commit("c3", {{"a", "3\n"}});
  git({"remote", "add", "origin", "file:///nowhere"});
  git({"switch", "-q", "-c", "shallow", c2});
  commit("s1", {{"s.txt", "one\n"}});
  commit("s2", {{"s.txt", "one\ntwo\n"}, {"a", "2\n"}});
  git({"update-ref", "refs/remotes/origin/shallow", "HEAD"});
  git({"switch", "-q", "main"});
  commit("squash", {{"s.txt", "one\ntwo\n"}});
  EXPECT_EQ(rows(), (std::vector<std::string>{"origin|shallow|origin/shallow|squashed|local"}));
}

// r - B - 300 fillers - M - S       main; S squashes x1 + x2
//  \   +- x1 - x2               origin/x, forked deep
//   +- v1 ----------/            a branch from the root, merged recently: v1 is recent but of a
//                                generation as low as B's
TEST_F(RemoteBranches, SquashIsFoundPastARecentlyMergedOldBranch) {
  init();
  std::string root_commit = commit("r", {{"a", "1\n"}});
  std::string base = commit("B", {{"a", "2\n"}});
  git({"remote", "add", "origin", "file:///nowhere"});
  git({"switch", "-q", "-c", "x"});
  commit("x1", {{"x.txt", "one\n"}});
  commit("x2", {{"x.txt", "one\ntwo\n"}});
  git({"update-ref", "refs/remotes/origin/x", "HEAD"});
  git({"switch", "-q", "main"});
  git({"branch", "-D", "x"});
  auto header = [](const std::string& ref, int when, const std::string& mark = "") {
    return "commit " + ref + "\n" + mark + "committer A <a@example.com> " + std::to_string(1800000000 + when) + " +0000\ndata 4\nnext\n";
  };
  std::string stream;
  for (int i = 0; i < 300; ++i) {
    stream += header("refs/heads/main", i) + (i == 0 ? "from refs/heads/main^0\n" : "");
    stream += "M 644 inline fill.txt\ndata " + std::to_string(std::to_string(i).size() + 1) + "\n" + std::to_string(i) + "\n\n";
  }
  stream += header("refs/heads/vendor", 400, "mark :1\n") + "from " + root_commit + "\nM 644 inline v.txt\ndata 2\nv\n\n";
  stream += header("refs/heads/main", 401) + "merge :1\nM 644 inline v.txt\ndata 2\nv\n\n";
  stream += header("refs/heads/main", 402) + "M 644 inline x.txt\ndata 8\none\ntwo\n\n";
  ASSERT_EQ(git_result({"fast-import", "--quiet", "--force"}, {}, stream).exit_code, 0);
  git({"reset", "-q", "--hard"});
  EXPECT_EQ(git({"merge-base", "main", "refs/remotes/origin/x"}).substr(0, 40), base);
  EXPECT_EQ(rows(), (std::vector<std::string>{"origin|x|origin/x|squashed"}));
}

// A squash whose change reaches into subdirectories, turns a file into a directory and makes a
// script executable is found, for a branch made of that change in any order of commits; a branch
// with only part of it is not squashed.
TEST_F(RemoteBranches, SquashOfNestedTypeAndModeChangesIsFound) {
  init();
  std::string base = commit("base", {{"d/e/x.txt", "x\n"}, {"f", "file\n"}, {"run.sh", "echo\n"}, {"d/y.txt", "y\n"}});
  git({"remote", "add", "origin", "file:///nowhere"});
  auto change = [&](const std::string& message) {
    write("d/e/x.txt", "x\nmore\n");
    git({"rm", "-q", "f"});
    write("f/g", "now a directory\n");
    git({"update-index", "--chmod=+x", "run.sh"});
    git({"add", "-A"});
    git({"commit", "-q", "-m", message, "--date", next_date()});
  };
  git({"switch", "-q", "-c", "topic"});
  commit("first", {{"d/y.txt", "y\nz\n"}});
  change("the rest");
  git({"update-ref", "refs/remotes/origin/topic", "HEAD"});
  git({"switch", "-q", "-c", "reordered", base});
  change("most");
  commit("last", {{"d/y.txt", "y\nz\n"}});
  git({"update-ref", "refs/remotes/origin/reordered", "HEAD"});
  git({"switch", "-q", "-c", "less", base});
  commit("less", {{"d/e/x.txt", "x\nmore\n"}, {"d/y.txt", "y\nz\n"}});
  git({"update-ref", "refs/remotes/origin/less", "HEAD"});
  git({"switch", "-q", "main"});
  git({"branch", "-D", "topic", "reordered", "less"});
  commit("trunk", {{"t.txt", "t\n"}});
  git({"merge", "-q", "--squash", "refs/remotes/origin/topic"});
  git({"commit", "-q", "-m", "topic (#1)", "--date", next_date()});
  EXPECT_EQ(rows(), (std::vector<std::string>{"origin|less|origin/less|no", "origin|reordered|origin/reordered|squashed",
                                              "origin|topic|origin/topic|squashed"}));
}

// A trunk of merges and skewed commit times, squash commits scattered over it, and branches
// forked all over it: a branch is squashed exactly when its squash commit is among the first 300
// commits of libgit2's walk from the trunk tip that hides the fork point, whether that window is
// read off the one walk or the fork point's ancestors turn up early in it. With and without git's
// commit-graph file.
TEST_F(RemoteBranches, SquashWindowFollowsTheHiddenWalkOnSkewedMergeHistories) {
  init();
  git({"remote", "add", "origin", "file:///nowhere"});
  std::mt19937 rng(11);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  constexpr int kBranches = 40;
  std::string stream;
  int mark = 0;
  std::vector<int> trunk_marks, single_marks;
  std::vector<int> lines{0, 0, 0};  // heads of the trunk and two side lines (0: none yet)
  auto add = [&](const std::vector<int>& parents, long long when, const std::string& file, const std::string& text) {
    ++mark;
    stream += "commit refs/heads/work\nmark :" + std::to_string(mark) + "\ncommitter A <a@example.com> " +
              std::to_string(when) + " +0000\ndata 2\nc\n";
    if (!parents.empty()) stream += "from :" + std::to_string(parents[0]) + "\n";
    for (size_t i = 1; i < parents.size(); ++i) stream += "merge :" + std::to_string(parents[i]) + "\n";
    stream += "M 644 inline " + file + "\ndata " + std::to_string(text.size()) + "\n" + text + "\n\n";
    return mark;
  };
  const long long start = 1800000000;
  std::vector<int> squash_at(kBranches, -1);
  int next_squash = 0;
  for (int step = 0; step < 520; ++step) {
    // Mostly rising times, some far off either way.
    long long when = start + step * 60 + (pick(9) == 0 ? pick(40000) - 20000 : pick(3000) - 1500);
    int line = lines[0] == 0 ? 0 : pick(3);
    if (line != 0 && lines[line] == 0) lines[line] = lines[0];
    if (line == 0 && lines[1] != 0 && pick(6) == 0) {
      int side = lines[2] != 0 && pick(2) == 0 ? 2 : 1;
      lines[0] = add({lines[0], lines[side]}, when, "m.txt", std::to_string(step));
      lines[side] = 0;
    } else if (line == 0 && next_squash < kBranches && step > 40 && step / 12 > next_squash) {
      squash_at[next_squash] = step;
      lines[0] = add({lines[0]}, when, "b" + std::to_string(next_squash) + ".txt", "one\ntwo\n");
      ++next_squash;
    } else {
      std::vector<int> parents;
      if (lines[line] != 0) parents.push_back(lines[line]);
      lines[line] = add(parents, when, "l" + std::to_string(line) + ".txt", std::to_string(step));
      if (line == 0) single_marks.push_back(lines[line]);
    }
    trunk_marks.push_back(lines[line]);
  }
  for (int side : {1, 2}) {
    if (lines[side] != 0) lines[0] = add({lines[0], lines[side]}, start + 600 * 60, "m.txt", "end" + std::to_string(side));
  }
  stream += "reset refs/heads/main\nfrom :" + std::to_string(lines[0]) + "\n\n";
  for (int k = 0; k < next_squash; ++k) {
    // Forks shortly before their squash commit or far before it; near the tip, the fork point's
    // ancestors come early in the walk.
    int fork = trunk_marks[squash_at[k] - 1 - pick(std::min(squash_at[k], k % 2 == 0 ? 60 : 400))];
    int a = add({fork}, start + 700 * 60 + k, "b" + std::to_string(k) + ".txt", "one\n");
    int b = add({a}, start + 700 * 60 + k, "b" + std::to_string(k) + ".txt", "one\ntwo\n");
    stream += "reset refs/remotes/origin/b" + std::to_string(k) + "\nfrom :" + std::to_string(b) + "\n\n";
  }
  stream += "reset refs/heads/work\n\n";
  ASSERT_EQ(git_result({"fast-import", "--quiet", "--force"}, {}, stream).exit_code, 0);
  git({"reset", "-q", "--hard", "main"});

  auto handle = open_repo(repo());
  ASSERT_TRUE(handle);
  git_repository& r = **handle;
  auto id_of = [&](const std::string& spec) {
    git_oid id;
    EXPECT_EQ(git_oid_fromstr(&id, git({"rev-parse", spec}).substr(0, 40).c_str()), 0);
    return id;
  };
  std::map<std::string, std::string> expected;
  int hidden_path = 0, squashed = 0;
  for (int k = 0; k < next_squash; ++k) {
    const std::string name = "b" + std::to_string(k);
    const git_oid fork = id_of("refs/remotes/origin/" + name + "~2");
    const std::string squash_commit = git({"log", "--format=%H", "-n", "1", "main", "--", name + ".txt"}).substr(0, 40);
    auto walk = make<git_revwalk>(git_revwalk_new, &r);
    ASSERT_TRUE(walk);
    git_oid main_tip = id_of("main");
    ASSERT_EQ(git_revwalk_push(walk->get(), &main_tip), 0);
    ASSERT_EQ(git_revwalk_hide(walk->get(), &fork), 0);
    std::string landed = "no";
    git_oid id;
    for (int seen = 0; seen < kSquashSearchWindow && git_revwalk_next(&id, walk->get()) == 0; ++seen) {
      if (oid_hex(id) == squash_commit) landed = "squashed";
    }
    // Does the fork point or one of its ancestors come among the first 300 of the plain walk? (The
    // fork point and its ancestors, walked once, answer what asking the graph about each commit
    // would.)
    OidSet fork_and_ancestors;
    auto below = make<git_revwalk>(git_revwalk_new, &r);
    ASSERT_TRUE(below);
    ASSERT_EQ(git_revwalk_push(below->get(), &fork), 0);
    while (git_revwalk_next(&id, below->get()) == 0) fork_and_ancestors.insert(id);
    auto plain = make<git_revwalk>(git_revwalk_new, &r);
    ASSERT_TRUE(plain);
    ASSERT_EQ(git_revwalk_push(plain->get(), &main_tip), 0);
    bool early = false;
    for (int seen = 0; seen < kSquashSearchWindow && !early && git_revwalk_next(&id, plain->get()) == 0; ++seen) {
      early = fork_and_ancestors.contains(id);
    }
    hidden_path += early;
    squashed += landed == "squashed";
    expected["origin|" + name + "|origin/" + name + "|" + landed] = "";
  }
  std::vector<std::string> want;
  for (const auto& [row, unused] : expected) want.push_back(row);
  // Both outcomes and both ways to the window occur, or the history does not test them.
  EXPECT_GT(squashed, 3);
  EXPECT_LT(squashed, next_squash - 3);
  EXPECT_GT(hidden_path, 3);
  EXPECT_LT(hidden_path, next_squash - 3);
  auto sorted_rows = [&] {
    auto got = rows();
    std::sort(got.begin(), got.end());
    return got;
  };
  EXPECT_EQ(sorted_rows(), want);
  // Worked out again through the file, not answered from what the first listing learnt.
  KnownFacts::shared().clear();
  git({"commit-graph", "write", "--reachable"});
  EXPECT_EQ(sorted_rows(), want);
}

// What one listing learnt answers the next while no tip moved; a moved branch tip or trunk tip is
// judged afresh, so the answer is always that of a fresh process.
TEST_F(RemoteBranches, KeptAnswersFollowMovedTips) {
  build();
  git({"remote", "add", "up", "file:///nowhere"});
  // A branch of two commits that the trunk does not hold yet.
  git({"switch", "-q", "-c", "topic", c3});
  commit("t1", {{"t.txt", "one\n"}});
  const std::string t2 = commit("t2", {{"t.txt", "one\ntwo\n"}});
  git({"switch", "-q", "main"});
  git({"branch", "-D", "topic"});
  set("refs/remotes/up/topic", t2);
  const auto fresh = [&] {
    KnownFacts::shared().clear();
    return rows();
  };
  const auto first = rows();
  EXPECT_EQ(rows(), first);
  EXPECT_EQ(fresh(), first);
  EXPECT_NE(std::find(first.begin(), first.end(), "up|topic|up/topic|no"), first.end());
  // The trunk takes the branch's change as one commit: squashed from now on.
  commit("squash topic", {{"t.txt", "one\ntwo\n"}});
  auto moved = rows();
  EXPECT_NE(std::find(moved.begin(), moved.end(), "up|topic|up/topic|squashed"), moved.end());
  EXPECT_EQ(moved, fresh());
  // A branch moved onto a trunk commit is merged; the others keep their answers.
  set("refs/remotes/origin/open", c2);
  moved = rows();
  EXPECT_NE(std::find(moved.begin(), moved.end(), "origin|open|origin/open|merged|local"), moved.end());
  EXPECT_EQ(moved, fresh());
  // The trunk moved back: the branch is no longer squashed.
  git({"reset", "-q", "--hard", "HEAD~1"});
  moved = rows();
  EXPECT_NE(std::find(moved.begin(), moved.end(), "up|topic|up/topic|no"), moved.end());
  EXPECT_EQ(moved, fresh());
}

// A squash found from text patch ids (the same edit at other line numbers) is kept only while the
// attribute files of the changed folders stay as they were: a .gitattributes written later in a
// subfolder that makes the file binary turns the answer into a fresh process's.
TEST_F(RemoteBranches, KeptSquashFollowsAttributeFilesOfTheChangedFolders) {
  init();
  std::string lines, edited;
  for (int i = 1; i <= 12; ++i) {
    lines += "line " + std::to_string(i) + "\n";
    edited += i == 10 ? std::string("line ten\n") : "line " + std::to_string(i) + "\n";
  }
  commit("base", {{"sub/f.dat", lines}});
  git({"remote", "add", "origin", "file:///nowhere"});
  git({"switch", "-q", "-c", "topic"});
  set("refs/remotes/origin/topic", commit("edit", {{"sub/f.dat", edited}}));
  git({"switch", "-q", "main"});
  git({"branch", "-D", "-q", "topic"});
  commit("top", {{"sub/f.dat", "first\n" + lines}});
  commit("squash", {{"sub/f.dat", "first\n" + edited}});
  EXPECT_EQ(rows(), (std::vector<std::string>{"origin|topic|origin/topic|squashed"}));
  write("sub/.gitattributes", "*.dat -diff\n");
  EXPECT_EQ(rows(), (std::vector<std::string>{"origin|topic|origin/topic|no"}));
  KnownFacts::shared().clear();
  EXPECT_EQ(rows(), (std::vector<std::string>{"origin|topic|origin/topic|no"}));
}

TEST_F(RemoteBranches, TrackSetsUpstreamLikeGit) {
  build();
  EXPECT_EQ(ok(call("track_remote_branch", json{{"path", repo()}, {"remote", "origin"}, {"name", "old"}, {"local", nullptr}})), "old");
  EXPECT_EQ(git({"rev-parse", "old"}).substr(0, 40), c1);
  EXPECT_EQ(git({"config", "branch.old.remote"}), "origin\n");
  EXPECT_EQ(git({"config", "branch.old.merge"}), "refs/heads/old\n");
  EXPECT_EQ(git({"rev-parse", "--abbrev-ref", "old@{upstream}"}), "origin/old\n");

  // Under another local name, from a remote whose name holds "/".
  EXPECT_EQ(ok(call("track_remote_branch", json{{"path", repo()}, {"remote", "team/fork"}, {"name", "topic"}, {"local", "mine"}})), "mine");
  EXPECT_EQ(git({"config", "branch.mine.remote"}), "team/fork\n");
  EXPECT_EQ(git({"config", "branch.mine.merge"}), "refs/heads/topic\n");

  // An existing local branch: refused, nothing changes.
  EXPECT_NE(err(call("track_remote_branch", json{{"path", repo()}, {"remote", "origin"}, {"name", "open"}, {"local", nullptr}})).find("exists"),
            std::string::npos);
  EXPECT_EQ(git({"rev-parse", "open"}).substr(0, 40), o1);
  EXPECT_EQ(git_result({"config", "branch.open.remote"}).exit_code, 1);
  // No such remote-tracking branch.
  EXPECT_FALSE(err(call("track_remote_branch", json{{"path", repo()}, {"remote", "origin"}, {"name", "nope"}, {"local", nullptr}})).empty());
  EXPECT_EQ(git_result({"rev-parse", "-q", "--verify", "refs/heads/nope"}).exit_code, 1);
}

}  // namespace
}  // namespace brisel
