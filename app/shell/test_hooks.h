// Hooks for the window tests, compiled into test builds only. With BRISEL_TEST_SCRIPT naming a
// file, that script runs in the app's page beside the page's own, and can ask the shell (through
// the message handler "brisel_test") for what only the native side knows or can do: the window's
// geometry, the menu, a menu click, a key press, a screenshot, the final report on standard output.
#pragma once

namespace brisel::shell {

class Shell;

#ifdef BRISEL_TEST_HOOKS
void add_test_hooks(Shell& shell);
#else
inline void add_test_hooks(Shell&) {}
#endif

}  // namespace brisel::shell
