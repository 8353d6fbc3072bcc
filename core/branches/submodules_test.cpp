#include "core/branches/submodules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/fixture.h"

namespace brisel {
namespace {

using nlohmann::json;
using testing::call;
using testing::err;
using testing::ok;

class Submodules : public testing::GitFixture {
 protected:
  // `git submodule status` as "<flag><id> <path>" lines, beside ours in the same form.
  std::vector<std::string> git_status(const std::string& dir) {
    std::vector<std::string> rows;
    std::istringstream in(git({"submodule", "status"}, dir));
    for (std::string line; std::getline(in, line);) {
      const size_t end = line.find(' ', 1);
      rows.push_back(line.substr(0, end) + " " + line.substr(end + 1, line.find(' ', end + 1) - end - 1));
    }
    return rows;
  }
  std::vector<std::string> our_status(const std::string& dir) {
    std::vector<std::string> rows;
    for (const auto& s : ok(call("submodules", json{{"path", dir}}))) {
      std::string flag = s["initialised"] == false ? "-" : s["modified"] == true ? "+" : " ";
      std::string id = s["initialised"] == true ? s["checkedOut"] : s["recorded"];
      rows.push_back(flag + id + " " + s["path"].get<std::string>());
    }
    return rows;
  }
};

TEST_F(Submodules, StatusAndUpdateAgreeWithGit) {
  init();
  commit("base", {{"f", "x\n"}});
  EXPECT_EQ(ok(call("submodules", json{{"path", repo()}})), json::array());

  const std::string lib = root() + "/lib";
  init(lib);
  std::ofstream(lib + "/l") << "one\n";
  git({"add", "-A"}, lib);
  git({"commit", "-q", "-m", "one"}, lib);
  std::ofstream(lib + "/l") << "two\n";
  git({"commit", "-q", "-am", "two"}, lib);
  for (const char* path : {"lib/b", "lib/a"}) {
    git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib, path});
  }
  git({"commit", "-q", "-m", "submodules"});
  EXPECT_EQ(our_status(repo()), git_status(repo()));
  json listed = ok(call("submodules", json{{"path", repo()}}));
  EXPECT_EQ(listed[0]["path"], "lib/a");
  EXPECT_EQ(listed[0]["url"], lib);
  EXPECT_EQ(listed[0]["modified"], false);

  // Moved to another commit: modified, then brought back.
  git({"checkout", "-q", "HEAD~1"}, at("lib/a"));
  EXPECT_EQ(our_status(repo()), git_status(repo()));
  EXPECT_EQ(ok(call("submodules", json{{"path", repo()}}))[0]["modified"], true);
  ok(call("update_submodule", json{{"path", repo()}, {"name", "lib/a"}}));
  EXPECT_EQ(our_status(repo()), git_status(repo()));
  EXPECT_EQ(ok(call("submodules", json{{"path", repo()}}))[0]["modified"], false);

  // A clone of the superproject: uninitialised; its update clones from a local path, which takes
  // protocol.file.allow=always, as git's own submodule update does.
  const std::string clone = root() + "/clone";
  git({"clone", "-q", repo(), clone}, root());
  EXPECT_EQ(our_status(clone), git_status(clone));
  EXPECT_TRUE(ok(call("submodules", json{{"path", clone}}))[0]["checkedOut"].is_null());
  EXPECT_NE(err(call("update_submodule", json{{"path", clone}, {"name", "lib/a"}})).find("protocol.file.allow"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(clone + "/lib/a/l"));
  git({"config", "--global", "protocol.file.allow", "always"});
  ok(call("update_submodule", json{{"path", clone}, {"name", "lib/a"}}));
  EXPECT_EQ(our_status(clone), git_status(clone));
  EXPECT_EQ(ok(call("submodules", json{{"path", clone}}))[0]["initialised"], true);

  EXPECT_NE(err(call("update_submodule", json{{"path", repo()}, {"name", "nope"}})), "");

  // In a clone whose empty folder for a submodule was removed, the update makes it again, as git's does.
  const std::string again = root() + "/again";
  git({"clone", "-q", repo(), again}, root());
  git({"submodule", "init", "-q"}, again);
  std::filesystem::remove(again + "/lib/b");
  ok(call("update_submodule", json{{"path", again}, {"name", "lib/b"}}));
  EXPECT_EQ(our_status(again), git_status(again));
  EXPECT_TRUE(std::filesystem::exists(again + "/lib/b/l"));
}

// The first update of a submodule clones it into the superproject's work tree from its URL,
// relative to the superproject's remote (itself a relative path here) as git resolves it, whatever
// folder the program runs in: here one that holds a folder at the submodule's path and, at the
// same relative URL, another repository.
TEST_F(Submodules, FirstUpdateDoesNotDependOnTheWorkingDirectory) {
  init();
  commit("base", {{"f", "x\n"}});
  const std::string lib = root() + "/lib";
  init(lib);
  std::ofstream(lib + "/l") << "lib\n";
  git({"add", "-A"}, lib);
  git({"commit", "-q", "-m", "lib"}, lib);
  git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", "../lib", "sub"});
  git({"commit", "-q", "-m", "submodule"});
  git({"config", "--global", "protocol.file.allow", "always"});
  const std::string ours = root() + "/ours", theirs = root() + "/theirs";
  for (const std::string& dir : {ours, theirs}) {
    git({"clone", "-q", repo(), dir}, root());
    git({"remote", "set-url", "origin", "../repo"}, dir);
  }

  const std::string elsewhere = root() + "/decoy/cwd";
  std::filesystem::create_directories(elsewhere + "/sub");
  std::ofstream(elsewhere + "/sub/keep") << "mine\n";
  init(root() + "/decoy/lib");
  std::ofstream(root() + "/decoy/lib/decoy") << "decoy\n";
  git({"add", "-A"}, root() + "/decoy/lib");
  git({"commit", "-q", "-m", "decoy"}, root() + "/decoy/lib");

  const ProcessOutput out =
      testing::run_harness({"update_submodule", json{{"path", ours}, {"name", "sub"}}.dump()}, {}, elsewhere);
  EXPECT_EQ(out.exit_code, 0) << out.out;
  git({"submodule", "update", "-q", "--init", "sub"}, theirs);
  EXPECT_EQ(our_status(ours), git_status(theirs));
  EXPECT_EQ(git({"rev-parse", "HEAD"}, ours + "/sub"), git({"rev-parse", "HEAD"}, theirs + "/sub"));
  EXPECT_EQ(git({"status", "--porcelain"}, ours), "");
  EXPECT_TRUE(std::filesystem::exists(ours + "/sub/l"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(elsewhere + "/sub"), std::filesystem::directory_iterator()), 1);
}

}  // namespace
}  // namespace brisel
