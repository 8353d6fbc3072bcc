// What outlives a single call: the process arguments the start-up commands read, the watched
// repository, and the way events reach the page. The desktop shell fills it in; the harness and
// the tests fill in their own.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/running_calls.h"

namespace brisel {

struct ActiveWatch;  // app/watcher.cpp

// The one piece of program state kept between commands: the active repository watch, if any.
// Only watch_repository and unwatch_repository touch it, on the thread that runs commands.
struct Watched {
  std::mutex mutex;
  std::shared_ptr<ActiveWatch> active;  // empty: nothing is watched
  // Set when starting or stopping a watch failed abnormally with the lock held; never cleared.
  bool broken = false;
};

class AppContext {
 public:
  // The process arguments as the platform split them, the program path first.
  std::vector<std::string> process_args;

  // Sends an event ("repo-changed", "menu") with its JSON payload to the page. The watcher calls
  // it from its own thread, so a sink must be safe to call from any thread.
  std::function<void(std::string_view event, const std::string& payload_json)> emit;

  Watched watched;

  // The calls the page may cancel by their job id.
  RunningCalls running;
};

}  // namespace brisel
