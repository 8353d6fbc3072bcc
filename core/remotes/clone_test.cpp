#include "core/remotes/clone.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/fixture.h"
#include "tests/support/servers.h"

namespace brisel {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::err;
using testing::ok;

class Clone : public testing::GitFixture {
 protected:
  std::string source() const { return root() + "/srv/source.git"; }
  void SetUp() override {
    fs::create_directories(root() + "/srv");
    init();
    commit("c1", {{"f", "1\n"}});
    commit("c2", {{"g/h", "2\n"}});
    git({"clone", "-q", "--bare", repo(), source()}, root());
  }
  std::string head_of(const std::string& dir) {
    std::string id = git({"rev-parse", "HEAD"}, dir);
    return id.substr(0, 40);
  }
};

TEST_F(Clone, IntoANewFolderWithMissingParents) {
  testing::GitDaemon daemon(root() + "/srv", home());
  ASSERT_TRUE(daemon.ok());
  const std::pair<std::string, std::string> cases[] = {
      {"file://" + source(), root() + "/a/b/over-file"},
      {daemon.url("source.git"), root() + "/c/over-daemon"},
  };
  for (const auto& [url, into] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(ok(call("clone_repository", {{"url", url}, {"into", into}})), into + "/");
    EXPECT_EQ(head_of(into), head_of(repo()));
    EXPECT_EQ(git({"status", "--porcelain"}, into), "");
  }
}

TEST_F(Clone, NonEmptyTargetIsRefusedUntouched) {
  const std::string into = root() + "/busy";
  fs::create_directories(into);
  std::ofstream(into + "/keep") << "mine\n";
  std::string text = err(call("clone_repository", {{"url", "file://" + source()}, {"into", into}}));
  EXPECT_EQ(text, "'" + into + "' exists and is not an empty directory");
  EXPECT_EQ(std::distance(fs::directory_iterator(into), fs::directory_iterator()), 1);
}

TEST_F(Clone, FailedCloneLeavesNoFolderBehind) {
  const std::string into = root() + "/x/y/z";
  EXPECT_FALSE(call("clone_repository", {{"url", "file://" + root() + "/missing.git"}, {"into", into}}).ok);
  EXPECT_FALSE(fs::exists(root() + "/x"));
  EXPECT_EQ(err(call("clone_repository", {{"url", std::string("file://x\0y", 10)}, {"into", into}})),
            "data contained a nul byte that could not be represented as a string");
}

}  // namespace
}  // namespace brisel
