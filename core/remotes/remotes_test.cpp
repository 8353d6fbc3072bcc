#include "core/remotes/remotes.h"

#include <gtest/gtest.h>

#include "core/repo/repo.h"
#include "tests/support/fixture.h"

namespace brisel {
namespace {

using testing::call;
using testing::err;
using testing::ok;

class Remotes : public testing::GitFixture {
 protected:
  void SetUp() override {
    init();
    commit("c1");
  }
  nlohmann::json args(nlohmann::json extra = nlohmann::json::object()) {
    extra["path"] = repo();
    return extra;
  }
  std::optional<std::string> default_of() {
    auto r = open_repo(repo());
    EXPECT_TRUE(r);
    return default_remote(**r);
  }
};

TEST_F(Remotes, ListingNamesForgeNounAndWebPage) {
  EXPECT_EQ(ok(call("remotes", args())), nlohmann::json::array());
  git({"remote", "add", "origin", "https://ann:hunter2@github.com/team/app.git"});
  git({"remote", "add", "lab", "git@gitlab.com:group/app.git"});
  git({"remote", "add", "bare", "https://example.com"});
  git({"config", "remote.pushonly.pushurl", "/srv/p.git"});
  auto listed = ok(call("remotes", args()));
  const nlohmann::json expected = nlohmann::json::parse(R"([
    {"name": "bare", "url": "https://example.com", "kind": "plain", "changeRequest": "change", "webUrl": null},
    {"name": "lab", "url": "git@gitlab.com:group/app.git", "kind": "gitlab", "changeRequest": "merge request",
     "webUrl": "https://gitlab.com/group/app"},
    {"name": "origin", "url": "https://ann@github.com/team/app.git", "kind": "github", "changeRequest": "pull request",
     "webUrl": "https://github.com/team/app"},
    {"name": "pushonly", "url": "", "kind": "plain", "changeRequest": "change", "webUrl": null}
  ])");
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(listed.dump().find("hunter2"), std::string::npos);
  // A remote without a host (a local path, a file URL, a folder before a colon) has no web page,
  // not "https:///srv/x".
  for (const char* local : {"/srv/x.git", "file:///srv/x.git", "../sibling", "dir/a:b"}) {
    git({"remote", "add", "local", local});
    for (const auto& r : ok(call("remotes", args()))) {
      if (r["name"] == "local") EXPECT_TRUE(r["webUrl"].is_null()) << local << ": " << r["webUrl"];
    }
    git({"config", "brisel.forge", "github"});
    for (const auto& r : ok(call("remotes", args()))) {
      if (r["name"] == "local") EXPECT_TRUE(r["webUrl"].is_null()) << local << ": " << r["webUrl"];
    }
    git({"config", "--unset", "brisel.forge"});
    git({"remote", "remove", "local"});
  }
  // The repository's forge word wins over what the URL suggests, for every remote.
  git({"config", "brisel.forge", "gitlab"});
  for (const auto& r : ok(call("remotes", args()))) {
    EXPECT_EQ(r["kind"], "gitlab");
    EXPECT_EQ(r["changeRequest"], "merge request");
  }
}

TEST_F(Remotes, ChangesAgreeWithGit) {
  EXPECT_TRUE(ok(call("add_remote", args({{"name", "origin"}, {"url", "https://example.com/a.git"}}))).is_null());
  EXPECT_TRUE(ok(call("add_remote", args({{"name", "up"}, {"url", "/srv/b.git"}}))).is_null());
  EXPECT_TRUE(ok(call("set_remote_url", args({{"name", "up"}, {"url", "/srv/c.git"}}))).is_null());
  EXPECT_EQ(ok(call("rename_remote", args({{"from", "up"}, {"to", "upstream"}}))), nlohmann::json::array());
  EXPECT_EQ(git({"remote", "-v"}),
            "origin\thttps://example.com/a.git (fetch)\norigin\thttps://example.com/a.git (push)\n"
            "upstream\t/srv/c.git (fetch)\nupstream\t/srv/c.git (push)\n");
  EXPECT_EQ(git({"config", "--get-all", "remote.upstream.fetch"}), "+refs/heads/*:refs/remotes/upstream/*\n");
  EXPECT_TRUE(ok(call("remove_remote", args({{"name", "origin"}}))).is_null());
  EXPECT_EQ(git({"remote"}), "upstream\n");
  // libgit2 refuses an existing or invalid name with its own message.
  EXPECT_FALSE(call("add_remote", args({{"name", "upstream"}, {"url", "/x"}})).ok);
  EXPECT_FALSE(call("add_remote", args({{"name", "bad name"}, {"url", "/x"}})).ok);
}

TEST_F(Remotes, MissingRemoteChangesNothing) {
  git({"remote", "add", "origin", "/srv/a.git"});
  const std::string config = read(".git/config");
  EXPECT_EQ(err(call("remove_remote", args({{"name", "nope"}}))), "there is no remote called nope");
  EXPECT_EQ(err(call("rename_remote", args({{"from", "nope"}, {"to", "x"}}))), "there is no remote called nope");
  EXPECT_EQ(err(call("set_remote_url", args({{"name", "nope"}, {"url", "/y"}}))), "there is no remote called nope");
  // A NUL would cut the name short and reach another remote.
  EXPECT_FALSE(call("remove_remote", args({{"name", std::string("origin\0x", 8)}})).ok);
  EXPECT_EQ(read(".git/config"), config);
}

TEST_F(Remotes, RenameAnswersTheRefspecsLeftAlone) {
  git({"remote", "add", "up", "/srv/a.git"});
  git({"config", "--add", "remote.up.fetch", "+refs/tags/*:refs/tags/*"});
  git({"config", "--add", "remote.up.fetch", "+refs/notes/*:refs/notes/*"});
  const std::string config = read(".git/config");
  EXPECT_EQ(err(call("rename_remote", args({{"from", "up"}, {"to", "bad name"}}))), "'bad name' is not a valid remote name.");
  EXPECT_EQ(read(".git/config"), config);
  // libgit2 1.5.1 alone fails on a remote with more than one fetch refspec, half-way through.
  EXPECT_EQ(ok(call("rename_remote", args({{"from", "up"}, {"to", "down"}}))),
            nlohmann::json::array({"+refs/tags/*:refs/tags/*", "+refs/notes/*:refs/notes/*"}));
  EXPECT_EQ(git({"config", "--get-all", "remote.down.fetch"}),
            "+refs/heads/*:refs/remotes/down/*\n+refs/tags/*:refs/tags/*\n+refs/notes/*:refs/notes/*\n");
  EXPECT_EQ(git({"remote"}), "down\n");
}

TEST_F(Remotes, DefaultRemoteIsOriginElseTheFirst) {
  EXPECT_EQ(default_of(), std::nullopt);
  git({"remote", "add", "zeta", "/z"});
  git({"remote", "add", "alpha", "/a"});
  EXPECT_EQ(default_of(), "alpha");  // libgit2 lists them sorted
  git({"remote", "add", "origin", "/o"});
  EXPECT_EQ(default_of(), "origin");
}

}  // namespace
}  // namespace brisel
