#include "app/watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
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

// What the watch is asked to do is timed (a quiet period, a longest delay), and a loaded machine
// may run it late: the tests wait for conditions with this much patience, and hold the watch's
// upper bounds to the Part's figures only with this much slack.
constexpr auto kPatience = 30s;
constexpr long long kSlackMs = 10000;

class Watcher : public testing::GitFixture {
 protected:
  using Event = testing::EventRecorder::Event;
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

  static nlohmann::json payload(const std::string& path, bool refs, bool worktree) {
    return {{"path", path}, {"refs", refs}, {"worktree", worktree}};
  }

  // Waits patiently for an event that `matches`.
  bool wait_for_event(const std::function<bool(const Event&)>& matches) {
    return recorder_->wait_until([&](const std::vector<Event>& events) { return std::any_of(events.begin(), events.end(), matches); },
                                 kPatience);
  }

  // Moves a reference of `dir` (default: repo()) and waits for the event that reports it. inotify
  // reports the changes of one watch in the order they were made, so by then the watch has read
  // every change made before: whatever those were to report has arrived too.
  void refs_sentinel(const std::string& dir = {}) {
    const auto made = Clock::now();
    git({"update-ref", "refs/heads/sentinel-" + std::to_string(++sentinels_), "HEAD"}, dir);
    ASSERT_TRUE(wait_for_event([&](const Event& e) { return e.at >= made && e.payload["refs"] == true; }));
  }

  std::shared_ptr<testing::EventRecorder> recorder_ = testing::EventRecorder::make();
  AppContext app_;
  int sentinels_ = 0;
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
  // Never before the quiet period has passed, on every try; on time (well before the longest
  // delay would let it out) on one try out of a few, as a loaded machine may run the watch late.
  bool on_time = false;
  for (int attempt = 0; attempt < 5 && !on_time; ++attempt) {
    recorder_->clear();
    const auto written = Clock::now();
    append(at("a.txt"));
    ASSERT_TRUE(recorder_->wait_for(1, kPatience));
    refs_sentinel();
    const auto events = recorder_->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "repo-changed");
    EXPECT_EQ(events[0].payload.dump(), payload(passed, false, true).dump());
    EXPECT_EQ(events[1].payload.dump(), payload(passed, true, false).dump());
    const long long delay = ms_between(written, events[0].at);
    EXPECT_GE(delay, 250);
    EXPECT_LT(delay, 1000 + kSlackMs);
    on_time = delay < 1000;
  }
  EXPECT_TRUE(on_time) << "no try showed the event on time";
}

// Changes that count for nothing give no event: each batch is followed by a change of the other
// kind, whose event must then be the only one and carry its kind alone.
TEST_F(Watcher, IgnoredLockObjectAndLogWritesGiveNoEvent) {
  make_repo();
  fs::create_directories(at("build"));
  EXPECT_EQ(testing::ok(watch(repo())), nullptr);
  append(at("notes.log"));
  append(at("build/out.o"));
  append(at("x.lock"));
  refs_sentinel();
  auto events = recorder_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload.dump(), payload(repo(), true, false).dump());

  recorder_->clear();
  append(at(".git/index.lock"));
  fs::remove(at(".git/index.lock"));
  fs::create_directories(at(".git/objects/zz"));
  append(at(".git/objects/zz/0123"));
  append(at(".git/logs/HEAD"));
  append(at(".git/FETCH_HEAD"));
  append(at("a.txt"));
  ASSERT_TRUE(recorder_->wait_for(1, kPatience));
  events = recorder_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload.dump(), payload(repo(), false, true).dump());
}

// A commit touches the work tree's files, the index and a reference: what it changed is reported,
// in one event or (when the machine is slow enough to make a quiet period inside it) in several.
TEST_F(Watcher, CommitIsReportedWithRefsAndWorktree) {
  make_repo();
  EXPECT_EQ(testing::ok(watch(repo())), nullptr);
  commit("second", {{"a.txt", "two\n"}});
  bool refs = false, worktree = false;
  EXPECT_TRUE(recorder_->wait_until(
      [&](const std::vector<Event>& events) {
        refs = worktree = false;
        for (const Event& e : events) {
          refs = refs || e.payload["refs"] == true;
          worktree = worktree || e.payload["worktree"] == true;
        }
        return refs && worktree;
      },
      kPatience));
}

