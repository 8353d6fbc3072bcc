/*
 * These tests run the stash commands against a real repository and use git's own output as the
 * yardstick. Most go through call() with JSON arguments and then compare the files on disk, the
 * command's listing and `git stash list`. One test skips the commands and drives push_stash,
 * reapply_stash and drop_stash directly, so it must take the index lock, supply a journal and
 * commit the lock itself. Every test starts from the same two-file commit, and steps within a test
 * build on the stashes and files left by earlier ones.
 */
#include "core/changes/stash.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/git.h"
#include "core/repo/repo.h"
#include "tests/support/fixture.h"

namespace brisel {
namespace {

using testing::call;
using testing::err;
using testing::ok;

class Stashes : public testing::GitFixture {
 protected:
  // push_stash needs both parts of this setup: it builds its signature from the configured name
  // and email, and it refuses a branch without a first commit. Two files let two stashes touch
  // different paths and so apply independently.
  void SetUp() override {
    init();
    git({"config", "user.name", "Ada Tester"});
    git({"config", "user.email", "ada@example.com"});
    commit("base", {{"f", "base\n"}, {"g", "g\n"}});
  }
  // `git stash list` as {index, message, id} records.
  nlohmann::json git_list() {
    nlohmann::json list = nlohmann::json::array();
    std::string out = git({"stash", "list", "--format=%H %gs"});
    size_t start = 0;
    uint64_t index = 0;
    while (start < out.size()) {
      size_t end = out.find('\n', start);
      std::string line = out.substr(start, end - start);
      // A line is 40 hex digits, a space, then the reflog message, so the id is characters 0 to 39
      // and the message starts at 41. Git lists the newest first, which makes a running count
      // equal to the stash index.
      list.push_back({{"index", index++}, {"message", line.substr(41)}, {"id", line.substr(0, 40)}});
      start = end + 1;
    }
    return list;
  }
  nlohmann::json list() { return ok(call("stashes", {{"path", repo()}})); }
};

TEST_F(Stashes, PushListApplyPopDropAgreeWithGit) {
  EXPECT_EQ(list(), nlohmann::json::array());
  write("f", "one\n");
  write("new.txt", "untracked\n");
  auto first = ok(call("stash_push", {{"path", repo()}, {"message", nullptr}}));
  EXPECT_FALSE(std::filesystem::exists(at("new.txt"))) << "untracked files go into the stash";
  EXPECT_EQ(read("f"), "base\n");
  // The first push reset `f`, so this second stash carries only the change to `g`.
  write("g", "two\n");
  auto second = ok(call("stash_push", {{"path", repo()}, {"message", "my message"}}));
  EXPECT_EQ(list(), git_list());
  EXPECT_EQ(list()[0]["id"], second);
  EXPECT_EQ(list()[1]["id"], first);
  // The branch is cut from the base description "main: {id} {summary}" at its first colon, and the
  // message is appended.
  EXPECT_EQ(list()[0]["message"], "On main: my message");
  EXPECT_TRUE(list()[1]["message"].get<std::string>().starts_with("WIP on main: ")) << list();

  ok(call("stash_apply", {{"path", repo()}, {"index", 1}}));
  EXPECT_EQ(read("f"), "one\n");
  EXPECT_EQ(read("new.txt"), "untracked\n");
  EXPECT_EQ(list().size(), 2u);
  // Clears away what the apply wrote. Checkout restores only the tracked file, so the untracked
  // one is removed by hand.
  git({"checkout", "-q", "--", "f"});
  std::filesystem::remove(at("new.txt"));

  ok(call("stash_pop", {{"path", repo()}, {"index", 0}}));
  EXPECT_EQ(read("g"), "two\n");
  EXPECT_EQ(list(), git_list());
  EXPECT_EQ(list().size(), 1u);
  // Popping entry 0 moved the older stash up to 0. Dropping it empties the list, which also
  // removes refs/stash and its reflog.
  ok(call("stash_drop", {{"path", repo()}, {"index", 0}}));
  EXPECT_EQ(list(), nlohmann::json::array());
  EXPECT_EQ(git({"stash", "list"}), "");
}

TEST_F(Stashes, Refusals) {
  EXPECT_FALSE(err(call("stash_push", {{"path", repo()}})).empty()) << "nothing to stash";
  write("f", "one\n");
  ok(call("stash_push", {{"path", repo()}}));
  for (const char* command : {"stash_apply", "stash_pop", "stash_drop"}) {
    // With one stash, position 5 is out of range. Apply and pop find that out in stash_at, drop in
    // take_out, and the wording must match.
    EXPECT_NE(err(call(command, {{"path", repo()}, {"index", 5}})).find("no stashed state at position 5"),
              std::string::npos) << command;
    EXPECT_FALSE(call(command, {{"path", repo()}, {"index", -1}}).ok);
    EXPECT_FALSE(call(command, {{"path", repo()}, {"index", "0"}}).ok);
  }
  // Pop over a local change to the same file: refused, the stash stays.
  write("f", "local\n");
  // The safe checkout will not overwrite the local edit, so the apply fails before the stash is
  // taken out of the list.
  EXPECT_FALSE(err(call("stash_pop", {{"path", repo()}, {"index", 0}})).empty());
  EXPECT_EQ(read("f"), "local\n");
  EXPECT_EQ(list().size(), 1u);
}

// push_stash and reapply_stash as restack and checkout use them: under the index lock, the
// work tree's writes in a journal.
TEST_F(Stashes, ReapplyDropsOnlyAfterACleanApplication) {
  auto opened = open_repo(repo());
  ASSERT_TRUE(opened);
  git_repository& r = **opened;
  auto push = [&](std::optional<std::string_view> message) {
    auto lock = IndexLock::take(r);
    EXPECT_TRUE(lock);
    WorkTreeJournal journal(r);
    auto id = push_stash(r, *lock, journal, message);
    EXPECT_TRUE(id) << id.error().message;
    EXPECT_TRUE(lock->commit());
    return *id;
  };
  auto reapply = [&](const git_oid& id) {
    auto lock = IndexLock::take(r);
    EXPECT_TRUE(lock);
    WorkTreeJournal journal(r);
    auto back = reapply_stash(r, *lock, journal, id, false);
    EXPECT_TRUE(back) << back.error().message;
    EXPECT_TRUE(lock->commit());
    // Dropped only after the lock's commit has put the index in place; until then the stash is
    // still the fallback copy of the changes.
    if (*back) EXPECT_TRUE(drop_stash(r, id));
    return *back;
  };
  write("f", "mine\n");
  write("new.txt", "untracked\n");
  const git_oid first = push("Brisel: switching to x");
  // The colon inside the message must survive: only the base description is cut at a colon.
  EXPECT_EQ(list()[0]["message"], "On main: Brisel: switching to x");
  EXPECT_EQ(list(), git_list());
  EXPECT_TRUE(reapply(first));
  EXPECT_EQ(read("f"), "mine\n");
  EXPECT_EQ(read("new.txt"), "untracked\n");
  EXPECT_EQ(list().size(), 0u);

  // The stash conflicts with a commit made meanwhile: it stays, tracked files and the index are
  // HEAD's again.
  // The kept stash can be applied again later: no untracked file of it stands in the way, and an
  // untracked file of the user's own stays.
  std::filesystem::remove(at("new.txt"));
  write("dir/deep.txt", "untracked too\n");
  // `f` still reads "mine" from the clean reapply, so this stash holds that edit plus the nested
  // untracked file.
  const git_oid second = push(std::nullopt);
  std::string stash = list()[0]["id"];
  EXPECT_EQ(stash, oid_hex(second));
  // HEAD and the stash now both change `f` from "base", which forces a conflict on reapplying.
  commit("theirs", {{"f", "theirs\n"}});
  write("own.txt", "not from the stash\n");
  EXPECT_FALSE(reapply(second));
  ASSERT_EQ(list().size(), 1u);
  EXPECT_EQ(list()[0]["id"], stash);
  EXPECT_EQ(read("f"), "theirs\n");
  // Only the user's own file may remain. Anything else listed would be a leftover of the
  // rolled-back application.
  EXPECT_EQ(git({"status", "--porcelain", "--untracked-files=all"}), "?? own.txt\n");
  EXPECT_EQ(git({"ls-files", "--stage", "--unmerged"}), "");
  EXPECT_FALSE(std::filesystem::exists(at("dir")));
  // The kept stash still holds the changes: git applies it (with its conflict) and restores the files.
  git_result({"stash", "apply"});
  EXPECT_EQ(read("dir/deep.txt"), "untracked too\n");
  // Searched for rather than compared whole, because the conflicted file holds both sides between
  // markers.
  EXPECT_NE(read("f").find("mine"), std::string::npos);
}

TEST_F(Stashes, ConflictingPopKeepsTheStashAsGitDoes) {
  write("f", "mine\n");
  ok(call("stash_push", {{"path", repo()}}));
  commit("theirs", {{"f", "theirs\n"}});
  std::string id = list()[0]["id"];
  EXPECT_EQ(err(call("stash_pop", {{"path", repo()}, {"index", 0}})),
            "the stash did not apply cleanly — resolve the conflicts it left in your files; its changes are safe in "
            "the stash, which was kept");
  // Unlike reapply_stash, a conflicting pop commits the index with its conflict entries, so git
  // reports `f` as changed on both sides.
  EXPECT_EQ(git({"status", "--porcelain"}), "UU f\n");
  ASSERT_EQ(list().size(), 1u);
  EXPECT_EQ(list()[0]["id"], id);
}

}  // namespace
}  // namespace brisel
