/*
 * Emitting threads append parsed, time-stamped events under one mutex, while tests read copies or
 * sleep on the one condition variable that both new events and release() signal.
 */
#include "tests/support/events.h"

namespace brisel::testing {

std::function<void(std::string_view, const std::string&)> EventRecorder::sink() {
  return [self = shared_from_this()](std::string_view name, const std::string& payload) {
    std::unique_lock lock(self->mutex_);
    self->events_.push_back({std::string(name), nlohmann::json::parse(payload), Clock::now()});
    self->changed_.notify_all();
    // The event is already stored and announced, and waiting gives up the mutex, so a test can see
    // the very event whose emitter is held. Without a hold this returns at once.
    self->changed_.wait(lock, [&] { return !self->held_; });
  };
}

std::vector<EventRecorder::Event> EventRecorder::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void EventRecorder::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

bool EventRecorder::wait_for(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
}

bool EventRecorder::wait_until(const std::function<bool(const std::vector<Event>&)>& done,
                               std::chrono::milliseconds timeout) const {
  // `done` runs with the mutex held, so it must not call back into the recorder.
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return done(events_); });
}

void EventRecorder::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void EventRecorder::release() {
  std::lock_guard lock(mutex_);
  held_ = false;
  changed_.notify_all();
}

}  // namespace brisel::testing
