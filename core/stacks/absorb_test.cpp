#include "core/stacks/absorb.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "tests/support/fixture.h"

namespace brisel {
namespace {

using nlohmann::json;

class Absorb : public testing::GitFixture {
 protected:
  std::string rev(const std::string& r, const std::string& cwd = {}) { return git({"rev-parse", r}, cwd).substr(0, 40); }
  static std::string lines(int from, int to, const std::string& prefix = "L") {
    std::string s;
    for (int i = from; i <= to; ++i) s += prefix + std::to_string(i) + "\n";
    return s;
  }

  // main:    m1 (file.txt L1..L10)
  // feature:  └── a1 (file.txt 2-3, other.txt 1, crlf.txt, top.txt) ── a2 (file.txt 4 or 5, other.txt 2) ── a3 (file.txt 7)
  // and in the work tree, against HEAD: file.txt 2-4 (or 2-3 and 5) replaced line for line, a
  // line after 7, line 9 replaced; crlf.txt line 2 replaced; other.txt 1-2 replaced by three
  // lines; a line above top.txt's first; new.txt added. file.txt and new.txt are staged.
  // `adjacent`: a2's line touches a1's, which a plan splits but an autosquash rebase cannot
  // fold without a conflict.
  void make_branch(bool adjacent) {
    init();
    git({"config", "--global", "user.name", "Ada Tester"});
    git({"config", "--global", "user.email", "ada@example.com"});
    commit("m1", {{"file.txt", lines(1, 10)}, {"other.txt", "o1\no2\n"}});
    git({"checkout", "-q", "-b", "feature"});
    commit("a1", {{"file.txt", "L1\nA2\nA3\nL4\nL5\nL6\nL7\nL8\nL9\nL10\n"},
                  {"other.txt", "O1\no2\n"},
                  {"crlf.txt", "one\r\ncaf\xe9\r\nthree\r\n"},
                  {"top.txt", "t1\n"}});
    const std::string four = adjacent ? "B4\nL5\n" : "L4\nB5\n";
    commit("a2", {{"file.txt", "L1\nA2\nA3\n" + four + "L6\nL7\nL8\nL9\nL10\n"}, {"other.txt", "O1\nO2\n"}});
    commit("a3 \xe2\x80\x94 seven", {{"file.txt", "L1\nA2\nA3\n" + four + "L6\nC7\nL8\nL9\nL10\n"}});
    const std::string ours = adjacent ? "x2\nx3\nx4\nL5\n" : "x2\nx3\nL4\ny5\n";
    write("file.txt", "L1\n" + ours + "L6\nC7\nnew after 7\nL8\nnine\nL10\n");
    write("crlf.txt", "one\r\nCAF\xc9\r\nthree\r\n");
    write("other.txt", "p1\np2\np3\n");
    write("top.txt", "above\nt1\n");
    write("new.txt", "brand new\n");
    git({"add", "file.txt", "new.txt"});
  }

