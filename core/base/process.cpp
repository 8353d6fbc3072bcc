#include "core/base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

extern char** environ;

namespace brisel {
namespace {

// Variables that would point a child git at another repository than the one we chose.
constexpr const char* kGitLocationVars[] = {
    "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_COMMON_DIR", "GIT_NAMESPACE", "GIT_CEILING_DIRECTORIES", "GIT_PREFIX",
};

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
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  posix_spawn_file_actions_addchdir_np(&actions, spec.cwd.empty() ? "/" : spec.cwd.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  std::vector<char*> argv;
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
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

Result<ProcessOutput> run_process(const ProcessSpec& spec) {
  if (spec.argv.empty()) return fail("no program to run");
  ignore_sigpipe_once();
  Pipe in, out, err;
  if (!in.open() || !out.open() || !err.open()) return fail(std::string("could not make a pipe: ") + std::strerror(errno));

  const pid_t pid = BRISEL_TRY(spawn(spec, in.fd[0], out.fd[1], err.fd[1]));

  in.close_end(0);
  out.close_end(1);
  err.close_end(1);

  ProcessOutput result;
  size_t written = 0;
  if (spec.input.empty()) in.close_end(1);
  else ::fcntl(in.fd[1], F_SETFL, O_NONBLOCK);

  char buffer[65536];
  while (out.fd[0] >= 0 || err.fd[0] >= 0) {
    pollfd fds[3];
    nfds_t n = 0;
    if (out.fd[0] >= 0) fds[n++] = {out.fd[0], POLLIN, 0};
    if (err.fd[0] >= 0) fds[n++] = {err.fd[0], POLLIN, 0};
    if (in.fd[1] >= 0) fds[n++] = {in.fd[1], POLLOUT, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t k = 0; k < n; ++k) {
      if (fds[k].revents == 0) continue;
      if (fds[k].fd == in.fd[1]) {
        ssize_t w = ::write(in.fd[1], spec.input.data() + written, spec.input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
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
  in.close_end(1);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.exit_code = 128 + WTERMSIG(status);
  return result;
}

Result<std::unique_ptr<ChildProcess>> ChildProcess::start(const ProcessSpec& spec) {
  if (spec.argv.empty()) return fail("no program to run");
  ignore_sigpipe_once();
  Pipe in, out;
  if (!in.open() || !out.open()) return fail(std::string("could not make a pipe: ") + std::strerror(errno));
  int err = ::open(std::filesystem::temp_directory_path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (err < 0) return fail(std::string("could not make a temporary file: ") + std::strerror(errno));

  auto spawned = spawn(spec, in.fd[0], out.fd[1], err);
  if (!spawned) {
    ::close(err);
    return std::unexpected(spawned.error());
  }
  const pid_t pid = *spawned;
  std::unique_ptr<ChildProcess> child(new ChildProcess());
  child->pid_ = pid;
  child->in_ = in.fd[1];
  in.fd[1] = -1;
  child->out_ = out.fd[0];
  out.fd[0] = -1;
  child->err_ = err;
  return child;
}

long ChildProcess::read(char* buffer, size_t size) {
  for (;;) {
    ssize_t r = ::read(out_, buffer, size);
    if (r < 0 && errno == EINTR) continue;
    return static_cast<long>(r);
  }
}

bool ChildProcess::write(const char* data, size_t size) {
  while (size > 0) {
    ssize_t w = ::write(in_, data, size);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    size -= static_cast<size_t>(w);
  }
  return true;
}

ProcessOutput ChildProcess::finish() {
  if (finished_) return result_;
  finished_ = true;
  for (int* fd : {&in_, &out_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result_.exit_code = 128 + WTERMSIG(status);
  char buffer[4096];
  ::lseek(err_, 0, SEEK_SET);
  for (ssize_t r; (r = ::read(err_, buffer, sizeof buffer)) > 0;) result_.err.append(buffer, static_cast<size_t>(r));
  ::close(err_);
  err_ = -1;
  return result_;
}

void ChildProcess::stop() {
  if (!finished_) ::kill(pid_, SIGKILL);
  (void)finish();
}

ChildProcess::~ChildProcess() { (void)finish(); }

}  // namespace brisel
