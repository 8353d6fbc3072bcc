#include "core/remotes/tracking.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/fixture.h"

namespace brisel {
namespace {

using testing::call;
using testing::err;
using testing::ok;

class Tracking : public testing::GitFixture {};

// origin (bare)  main: c1 - c2 - c3
// repo           main: c1 - c2 - x1 - x2   (tracks origin/main: 2 ahead, 1 behind)
//                b, a, a-x: at c1; a tracks main (remote "."); a-x tracks origin/gone, which was
//                deleted on the server and pruned; b tracks nothing
TEST_F(Tracking, AgreesWithGitForEveryBranch) {
  const std::string origin = root() + "/origin.git";
  init(origin, {"--bare"});
  init();
  commit("c1", {{"f", "1\n"}});
  git({"branch", "b"});
  git({"branch", "a"});
  git({"branch", "a-x"});
  commit("c2", {{"f", "2\n"}});
  git({"remote", "add", "origin", origin});
  git({"push", "-q", "origin", "main", "main:gone"});
  git({"fetch", "-q", "origin"});
  git({"branch", "-u", "origin/main", "main"});
  git({"branch", "-u", "origin/gone", "a-x"});
  git({"branch", "-u", "main", "a"});
  // Somebody else moves main on the server and deletes gone.
  const std::string other = root() + "/other";
  git({"clone", "-q", origin, other}, root());
  git({"-c", "user.name=O", "-c", "user.email=o@x", "commit", "-q", "--allow-empty", "-m", "c3"}, other);
  git({"push", "-q", "origin", "main", ":gone"}, other);
  commit("x1", {{"f", "3\n"}});
  commit("x2", {{"f", "4\n"}});
  git({"fetch", "-q", "--prune", "origin"});

  auto listed = ok(call("tracking_all", {{"path", repo()}}));
  std::istringstream expected(git({"for-each-ref", "--format=%(refname:short) %(upstream:short) %(upstream:track)", "refs/heads"}));
  std::string line;
  size_t i = 0;
  for (; std::getline(expected, line); ++i) {
    ASSERT_LT(i, listed.size());
    const auto& t = listed[i];
    SCOPED_TRACE(line);
    std::istringstream words(line);
    std::string branch, upstream;
    words >> branch >> upstream;
    EXPECT_EQ(t["branch"], branch);
    bool gone = line.find("[gone]") != std::string::npos;
    EXPECT_EQ(t["gone"], gone);
    if (upstream.empty()) {
      EXPECT_TRUE(t["upstream"].is_null());
    } else {
      EXPECT_EQ(t["upstream"], upstream);
    }
    if (!upstream.empty() && !gone) {
      std::istringstream counts(git({"rev-list", "--left-right", "--count", branch + "..." + upstream}));
      size_t ahead = 0, behind = 0;
      counts >> ahead >> behind;
      EXPECT_EQ(t["ahead"], ahead);
      EXPECT_EQ(t["behind"], behind);
      auto one = ok(call("tracking", {{"path", repo()}, {"branch", branch}}));
      EXPECT_EQ(one, (nlohmann::json{{"ahead", ahead}, {"behind", behind}}));
    } else {
      EXPECT_EQ(t["ahead"], 0);
      EXPECT_EQ(t["behind"], 0);
      EXPECT_TRUE(ok(call("tracking", {{"path", repo()}, {"branch", branch}})).is_null());
    }
  }
  EXPECT_EQ(i, listed.size());
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0]["branch"], "a");
  EXPECT_EQ(listed[1]["branch"], "a-x");
  EXPECT_EQ(listed[1]["upstream"], "origin/gone");
  EXPECT_EQ(listed[3]["ahead"], 2);
  EXPECT_EQ(listed[3]["behind"], 1);
}

TEST_F(Tracking, UnknownBranchIsAnErrorNotNull) {
  init();
  commit("c1");
  EXPECT_EQ(err(call("tracking", {{"path", repo()}, {"branch", "nope"}})), "cannot locate local branch 'nope'");
}

}  // namespace
}  // namespace brisel
