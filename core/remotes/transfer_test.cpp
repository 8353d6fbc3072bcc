// Fetch, pull and push against servers the tests start on 127.0.0.1: file:// bare repositories,
// git daemon, git http-backend behind Basic authentication, and sshd with an ssh-agent.
#include "core/remotes/transfer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/fixture.h"
#include "tests/support/servers.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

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

// srv/origin.git (bare) is served to repo/ as origin; other/ is a second clone that stands for
// somebody else pushing.
class Transfer : public testing::GitFixture {
 protected:
  std::string srv() const { return root() + "/srv"; }
  std::string origin() const { return srv() + "/origin.git"; }
  std::string other() const { return root() + "/other"; }

  void SetUp() override {
    fs::create_directories(srv());
    init(origin(), {"--bare"});
    init();
    commit("c1", {{"f", "1\n"}});
    git({"remote", "add", "origin", "file://" + origin()});
    git({"push", "-q", "-u", "origin", "main"});
    git({"clone", "-q", origin(), other()}, root());
  }
  // Commits in other/ and pushes them.
  void others_push(int commits, const std::string& branch = "main") {
    git({"fetch", "-q", "origin"}, other());
    git({"checkout", "-q", "-B", branch, "origin/" + branch}, other());
    for (int i = 0; i < commits; ++i) {
      std::ofstream(other() + "/o" + std::to_string(files_++)) << i;
      git({"add", "-A"}, other());
      git({"-c", "user.name=O", "-c", "user.email=o@x", "commit", "-q", "-m", "theirs " + std::to_string(i)}, other());
    }
    git({"push", "-q", "origin", branch}, other());
  }
  int files_ = 0;
  std::string remote_tip(const std::string& branch = "main") {
    return line1(git({"ls-remote", origin(), "refs/heads/" + branch})).substr(0, 40);
  }
  std::string rev(const std::string& what) { return line1(git({"rev-parse", what})); }
  nlohmann::json args(nlohmann::json extra = nlohmann::json::object()) {
    extra["path"] = repo();
    return extra;
  }
};

TEST_F(Transfer, FetchOverFilePathAndGitDaemon) {
  testing::GitDaemon daemon(srv(), home());
  ASSERT_TRUE(daemon.ok());
  git({"remote", "add", "daemon", daemon.url("origin.git")});
  git({"remote", "add", "local", origin()});
  others_push(2);
  for (const char* remote : {"local", "daemon"}) {
    SCOPED_TRACE(remote);
    EXPECT_TRUE(ok(call("fetch", args({{"remote", remote}}))).is_null());
    EXPECT_EQ(rev(std::string("refs/remotes/") + remote + "/main"), remote_tip());
  }
  // No remote named: origin, the default.
  EXPECT_TRUE(ok(call("fetch", args())).is_null());
  EXPECT_EQ(rev("refs/remotes/origin/main"), remote_tip());
  EXPECT_EQ(err(call("fetch", args({{"remote", "nope"}}))), "there is no remote called nope");
  EXPECT_EQ(err(call("pull", args({{"remote", "nope"}}))), "there is no remote called nope");
  EXPECT_EQ(err(call("push", args({{"branch", "main"}, {"remote", "nope"}, {"force", nullptr}}))),
            "there is no remote called nope");
}

TEST_F(Transfer, WithoutRemotesNothingIsDone) {
  git({"remote", "remove", "origin"});
  for (const char* command : {"fetch", "pull"}) EXPECT_EQ(err(call(command, args())), "this repository has no remotes");
  EXPECT_EQ(err(call("push", args({{"branch", "main"}}))), "this repository has no remotes");
}

TEST_F(Transfer, PullFastForwardsOnly) {
  EXPECT_EQ(ok(call("pull", args())), "Already up to date");
  others_push(1);
  EXPECT_EQ(ok(call("pull", args())), "Fast-forwarded 1 commit");
  others_push(3);
  // Through the harness, as a person would call it.
  ProcessOutput harness = testing::run_harness({"pull", nlohmann::json{{"path", repo()}, {"remote", nullptr}}.dump()},
                                               {{"HOME", home()}, {"GIT_CONFIG_NOSYSTEM", "1"}});
  EXPECT_EQ(harness.exit_code, 0) << harness.err;
  EXPECT_EQ(harness.out.substr(0, harness.out.find('\n')), "\"Fast-forwarded 3 commits\"");
  EXPECT_EQ(rev("HEAD"), remote_tip());
  EXPECT_EQ(git({"status", "--porcelain"}), "");
  EXPECT_EQ(line1(git({"reflog", "-1", "--format=%gs", "refs/heads/main"})), "pull: fast-forward");
  // Ahead only is up to date too.
  commit("mine", {{"f", "mine\n"}});
  EXPECT_EQ(ok(call("pull", args())), "Already up to date");
}

