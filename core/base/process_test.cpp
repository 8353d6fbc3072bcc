#include "core/base/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/base/cancel.h"
#include "tests/support/fixture.h"

namespace brisel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits (up to a minute) for `done`; answers whether it came.
template <typename F>
bool eventually(F done) {
  for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

pid_t read_pid(const std::string& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// A program that never answers: it starts a second one of its own, records it, and waits for good.
ProcessSpec never_answers(const std::string& dir) {
  ProcessSpec spec;
  spec.argv = {"sh", "-c", "sleep 600 & echo $! > " + dir + "/child.tmp && mv " + dir + "/child.tmp " + dir +
                               "/child; echo started; sleep 600"};
  return spec;
}

TEST(ChildProcesses, AProgramPastItsTimeLimitIsEndedWithWhatItStarted) {
  testing::TempDir dir;
  {
    // Long enough for the shell to start its second program and write its line first, on a
    // machine busy with other test runs too.
    ScopedChildTimeLimit limit(5s);
    auto ran = run_process(never_answers(dir.path()));
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_EQ(ran->end, ProcessEnd::timed_out);
    EXPECT_EQ(ran->exit_code, 128 + SIGKILL);
    EXPECT_EQ(ran->out, "started\n");
    EXPECT_EQ(stopped_text("the hook", *ran), "the hook gave no answer within 5 seconds and was stopped");
    const pid_t started = read_pid(dir.path() + "/child");
    ASSERT_GT(started, 0);
    EXPECT_TRUE(eventually([&] { return process_gone(started); }));
  }
  {
    ScopedChildTimeLimit limit(300ms);
    auto ran = run_process({.argv = {"sleep", "600"}});
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->end, ProcessEnd::timed_out);
    EXPECT_EQ(stopped_text("the hook", *ran), "the hook gave no answer within 300 ms and was stopped");
  }

  // A time limit the ProcessSpec sets itself, in the words of the text.
  ProcessSpec spec{.argv = {"sleep", "600"}, .time_limit = std::chrono::milliseconds(1000)};
  auto slept = run_process(spec);
  ASSERT_TRUE(slept);
  EXPECT_EQ(stopped_text("sleep", *slept), "sleep gave no answer within 1 second and was stopped");
  // One that ends by itself is not stopped.
  auto quick = run_process({.argv = {"true"}});
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->end, ProcessEnd::exited);
  EXPECT_EQ(stopped_text("true", *quick), "");
}

TEST(ChildProcesses, ACancelledCallEndsTheProgramItWaitsOn) {
  testing::TempDir dir;
  std::stop_source stop;
  std::optional<Result<ProcessOutput>> ran;
  std::thread call([&] {
    CancelScope scope(stop.get_token());
    ran = run_process(never_answers(dir.path()));
  });
  ASSERT_TRUE(eventually([&] { return fs::exists(dir.path() + "/child"); }));
  stop.request_stop();
  call.join();
  ASSERT_TRUE(ran && *ran);
  EXPECT_EQ((*ran)->end, ProcessEnd::cancelled);
  EXPECT_EQ(stopped_text("sh", **ran), kCancelledText);
  EXPECT_TRUE(eventually([&] { return process_gone(read_pid(dir.path() + "/child")); }));

  // A program talked to while it runs: a read waiting on it ends too.
  std::stop_source stop_reading;
  long got = 0;
  std::atomic<bool> started{false};
  std::thread reader([&] {
    CancelScope scope(stop_reading.get_token());
    auto child = ChildProcess::start({.argv = {"sleep", "600"}});
    ASSERT_TRUE(child);
    started = true;
    char buffer[16];
    got = (*child)->read(buffer, sizeof buffer);
  });
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  stop_reading.request_stop();
  reader.join();
  EXPECT_EQ(got, -1);
}

}  // namespace
}  // namespace brisel
