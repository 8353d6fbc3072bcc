/*
 * Runs the commit commands on real repositories and judges them by what the git command line
 * reports afterwards. A typical test prepares history and index with git, makes the call, then
 * compares ids, parents, messages, reflog entries and status. Where git's own behaviour is the
 * measure, git performs the same step on a copy or on the same merge and the two results are
 * compared. The last test calls create_commit directly, to reach a stale parent that the commands
 * would not pass.
 */
#include "core/changes/commit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/repo/repo.h"
#include "tests/support/fixture.h"

namespace brisel {
namespace {

using testing::call;
using testing::err;
using testing::ok;

// The identity is written to the repository's own configuration, so a test can take it away again
// with `git config --unset`.
class Commits : public testing::GitFixture {
 protected:
  void SetUp() override {
    init();
    git({"config", "user.name", "Ada Tester"});
    git({"config", "user.email", "ada@example.com"});
  }
  std::string rev(const std::string& what) {
    std::string id = git({"rev-parse", what});
    // git ends its output with a line feed, which would spoil comparisons and revision arguments
    // built from the id.
    id.pop_back();
    return id;
  }
  // The line end that git log adds is kept, so expected values end in "\n"; a "%B" of a message
  // with its own final line end therefore ends in two.
  std::string show(const std::string& format, const std::string& what = "HEAD") {
    return git({"log", "-1", "--format=" + format, what});
  }
};

TEST_F(Commits, CommitOfTheIndexOnAnUnbornBranchThenOnTop) {
  write("a.txt", "a\n");
  git({"add", "a.txt"});
  // Index and file now differ, which shows whether the commit takes the staged content or the one
  // on disk.
  write("a.txt", "a changed but not staged\n");
  auto root = ok(call("commit", {{"path", repo()}, {"message", "  first\n\nbody\n\n"}}));
  EXPECT_EQ(root, rev("main"));
  // Nothing follows the bar because a root commit has no parents.
  EXPECT_EQ(show("%an %ae %s|%P"), "Ada Tester ada@example.com first|\n");
  // Stored trimmed, without a final newline.
  std::string raw = git({"cat-file", "commit", "HEAD"});
  // The leading "\n\n" is the end of the last header and the blank line before the message, so
  // this also proves that the two leading spaces are gone.
  EXPECT_TRUE(raw.ends_with("\n\nfirst\n\nbody")) << raw;
  EXPECT_EQ(git({"show", "HEAD:a.txt"}), "a\n");
  // The M stands in the second column: the index agrees with HEAD, and only the work tree differs.
  EXPECT_EQ(git({"status", "--porcelain"}), " M a.txt\n") << "the index file is unchanged";
  EXPECT_EQ(git({"reflog", "-1", "--format=%gs", "main"}), "commit (initial): first\n");

  // Nothing staged: a commit with the parent's tree.
  auto second = ok(call("commit", {{"path", repo()}, {"message", "again"}}));
  EXPECT_EQ(show("%P"), root.get<std::string>() + "\n");
  // The first is the tree of HEAD, the second that of its parent; equal ids mean the same content.
  EXPECT_EQ(rev("HEAD^{tree}"), rev("HEAD^^{tree}"));
  EXPECT_EQ(second, rev("HEAD"));
}

TEST_F(Commits, ThroughTheHarness) {
  write("a.txt", "a\n");
  git({"add", "a.txt"});
  // Goes through the harness process interface, where the answer is JSON on the output and success
  // shows in the exit code.
  auto out = testing::run_harness({"commit", nlohmann::json{{"path", repo()}, {"message", "by harness"}}.dump()});
  EXPECT_EQ(out.exit_code, 0) << out.out << out.err;
  EXPECT_EQ(nlohmann::json::parse(out.out), rev("HEAD"));
  EXPECT_EQ(show("%an %ae %s"), "Ada Tester ada@example.com by harness\n");
  out = testing::run_harness({"commit", nlohmann::json{{"path", repo()}, {"message", "   "}}.dump()});
  EXPECT_EQ(out.exit_code, 1);
  // A refusal is also a JSON string on the output, told apart from a commit id by exit code 1.
  EXPECT_EQ(nlohmann::json::parse(out.out), "A commit needs a message.");
}

TEST_F(Commits, CommitRefusals) {
  // The path does not exist, yet the answer is about the message: it is checked before the
  // repository is opened.
  EXPECT_EQ(err(call("commit", {{"path", root() + "/nowhere"}, {"message", " \n\t "}})), "A commit needs a message.");
  EXPECT_EQ(err(call("commit", {{"path", repo()}, {"message", ""}})), "A commit needs a message.");
  EXPECT_FALSE(err(call("commit", {{"path", root() + "/nowhere"}, {"message", "m"}})).empty());
  // No identity anywhere: libgit2's text, and nothing is made.
  git({"config", "--unset", "user.name"});
  git({"config", "--unset", "user.email"});
  commit("base", {{"a", "1\n"}});
  // Taken after the setup commit, so that the comparison below sees only what the refused call
  // did.
  std::string before = rev("HEAD");
  EXPECT_FALSE(err(call("commit", {{"path", repo()}, {"message", "m"}})).empty());
  EXPECT_EQ(rev("HEAD"), before);
}

TEST_F(Commits, AmendKeepsParentsAndAuthorAndTakesTheIndex) {
  commit("base", {{"a", "1\n"}});
  std::string parent = rev("HEAD");
  commit("old message\n\nold body", {{"a", "2\n"}});
  std::string old = rev("HEAD");
  // Includes the author date, which an amend must carry over and not set to the present.
  std::string author = show("%an|%ae|%ad", "HEAD");
  write("b", "staged\n");
  git({"add", "b"});
  // The same file has content in HEAD and a newer one on disk; the amend must leave the newer one
  // unstaged.
  write("a", "unstaged\n");
  // The carriage return stays in the stored message but is cut from the reflog entry, as the
  // checks below show.
  auto id = ok(call("amend_head", {{"path", repo()}, {"message", "new message\r\nmore\n"}}));
  EXPECT_EQ(id, rev("main"));
  EXPECT_EQ(rev("HEAD^"), parent);
  EXPECT_EQ(show("%an|%ae|%ad"), author);
  EXPECT_EQ(show("%B"), "new message\r\nmore\n\n");
  EXPECT_EQ(git({"show", "HEAD:b"}), "staged\n");
  EXPECT_EQ(read("a"), "unstaged\n");
  EXPECT_EQ(git({"status", "--porcelain"}), " M a\n");
  EXPECT_EQ(git({"reflog", "-1", "--format=%gs", "main"}), "commit: new message\n");
  // HEAD is symbolic here, so moving main has to leave an entry in HEAD's log as well.
  EXPECT_EQ(git({"reflog", "-1", "--format=%gs", "HEAD"}), "commit: new message\n");
  EXPECT_EQ(git({"rev-parse", "main@{1}"}), old + "\n") << "the old tip stays in the reflog";

  // Without a message the old one is kept as it was stored.
  commit("keep me\n\nbody", {{"c", "3\n"}});
  // Here the message is left out altogether, while other tests pass null; both keep the old text.
  ok(call("amend_head", {{"path", repo()}}));
  EXPECT_EQ(show("%B"), "keep me\n\nbody\n\n");
}

TEST_F(Commits, AmendOnDetachedHeadAndOnAMergeAndUnborn) {
  // There is no commit to replace on an unborn branch, so reading HEAD already fails.
  EXPECT_FALSE(err(call("amend_head", {{"path", repo()}, {"message", nullptr}})).empty());
  commit("base", {{"a", "1\n"}});
  git({"checkout", "-q", "-b", "side"});
  commit("side", {{"s", "1\n"}});
  git({"checkout", "-q", "main"});
  commit("main", {{"m", "1\n"}});
  git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
  // Holds two ids, since main and side have each gained a commit since they parted.
  std::string parents = show("%P");
  ok(call("amend_head", {{"path", repo()}, {"message", "merge reworded"}}));
  EXPECT_EQ(show("%P"), parents);
  // Detached at the tip of main, so that a wrongly moved main would show in the last check.
  git({"checkout", "-q", "--detach", "HEAD"});
  auto id = ok(call("amend_head", {{"path", repo()}, {"message", "detached"}}));
  EXPECT_EQ(id, rev("HEAD"));
  EXPECT_EQ(git_result({"symbolic-ref", "-q", "HEAD"}).exit_code, 1) << "HEAD stays detached";
  // main keeps the earlier amend, because only the detached HEAD moved.
  EXPECT_EQ(show("%s", "main"), "merge reworded\n");
}

TEST_F(Commits, MergeCommitAfterAResolvedConflict) {
  commit("base", {{"f", "base\n"}});
  git({"checkout", "-q", "-b", "other"});
  commit("other", {{"f", "theirs\n"}});
  git({"checkout", "-q", "main"});
  commit("ours", {{"f", "ours\n"}});
  std::string ours = rev("HEAD");
  std::string theirs = rev("other");
  // Both sides changed the same line, so git stops with a conflict and leaves the merge open.
  EXPECT_NE(git_result({"merge", "-q", "other"}).exit_code, 0);
  // The index still holds the conflicting versions of f and cannot become a tree; the next check
  // shows that HEAD did not move.
  EXPECT_EQ(err(call("commit_merge", {{"path", repo()}, {"message", "too early"}})).empty(), false);
  EXPECT_EQ(rev("HEAD"), ours);
  // git writes AUTO_MERGE beside a conflicted merge; it goes with the rest of the merge's state.
  EXPECT_TRUE(std::filesystem::exists(at(".git/AUTO_MERGE")));
  write("f", "resolved\n");
  // Replaces the conflicting versions of f by the one resolved entry, after which a tree can be
  // written.
  git({"add", "f"});
  auto id = ok(call("commit_merge", {{"path", repo()}, {"message", "Merge other\n"}}));
  EXPECT_EQ(id, rev("main"));
  // HEAD's commit must be the first parent and the merged one the second.
  EXPECT_EQ(show("%P"), ours + " " + theirs + "\n");
  EXPECT_EQ(show("%B"), "Merge other\n\n");
  EXPECT_FALSE(std::filesystem::exists(at(".git/MERGE_HEAD")));
  EXPECT_FALSE(std::filesystem::exists(at(".git/MERGE_MSG")));
  EXPECT_FALSE(std::filesystem::exists(at(".git/AUTO_MERGE")));
}

// An entry only meant to be added (git add -N) stays out of a commit and of an amend, as git
// leaves it out, and stays in the index as it was: git's status reads the same afterwards.
TEST_F(Commits, IntentToAddEntriesStayOutOfCommitsAndAmends) {
  commit("base", {{"a", "a\n"}});
  write("a", "a changed\n");
  write("n", "new, only meant to be added\n");
  git({"add", "a"});
  git({"add", "-N", "n"});
  const std::string twin = root() + "/twin";
  // Copies the .git directory too, so both repositories start with the same history, index and
  // placeholder.
  std::filesystem::copy(repo(), twin, std::filesystem::copy_options::recursive);
  const std::string status = "--porcelain=v2";
  ok(call("commit", {{"path", repo()}, {"message", "second"}}));
  git({"commit", "-q", "-m", "second"}, twin);
  // Trees are compared, not commits, since commit ids also depend on the time. The 40 characters
  // are the hex id without git's line end.
  EXPECT_EQ(rev("HEAD^{tree}"), git({"rev-parse", "HEAD^{tree}"}, twin).substr(0, 40));
  EXPECT_EQ(git({"status", status}), git({"status", status}, twin));
  // The A in the second column means that n is still only marked to be added and was neither
  // committed nor dropped from the index.
  EXPECT_EQ(git({"status", "--short"}), " A n\n");

  // Stages the same new file in both, so that the amends have something to take in.
  for (const std::string& dir : {repo(), twin}) {
    std::ofstream(dir + "/b") << "b\n";
    git({"add", "b"}, dir);
  }
  ok(call("amend_head", {{"path", repo()}, {"message", nullptr}}));
  // Keeps the old message, as the null message does in the call above.
  git({"commit", "-q", "--amend", "--no-edit"}, twin);
  EXPECT_EQ(rev("HEAD^{tree}"), git({"rev-parse", "HEAD^{tree}"}, twin).substr(0, 40));
  EXPECT_EQ(git({"status", status}), git({"status", status}, twin));
}

// The message offered for a merge that stopped is the one git itself commits from MERGE_MSG once
// its editor strips the comments ("# Conflicts:"); none when nothing is in progress.
TEST_F(Commits, MergeMessageIsWhatGitWouldCommit) {
  // JSON null is how an absent prepared message arrives here.
  EXPECT_EQ(ok(call("merge_message", {{"path", repo()}})), nullptr);
  commit("base", {{"f", "base\n"}, {"g", "base\n"}});
  git({"checkout", "-q", "-b", "other"});
  commit("other", {{"f", "theirs\n"}, {"g", "theirs\n"}});
  git({"checkout", "-q", "main"});
  commit("ours", {{"f", "ours\n"}, {"g", "ours\n"}});
  EXPECT_NE(git_result({"merge", "-q", "other"}).exit_code, 0);
  // Makes sure there are comment lines to remove; otherwise the comparison would prove nothing
  // about them.
  EXPECT_NE(read(".git/MERGE_MSG").find("# Conflicts:"), std::string::npos);
  const nlohmann::json offered = ok(call("merge_message", {{"path", repo()}}));
  git({"add", "f", "g"});
  // Without an editor git would by default keep the comment lines, so stripping is asked for
  // explicitly.
  git({"-c", "commit.cleanup=strip", "commit", "-q", "--no-edit"});
  EXPECT_EQ(offered, "Merge branch 'other'");
  EXPECT_EQ(show("%B"), offered.get<std::string>() + "\n\n");
}

TEST_F(Commits, MergeCommitTakesEveryMergeHeadInOrderOrNone) {
  commit("base", {{"f", "base\n"}});
  // commit-tree makes a commit that no branch points at and, without -p, one with no parents.
  std::string a = git({"commit-tree", "HEAD^{tree}", "-m", "a"});
  std::string b = git({"commit-tree", "HEAD^{tree}", "-m", "b"});
  std::string head = rev("HEAD");
  // Both ids still carry their line ends, which makes this a file of two lines. b stands before a,
  // so the check below can tell the file's order from the order of creation.
  write(".git/MERGE_HEAD", b + a);
  ok(call("commit_merge", {{"path", repo()}, {"message", "octopus"}}));
  // Cut only now, because the file above needed the line ends.
  b.pop_back();
  a.pop_back();
  EXPECT_EQ(show("%P"), head + " " + b + " " + a + "\n");
  EXPECT_FALSE(std::filesystem::exists(at(".git/MERGE_HEAD")));
  // Without MERGE_HEAD: an ordinary commit on HEAD.
  std::string tip = rev("HEAD");
  ok(call("commit_merge", {{"path", repo()}, {"message", "plain"}}));
  EXPECT_EQ(show("%P"), tip + "\n");
}

TEST_F(Commits, CreateCommitMovesTheBranchOnlyFromItsFirstParent) {
  commit("base", {{"f", "1\n"}});
  std::string base = rev("HEAD");
  // Moves main past `base`, which makes a commit built on `base` out of date.
  commit("next", {{"f", "2\n"}});
  auto repo_handle = open_repo(repo());
  ASSERT_TRUE(repo_handle);
  git_repository& r = **repo_handle;
  git_oid base_id;
  git_oid_fromstr(&base_id, base.c_str());
  auto parent = lookup<git_commit>(r, base_id);
  auto tree = peel<git_tree>(**parent);
  auto me = make<git_signature>(git_signature_default, &r);
  std::vector<Commit> parents;
  // The handle is moved away here, so the tree had to be peeled from it beforehand.
  parents.push_back(std::move(*parent));
  // HEAD's branch is no longer at the first parent: nothing moves.
  auto made = create_commit(r, "HEAD", **me, **me, "stale", **tree, parents);
  // main was expected at `base` but stands at "next", so the reference update is refused.
  EXPECT_FALSE(made);
  EXPECT_EQ(show("%s"), "next\n");
  // Without a reference to update nothing moves, and the commit exists.
  auto loose = create_commit(r, std::nullopt, **me, **me, "loose", **tree, parents);
  ASSERT_TRUE(loose);
  EXPECT_EQ(show("%s"), "next\n");
  // Found by its id alone, as no branch leads to it.
  EXPECT_EQ(show("%s", oid_hex(*loose)), "loose\n");
}

}  // namespace
}  // namespace brisel
