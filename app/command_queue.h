// Where the page's calls run: on a bounded pool of threads, never on the window's main thread.
// Reads run side by side; the writes to one repository run one at a time, in the order they were
// asked for, so two changes to one index or one branch never interleave. The shell and the test
// host both run calls through it, so the page's tests meet the same order as the window.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands.h"

namespace brisel {

// The repository a call's writes are kept in order for: its "path" argument, or "" for calls that
// change the program's own state (the session, the watch) or name no repository.
std::string queue_key(CommandAccess access, const nlohmann::json* args);

class CommandQueue {
 public:
  // The work of one call. It may look at the token between long steps; nothing asks it to stop
  // yet, but a running write will be told to stop through it.
  using Work = std::function<void(std::stop_token)>;

  // `threads` workers; reads may hold all but one of them, so a write never waits for a pool
  // full of slow reads (a refresh asks for a dozen at once).
  explicit CommandQueue(size_t threads = default_threads());
  ~CommandQueue();
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // Queues the work; answers the job's number. Writes (`CommandAccess::write` and `program`) with
  // the same key start in the order submitted, each after the one before has ended.
  uint64_t submit(CommandAccess access, std::string key, Work work);

  // Queues a call of the command table: the access and key come from the command's row.
  uint64_t submit_call(std::string_view command, const nlohmann::json* args, Work work);

  static size_t default_threads();

 private:
  struct Job {
    uint64_t id;
    CommandAccess access;
    std::string key;
    Work work;
    // Kept with the job so that a running job can later be told to stop; a queued one can be
    // taken out of `pending_` before it starts.
    std::stop_source stop;
  };

  void worker();
  // The first job that may start now: the oldest write whose key has no write running, else the
  // oldest read while reads hold fewer than their share. Called with the lock held.
  std::deque<Job>::iterator next_job();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> pending_;
  std::map<std::string, uint64_t, std::less<>> writing_;  // key → the write running on it
  size_t reads_running_ = 0;
  size_t read_limit_ = 1;
  uint64_t next_id_ = 1;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace brisel
