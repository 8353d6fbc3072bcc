// Fetch and push over HTTP with Basic authentication and over SSH, against servers started on
// 127.0.0.1 by the tests themselves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "core/transfer.h"
#include "tests/support/fixture.h"
#include "tests/support/servers.h"

namespace brisel {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::err;
using testing::ok;

std::string line1(std::string s) {
  if (auto nl = s.find('\n'); nl != std::string::npos) s.resize(nl);
  return s;
}

class Network : public testing::GitFixture {
 protected:
  std::string srv() const { return root() + "/srv"; }
  std::string origin() const { return srv() + "/origin.git"; }
  void SetUp() override {
    fs::create_directories(srv());
    init(origin(), {"--bare"});
    init();
    commit("c1", {{"f", "1\n"}});
    git({"push", "-q", origin(), "main"});
    git({"config", "http.receivepack", "true"}, origin());
  }
  std::string remote_tip() { return line1(git({"ls-remote", origin(), "refs/heads/main"})).substr(0, 40); }
  std::string rev(const std::string& what) { return line1(git({"rev-parse", what})); }
  nlohmann::json args(nlohmann::json extra = nlohmann::json::object()) {
    extra["path"] = repo();
    return extra;
  }
  // A helper script in the user's global configuration that answers `password` and logs its input.
  void helper_answers(const std::string& password) {
    const std::string script = root() + "/helper.sh";
    std::ofstream(script, std::ios::trunc) << "#!/bin/sh\ncat >> " << root() << "/helper.in\nprintf 'username=alice\\npassword="
                                           << password << "\\n'\n";
    fs::permissions(script, fs::perms::owner_all);
    git({"config", "--global", "credential.helper", script}, root());
  }
  std::string helper_input() {
    std::ifstream f(root() + "/helper.in");
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
};

TEST_F(Network, HttpBasicAuthThroughAHelper) {
  testing::HttpGitServer http(srv(), "alice", "s3cret", root());
  ASSERT_TRUE(http.ok());
  helper_answers("s3cret");
  git({"remote", "add", "origin", http.url("origin.git")});
  EXPECT_TRUE(ok(call("fetch", args())).is_null());
  EXPECT_EQ(rev("refs/remotes/origin/main"), remote_tip());
  EXPECT_EQ(helper_input(), "protocol=http\nhost=localhost:" + std::to_string(http.port()) + "\n");

  commit("m1", {{"m", "1\n"}});
  EXPECT_TRUE(ok(call("push", args({{"branch", "main"}}))).is_null());
  EXPECT_EQ(remote_tip(), rev("main"));

  // A redirect within the host is followed; one to another host is not.
  git({"remote", "add", "moved", "http://localhost:" + std::to_string(http.port()) + "/moved/origin.git"});
  EXPECT_TRUE(ok(call("fetch", args({{"remote", "moved"}}))).is_null());
  git({"remote", "add", "away", "http://localhost:" + std::to_string(http.port()) + "/away/origin.git"});
  std::string text = err(call("fetch", args({{"remote", "away"}})));
  EXPECT_NE(text.find("redirect"), std::string::npos) << text;
  EXPECT_EQ(http.log().find("127.0.0.2"), std::string::npos);
}

TEST_F(Network, HttpWrongPasswordListsWhatWasTried) {
  testing::HttpGitServer http(srv(), "alice", "s3cret", root());
  ASSERT_TRUE(http.ok());
  helper_answers("wrong");
  // A password inside the URL is never shown.
  const std::string url = "http://alice:hunter2@localhost:" + std::to_string(http.port()) + "/origin.git";
  git({"remote", "add", "origin", url});
  std::string text = err(call("fetch", args()));
  EXPECT_EQ(text, "http://alice@localhost:" + std::to_string(http.port()) +
                      "/origin.git refused every credential available — tried credential helper. Check `ssh-add -l` "
                      "for an SSH remote, or that a credential helper is configured for HTTPS.");
}

TEST_F(Network, HttpWithoutAnyHelperFailsWithTheFixedText) {
  testing::HttpGitServer http(srv(), "alice", "s3cret", root());
  ASSERT_TRUE(http.ok());
  git({"remote", "add", "origin", http.url("origin.git")});
  // The repository's own configuration does not count.
  git({"config", "credential.helper", "!echo username=alice; echo password=s3cret"});
  std::string text = err(call("fetch", args()));
  EXPECT_NE(text.find("failed to acquire username/password from local configuration"), std::string::npos) << text;
}

class Ssh : public Network {
 protected:
  // libgit2 1.5.1's SSH transport leaks per connection (the list of authentication methods from
  // libssh2 and two of its own buffers); those allocations are left out of the leak check here.
  testing::CallResult call(const std::string& command, const nlohmann::json& arguments) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();
#endif
    testing::CallResult r = testing::call(command, arguments);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    return r;
  }
  std::optional<testing::SshServer> server;
  void SetUp() override {
    Network::SetUp();
    server.emplace(root() + "/ssh");
    if (!server->ok()) GTEST_SKIP() << server->why_not();
    fs::create_directories(home() + "/.ssh");
    std::ofstream(home() + "/.ssh/known_hosts") << server->known_hosts_line();
    ::unsetenv("SSH_AUTH_SOCK");
  }
};

TEST_F(Ssh, FetchAndPushWithTheAgent) {
  const std::string sock = server->start_agent();
  ASSERT_FALSE(sock.empty());
  ::setenv("SSH_AUTH_SOCK", sock.c_str(), 1);
  git({"remote", "add", "origin", server->url(origin())});
  EXPECT_TRUE(ok(call("fetch", args())).is_null());
  EXPECT_EQ(rev("refs/remotes/origin/main"), remote_tip());
  commit("m1", {{"m", "1\n"}});
  EXPECT_TRUE(ok(call("push", args({{"branch", "main"}}))).is_null());
  EXPECT_EQ(remote_tip(), rev("main"));
}

TEST_F(Ssh, KeyFileAloneWithoutAnAgent) {
  fs::copy_file(server->user_key(), home() + "/.ssh/id_ed25519");
  git({"remote", "add", "origin", server->url(origin())});
  EXPECT_TRUE(ok(call("fetch", args())).is_null());
  EXPECT_EQ(rev("refs/remotes/origin/main"), remote_tip());
}

TEST_F(Ssh, RefusedKeysListWhatWasTried) {
  // A key of another user: the server refuses it, and the agent could not be reached.
  const std::string stranger = root() + "/stranger";
  ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -f " + stranger + " >/dev/null").c_str()), 0);
  fs::copy_file(stranger, home() + "/.ssh/id_ed25519");
  git({"remote", "add", "origin", server->url(origin())});
  EXPECT_EQ(err(call("fetch", args())),
            server->url(origin()) + " refused every credential available — tried ssh-agent, ssh key file. Check "
                                    "`ssh-add -l` for an SSH remote, or that a credential helper is configured for HTTPS.");
}

TEST_F(Ssh, UrlWithoutUserLogsInAsGit) {
  fs::copy_file(server->user_key(), home() + "/.ssh/id_ed25519");
  git({"remote", "add", "origin", server->url(origin(), false)});
  // This server knows no user "git", but it is the one asked for.
  EXPECT_EQ(err(call("fetch", args())),
            server->url(origin(), false) + " refused every credential available — tried ssh-agent, ssh key file. "
                                           "Check `ssh-add -l` for an SSH remote, or that a credential helper is "
                                           "configured for HTTPS.");
  EXPECT_NE(server->log().find("Invalid user git from 127.0.0.1"), std::string::npos) << server->log();
}

TEST_F(Ssh, UnknownHostKeyIsReportedAsSuch) {
  fs::copy_file(server->user_key(), home() + "/.ssh/id_ed25519");
  std::ofstream(home() + "/.ssh/known_hosts", std::ios::trunc) << "";
  git({"remote", "add", "origin", server->url(origin())});
  EXPECT_EQ(err(call("fetch", args())),
            "the SSH host key of " + server->url(origin()) +
                " is unknown or has changed — check the server's key fingerprint, then add it to ~/.ssh/known_hosts "
                "(connecting once with `ssh` offers to)");
}

}  // namespace
}  // namespace brisel
