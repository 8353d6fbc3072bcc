// Work trees whose git directory lies elsewhere: a separate git directory, a linked worktree and a
// submodule's own checkout. Every command must act on the work tree git uses, never on the
// folder that holds the git directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/fixture.h"

namespace brisel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::call;
using testing::ok;

class Layouts : public testing::GitFixture {
 protected:
  // Makes the layout and answers its work tree, holding `f` committed as "one" and edited to "two".
  std::string make(const std::string& kind) {
    const std::string base = root() + "/" + kind;
    fs::create_directories(base);
    std::string work;
    if (kind == "separate") {
      work = base + "/W";
      git({"init", "-q", "-b", "main", "--separate-git-dir=" + base + "/S", work}, base);
    } else if (kind == "worktree") {
      init();
      commit("root", {{"g", "g\n"}});
      work = base + "/linked";
      git({"worktree", "add", "-q", "-b", "side", work});
    } else {  // submodule
      const std::string upstream = base + "/upstream";
      git({"init", "-q", "-b", "main", upstream}, base);
      git({"commit", "-q", "--allow-empty", "-m", "root"}, upstream);
      init();
      commit("one", {{"f", "one\n"}});
      git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", upstream, "sub"});
      work = at("sub");
    }
    std::ofstream(work + "/f") << "one\n";
    git({"add", "f"}, work);
    git({"commit", "-q", "-m", "one"}, work);
    std::ofstream(work + "/f") << "two\n";
    return work;
  }
};

TEST_F(Layouts, CommandsActOnTheWorkTreeGitUses) {
  for (const std::string kind : {"separate", "worktree", "submodule"}) {
    SCOPED_TRACE(kind);
    const std::string work = make(kind);
    const std::string outside = fs::path(work).parent_path().string();
    const auto before = std::distance(fs::directory_iterator(outside), fs::directory_iterator());

    json status = ok(call("working_tree", {{"path", work}}));
    ASSERT_EQ(status.size(), 1u) << status.dump();
    EXPECT_EQ(status[0]["path"], "f");
    EXPECT_EQ(status[0]["unstaged"], "modified");

    EXPECT_TRUE(call("stage", {{"path", work}, {"file", "f"}}).ok);
    EXPECT_EQ(git({"diff", "--cached", "--name-only"}, work), "f\n");
    EXPECT_TRUE(call("unstage", {{"path", work}, {"file", "f"}}).ok);
    EXPECT_TRUE(call("discard", {{"path", work}, {"file", "f"}}).ok);
    EXPECT_EQ(git({"status", "--porcelain"}, work), "");
    EXPECT_TRUE(call("ignore", {{"path", work}, {"pattern", "*.log"}, {"destination", "shared"}}).ok);
    EXPECT_TRUE(fs::exists(work + "/.gitignore"));

    // Nothing was written beside the work tree.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), before);
  }
}

}  // namespace
}  // namespace brisel