// A write every 100 ms for three seconds: not one event per write, not one held back until the
// stream ends, but about one a second, and the last writes soon after the stream stops. The order
// and the bounds that hold however slow the machine is are checked on every try; that an event came
// out while the writes went on, and the last one soon after them, is shown by one try out of a few,
// with slack, as a loaded machine may stall the writer (which makes quiet periods of its own) or
// the watch.
TEST_F(Watcher, SteadyStreamIsReportedAboutOnceASecond) {
  make_repo();
  EXPECT_EQ(testing::ok(watch(repo())), nullptr);
  bool timely = false;
  for (int attempt = 0; attempt < 5 && !timely; ++attempt) {
    recorder_->clear();
    std::vector<std::pair<Clock::time_point, Clock::time_point>> writes;  // before and after each
    const auto first = Clock::now();
    for (int i = 0; i < 30; ++i) {
      std::this_thread::sleep_until(first + i * 100ms);
      const auto before = Clock::now();
      append(at("a.txt"));
      writes.emplace_back(before, Clock::now());
    }
    const auto last = writes.back().first;
    ASSERT_TRUE(wait_for_event([&](const Event& e) { return e.at >= last; }));
    const auto events = recorder_->events();
    for (const auto& e : events) EXPECT_EQ(e.payload["worktree"], true);
    long long widest = 0;
    for (size_t i = 1; i < writes.size(); ++i) widest = std::max(widest, ms_between(writes[i - 1].first, writes[i].second));
    if (widest >= 250) continue;  // the writer stalled: a quiet period of its making
    // Without a quiet period only the longest delay lets an event out: the first not before a
    // second has passed, no more than one a second, and the last once the writes have stopped.
    EXPECT_GE(ms_between(writes.front().first, events.front().at), 1000);
    EXPECT_LE(events.size(), 5u);
    EXPECT_LT(ms_between(last, events.back().at), 1000 + kSlackMs);
    timely = events.size() >= 2 && events.front().at < last && ms_between(last, events.back().at) <= 2000;
  }
  EXPECT_TRUE(timely) << "no try showed an event while the writes went on and the last soon after them";
}

// Notifications about ignored files must not move the deadline of a pending event: with them
// holding it back it could only come out once the longest delay (1 s) has passed, so one try out
// of a few (a loaded machine may run the watch late) must show it sooner.
TEST_F(Watcher, NotificationsAboutIgnoredFilesDoNotPostponeAPendingEvent) {
  make_repo();
  EXPECT_EQ(testing::ok(watch(repo())), nullptr);
  bool sooner = false;
  for (int attempt = 0; attempt < 5 && !sooner; ++attempt) {
    recorder_->clear();
    const auto written = Clock::now();
    append(at("a.txt"));
    while (recorder_->events().empty() && Clock::now() - written < 3s) {
      std::this_thread::sleep_for(30ms);
      append(at("notes.log"));
    }
    ASSERT_TRUE(recorder_->wait_for(1, kPatience));
    const auto events = recorder_->events();
    EXPECT_EQ(events[0].payload.dump(), payload(repo(), false, true).dump());
    sooner = ms_between(written, events[0].at) < 1000;
  }
  EXPECT_TRUE(sooner);
}

// A change still pending when the watch ends is never reported. A try counts only when the watch
// ended within the quiet period of the change (else its event was due); another repository's
// watch then shows that events flow, and none came from the first.
TEST_F(Watcher, UnwatchDropsPendingChanges) {
  make_repo();
  const std::string other = root() + "/other";
  init(other);
  bool shown = false;
  for (int attempt = 0; attempt < 5 && !shown; ++attempt) {
    EXPECT_EQ(testing::ok(watch(repo())), nullptr);
    recorder_->clear();
    const auto written = Clock::now();
    append(at("a.txt"));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(testing::ok(testing::call("unwatch_repository", "{}", &app_)), nullptr);
    const bool in_time = Clock::now() - written < 250ms;
    EXPECT_EQ(testing::ok(watch(other)), nullptr);
    append(other + "/file.txt");
    ASSERT_TRUE(wait_for_event([&](const Event& e) { return e.payload["path"] == other; }));
    if (!in_time) continue;
    for (const auto& e : recorder_->events()) EXPECT_EQ(e.payload["path"], other);
    shown = true;
  }
  EXPECT_TRUE(shown) << "the watch never ended within the quiet period";
  // With nothing watched it still answers null.
  EXPECT_EQ(testing::ok(testing::call("unwatch_repository", "{}", &app_)), nullptr);
  EXPECT_EQ(testing::ok(testing::call("unwatch_repository", "{}", &app_)), nullptr);
}

