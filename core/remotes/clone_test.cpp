/*
 * Clones a small local repository through the `clone_repository` command and checks both what a
 * successful clone holds and what a refused or failed one leaves on disk. The fixture rebuilds its
 * source before each test, under a folder that can be reached by file URL or served by a daemon.
 * Relative paths are tried in a harness process started in a folder of its own, because the
 * outcome could depend on the working directory.
 */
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
    // Has to follow both commits: the bare copy holds only what exists now, and `head_of` later
    // compares a clone with `repo()`.
    git({"clone", "-q", "--bare", repo(), source()}, root());
  }
  std::string head_of(const std::string& dir) {
    std::string id = git({"rev-parse", "HEAD"}, dir);
    // Keeps the 40 hex digits of the id and drops the newline git prints after them.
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
    // Equal HEADs would not reveal a missing checkout; an empty status does.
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

// Relative paths, for the folder or for a repository to clone from, could only be taken from the
// program's working directory: refused, and nothing is made there.
TEST_F(Clone, RelativePathsAreRefusedWhereverTheProgramRuns) {
  const std::string elsewhere = root() + "/elsewhere";
  fs::create_directories(elsewhere + "/srv");
  // Makes "srv/source.git" resolve from `elsewhere`, so the refusal can't be put down to a missing
  // repository.
  git({"clone", "-q", "--bare", repo(), elsewhere + "/srv/source.git"}, root());
  auto run = [&](const std::string& url, const std::string& into) {
    const ProcessOutput out = testing::run_harness({"clone_repository", nlohmann::json{{"url", url}, {"into", into}}.dump()}, {}, elsewhere);
    EXPECT_EQ(out.exit_code, 1) << out.out;
    return nlohmann::json::parse(out.out).get<std::string>();
  };
  EXPECT_EQ(run("file://" + source(), "copy"), "copy is not an absolute path — give the full path of the folder to clone into");
  EXPECT_EQ(run("file://" + source(), ""), "no folder was given — give the full path of the folder to clone into");
  EXPECT_EQ(run("srv/source.git", root() + "/copy"), "srv/source.git is a relative path — give the full path of the repository to clone");
  EXPECT_FALSE(fs::exists(elsewhere + "/copy"));
  EXPECT_FALSE(fs::exists(root() + "/copy"));
}

TEST_F(Clone, FailedCloneLeavesNoFolderBehind) {
  const std::string into = root() + "/x/y/z";
  EXPECT_FALSE(call("clone_repository", {{"url", "file://" + root() + "/missing.git"}, {"into", into}}).ok);
  // `x` is the topmost folder created, so its absence shows that z, y and x were removed in that
  // order.
  EXPECT_FALSE(fs::exists(root() + "/x"));
  EXPECT_EQ(err(call("clone_repository", {{"url", std::string("file://x\0y", 10)}, {"into", into}})),
            "data contained a nul byte that could not be represented as a string");
}

}  // namespace
}  // namespace brisel