TEST_F(Transfer, PullRefusesWhatIsNotAFastForward) {
  commit("m1", {{"m", "1\n"}});
  commit("m2", {{"m", "2\n"}});
  others_push(3);
  const std::string before = rev("HEAD");
  EXPECT_EQ(err(call("pull", args())),
            "main and its upstream have both moved — 2 here, 3 there. Brisel will not merge or rebase this for you: "
            "restack main onto its upstream so you can see what moves.");
  EXPECT_EQ(rev("HEAD"), before);
  EXPECT_EQ(rev("origin/main"), remote_tip());  // the fetch happened

  git({"checkout", "-q", "-b", "loose"});
  EXPECT_EQ(err(call("pull", args())),
            "loose is not tracking anything yet, so there is nowhere to push it without saying where");
  git({"checkout", "-q", "--detach"});
  EXPECT_EQ(err(call("pull", args())),
            "HEAD is not tracking anything yet, so there is nowhere to push it without saying where");
}

TEST_F(Transfer, PullBlockedByLocalChangesMovesNothing) {
  others_push(1);
  // theirs 0 adds o0; a local o0 of our own stands in the way.
  write("o0", "my own work\n");
  git({"add", "o0"});
  const std::string before = rev("HEAD");
  std::string text = err(call("pull", args()));
  EXPECT_NE(text.find("conflict"), std::string::npos) << text;
  EXPECT_EQ(rev("HEAD"), before);
  EXPECT_EQ(read("o0"), "my own work\n");
  EXPECT_EQ(line1(git({"symbolic-ref", "HEAD"})), "refs/heads/main");
}

TEST_F(Transfer, PushPlainForcedAndLeased) {
  commit("m1", {{"m", "1\n"}});
  EXPECT_TRUE(ok(call("push", args({{"branch", "main"}}))).is_null());
  EXPECT_EQ(remote_tip(), rev("main"));
  EXPECT_EQ(line1(git({"reflog", "-1", "--format=%gs", "refs/remotes/origin/main"})), "push");

  // A new branch with a lease: nothing is there yet, so the lease holds; the second push works too.
  git({"checkout", "-q", "-b", "topic"});
  commit("t1", {{"t", "1\n"}});
  EXPECT_TRUE(ok(call("push", args({{"branch", "topic"}, {"force", "lease"}}))).is_null());
  git({"commit", "-q", "--amend", "-m", "t1 again"});
  EXPECT_TRUE(ok(call("push", args({{"branch", "topic"}, {"force", "lease"}}))).is_null());
  EXPECT_EQ(remote_tip("topic"), rev("topic"));

  // Somebody else pushes to topic: the lease refuses and the remote stays as they left it.
  others_push(1, "topic");
  const std::string theirs = remote_tip("topic");
  git({"commit", "-q", "--amend", "-m", "t1 third"});
  EXPECT_EQ(err(call("push", args({{"branch", "topic"}, {"force", "lease"}}))),
            "refs/heads/topic has moved on the remote since you last fetched. Fetch and look at what arrived before "
            "forcing — somebody else's commits are on the other end.");
  EXPECT_EQ(remote_tip("topic"), theirs);
  // Any other word is a plain push, refused as it is not a fast-forward.
  EXPECT_FALSE(call("push", args({{"branch", "topic"}, {"force", "LEASE"}})).ok);
  EXPECT_EQ(remote_tip("topic"), theirs);
  EXPECT_TRUE(ok(call("push", args({{"branch", "topic"}, {"force", "yes"}}))).is_null());
  EXPECT_EQ(remote_tip("topic"), rev("topic"));
}

