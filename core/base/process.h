// The one way this program runs another program (git am, git credential, signing programs,
// credential helpers): argv only, never a shell; standard input written while standard output
// and error are drained; a fixed working directory; Git's location variables removed unless set
// on purpose; no terminal prompts.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/result.h"

namespace brisel {

struct ProcessSpec {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH when it has no slash
  // Empty: "/". Never the program's own working directory, which is wherever it was started from
  // and must not change what a child does.
  std::string cwd;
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

// A program talked to while it runs (a pack protocol over its standard input and output). Its
// standard error is kept aside for the message of a failure. Destroying it closes its input and
// waits for it.
class ChildProcess {
 public:
  // `spec.input` is not used: write() feeds standard input.
  static Result<std::unique_ptr<ChildProcess>> start(const ProcessSpec& spec);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Bytes of its standard output: at least one, 0 at the end, -1 on an error.
  long read(char* buffer, size_t size);
  bool write(const char* data, size_t size);
  // Waits for its end; answers the exit status (128 + signal for a signal) and its standard error.
  ProcessOutput finish();
  // Ends it at once (its output is no longer wanted) and waits for it.
  void stop();

 private:
  ChildProcess() = default;
  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;  // an unnamed temporary file
  bool finished_ = false;
  ProcessOutput result_;
};

}  // namespace brisel
