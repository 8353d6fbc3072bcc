#include "core/stacks/patch_id.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "core/base/git.h"
#include "core/repo/repo.h"
#include "tests/support/fixture.h"

namespace brisel {
namespace {

class PatchId : public testing::GitFixture {
 protected:
  git_oid oid(const std::string& rev) {
    git_oid id;
    std::string hex = git({"rev-parse", rev}).substr(0, 40);
    EXPECT_EQ(git_oid_fromstr(&id, hex.c_str()), 0);
    return id;
  }
  // What `git diff-tree -p --no-renames from to | git patch-id --stable` answers ("none" for
  // no output).
  std::string git_patch_id(const std::string& from, const std::string& to) {
    std::string patch = git({"diff-tree", "-p", "--no-renames", from, to});
    auto out = git_result({"patch-id", "--stable"}, {}, patch);
    EXPECT_EQ(out.exit_code, 0);
    return out.out.empty() ? "none" : out.out.substr(0, 40);
  }
  static std::string text(const std::optional<git_oid>& id) { return id ? oid_hex(*id) : "none"; }
};

// A corpus of changes, one commit each, that exercises every kind of section git prints:
//   c0 ── c1 ── c2 ── … ── cN   (one line of history, main)
// Every consecutive pair, every pair two and five apart, and every pair reversed is compared with
// git's own patch id.
TEST_F(PatchId, RangeEqualsGitDiffTreeThroughGitPatchId) {
  init();
  std::string binary_a("\x00\x01\x02zz\x00", 6);
  std::string binary_b("\x00\x01\x03yy\x00\xff", 7);
  std::vector<std::function<void()>> steps = {
      [&] { write("a.txt", "one\ntwo\nthree\n"); write("b.txt", "b\n"); },
      [&] { write("a.txt", "one\n2\nthree\n"); },                                  // text edit
      [&] { write("bin.dat", binary_a); },                                         // binary added
      [&] { write("bin.dat", binary_b); write("c.txt", "after binary\n"); },       // binary, then text
      [&] { chmod(at("b.txt").c_str(), 0755); },                                   // mode only
      [&] { chmod(at("a.txt").c_str(), 0755); write("a.txt", "one\n2\n3\n"); },    // mode and content
      [&] { git({"mv", "b.txt", "renamed.txt"}); },                                // rename
      [&] { write("empty", ""); write("no-eol.txt", "last line"); },               // empty file, no newline
      [&] { write("no-eol.txt", "last line\n"); write("sp ace/t\xc3\xa4st \"q\".txt", "x\n"); },
      [&] { unlink(at("bin.dat").c_str()); write("z.txt", "  spaced   out\t\n"); }, // binary deleted
      [&] { symlink("a.txt", at("link").c_str()); chmod(at("c.txt").c_str(), 0755); },
      [&] { unlink(at("link").c_str()); write("link", "now a file\n"); },          // type change
      [&] { write("big.txt", std::string(200, 'x') + "\n" + "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\n"); },
      [&] { write("big.txt", std::string(200, 'x') + "\n" + "a\nB\nc\nd\ne\nf\ng\nh\ni\nJ\nk\nl\n"); },
      [&] { git({"commit", "-q", "--allow-empty", "-m", "empty"}); },
  };
  std::vector<std::string> commits;
  for (size_t i = 0; i < steps.size(); ++i) {
    steps[i]();
    if (i + 1 == steps.size()) {
      commits.push_back(git({"rev-parse", "HEAD"}).substr(0, 40));
    } else {
      commits.push_back(commit("c" + std::to_string(i)));
    }
  }
  auto opened = open_repo(repo());
  ASSERT_TRUE(opened) << opened.error().message;
  int compared = 0;
  for (size_t i = 0; i < commits.size(); ++i) {
    for (size_t gap : {1, 2, 5}) {
      if (i + gap >= commits.size()) continue;
      for (bool reversed : {false, true}) {
        const std::string& from = reversed ? commits[i + gap] : commits[i];
        const std::string& to = reversed ? commits[i] : commits[i + gap];
        SCOPED_TRACE(from + ".." + to);
        EXPECT_EQ(text(range_patch_id(**opened, oid(from), oid(to))), git_patch_id(from, to));
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 60);
  // The empty commit's change has no patch id, as git prints none.
  EXPECT_EQ(text(range_patch_id(**opened, oid("HEAD~1"), oid("HEAD"))), "none");
  git_oid missing;
  ASSERT_EQ(git_oid_fromstr(&missing, "1234567890123456789012345678901234567890"), 0);
  EXPECT_EQ(text(range_patch_id(**opened, missing, oid("HEAD"))), "none");
}

// The commits of a range, as the per-commit helpers describe them:
//   main:  r ── t1
//   topic: t1 ── a ── b ── M ── c ── c2   (M merges side; c adds "renamed", c2 removes "a")
//   side:  t1 ── s
TEST_F(PatchId, CommitListsSkipMergesAndRootsAndAgreeWithGit) {
  init();
  commit("r", {{"f", "r\n"}});
  std::string t1 = commit("t1", {{"f", "t1\n"}});
  git({"checkout", "-q", "-b", "topic"});
  commit("a", {{"a", "a\n"}});
  commit("b", {{"b", "b\n"}, {"a", "a2\n"}});
  git({"checkout", "-q", "-b", "side", t1});
  commit("s", {{"s", "s\n"}});
  git({"checkout", "-q", "topic"});
  git({"merge", "-q", "--no-ff", "-m", "M", "side"});
  std::string c = commit("c", {{"renamed", "a2\n"}, {"a", ""}});
  git({"rm", "-q", "a"});
  git({"commit", "-q", "-m", "c2"});

  auto opened = open_repo(repo());
  ASSERT_TRUE(opened);
  ChangeCache cache(**opened);
  auto ids = commit_patch_ids(cache, oid("topic"), oid("main"));
  ASSERT_TRUE(ids);
  // git cherry lists the same single-parent commits, oldest first, with their patch ids.
  std::vector<std::string> expected;
  for (std::string rev : {"topic", "topic~1", "topic~2^2", "topic~3", "topic~4"}) {
    expected.push_back(git_patch_id(rev + "~1", rev) + " " + git({"rev-parse", rev}).substr(0, 40));
  }
  std::vector<std::string> got;
  for (const auto& entry : *ids) got.push_back(oid_hex(entry.patch_id) + " " + oid_hex(entry.commit));
  std::sort(expected.begin(), expected.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);

  auto sets = commit_path_sets(cache, oid("topic"), oid("main"));
  ASSERT_TRUE(sets);
  ASSERT_EQ(sets->size(), 5u);  // a, b, s, c, c2: the merge and the trunk's commits are left out
  EXPECT_EQ(oid_hex(sets->back().commit), git({"rev-parse", "topic"}).substr(0, 40));
  EXPECT_EQ(sets->back().paths, std::vector<std::string>{"a"});
  EXPECT_EQ(oid_hex((*sets)[3].commit), c);
  EXPECT_EQ((*sets)[3].paths, (std::vector<std::string>{"a", "renamed"}));  // no rename detection

  // A tip that the base contains gives an empty list, not none; so does a tip equal to the base.
  auto none = commit_patch_ids(cache, oid("main"), oid("topic"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto same = commit_path_sets(cache, oid("topic"), oid("topic"));
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->empty());
  // Each commit was diffed once, whatever the number of questions asked about it.
  EXPECT_EQ(cache.tree_diffs(), 5u);
}

TEST_F(PatchId, WindowHoldsFiftyWalkResults) {
  init();
  commit("base", {{"f", "0\n"}});
  git({"checkout", "-q", "-b", "long"});
  for (int i = 1; i <= 60; ++i) commit("c" + std::to_string(i), {{"f", std::to_string(i) + "\n"}, {"g" + std::to_string(i), "x\n"}});
  auto opened = open_repo(repo());
  ASSERT_TRUE(opened);
  ChangeCache cache(**opened);
  auto sets = commit_path_sets(cache, oid("long"), oid("main"));
  ASSERT_TRUE(sets);
  ASSERT_EQ(sets->size(), 50u);
  EXPECT_EQ(oid_hex(sets->front().commit), git({"rev-parse", "long~49"}).substr(0, 40));
  EXPECT_EQ(sets->front().paths, (std::vector<std::string>{"f", "g11"}));
}

}  // namespace
}  // namespace brisel
