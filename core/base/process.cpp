/*
 * Runs child programs in two ways: a single call that feeds the input and collects both outputs,
 * and a ChildProcess the caller talks to over pipes. Both start through spawn and look at the
 * cancel signal between waits of at most 50 ms, but only the single call keeps to a time limit.
 * Stopping kills the process group and then reaps the child, and its pid may be signalled only
 * until that reaping. finish() closes a ChildProcess's pipes, waits, and gathers the exit code and
 * error output.
 */
#include "core/base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "core/base/cancel.h"
#include "core/base/text.h"

extern char** environ;

namespace brisel {
namespace {

// Variables that would point a child git at another repository than the one we chose.
constexpr const char* kGitLocationVars[] = {
    "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_COMMON_DIR", "GIT_NAMESPACE", "GIT_CEILING_DIRECTORIES", "GIT_PREFIX",
};

// Starts from this process's environment and applies spec.env last, so a caller can set or remove
// any variable, even GIT_TERMINAL_PROMPT or a location variable dropped before.
std::vector<std::string> child_environment(const ProcessSpec& spec) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  if (!spec.keep_git_location) {
    for (const char* name : kGitLocationVars) vars.erase(name);
  }
  vars.insert_or_assign("GIT_TERMINAL_PROMPT", std::string(1, '0'));
  for (const auto& [name, value] : spec.env) {
    if (value) vars[name] = *value;
    else vars.erase(name);
  }
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// Owns both ends; -1 marks one that is closed or handed on. O_CLOEXEC matters: a child that
// inherited the write end of its own input would never see that input end.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
};

using Clock = std::chrono::steady_clock;

// How often a wait looks at the cancel signal and the clock.
constexpr std::chrono::milliseconds kWaitSlice{50};

// Read once when a run starts, so a change affects later runs only.
std::atomic<int64_t> time_limit_ms{kChildTimeLimit.count()};

// Ends the program and everything it started: it leads a process group of its own (it was started
// in a session of its own), so a hook that `git am` runs goes with it.
void end_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

// A death by signal becomes 128 plus its number, as shells report it: SIGKILL, 9, gives 137.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Whether the run must stop now, and why.
std::optional<ProcessEnd> must_stop(Clock::time_point deadline) {
  // Cancellation is looked at first, so a run both cancelled and late counts as cancelled.
  if (cancel_requested()) return ProcessEnd::cancelled;
  if (Clock::now() >= deadline) return ProcessEnd::timed_out;
  return std::nullopt;
}

// With 3 s left this gives 50, with 20 ms left 20. A passed deadline gives 0, because poll takes a
// negative time-out as no limit.
int poll_timeout(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left < std::chrono::milliseconds(0)) left = std::chrono::milliseconds(0);
  return static_cast<int>(std::min(left, kWaitSlice).count());
}

