/*
 * These tests drive the queue with jobs that overlap, block or record their order, then compare
 * what was seen with the ordering rules; the last one checks the command table against the page's
 * own list of writes. Jobs hold references to a test's local latches and counters, while the queue
 * is declared first and so destroyed last. Each queue test therefore waits on a latch for its jobs
 * before those locals go out of scope.
 */
#include "app/command_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <latch>
#include <numeric>
#include <regex>
#include <set>
#include <sstream>

#include "app/commands.h"

namespace brisel {
namespace {

using namespace std::chrono_literals;

// Counts the jobs running at once, overall and most at any time.
struct Overlap {
  std::atomic<int> now{0};
  std::atomic<int> most{0};
  void enter() {
    const int n = ++now;
    int seen = most.load();
    // A failed exchange reloads `seen`, so the loop ends once the peak is stored or another thread
    // has stored one at least as high. With `most` at 1 and `n` at 2 it stores 2, unless a rival
    // got 3 in first.
    while (n > seen && !most.compare_exchange_weak(seen, n)) {
    }
  }
  void leave() { --now; }
};

TEST(CommandQueue, WritesToOneRepositoryRunOneAtATimeInOrder) {
  CommandQueue queue(6);
  Overlap overlap;
  std::mutex order_mutex;
  std::vector<int> order;
  std::latch done(20);
  for (int i = 0; i < 20; ++i) {
    queue.submit(CommandAccess::write, "/repo", [&, i](std::stop_token) {
      overlap.enter();
      // Holding the job open for a moment gives a second write time to overlap it if the queue let
      // one start.
      std::this_thread::sleep_for(1ms);
      {
        std::lock_guard lock(order_mutex);
        order.push_back(i);
      }
      overlap.leave();
      done.count_down();
    });
  }
  done.wait();
  EXPECT_EQ(overlap.most.load(), 1);
  std::vector<int> asked(20);
  std::iota(asked.begin(), asked.end(), 0);
  EXPECT_EQ(order, asked);
}

// A meeting of `count` jobs: each arrives and waits (a while at most) for the others, so they all
// meet only if they run at once.
class Meeting {
 public:
  explicit Meeting(int count) : count_(count) {}
  bool arrive() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    wake_.notify_all();
    // The predicate is checked under the lock, so the last job to arrive passes at once. The time
    // limit turns a queue that runs jobs in turn into a failed count instead of a hang.
    return wake_.wait_for(lock, 20s, [&] { return arrived_ >= count_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  int arrived_ = 0;
  const int count_;
};

TEST(CommandQueue, ReadsAndOtherRepositoriesRunSideBySide) {
  // Four workers leave three places for reads, exactly what the first round needs for all its jobs
  // to meet.
  CommandQueue queue(4);
  for (auto accesses : {std::vector{CommandAccess::read, CommandAccess::read, CommandAccess::read},
                        std::vector{CommandAccess::write, CommandAccess::write, CommandAccess::read}}) {
    Meeting meeting(3);
    std::atomic<int> met{0};
    std::latch done(3);
    int k = 0;
    for (CommandAccess access : accesses) {
      // Distinct keys let the two writes of the second round run together; under one key the
      // second would wait for the first to end, and the meeting would time out.
      queue.submit(access, "/repo-" + std::to_string(k++), [&](std::stop_token) {
        if (meeting.arrive()) ++met;
        done.count_down();
      });
    }
    done.wait();
    EXPECT_EQ(met.load(), 3);
  }
}

TEST(CommandQueue, AWriteDoesNotWaitForAPoolFullOfReads) {
  // Three workers give a read limit of two, so of the five reads three stay queued and one worker
  // remains for the write.
  CommandQueue queue(3);
  std::latch release(1);
  std::atomic<int> reads_started{0};
  std::latch reads_done(5);
  for (int i = 0; i < 5; ++i) {
    queue.submit(CommandAccess::read, "", [&](std::stop_token) {
      ++reads_started;
      release.wait();
      reads_done.count_down();
    });
  }
  std::latch wrote(1);
  queue.submit(CommandAccess::write, "/repo", [&](std::stop_token) { wrote.count_down(); });
  // The write ends while every read that could start is still held.
  wrote.wait();
  // An upper bound, because the write may end before either read has started.
  EXPECT_LE(reads_started.load(), 2);
  // The held reads must be let go before the wait below, which needs all five to finish.
  release.count_down();
  reads_done.wait();
}

TEST(CommandQueue, ALaterWriteOfOneRepositoryDoesNotPassAnEarlierOne) {
  CommandQueue queue(4);
  std::latch release(1);
  std::vector<std::string> order;
  std::mutex order_mutex;
  std::latch done(3);
  // The lock is needed because writes under different keys can record at the same time.
  auto record = [&](std::string what) {
    std::lock_guard lock(order_mutex);
    order.push_back(std::move(what));
  };
  queue.submit(CommandAccess::write, "/a", [&](std::stop_token) {
    release.wait();
    record("a1");
    done.count_down();
  });
  queue.submit(CommandAccess::write, "/a", [&](std::stop_token) {
    record("a2");
    done.count_down();
  });
  // Another repository's write is not held up by /a's.
  std::latch b_done(1);
  queue.submit(CommandAccess::write, "/b", [&](std::stop_token) {
    record("b");
    done.count_down();
    b_done.count_down();
  });
  // "a1" cannot be recorded until `release` opens, so waiting for "b" first makes the expected
  // order certain.
  b_done.wait();
  release.count_down();
  done.wait();
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a1", "a2"}));
}

TEST(CommandQueue, ProgramStateChangesRunOneAtATime) {
  CommandQueue queue(4);
  Overlap overlap;
  std::latch done(8);
  for (int i = 0; i < 8; ++i) {
    const char* command = i % 2 == 0 ? "watch_repository" : "write_session";
    // The paths differ on purpose: program commands get the empty key whatever their path, so all
    // eight share one line. `args` may end with each pass, since the key is taken before
    // `submit_call` returns.
    const nlohmann::json args = {{"path", "/repo-" + std::to_string(i)}};
    queue.submit_call(command, &args, [&](std::stop_token) {
      overlap.enter();
      std::this_thread::sleep_for(1ms);
      overlap.leave();
      done.count_down();
    });
  }
  done.wait();
  EXPECT_EQ(overlap.most.load(), 1);
}

TEST(CommandQueue, TheKeyIsTheRepositoryAWriteNames) {
  const nlohmann::json a = {{"path", "/work/repo/"}, {"file", "x"}};
  const nlohmann::json b = {{"path", "/work/repo"}};
  const nlohmann::json none = {{"url", "u"}};
  EXPECT_EQ(queue_key(CommandAccess::write, &a), "/work/repo");
  EXPECT_EQ(queue_key(CommandAccess::write, &b), "/work/repo");
  EXPECT_EQ(queue_key(CommandAccess::write, &none), "");
  EXPECT_EQ(queue_key(CommandAccess::program, &a), "");
  EXPECT_EQ(queue_key(CommandAccess::write, nullptr), "");
}

// The page refuses a second write to a repository while one runs; it must know the same writes
// as the table.
TEST(CommandTable, ThePageKnowsTheSameWrites) {
  std::ifstream in(std::string(BRISEL_SOURCE_DIR) + "/ui/src/bridge/commands.ts");
  ASSERT_TRUE(in) << "ui/src/bridge/commands.ts";
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = text.str();
  const size_t open = source.find("WRITE_COMMANDS: ReadonlySet<string> = new Set([");
  const size_t close = source.find("])", open);
  ASSERT_NE(open, std::string::npos);
  // Reached only when the opening text was found, as `substr` throws on a start past the end.
  const std::string list = source.substr(open, close - open);
  std::set<std::string> page;
  const std::regex name("\"([a-z_]+)\"");
  // The iterator refers to both `list` and `name`, so they are named variables that outlive the
  // loop. Group 1 is the name without its quotes.
  for (auto it = std::sregex_iterator(list.begin(), list.end(), name); it != std::sregex_iterator(); ++it) {
    page.insert((*it)[1]);
  }
  std::set<std::string> table;
  for (auto [command, access] : command_accesses()) {
    // Program commands are left out: they are kept in order too, but are not writes to a
    // repository.
    if (access == CommandAccess::write) table.emplace(command);
  }
  EXPECT_EQ(page, table);
  EXPECT_TRUE(table.contains("stage"));
  EXPECT_TRUE(table.contains("push"));
  EXPECT_FALSE(table.contains("working_tree"));
  EXPECT_EQ(command_access("commit_graph"), CommandAccess::read);
  // A name missing from the table counts as a read.
  EXPECT_EQ(command_access("no_such_command"), CommandAccess::read);
}

}  // namespace
}  // namespace brisel