  // The commits that `git blame --porcelain -L` names for lines `from`..`to` of `path` at HEAD.
  std::set<std::string> blamed(const std::string& path, uint64_t from, uint64_t to) {
    std::istringstream out(git({"blame", "--porcelain", "-L", std::to_string(from) + "," + std::to_string(to), "HEAD", "--", path}));
    std::set<std::string> ids;
    for (std::string line; std::getline(out, line);) {
      if (line.size() > 41 && line[40] == ' ' && line.find_first_not_of("0123456789abcdef") == 40) ids.insert(line.substr(0, 40));
    }
    return ids;
  }
  // The changed lines of a diff, without its headers and line numbers.
  static std::string changed_lines(const std::string& diff) {
    std::istringstream in(diff);
    std::string out;
    for (std::string line; std::getline(in, line);) {
      if ((line[0] == '+' || line[0] == '-') && !line.starts_with("+++") && !line.starts_with("---")) out += line + "\n";
      if (line.starts_with("diff --git")) out += line + "\n";
    }
    return out;
  }
};

TEST_F(Absorb, HunksGoWhereBlameSays) {
  make_branch(true);
  const std::string a1 = rev("HEAD~2"), a2 = rev("HEAD~1"), a3 = rev("HEAD");
  json plan = testing::ok(testing::call("absorb_plan", json{{"path", repo()}}));
  ASSERT_EQ(plan["targets"].size(), 3u) << plan;
  struct Placed {
    std::string commit, path;
    uint64_t added, removed;
  };
  // Newest target first; the replacement of file.txt 2-4 split in two runs.
  const std::vector<Placed> want = {{a3, "file.txt", 1, 0}, {a2, "file.txt", 1, 1}, {a1, "crlf.txt", 1, 1}, {a1, "file.txt", 2, 2}};
  size_t k = 0;
  for (const auto& target : plan["targets"]) {
    EXPECT_EQ(target["short"], target["commit"].get<std::string>().substr(0, 7));
    for (const auto& hunk : target["hunks"]) {
      ASSERT_LT(k, want.size());
      EXPECT_EQ(target["commit"], want[k].commit);
      EXPECT_EQ(hunk["path"], want[k].path);
      EXPECT_EQ(hunk["added"], want[k].added);
      EXPECT_EQ(hunk["removed"], want[k].removed);
      ++k;
    }
  }
  EXPECT_EQ(k, want.size());
  EXPECT_EQ(plan["targets"][0]["summary"], "a3 \xe2\x80\x94 seven");
  EXPECT_EQ(plan["targets"][1]["hunks"][0]["header"], plan["targets"][2]["hunks"][1]["header"]);
  // git's blame of the lines each placement stands for: the replaced lines, or the line above an
  // insertion.
  EXPECT_EQ(blamed("file.txt", 7, 7), std::set<std::string>{a3});
  EXPECT_EQ(blamed("file.txt", 4, 4), std::set<std::string>{a2});
  EXPECT_EQ(blamed("file.txt", 2, 3), std::set<std::string>{a1});
  EXPECT_EQ(blamed("crlf.txt", 2, 2), std::set<std::string>{a1});
  EXPECT_EQ(blamed("other.txt", 1, 2), (std::set<std::string>{a1, a2}));

  std::vector<std::pair<std::string, std::string>> unplaced;
  for (const auto& u : plan["unplaced"]) unplaced.emplace_back(u["path"], u["reason"]);
  EXPECT_EQ(unplaced, (std::vector<std::pair<std::string, std::string>>{
                          {"file.txt", "those lines are already on the trunk"},
                          {"new.txt", "nothing next to it to attribute it to"},
                          {"other.txt", "spans several commits, so you choose"},
                          {"top.txt", "nothing next to it to attribute it to"}}));
}

TEST_F(Absorb, FixupsAutosquashIntoTheirTargetsAndTheRestStays) {
  make_branch(false);
  const std::string old_tip = rev("HEAD");
  const std::string unplaced_before = changed_lines(git({"diff", "-U0", "HEAD", "--", "new.txt", "other.txt", "top.txt"}));
  std::map<std::string, std::string> files;
  for (const char* f : {"file.txt", "crlf.txt", "other.txt", "top.txt", "new.txt"}) files[f] = read(f);

  EXPECT_EQ(testing::ok(testing::call("absorb_apply", json{{"path", repo()}})), 3);
  EXPECT_EQ(git({"log", "--format=%s", old_tip + "..HEAD"}), "fixup! a1\nfixup! a2\nfixup! a3 \xe2\x80\x94 seven\n");
  EXPECT_EQ(git({"reflog", "-1", "--format=%gs", "feature"}), "absorb\n");
  for (const auto& [f, bytes] : files) EXPECT_EQ(read(f), bytes) << f;  // the work tree is untouched
  // Left over: the unplaced hunks only; what was staged and not absorbed is still staged.
  EXPECT_EQ(changed_lines(git({"diff", "-U0", "HEAD", "--", "new.txt", "other.txt", "top.txt"})), unplaced_before);
  EXPECT_EQ(changed_lines(git({"diff", "-U0", "HEAD", "--", "file.txt", "crlf.txt"})),
            "diff --git a/file.txt b/file.txt\n-L9\n+nine\n");
  EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "file.txt\nnew.txt\n");
  EXPECT_EQ(git({"diff", "--cached", "-U0", "--", "file.txt"}), git({"diff", "-U0", "HEAD", "--", "file.txt"}));
  EXPECT_EQ(git({"show", "HEAD:crlf.txt"}), "one\r\nCAF\xc9\r\nthree\r\n");

