// The calls that can be cancelled by name. The page gives a call a job id of its own choosing
// when it sends it; cancel_command with that id asks the call to stop (core/base/cancel.h says
// what stops and what the call then answers). A cancel that arrives before its call has started
// (the call still waits its turn behind a write) is kept, and the call stops as soon as it starts.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

namespace brisel {

class RunningCalls {
 public:
  // A call registered under its job id for as long as it lives. Its token is stopped by a cancel
  // of the id, or when `also` (the caller's own token) is stopped.
  class Entry {
   public:
    Entry(RunningCalls& calls, std::string job, std::stop_token also);
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    std::stop_token token() const { return source_.get_token(); }

   private:
    RunningCalls& calls_;
    std::string job_;
    std::stop_source source_;
    std::stop_callback<std::function<void()>> forward_;
  };

  // Asks the call registered as `job` to stop. True when such a call was running; false when none
  // is (it ended already, or has not started: then it stops when it does).
  bool cancel(std::string_view job);

 private:
  // Cancels kept for calls that have not started; the oldest are forgotten past this many.
  static constexpr size_t kEarlyCancels = 256;

  std::mutex mutex_;
  std::multimap<std::string, std::stop_source, std::less<>> running_;
  std::deque<std::string> early_;
};

class AppContext;

// The command: asks the call the page sent as `job` to stop. True when it was running.
bool cancel_command(AppContext& app, std::string_view job);

}  // namespace brisel
