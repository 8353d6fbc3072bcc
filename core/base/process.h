// The one way this program runs another program (git am, git credential, signing programs,
// credential helpers, hooks): argv only, never a shell; standard input written while standard
// output and error are drained; a fixed working directory; Git's location variables removed
// unless set on purpose; no terminal prompts. A program that runs past its time limit, or whose
// call is cancelled (core/base/cancel.h), is ended with everything it started.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
  // Standard output goes where standard error goes (a hook's output, read in the order printed).
  bool stdout_to_stderr = false;
  // How long the program may run; none: kChildTimeLimit.
  std::optional<std::chrono::milliseconds> time_limit;
};

// Ten minutes: long enough for a program that waits on the user (a passphrase prompt, a browser
// sign-in of a credential helper) or for `git am` of a long series, short enough that a program
// that will never answer does not hold its command for good.
inline constexpr std::chrono::milliseconds kChildTimeLimit = std::chrono::minutes(10);

// How a run ended: by itself, or stopped by us (its exit code is then that of SIGKILL).
enum class ProcessEnd { exited, timed_out, cancelled };

struct ProcessOutput {
  int exit_code = -1;  // the exit status, or 128 + the signal number
  std::string out;
  std::string err;
  ProcessEnd end = ProcessEnd::exited;
  std::chrono::milliseconds limit{0};  // the time limit the run had
};

// Runs the program to its end, or until its time limit passes or its call is cancelled. Fails
// only when it cannot be started.
Result<ProcessOutput> run_process(const ProcessSpec& spec);

// What a stopped run says: "{program} gave no answer within 10 minutes and was stopped", or
// kCancelledText. Empty for a program that ended by itself.
std::string stopped_text(std::string_view program, const ProcessOutput& output);

// Replaces kChildTimeLimit for as long as it lives (tests of programs that never answer).
class ScopedChildTimeLimit {
 public:
  explicit ScopedChildTimeLimit(std::chrono::milliseconds limit);
  ~ScopedChildTimeLimit();
  ScopedChildTimeLimit(const ScopedChildTimeLimit&) = delete;
  ScopedChildTimeLimit& operator=(const ScopedChildTimeLimit&) = delete;

 private:
  std::chrono::milliseconds previous_;
};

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

  // Bytes of its standard output: at least one, 0 at the end, -1 on an error. A cancelled call
  // ends the program and reads -1.
  long read(char* buffer, size_t size);
  bool write(const char* data, size_t size);
  // Waits for its end; answers the exit status (128 + signal for a signal) and its standard error.
  ProcessOutput finish();
  // Ends it at once (its output is no longer wanted) and waits for it.
  void stop();

 private:
  ChildProcess() = default;
  // Waits until `fd` is ready for `events`; false once the call is cancelled (the program is then
  // ended).
  bool wait_for(int fd, short events);
  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;  // an unnamed temporary file
  bool finished_ = false;
  ProcessOutput result_;
};

}  // namespace brisel
