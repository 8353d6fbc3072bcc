// Hooks for the window tests, compiled into test builds only. With BRISEL_TEST_SCRIPT naming a
// file, that script runs in the app's page beside the page's own, and can ask the shell (through
// the message handler "brisel_test") for what only the native side knows or can do: the window's
// geometry, the menu, a menu click, a key press, a screenshot, the final report on standard output.
#pragma once

#include <string_view>

namespace brisel::shell {

class Shell;

#ifdef BRISEL_TEST_HOOKS
void add_test_hooks(Shell& shell);
// With BRISEL_TEST_SLOW_COMMAND=name:ms, that command waits before it runs, so a test can hold a
// long command in flight.
void delay_command_for_test(std::string_view command);
#else
inline void add_test_hooks(Shell&) {}
inline void delay_command_for_test(std::string_view) {}
#endif

}  // namespace brisel::shell
