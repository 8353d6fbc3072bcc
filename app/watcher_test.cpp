#include "app/watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/repo/repo.h"
#include "tests/support/events.h"
#include "tests/support/fixture.h"

namespace brisel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

long long ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

class Watcher : public testing::GitFixture {
 protected:
  Watcher() { app_.emit = recorder_->sink(); }
  ~Watcher() override { stop_watching(app_.watched); }

  // A repository with one commit, ignore rules for *.log and build/, and a tracked a.txt.
  void make_repo() {
    init();
    commit("first", {{"a.txt", "one\n"}, {".gitignore", "*.log\nbuild/\n"}, {"src/b.txt", "b\n"}});
  }

  testing::CallResult watch(const std::string& path) {
    return testing::call("watch_repository", nlohmann::json{{"path", path}}, &app_);
  }

  // Appends one byte with a single write, so each call is one modification of the file.
  static void append(const std::string& file) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << file;
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
  }

  std::vector<testing::EventRecorder::Event> events_after(std::chrono::milliseconds settle) {
    std::this_thread::sleep_for(settle);
    return recorder_->events();
  }

  std::shared_ptr<testing::EventRecorder> recorder_ = testing::EventRecorder::make();
  AppContext app_;
};

TEST_F(Watcher, ClassifiesChangedPaths) {
  make_repo();
  fs::create_directories(at("build"));
  auto opened = open_repo(repo());
  ASSERT_TRUE(opened.has_value());
  git_repository* handle = opened->get();
  const std::string git_dir = git_repository_path(handle);
  const std::optional<std::string> work_dir = git_repository_workdir(handle);
  ASSERT_EQ(git_dir, at(".git/"));

  struct Case {
    std::string path;
    ChangeClass expected;
  };
  const ChangeClass none{}, refs{true, false}, worktree{false, true};
  const Case cases[] = {
      {at("a.txt"), worktree},
      {at("src/new.txt"), worktree},
      {at(".gitignore"), worktree},
      {at(".lock"), worktree},  // a leading dot is no extension
      {at("notes.log"), none},
      {at("build/out.o"), none},
      {at("build"), none},
      {at("deps.lock"), none},
      {at(".git"), none},
      {at(".git/index"), worktree},
      {at(".git/index.lock"), none},
      {at(".git/HEAD"), refs},
      {at(".git/HEAD.lock"), none},
      {at(".git/refs/heads/main"), refs},
      {at(".git/packed-refs"), refs},
      {at(".git/ORIG_HEAD"), refs},
      {at(".git/MERGE_MSG"), refs},
      {at(".git/CHERRY_PICK_HEAD"), refs},
      {at(".git/sequencer/todo"), refs},
      {at(".git/rebase-merge/done"), refs},
      {at(".git/rebase-apply/0001"), refs},
      {at(".git/refsx"), none},
      {at(".git/head"), none},
      {at(".git/objects/ab/cdef"), none},
      {at(".git/logs/HEAD"), none},
      {at(".git/config"), none},
      {at(".git/FETCH_HEAD"), none},
      {root() + "/elsewhere/file", none},
      {root() + "/repository", none},  // shares a prefix with the work tree, lies outside it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_change(c.path, git_dir, work_dir, handle), c.expected) << c.path;
  }
  // Without a repository for the ignore test, every work-tree change counts.
  EXPECT_EQ(classify_change(at("notes.log"), git_dir, work_dir, nullptr), worktree);
  // A bare repository has no work tree: everything is judged by the git-directory rules.
  EXPECT_EQ(classify_change(root() + "/bare.git/refs/tags/v1", root() + "/bare.git/", std::nullopt, nullptr), refs);
  EXPECT_EQ(classify_change(root() + "/bare.git/a.txt", root() + "/bare.git/", std::nullopt, nullptr), none);

  EXPECT_EQ(path_components("/a//b/./../c\xff/d"), (std::vector<std::string>{"/", "a", "b", ".", "..", "d"}));
}

