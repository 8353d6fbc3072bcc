// How long a writer waits for a lock file someone else holds (`index.lock`, `refs/heads/x.lock`).
// Writers of ours hold a lock for milliseconds, git for not much longer; a lock that stays put is a
// crashed program's, or another program is stuck, and the user has to hear of it soon. But a lock
// that keeps changing hands is a queue of writers making progress (twenty stashes popped at once,
// a terminal's git beside the window): its turn comes, so the wait goes on while it moves.
#pragma once

#include <chrono>
#include <string>

namespace brisel {

class LockWait {
 public:
  explicit LockWait(std::string lock_path);
  // After a failed attempt: false when the lock has stood still too long (or the whole wait is
  // over), otherwise sleeps a moment and answers true.
  bool again();

 private:
  std::string path_;
  unsigned long long seen_ = 0;  // the identity of the lock file last seen (inode and time)
  std::chrono::steady_clock::time_point still_since_;
  std::chrono::steady_clock::time_point give_up_;
};

}  // namespace brisel
