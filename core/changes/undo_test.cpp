#include "core/changes/undo.h"

#include <gtest/gtest.h>

#include "tests/support/fixture.h"

namespace brisel {
namespace {

using testing::call;
using testing::err;
using testing::ok;

class Undo : public testing::GitFixture {
 protected:
  void SetUp() override {
    init();
    git({"config", "user.name", "Ada Tester"});
    git({"config", "user.email", "ada@example.com"});
  }
  std::string rev(const std::string& what) {
    std::string id = git({"rev-parse", what});
    id.pop_back();
    return id;
  }
  nlohmann::json undoable() { return ok(call("undoable", {{"path", repo()}})); }
  // The newest reflog entry of main as git shows it.
  nlohmann::json from_git(bool dirty) {
    return {{"branch", "main"},
            {"what", git({"reflog", "-1", "--format=%gs", "main"}).substr(0, git({"reflog", "-1", "--format=%gs", "main"}).size() - 1)},
            {"from", rev("main@{0}")},
            {"to", rev("main@{1}")},
            {"dirty", dirty}};
  }
};

TEST_F(Undo, DescribesTheNewestMovementAfterCommitAmendAndReset) {
  EXPECT_FALSE(err(call("undoable", {{"path", repo()}})).empty()) << "an unborn branch";
  commit("first", {{"f", "1\n"}});
  EXPECT_EQ(undoable(), nullptr) << "the entry created the branch";

  write("f", "2\n");
  git({"add", "f"});
  ok(call("commit", {{"path", repo()}, {"message", "second"}}));
  EXPECT_EQ(undoable(), from_git(false));
  EXPECT_EQ(undoable()["what"], "commit: second");

  ok(call("amend_head", {{"path", repo()}, {"message", "second, amended"}}));
  EXPECT_EQ(undoable(), from_git(false));
  EXPECT_EQ(undoable()["what"], "commit: second, amended");

  write("untracked", "u\n");
  EXPECT_FALSE(undoable()["dirty"].get<bool>()) << "untracked files do not count";
  write("f", "changed\n");
  git({"reset", "-q", "--soft", "HEAD~1"});
  EXPECT_EQ(undoable(), from_git(true));

  // A movement to where it was (git itself writes none, other tools may).
  std::string tip = rev("main");
  std::string log = read(".git/logs/refs/heads/main");
  write(".git/logs/refs/heads/main", log + tip + " " + tip + " Ada Tester <ada@example.com> 1700009999 +0000\tsame\n");
  EXPECT_EQ(undoable(), nullptr);
  git({"checkout", "-q", "--detach", "HEAD"});
  EXPECT_EQ(undoable(), nullptr);
}

TEST_F(Undo, KeepChangesOrResetHardAndRefuseAStaleTarget) {
  commit("first", {{"f", "1\n"}});
  std::string first = rev("HEAD");
  commit("second", {{"f", "2\n"}});
  std::string to = undoable()["to"];
  EXPECT_EQ(to, first);
  ok(call("undo", {{"path", repo()}, {"to", to}, {"keepChanges", true}}));
  EXPECT_EQ(rev("main"), first);
  EXPECT_EQ(read("f"), "2\n");
  EXPECT_EQ(git({"status", "--porcelain"}), " M f\n");

  // Undoing the undo returns to the second commit; then a hard undo drops the change.
  std::string back = undoable()["to"];
  ok(call("undo", {{"path", repo()}, {"to", back}, {"keepChanges", false}}));
  EXPECT_EQ(git({"log", "-1", "--format=%s"}), "second\n");
  EXPECT_EQ(git({"status", "--porcelain"}), "");
  std::string stale = undoable()["to"];
  ok(call("undo", {{"path", repo()}, {"to", stale}, {"keepChanges", false}}));
  EXPECT_EQ(rev("main"), first);
  EXPECT_EQ(read("f"), "1\n");

  // The branch moved since the undo was offered: refused, nothing moves.
  commit("again", {{"f", "2\n"}});
  stale = undoable()["to"];
  commit("third", {{"f", "3\n"}});
  std::string third = rev("HEAD");
  const std::string moved =
      "the branch moved since this undo was offered — nothing was changed; look at it again before undoing";
  EXPECT_EQ(err(call("undo", {{"path", repo()}, {"to", stale}, {"keepChanges", false}})), moved);
  EXPECT_EQ(rev("main"), third);
  EXPECT_EQ(read("f"), "3\n");
  EXPECT_FALSE(err(call("undo", {{"path", repo()}, {"to", "zz"}, {"keepChanges", true}})).empty());
  EXPECT_EQ(rev("main"), third);
}

// An untracked file where the commit to go back to has one is overwritten by an undo that drops
// changes, as an edit is: `dirty` says so. One the target does not track is no concern.
TEST_F(Undo, AnUntrackedFileTheTargetTracksIsAtStake) {
  commit("first", {{"f", "1\n"}, {"gone", "tracked then\n"}});
  git({"rm", "-q", "gone"});
  commit("second", {{"f", "2\n"}});
  write("elsewhere", "untracked, not in the target\n");
  EXPECT_EQ(undoable()["dirty"], false);
  write("gone", "my own file now\n");
  EXPECT_EQ(undoable()["dirty"], true);
  // git's own hard reset overwrites it as well: the flag is the only warning the user gets.
  EXPECT_EQ(git({"status", "--porcelain", "--", "gone"}), "?? gone\n");
}

}  // namespace
}  // namespace brisel
