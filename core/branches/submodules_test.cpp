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

TEST(SubmoduleUrls, LocalOnesAreTheFileProtocol) {
  for (const char* url : {"file:///srv/x.git", "FILE:///x", "/srv/x.git", "../x.git", "./x", "x", "C/x:y"}) {
    EXPECT_TRUE(is_local_url(url)) << url;
  }
  for (const char* url : {"https://example.com/x.git", "ssh://host/x", "git://host/x", "git@host:x.git", "host:x"}) {
    EXPECT_FALSE(is_local_url(url)) << url;
  }
}

}  // namespace
}  // namespace brisel
