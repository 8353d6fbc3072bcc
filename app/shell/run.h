// Start-up: builds the application object with its state, services and hooks, has the
// application context generated on a thread of its own, and runs the window.
#pragma once

namespace brisel::shell {

// Answers the process's exit code.
int run(int argc, char** argv);

}  // namespace brisel::shell
