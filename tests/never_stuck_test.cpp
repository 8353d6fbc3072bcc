// Nothing the program waits on can hold a command for ever: a program that never answers (a
// signing program, a hook, a credential helper) is stopped at its time limit or when the call is
// cancelled, and the repository is left as it was; a server that never answers is given up after
// a stall, over every transport; a patch that is not a file is refused before anything starts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "core/base/cancel.h"
#include "core/base/net_stream.h"
#include "core/base/process.h"
#include "tests/support/fixture.h"
#include "tests/support/servers.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace brisel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::call;
using testing::err;

template <typename F>
bool eventually(F done) {
  for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

class NeverStuck : public testing::GitFixture {
 protected:
  void SetUp() override {
    init();
    git({"config", "user.name", "Ada Tester"});
    git({"config", "user.email", "ada@example.com"});
    commit("base", {{"f", "one\n"}});
  }
  // An executable script; `marker` is touched when it starts, before it waits for good.
  std::string stuck_script(const std::string& path, const std::string& before = "") {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << before << "touch " << marker() << "\nexec sleep 600\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  std::string marker() const { return root() + "/started"; }
  std::string rev(const std::string& what) { return git({"rev-parse", what}); }
  // Everything a user could lose: where the branch is, what is staged, what is in the work tree.
  std::string snapshot() {
    return rev("HEAD") + git({"status", "--porcelain=v2", "--branch", "--untracked-files=all"}) +
           git({"diff", "--cached"}) + git({"diff"}) + (fs::exists(repo() + "/.git/rebase-apply") ? "am" : "");
  }

  struct Stuck {
    std::string name;
    std::function<void()> arrange;  // makes the program that never answers
    std::string command;
    json args;
    std::string stopped;  // the text when the time limit stops it
  };

  // A patch of one commit on top of HEAD, as `git format-patch` writes it.
  std::string patch_file() {
    git({"checkout", "-q", "-b", "topic"});
    commit("patched", {{"g", "new\n"}});
    const std::string file = root() + "/one.patch";
    std::ofstream(file) << git({"format-patch", "-1", "--stdout"});
    git({"checkout", "-q", "main"});
    git({"branch", "-q", "-D", "topic"});
    return file;
  }

  std::vector<Stuck> stuck_programs() {
    const std::string patch = patch_file();
    write("f", "staged\n");
    git({"add", "f"});
    return {
        {"signing program",
         [&] {
           git({"config", "commit.gpgsign", "true"});
           git({"config", "gpg.program", stuck_script(root() + "/gpg", "cat > /dev/null\n")});
         },
         "commit",
         {{"message", "signed"}},
         root() + "/gpg gave no answer within 500 ms and was stopped — no commit was made"},
        {"pre-commit hook", [&] { stuck_script(repo() + "/.git/hooks/pre-commit"); }, "commit", {{"message", "hooked"}},
         "the pre-commit hook gave no answer within 500 ms and was stopped — nothing was committed"},
        {"commit-msg hook", [&] { stuck_script(repo() + "/.git/hooks/commit-msg"); }, "commit", {{"message", "hooked"}},
         "the commit-msg hook gave no answer within 500 ms and was stopped — nothing was committed"},
        {"applypatch-msg hook",
         [&] {
           git({"stash", "-q"});
           stuck_script(repo() + "/.git/hooks/applypatch-msg");
         },
         "apply_patches",
         {{"files", {patch}}},
         "git am gave no answer within 500 ms and was stopped — the patches were not applied"},
    };
  }
  void undo(const Stuck&) {
    for (const char* key : {"commit.gpgsign", "gpg.program"}) git_result({"config", "--unset", key});
    for (const char* hook : {"pre-commit", "commit-msg", "applypatch-msg"}) fs::remove(repo() + "/.git/hooks/" + hook);
    fs::remove(marker());
  }
};

TEST_F(NeverStuck, AProgramThatNeverAnswersIsStoppedAtItsLimitAndNothingChanges) {
  for (const Stuck& c : stuck_programs()) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const std::string before = snapshot();
    json args = c.args;
    args["path"] = repo();
    {
      // The limit holds for every program this process starts, the fixture's own git among them:
      // only the call lives under it, so a slow machine never cuts the snapshots short.
      ScopedChildTimeLimit limit(500ms);
      EXPECT_EQ(err(call(c.command, args)), c.stopped);
    }
    EXPECT_EQ(snapshot(), before);
    undo(c);
  }
}

TEST_F(NeverStuck, ACancelledCallStopsTheProgramAndNothingChanges) {
  for (const Stuck& c : stuck_programs()) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const std::string before = snapshot();
    json args = c.args;
    args["path"] = repo();
    std::stop_source stop;
    testing::CallResult answer;
    std::thread caller([&] { answer = call(c.command, args, stop.get_token()); });
    // Cancelled once the program is waiting, as a person would press the button.
    EXPECT_TRUE(eventually([&] { return fs::exists(marker()); }));
    stop.request_stop();
    caller.join();
    EXPECT_EQ(err(answer), kCancelledText);
    EXPECT_EQ(snapshot(), before);
    undo(c);
  }
}