// A branch pushed for the first time tracks what it was pushed to, as after `git push -u`; one that
// tracks something already keeps it.
TEST_F(Transfer, PushingABranchWithoutUpstreamPublishesIt) {
  git({"checkout", "-q", "-b", "topic"});
  commit("t1", {{"t", "1\n"}});
  git({"branch", "twin"});
  ASSERT_NE(git_result({"rev-parse", "--abbrev-ref", "topic@{upstream}"}).exit_code, 0);
  EXPECT_TRUE(ok(call("push", args({{"branch", "topic"}}))).is_null());
  git({"push", "-q", "-u", "origin", "twin"});
  EXPECT_EQ(git({"config", "--get-regexp", "^branch\\.topic\\."}),
            "branch.topic.remote origin\nbranch.topic.merge refs/heads/topic\n");
  EXPECT_EQ(git({"config", "--get-regexp", "^branch\\.twin\\."}),
            "branch.twin.remote origin\nbranch.twin.merge refs/heads/twin\n");
  EXPECT_EQ(git({"status", "-sb", "--porcelain"}), "## topic...origin/topic\n");
  EXPECT_EQ(ok(call("pull", args())), "Already up to date");

  // main tracks origin/main; pushed to a second remote, it keeps that upstream.
  init(root() + "/srv/second.git", {"--bare"});
  git({"remote", "add", "second", "file://" + root() + "/srv/second.git"});
  EXPECT_TRUE(ok(call("push", args({{"branch", "main"}, {"remote", "second"}}))).is_null());
  EXPECT_EQ(git({"rev-parse", "--abbrev-ref", "main@{upstream}"}), "origin/main\n");
}

// A remote given as a relative path ("../srv/origin.git") is the repository's neighbour, as git
// reads it, wherever the program was started: run from a folder where the same relative path
// names another repository, fetch, pull and push reach the right one and leave the decoy alone.
TEST_F(Transfer, RelativePathRemotesAreTakenFromTheRepository) {
  const std::string elsewhere = root() + "/decoy/cwd";
  fs::create_directories(elsewhere);
  const std::string decoy = root() + "/decoy/srv/origin.git";
  init(decoy, {"--bare"});
  git({"remote", "add", "near", "../srv/origin.git"});
  auto run = [&](const std::string& command, nlohmann::json extra) {
    extra["path"] = repo();
    return testing::run_harness({command, extra.dump()}, {}, elsewhere);
  };
  others_push(2);
  ProcessOutput fetched = run("fetch", {{"remote", "near"}});
  EXPECT_EQ(fetched.exit_code, 0) << fetched.out;
  EXPECT_EQ(rev("refs/remotes/near/main"), remote_tip());
  git({"branch", "-q", "-u", "near/main"});
  others_push(1);
  ProcessOutput pulled = run("pull", {{"remote", "near"}});
  EXPECT_EQ(pulled.exit_code, 0) << pulled.out;
  EXPECT_EQ(rev("main"), remote_tip());
  commit("mine", {{"mine", "1\n"}});
  ProcessOutput pushed = run("push", {{"branch", "main"}, {"remote", "near"}});
  EXPECT_EQ(pushed.exit_code, 0) << pushed.out;
  EXPECT_EQ(remote_tip(), rev("main"));
  EXPECT_EQ(git({"for-each-ref"}, decoy), "");
  // The configuration keeps the URL as it was given.
  EXPECT_EQ(git({"remote", "get-url", "near"}), "../srv/origin.git\n");
}