TEST_F(Watcher, OneWriteGivesOneEventAfterTheQuietPeriod) {
  make_repo();
  // The payload carries the path exactly as it was passed, here a directory inside the work tree.
  const std::string passed = at("src");
  EXPECT_EQ(testing::ok(watch(passed)), nullptr);
  auto written = Clock::now();
  append(at("a.txt"));
  ASSERT_TRUE(recorder_->wait_for(1, 3s));
  auto events = events_after(700ms);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "repo-changed");
  EXPECT_EQ(events[0].payload.dump(), nlohmann::json({{"path", passed}, {"refs", false}, {"worktree", true}}).dump());
  long long delay = ms_between(written, events[0].at);
  EXPECT_GE(delay, 250);
  EXPECT_LT(delay, 1000);
}

TEST_F(Watcher, IgnoredLockObjectAndLogWritesGiveNoEvent) {
  make_repo();
  fs::create_directories(at("build"));
  EXPECT_EQ(testing::ok(watch(repo())), nullptr);
  append(at("notes.log"));
  append(at("build/out.o"));
  append(at("x.lock"));
  append(at(".git/index.lock"));
  fs::remove(at(".git/index.lock"));
  fs::create_directories(at(".git/objects/zz"));
  append(at(".git/objects/zz/0123"));
  append(at(".git/logs/HEAD"));
  append(at(".git/FETCH_HEAD"));
  EXPECT_TRUE(events_after(800ms).empty());
}

TEST_F(Watcher, CommitGivesOneEventWithRefs) {
  make_repo();
  EXPECT_EQ(testing::ok(watch(repo())), nullptr);
  commit("second", {{"a.txt", "two\n"}});
  ASSERT_TRUE(recorder_->wait_for(1, 3s));
  auto events = events_after(700ms);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["refs"], true);
  EXPECT_EQ(events[0].payload["worktree"], true);
}

TEST_F(Watcher, SteadyStreamIsReportedAboutOnceASecond) {
  make_repo();
  EXPECT_EQ(testing::ok(watch(repo())), nullptr);
  auto first = Clock::now();
  Clock::time_point last;
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_until(first + i * 100ms);
    last = Clock::now();
    append(at("a.txt"));
  }
  auto events = events_after(1200ms);
  ASSERT_GE(events.size(), 3u);
  ASSERT_LE(events.size(), 5u);
  // Not held back until the stream ends, nor one event per write.
  long long first_delay = ms_between(first, events.front().at);
  EXPECT_GE(first_delay, 900);
  EXPECT_LE(first_delay, 1400);
  for (size_t i = 1; i < events.size(); ++i) {
    EXPECT_LE(ms_between(events[i - 1].at, events[i].at), 1400) << i;
  }
  // The last writes are reported too, soon after the stream stops.
  long long tail = ms_between(last, events.back().at);
  EXPECT_GE(tail, 0);
  EXPECT_LE(tail, 700);
  for (const auto& e : events) EXPECT_EQ(e.payload["worktree"], true);
}

TEST_F(Watcher, NotificationsAboutIgnoredFilesDoNotPostponeAPendingEvent) {
  make_repo();
  EXPECT_EQ(testing::ok(watch(repo())), nullptr);
  auto written = Clock::now();
  append(at("a.txt"));
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(30ms);
    append(at("notes.log"));
  }
  auto events = recorder_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_LT(ms_between(written, events[0].at), 700);
}

TEST_F(Watcher, UnwatchDropsPendingChanges) {
  make_repo();
  EXPECT_EQ(testing::ok(watch(repo())), nullptr);
  append(at("a.txt"));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(testing::ok(testing::call("unwatch_repository", "{}", &app_)), nullptr);
  EXPECT_TRUE(events_after(700ms).empty());
  // With nothing watched it still answers null.
  EXPECT_EQ(testing::ok(testing::call("unwatch_repository", "{}", &app_)), nullptr);
}

