// The one way this program runs another program (git am, git credential, signing programs,
// credential helpers): argv only, never a shell; standard input written while standard output
// and error are drained; a fixed working directory; Git's location variables removed unless set
// on purpose; no terminal prompts.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace brisel {

struct ProcessSpec {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH when it has no slash
  std::string cwd;                // empty: the current directory
  std::string input;              // written to standard input, which is then closed
  // Variables to set (name, value); a value of nullopt removes the variable.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // Keep GIT_DIR, GIT_WORK_TREE and the other location variables of the caller's environment.
  bool keep_git_location = false;
};

struct ProcessOutput {
  int exit_code = -1;  // the exit status, or 128 + the signal number
  std::string out;
  std::string err;
};

// Runs the program to its end. Fails only when it cannot be started.
Result<ProcessOutput> run_process(const ProcessSpec& spec);

}  // namespace brisel
