// A recording event sink: stands in for the page wherever the back end emits events (the
// repository watcher's "repo-changed"), so tests can check what arrived and when.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brisel::testing {

class EventRecorder : public std::enable_shared_from_this<EventRecorder> {
 public:
  using Clock = std::chrono::steady_clock;
  struct Event {
    std::string name;
    nlohmann::json payload;
    Clock::time_point at;
  };

  static std::shared_ptr<EventRecorder> make() { return std::shared_ptr<EventRecorder>(new EventRecorder()); }

  // A sink for AppContext::emit. It shares ownership of the recorder, so a sink still held by a
  // thread that outlives the test writes into live memory.
  std::function<void(std::string_view, const std::string&)> sink();

  std::vector<Event> events() const;
  void clear();
  // Waits until at least `count` events have arrived; answers whether they did in time.
  bool wait_for(size_t count, std::chrono::milliseconds timeout) const;
  // Waits until `done` holds for the events that have arrived; answers whether it did in time.
  bool wait_until(const std::function<bool(const std::vector<Event>&)>& done, std::chrono::milliseconds timeout) const;

  // While held, every emit blocks until release() (to make the emitting thread stall).
  void hold();
  void release();

 private:
  EventRecorder() = default;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
  bool held_ = false;
};

}  // namespace brisel::testing
