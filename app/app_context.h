// What outlives a single call: the process arguments the start-up commands read, and the way
// events reach the page. The desktop shell fills it in; the harness and the tests fill in their own.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brisel {

class AppContext {
 public:
  // The process arguments as the platform split them, the program path first.
  std::vector<std::string> process_args;

  // Sends an event ("repo-changed", "menu") with its JSON payload to the page.
  std::function<void(std::string_view event, const std::string& payload_json)> emit;
};

}  // namespace brisel