TEST_F(Watcher, DirectoriesCreatedLaterAreWatched) {
  make_repo();
  EXPECT_EQ(testing::ok(watch(repo())), nullptr);
  fs::create_directories(at("new/deeper/deepest"));
  ASSERT_TRUE(recorder_->wait_for(1, 3s));
  std::this_thread::sleep_for(400ms);
  recorder_->clear();
  append(at("new/deeper/deepest/file.txt"));
  ASSERT_TRUE(recorder_->wait_for(1, 3s));
  EXPECT_EQ(recorder_->events()[0].payload["worktree"], true);

  // A directory moved in from elsewhere is followed under its new name.
  fs::create_directories(root() + "/outside/inner");
  fs::rename(root() + "/outside", at("moved"));
  std::this_thread::sleep_for(600ms);
  recorder_->clear();
  append(at("moved/inner/file.txt"));
  EXPECT_TRUE(recorder_->wait_for(1, 3s));
}

TEST_F(Watcher, SamePathKeepsTheWatchAnotherPathReplacesIt) {
  make_repo();
  EXPECT_EQ(testing::ok(watch(repo())), nullptr);
  append(at("a.txt"));
  // The change pending in the running watch survives a repeated call with the same text.
  EXPECT_EQ(testing::ok(watch(repo())), nullptr);
  ASSERT_TRUE(recorder_->wait_for(1, 3s));
  EXPECT_EQ(events_after(500ms).size(), 1u);

  const std::string other = root() + "/other";
  init(other);
  recorder_->clear();
  EXPECT_EQ(testing::ok(watch(other)), nullptr);
  append(at("a.txt"));
  EXPECT_TRUE(events_after(700ms).empty());

  // A failed call leaves nothing watched, whatever was watched before.
  const std::string plain = root() + "/plain";
  fs::create_directories(plain);
  EXPECT_EQ(testing::err(watch(plain)), open_repo(plain).error().message);
  append(other + "/file.txt");
  EXPECT_TRUE(events_after(700ms).empty());

  EXPECT_EQ(testing::err(testing::call("watch_repository", "{}", &app_)),
            "invalid args `path` for command `watch_repository`: command watch_repository missing required key path");
}

TEST_F(Watcher, BareRepositoryIsWatchedThroughItsGitDirectory) {
  make_repo();
  const std::string bare = root() + "/bare.git";
  git({"clone", "-q", "--bare", repo(), bare}, root());
  EXPECT_EQ(testing::ok(watch(bare)), nullptr);
  git({"update-ref", "refs/heads/topic", "HEAD"}, bare);
  ASSERT_TRUE(recorder_->wait_for(1, 3s));
  auto events = events_after(500ms);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload.dump(), nlohmann::json({{"path", bare}, {"refs", true}, {"worktree", false}}).dump());
}

TEST_F(Watcher, LostNotificationsAreReportedAsEverythingChanged) {
  make_repo();
  long long queue_limit = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue_limit;
  EXPECT_EQ(testing::ok(watch(repo())), nullptr);
  // Stall the watch inside its first emit, then change an ignored file until the kernel's queue
  // of notifications overflows (each append queues a modification and a close after writing).
  recorder_->hold();
  append(at("a.txt"));
  ASSERT_TRUE(recorder_->wait_for(1, 3s));
  for (long long i = 0; i < queue_limit / 2 + 1000; ++i) append(at("notes.log"));
  recorder_->release();
  ASSERT_TRUE(recorder_->wait_for(2, 3s));
  auto events = recorder_->events();
  EXPECT_EQ(events[1].payload["refs"], true);
  EXPECT_EQ(events[1].payload["worktree"], true);
}

TEST_F(Watcher, HarnessPrintsEventsWhileItWaits) {
  make_repo();
  // The harness may take long to start on a busy machine: the file changes again and again until
  // it has finished, so that some change falls after its watch began.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    while (!done) {
      std::this_thread::sleep_for(250ms);
      append(at("a.txt"));
    }
  });
  auto out = testing::run_harness({"--wait", "1500", "watch_repository", nlohmann::json{{"path", repo()}}.dump()});
  done = true;
  writer.join();
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.out, "null\n");
  const std::string event =
      "event repo-changed " + nlohmann::json({{"path", repo()}, {"refs", false}, {"worktree", true}}).dump();
  std::istringstream lines(out.err);
  int events = 0;
  for (std::string line; std::getline(lines, line); ++events) EXPECT_EQ(line, event);
  EXPECT_GE(events, 1) << out.err;
}

}  // namespace
}  // namespace brisel