TEST_F(Transfer, PushTakesOneBranchByName) {
  const std::string before = remote_tip();
  for (const char* name : {"*", "main~1", "main:other", "nope"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(call("push", args({{"branch", name}})).ok);
  }
  EXPECT_EQ(err(call("push", args({{"branch", "*"}}))), "'*' is not a valid branch name");
  EXPECT_EQ(line1(git({"ls-remote", "--heads", origin()})), before + "\trefs/heads/main");
}

TEST_F(Transfer, PushDeclinedByAServerHookFails) {
  testing::GitDaemon daemon(srv(), home());
  ASSERT_TRUE(daemon.ok());
  std::ofstream(origin() + "/hooks/pre-receive") << "#!/bin/sh\necho no pushes today >&2\nexit 1\n";
  fs::permissions(origin() + "/hooks/pre-receive", fs::perms::owner_all);
  git({"remote", "set-url", "origin", daemon.url("origin.git")});
  const std::string tracked = rev("refs/remotes/origin/main");
  commit("m1", {{"m", "1\n"}});
  EXPECT_EQ(err(call("push", args({{"branch", "main"}}))), "the remote refused refs/heads/main: pre-receive hook declined");
  EXPECT_EQ(rev("refs/remotes/origin/main"), tracked);
  EXPECT_NE(remote_tip(), rev("main"));
}

// Servers over HTTP and SSH in front of srv/.
class Network : public Transfer {
 protected:
  void SetUp() override {
    Transfer::SetUp();
    git({"config", "http.receivepack", "true"}, origin());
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
  git({"remote", "set-url", "origin", http.url("origin.git")});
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
  git({"remote", "set-url", "origin", url});
  std::string text = err(call("fetch", args()));
  EXPECT_EQ(text, "http://alice@localhost:" + std::to_string(http.port()) +
                      "/origin.git refused every credential available — tried credential helper. Check `ssh-add -l` "
                      "for an SSH remote, or that a credential helper is configured for HTTPS.");
}

TEST_F(Network, HttpWithoutAnyHelperFailsWithTheFixedText) {
  testing::HttpGitServer http(srv(), "alice", "s3cret", root());
  ASSERT_TRUE(http.ok());
  git({"remote", "set-url", "origin", http.url("origin.git")});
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
  git({"remote", "set-url", "origin", server->url(origin())});
  EXPECT_TRUE(ok(call("fetch", args())).is_null());
  EXPECT_EQ(rev("refs/remotes/origin/main"), remote_tip());
  commit("m1", {{"m", "1\n"}});
  EXPECT_TRUE(ok(call("push", args({{"branch", "main"}}))).is_null());
  EXPECT_EQ(remote_tip(), rev("main"));
}

TEST_F(Ssh, KeyFileAloneWithoutAnAgent) {
  fs::copy_file(server->user_key(), home() + "/.ssh/id_ed25519");
  git({"remote", "set-url", "origin", server->url(origin())});
  EXPECT_TRUE(ok(call("fetch", args())).is_null());
  EXPECT_EQ(rev("refs/remotes/origin/main"), remote_tip());
}

TEST_F(Ssh, RefusedKeysListWhatWasTried) {
  // A key of another user: the server refuses it, and the agent could not be reached.
  const std::string stranger = root() + "/stranger";
  ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -f " + stranger + " >/dev/null").c_str()), 0);
  fs::copy_file(stranger, home() + "/.ssh/id_ed25519");
  git({"remote", "set-url", "origin", server->url(origin())});
  EXPECT_EQ(err(call("fetch", args())),
            server->url(origin()) + " refused every credential available — tried ssh-agent, ssh key file. Check "
                                    "`ssh-add -l` for an SSH remote, or that a credential helper is configured for HTTPS.");
}

TEST_F(Ssh, UrlWithoutUserLogsInAsGit) {
  fs::copy_file(server->user_key(), home() + "/.ssh/id_ed25519");
  git({"remote", "set-url", "origin", server->url(origin(), false)});
  // This server knows no user "git", but it is the one asked for.
  EXPECT_EQ(err(call("fetch", args())),
            server->url(origin(), false) + " refused every credential available — tried ssh-agent, ssh key file. "
                                           "Check `ssh-add -l` for an SSH remote, or that a credential helper is "
                                           "configured for HTTPS.");
  EXPECT_NE(server->log().find("Invalid user git from 127.0.0.1"), std::string::npos) << server->log();
}

TEST_F(Ssh, UnknownOrChangedHostKeyIsReportedAsSuch) {
  fs::copy_file(server->user_key(), home() + "/.ssh/id_ed25519");
  git({"remote", "set-url", "origin", server->url(origin())});
  const std::string impostor = root() + "/impostor";
  ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -f " + impostor + " >/dev/null").c_str()), 0);
  std::ifstream pub(impostor + ".pub");
  std::string type, key;
  pub >> type >> key;
  for (const std::string& known : {std::string(), "[127.0.0.1]:" + std::to_string(server->port()) + " " + type + " " + key + "\n"}) {
    SCOPED_TRACE(known.empty() ? "unknown" : "changed");
    std::ofstream(home() + "/.ssh/known_hosts", std::ios::trunc) << known;
    EXPECT_EQ(err(call("fetch", args())),
              "the SSH host key of " + server->url(origin()) +
                  " is unknown or has changed — check the server's key fingerprint, then add it to ~/.ssh/known_hosts "
                  "(connecting once with `ssh` offers to)");
  }
}

}  // namespace
}  // namespace brisel
