#include "core/repo/revisions.h"

#include "tests/support/fixture.h"

namespace brisel {
namespace {

using nlohmann::json;
using testing::call;

class Revisions : public testing::GitFixture {};

// Only an unborn branch has no HEAD commit; a HEAD whose commit cannot be read is an error, not an
// empty history: unstaging against it would drop the file's index entry.
TEST_F(Revisions, UnreadableHeadCommitIsAnErrorNotAnUnbornBranch) {
  init();
  write("f", "x\n");
  git({"add", "f"});
  EXPECT_TRUE(call("unstage", {{"path", repo()}, {"file", "f"}}).ok) << "an unborn branch unstages to nothing";
  git({"add", "f"});
  commit("base", {{"f", "x\n"}});
  write("f", "y\n");
  git({"add", "f"});
  write(".git/refs/heads/main", "1234567890123456789012345678901234567890\n");
  const std::string before = git({"ls-files", "-s"});
  for (const char* command : {"unstage", "discard"}) {
    EXPECT_FALSE(call(command, {{"path", repo()}, {"file", "f"}}).ok) << command;
  }
  EXPECT_FALSE(call("file_diff", {{"path", repo()}, {"file", "f"}, {"staged", true}}).ok);
  EXPECT_EQ(git({"ls-files", "-s"}), before);
  EXPECT_EQ(read("f"), "y\n");
}

}  // namespace
}  // namespace brisel