// The page's way: the call carries a job id, and cancel_command names it from another call. A
// cancel that comes before its call has started (it still waits behind another write) stops it as
// soon as it starts; one for a call that has ended changes nothing.
TEST_F(NeverStuck, ACallIsCancelledByItsJobIdFromTheCommandTable) {
  AppContext app;
  const Stuck c = stuck_programs()[1];  // the pre-commit hook
  c.arrange();
  const std::string before = snapshot();
  json args = c.args;
  args["path"] = repo();
  testing::CallResult answer;
  std::thread caller([&] { answer = testing::call_as_job(c.command, args, app, "job-7"); });
  EXPECT_TRUE(eventually([&] { return fs::exists(marker()); }));
  EXPECT_EQ(testing::ok(call("cancel_command", json{{"job", "job-8"}}, &app)), false);
  EXPECT_EQ(testing::ok(call("cancel_command", json{{"job", "job-7"}}, &app)), true);
  caller.join();
  EXPECT_EQ(err(answer), kCancelledText);
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(testing::ok(call("cancel_command", json{{"job", "job-7"}}, &app)), false);

  // Cancelled before it starts: the hook never runs.
  fs::remove(marker());
  EXPECT_EQ(testing::ok(call("cancel_command", json{{"job", "job-9"}}, &app)), false);
  EXPECT_EQ(err(testing::call_as_job(c.command, args, app, "job-9")), kCancelledText);
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(snapshot(), before);
  undo(c);
}

TEST_F(NeverStuck, APatchThatIsNotARegularFileIsRefusedBeforeAnythingStarts) {
  const std::string fifo = root() + "/pipe.patch";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string device = root() + "/zero.patch";
  fs::create_symlink("/dev/zero", device);
  const std::string folder = root() + "/folder.patch";
  fs::create_directories(folder);
  for (const std::string& file : {fifo, device, folder}) {
    SCOPED_TRACE(file);
    const std::string before = snapshot();
    EXPECT_EQ(err(call("apply_patches", {{"path", repo()}, {"files", {file}}})),
              file + " is not a regular file — a patch must be a file");
    EXPECT_EQ(snapshot(), before);
  }
}

// The transports that reach a server over TCP, each against one that takes the connection and
// never answers: a fetch and a clone give up once nothing has arrived for the stall limit.
class SilentServers : public NeverStuck {
 protected:
  testing::SilentServer server;
  std::vector<std::string> urls() {
    const std::string at = "127.0.0.1:" + std::to_string(server.port());
    return {"git://" + at + "/r.git", "http://" + at + "/r.git", "https://" + at + "/r.git", "ssh://git@" + at + "/r.git"};
  }
  std::string stall_text() const {
    return "the server at 127.0.0.1:" + std::to_string(server.port()) +
           " stopped answering — nothing arrived for 1 second, so the connection was given up";
  }
  // libgit2 1.5.1's SSH transport leaks its session buffers when the handshake fails.
  testing::CallResult leaky_call(const std::string& command, const json& args) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();
#endif
    testing::CallResult r = call(command, args);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    return r;
  }
};

TEST_F(SilentServers, FetchAndCloneGiveUpAfterAStall) {
  ASSERT_GT(server.port(), 0);
  ScopedNetworkLimits limits(30s, 1s);
  for (const std::string& url : urls()) {
    SCOPED_TRACE(url);
    git({"remote", "add", "silent", url});
    EXPECT_EQ(err(leaky_call("fetch", {{"path", repo()}, {"remote", "silent"}})), stall_text());
    git({"remote", "remove", "silent"});
    const std::string into = root() + "/clone/inner";
    EXPECT_EQ(err(leaky_call("clone_repository", {{"url", url}, {"into", into}})), stall_text());
    EXPECT_FALSE(fs::exists(root() + "/clone"));
  }
}

TEST_F(SilentServers, ACancelledFetchEndsAtOnce) {
  ASSERT_GT(server.port(), 0);
  git({"remote", "add", "silent", urls()[1]});
  std::stop_source stop;
  testing::CallResult answer;
  std::thread caller([&] { answer = call("fetch", {{"path", repo()}, {"remote", "silent"}}, stop.get_token()); });
  EXPECT_TRUE(eventually([&] { return server.connections() > 0; }));
  stop.request_stop();
  caller.join();
  EXPECT_EQ(err(answer), kCancelledText);
}

// A credential helper is a program like the others: one that never answers fails the fetch with
// its own text rather than holding it.
TEST_F(NeverStuck, ACredentialHelperThatNeverAnswersFailsTheFetch) {
  const std::string srv = root() + "/srv";
  fs::create_directories(srv);
  git({"clone", "-q", "--bare", repo(), srv + "/origin.git"}, root());
  testing::HttpGitServer http(srv, "alice", "s3cret", root());
  ASSERT_TRUE(http.ok());
  git({"config", "--global", "credential.helper", stuck_script(root() + "/helper", "cat > /dev/null\n")}, root());
  git({"remote", "add", "origin", http.url("origin.git")});
  ScopedChildTimeLimit limit(500ms);
  EXPECT_EQ(err(call("fetch", {{"path", repo()}, {"remote", "origin"}})),
            "the credential helper gave no answer within 500 ms and was stopped");
  EXPECT_EQ(git_result({"rev-parse", "--verify", "-q", "refs/remotes/origin/main"}).exit_code, 1);
}

}  // namespace
}  // namespace brisel
