/*
 * Keeps a register of running calls by job id, so that a cancel can reach a call's stop source. An
 * Entry adds itself when built and removes itself when destroyed; cancel stops the entries under
 * an id or, finding none, leaves a note in early_ that the next Entry with that id uses up. One
 * mutex guards both containers.
 */
#include "app/running_calls.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "app/app_context.h"

namespace brisel {

// source_ is declared before forward_, because the callback runs right here when `also` is already
// stopped.
RunningCalls::Entry::Entry(RunningCalls& calls, std::string job, std::stop_token also)
    : calls_(calls), job_(std::move(job)), forward_(std::move(also), [this] { source_.request_stop(); }) {
  std::lock_guard lock(calls_.mutex_);
  if (auto early = std::find(calls_.early_.begin(), calls_.early_.end(), job_); early != calls_.early_.end()) {
    calls_.early_.erase(early);
    source_.request_stop();
  }
  calls_.running_.emplace(job_, source_);
}

RunningCalls::Entry::~Entry() {
  std::lock_guard lock(calls_.mutex_);
  auto [first, last] = calls_.running_.equal_range(job_);
  for (auto it = first; it != last; ++it) {
    // Calls may share an id; sources compare equal only when they share a stop state, so this
    // finds the entry's own.
    if (it->second == source_) {
      calls_.running_.erase(it);
      break;
    }
  }
}

bool RunningCalls::cancel(std::string_view job) {
  std::lock_guard lock(mutex_);
  auto [first, last] = running_.equal_range(job);
  if (first == last) {
    if (std::find(early_.begin(), early_.end(), job) == early_.end()) {
      early_.emplace_back(job);
      if (early_.size() > kEarlyCancels) early_.pop_front();
    }
    return false;
  }
  for (auto it = first; it != last; ++it) it->second.request_stop();
  return true;
}

bool cancel_command(AppContext& app, std::string_view job) { return app.running.cancel(job); }

}  // namespace brisel