// Writing to a child that has closed its input then fails with EPIPE instead of killing this whole
// process.
void ignore_sigpipe_once() {
  static const bool done = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

// Starts the program with the given descriptors as its standard streams, in a session of its own
// (no terminal to prompt on), SIGPIPE back to its default, the environment child_environment gives.
Result<pid_t> spawn(const ProcessSpec& spec, int in, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  // With stdout_to_stderr the child gets no copy of `out`, so that pipe ends as soon as the parent
  // closes its write end.
  posix_spawn_file_actions_adddup2(&actions, spec.stdout_to_stderr ? err : out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  posix_spawn_file_actions_addchdir_np(&actions, spec.cwd.empty() ? "/" : spec.cwd.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // An ignored signal stays ignored across exec, so the child needs SIGPIPE reset explicitly.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  std::vector<char*> argv;
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // These strings own the bytes envp points into, so they must outlive the spawn call.
  std::vector<std::string> env_strings = child_environment(spec);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail("could not run " + spec.argv[0] + ": " + std::strerror(rc));
  return pid;
}

}  // namespace

// Fails only when the program was not started; a non-zero exit, a time-out or a later cancellation
// is told in the ProcessOutput. Input and outputs share one loop, since a child blocked on a full
// output pipe would stop reading its input.
Result<ProcessOutput> run_process(const ProcessSpec& spec) {
  if (spec.argv.empty()) return fail("no program to run");
  ignore_sigpipe_once();
  const std::chrono::milliseconds limit = spec.time_limit.value_or(std::chrono::milliseconds(time_limit_ms.load()));
  const Clock::time_point deadline = Clock::now() + limit;
  Pipe in, out, err;
  if (!in.open() || !out.open() || !err.open()) return fail(std::string("could not make a pipe: ") + std::strerror(errno));

  // A call cancelled before it came here (it waited its turn behind another) starts nothing.
  if (cancel_requested()) return fail(std::string(kCancelledText));
  const pid_t pid = BRISEL_TRY(spawn(spec, in.fd[0], out.fd[1], err.fd[1]));

  // While the parent held these write ends, reading the outputs would never reach their end.
  in.close_end(0);
  out.close_end(1);
  err.close_end(1);

  ProcessOutput result;
  result.limit = limit;
  size_t written = 0;
  // Without input the child sees its end at once. Otherwise writes must not block, or a large
  // input could stall the loop while the child waits for its output to be read.
  if (spec.input.empty()) in.close_end(1);
  else ::fcntl(in.fd[1], F_SETFL, O_NONBLOCK);

  char buffer[65536];
  std::optional<ProcessEnd> stop;
  while ((out.fd[0] >= 0 || err.fd[0] >= 0) && !(stop = must_stop(deadline))) {
    pollfd fds[3];
    nfds_t n = 0;
    if (out.fd[0] >= 0) fds[n++] = {out.fd[0], POLLIN, 0};
    if (err.fd[0] >= 0) fds[n++] = {err.fd[0], POLLIN, 0};
    if (in.fd[1] >= 0) fds[n++] = {in.fd[1], POLLOUT, 0};
    if (::poll(fds, n, poll_timeout(deadline)) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t k = 0; k < n; ++k) {
      // Any event counts, hang-ups and errors included: the read or write below then finds the end
      // or the error.
      if (fds[k].revents == 0) continue;
      if (fds[k].fd == in.fd[1]) {
        ssize_t w = ::write(in.fd[1], spec.input.data() + written, spec.input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // A child that stopped reading is no failure: the rest of the input is dropped by counting
        // it as written.
        if (w < 0 && errno != EAGAIN && errno != EINTR) written = spec.input.size();
        if (written >= spec.input.size()) in.close_end(1);
        continue;
      }
      ssize_t r = ::read(fds[k].fd, buffer, sizeof buffer);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      bool is_out = fds[k].fd == out.fd[0];
      if (r <= 0) {
        (is_out ? out : err).close_end(0);
        continue;
      }
      (is_out ? result.out : result.err).append(buffer, static_cast<size_t>(r));
    }
  }
  // Outputs may end before all input was taken; closing here lets a child still reading finish.
  in.close_end(1);
  // Its output may have ended before it did (it closed its streams and kept running): the wait
  // for its end keeps to the same limit. A program that is ending is looked at again after 1 ms,
  // then less and less often: most end within a millisecond of closing their output.
  int status = 0;
  for (int pause = 1;; pause = std::min(pause * 2, static_cast<int>(kWaitSlice.count()))) {
    if (!stop) stop = must_stop(deadline);
    if (stop) {
      // Until waitpid reaps it, even a child that has just exited keeps its pid, so the kill
      // cannot hit a stranger.
      end_group(pid);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      result.end = *stop;
      break;
    }
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    ::poll(nullptr, 0, std::min(pause, poll_timeout(deadline)));
  }
  result.exit_code = exit_code_of(status);
  return result;
}

// Empty when the program ended by itself, whatever its exit code.
std::string stopped_text(std::string_view program, const ProcessOutput& output) {
  switch (output.end) {
    case ProcessEnd::exited: return {};
    case ProcessEnd::cancelled: return std::string(kCancelledText);
    case ProcessEnd::timed_out:
      return std::string(program) + " gave no answer within " +
             duration_text(output.limit) + " and was stopped";
  }
  return {};
}

ScopedChildTimeLimit::ScopedChildTimeLimit(std::chrono::milliseconds limit)
    : previous_(time_limit_ms.exchange(limit.count())) {}

ScopedChildTimeLimit::~ScopedChildTimeLimit() { time_limit_ms.store(previous_.count()); }

Result<std::unique_ptr<ChildProcess>> ChildProcess::start(const ProcessSpec& spec) {
  if (spec.argv.empty()) return fail("no program to run");
  ignore_sigpipe_once();
  Pipe in, out;
  if (!in.open() || !out.open()) return fail(std::string("could not make a pipe: ") + std::strerror(errno));
  // Error output goes to an unnamed file, not a pipe: nobody reads it before finish(), and a full
  // pipe would block the child.
  int err = ::open(std::filesystem::temp_directory_path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (err < 0) return fail(std::string("could not make a temporary file: ") + std::strerror(errno));

  Result<pid_t> spawned =
      cancel_requested() ? Result<pid_t>(fail(std::string(kCancelledText))) : spawn(spec, in.fd[0], out.fd[1], err);
  if (!spawned) {
    ::close(err);
    return std::unexpected(spawned.error());
  }
  const pid_t pid = *spawned;
  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->pid_ = pid;
  // Setting the Pipe's end to -1 hands over ownership; its destructor would otherwise close the
  // descriptor under the child object.
  child->in_ = in.fd[1];
  in.fd[1] = -1;
  child->out_ = out.fd[0];
  out.fd[0] = -1;
  child->err_ = err;
  return child;
}

// False means cancelled, and by then stop() has killed and reaped the child and closed the pipes.
bool ChildProcess::wait_for(int fd, short events) {
  for (;;) {
    if (cancel_requested()) {
      stop();
      return false;
    }
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(kWaitSlice.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // the read or write that follows says what is wrong
  }
}

// Returns 0 at the end of the output, -1 on failure or cancellation, and possibly fewer bytes than
// asked.
long ChildProcess::read(char* buffer, size_t size) {
  for (;;) {
    if (out_ < 0 || !wait_for(out_, POLLIN)) return -1;
    ssize_t r = ::read(out_, buffer, size);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return static_cast<long>(r);
  }
}

bool ChildProcess::write(const char* data, size_t size) {
  while (size > 0) {
    if (in_ < 0 || !wait_for(in_, POLLOUT)) return false;
    ssize_t w = ::write(in_, data, size);
    if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (w <= 0) return false;
    data += w;
    size -= static_cast<size_t>(w);
  }
  return true;
}

ProcessOutput ChildProcess::finish() {
  if (finished_) return result_;
  finished_ = true;
  // Closed before the wait, so that a child waiting for more input sees its end and can exit.
  for (int* fd : {&in_, &out_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  result_.exit_code = exit_code_of(status);
  // The child wrote through a descriptor sharing this file offset, which now stands after its
  // text; hence the rewind.
  char buffer[4096];
  ::lseek(err_, 0, SEEK_SET);
  for (ssize_t r; (r = ::read(err_, buffer, sizeof buffer)) > 0;) result_.err.append(buffer, static_cast<size_t>(r));
  ::close(err_);
  err_ = -1;
  return result_;
}

void ChildProcess::stop() {
  // After finish() the pid may belong to another process, so it is no longer signalled.
  if (!finished_) end_group(pid_);
  (void)finish();
}

// Waits without killing, so this can block until the program ends by itself.
ChildProcess::~ChildProcess() { (void)finish(); }

}  // namespace brisel