  // An autosquash rebase (in a clone: the work tree here still has changes) folds each fixup
  // into its target, which then carries exactly its own hunks.
  const std::string twin = root() + "/twin";
  git({"clone", "-q", "--no-local", "-b", "feature", repo(), twin});
  git({"branch", "-q", "main", "origin/main"}, twin);
  git({"-c", "sequence.editor=true", "rebase", "-q", "-i", "--autosquash", "main"}, twin);
  EXPECT_EQ(git({"log", "--format=%s", "main..feature"}, twin), "a3 \xe2\x80\x94 seven\na2\na1\n");
  EXPECT_EQ(rev("feature^{tree}", twin), rev("HEAD^{tree}"));
  auto own_change = [&](const std::string& old_commit, const std::string& rewritten) {
    return changed_lines(git({"diff", "-U0", old_commit, rewritten}, twin));
  };
  EXPECT_EQ(own_change(old_tip + "~2", "feature~2"),
            "diff --git a/crlf.txt b/crlf.txt\n-caf\xe9\r\n+CAF\xc9\r\ndiff --git a/file.txt b/file.txt\n-A2\n-A3\n+x2\n+x3\n");
  EXPECT_EQ(own_change(old_tip + "~1", "feature~1"),
            "diff --git a/crlf.txt b/crlf.txt\n-caf\xe9\r\n+CAF\xc9\r\ndiff --git a/file.txt b/file.txt\n-A2\n-A3\n+x2\n+x3\n-B5\n+y5\n");
  EXPECT_EQ(own_change(old_tip, "feature"),
            "diff --git a/crlf.txt b/crlf.txt\n-caf\xe9\r\n+CAF\xc9\r\ndiff --git a/file.txt b/file.txt\n-A2\n-A3\n+x2\n+x3\n-B5\n+y5\n+new after 7\n");
}

TEST_F(Absorb, NothingToAbsorb) {
  init();
  git({"config", "--global", "user.name", "Ada Tester"});
  git({"config", "--global", "user.email", "ada@example.com"});
  commit("m1", {{"file.txt", "a\n"}});
  write("file.txt", "changed\n");
  // On the trunk there are no commits of the branch's own: an empty plan, and nothing to write.
  EXPECT_EQ(testing::ok(testing::call("absorb_plan", json{{"path", repo()}})), (json{{"targets", json::array()}, {"unplaced", json::array()}}));
  EXPECT_EQ(testing::err(testing::call("absorb_apply", json{{"path", repo()}})), "there are no uncommitted changes to absorb");
  git({"checkout", "-q", "-b", "feature"});
  git({"checkout", "-q", "--", "file.txt"});
  commit("f1", {{"file.txt", "f\n"}});
  write("untracked.txt", "u\n");
  EXPECT_EQ(testing::err(testing::call("absorb_plan", json{{"path", repo()}})), "there are no uncommitted changes to absorb");
  // A detached HEAD moves to the fixup by itself.
  git({"checkout", "-q", "--detach"});
  write("file.txt", "g\n");
  EXPECT_EQ(testing::ok(testing::call("absorb_apply", json{{"path", repo()}})), 1);
  EXPECT_EQ(git({"log", "-1", "--format=%s%n%gs", "-g", "HEAD"}), "fixup! f1\nabsorb\n");
  EXPECT_EQ(git({"rev-parse", "feature"}), git({"rev-parse", "HEAD~1"}));
  EXPECT_EQ(git({"status", "--porcelain"}), "?? untracked.txt\n");
}

// The new content of a file from HEAD's lines and the hunks put in place of theirs.
TEST(AbsorbLines, HunksReplaceTheirLines) {
  const std::vector<std::string_view> head = {"1\n", "2\n", "3\n", "4\n", "5"};
  AbsorbHunk replace{"f", "", {"two\n", "three\n"}, 2, 2, 2, 2};
  AbsorbHunk insert{"f", "", {"after 4\n"}, 1, 0, 4, 0};
  AbsorbHunk remove_last{"f", "", {}, 0, 1, 5, 1};
  EXPECT_EQ(apply_hunks_to_lines(head, {&replace, &insert}), "1\ntwo\nthree\n4\nafter 4\n5");
  EXPECT_EQ(apply_hunks_to_lines(head, {&insert, &remove_last}), "1\n2\n3\n4\nafter 4\n");
  EXPECT_EQ(apply_hunks_to_lines(head, {}), "1\n2\n3\n4\n5");
}

}  // namespace
}  // namespace brisel