TEST_F(Watcher, DirectoriesCreatedLaterAreWatched) {
  make_repo();
  EXPECT_EQ(testing::ok(watch(repo())), nullptr);
  fs::create_directories(at("new/deeper/deepest"));
  refs_sentinel();
  recorder_->clear();
  append(at("new/deeper/deepest/file.txt"));
  EXPECT_TRUE(wait_for_event([](const Event& e) { return e.payload["worktree"] == true; }));

  // A directory moved in from elsewhere is followed under its new name.
  fs::create_directories(root() + "/outside/inner");
  fs::rename(root() + "/outside", at("moved"));
  refs_sentinel();
  recorder_->clear();
  append(at("moved/inner/file.txt"));
  EXPECT_TRUE(wait_for_event([](const Event& e) { return e.payload["worktree"] == true; }));
}

TEST_F(Watcher, SamePathKeepsTheWatchAnotherPathReplacesIt) {
  make_repo();
  EXPECT_EQ(testing::ok(watch(repo())), nullptr);
  append(at("a.txt"));
  // The change pending in the running watch survives a repeated call with the same text, and one
  // watch reports it once.
  EXPECT_EQ(testing::ok(watch(repo())), nullptr);
  ASSERT_TRUE(recorder_->wait_for(1, kPatience));
  refs_sentinel();
  auto events = recorder_->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload.dump(), payload(repo(), false, true).dump());

  // Another path ends the first watch: a change there is not reported, one in the new one is.
  const std::string other = root() + "/other";
  init(other);
  recorder_->clear();
  EXPECT_EQ(testing::ok(watch(other)), nullptr);
  append(at("a.txt"));
  append(other + "/file.txt");
  ASSERT_TRUE(wait_for_event([&](const Event& e) { return e.payload["path"] == other; }));
  for (const auto& e : recorder_->events()) EXPECT_EQ(e.payload["path"], other);

  // A failed call leaves nothing watched, whatever was watched before.
  const std::string plain = root() + "/plain";
  fs::create_directories(plain);
  EXPECT_EQ(testing::err(watch(plain)), open_repo(plain).error().message);
  recorder_->clear();
  append(other + "/file.txt");
  EXPECT_EQ(testing::ok(watch(repo())), nullptr);
  append(at("a.txt"));
  ASSERT_TRUE(wait_for_event([&](const Event& e) { return e.payload["path"] == repo(); }));
  for (const auto& e : recorder_->events()) EXPECT_EQ(e.payload["path"], repo());

  EXPECT_EQ(testing::err(testing::call("watch_repository", "{}", &app_)),
            "invalid args `path` for command `watch_repository`: command watch_repository missing required key path");
}

TEST_F(Watcher, BareRepositoryIsWatchedThroughItsGitDirectory) {
  make_repo();
  const std::string bare = root() + "/bare.git";
  git({"clone", "-q", "--bare", repo(), bare}, root());
  EXPECT_EQ(testing::ok(watch(bare)), nullptr);
  git({"update-ref", "refs/heads/topic", "HEAD"}, bare);
  ASSERT_TRUE(recorder_->wait_for(1, kPatience));
  for (const auto& e : recorder_->events()) EXPECT_EQ(e.payload.dump(), payload(bare, true, false).dump());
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
  ASSERT_TRUE(recorder_->wait_for(1, kPatience));
  for (long long i = 0; i < queue_limit / 2 + 1000; ++i) append(at("notes.log"));
  recorder_->release();
  ASSERT_TRUE(recorder_->wait_for(2, kPatience));
  auto events = recorder_->events();
  EXPECT_EQ(events[1].payload["refs"], true);
  EXPECT_EQ(events[1].payload["worktree"], true);
}

// The harness keeps watching for as long as it was asked to and prints each event it saw; the
// writer keeps changing the file until the harness ends, so that the watch, however late it starts
// on a loaded machine, sees changes.
TEST_F(Watcher, HarnessPrintsEventsWhileItWaits) {
  make_repo();
  std::atomic<bool> done{false};
  std::thread writer([&] {
    while (!done) {
      append(at("a.txt"));
      std::this_thread::sleep_for(100ms);
    }
  });
  auto out = testing::run_harness({"--wait", "5000", "watch_repository", nlohmann::json{{"path", repo()}}.dump()});
  done = true;
  writer.join();
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.out, "null\n");
  const std::string line = "event repo-changed " + payload(repo(), false, true).dump() + "\n";
  ASSERT_FALSE(out.err.empty());
  for (size_t pos = 0; pos < out.err.size(); pos += line.size()) EXPECT_EQ(out.err.substr(pos, line.size()), line);
}

}  // namespace
}  // namespace brisel
