/*
 * Starts servers on loopback ports for the transfer tests and ties the life of each to an object.
 * Background spawns a program in its own process group and stops it on destruction; the git, HTTP
 * and SSH servers hold one and report ok() once their port accepts a connection. SilentServer runs
 * a thread in the test process instead. Trouble such as a missing sshd leaves ok() false, so a
 * test checks it before using a URL.
 */
#include "tests/support/servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "core/base/process.h"

extern char** environ;

namespace brisel::testing {
namespace fs = std::filesystem;

namespace {

// An absent file reads as empty, so log() can be called before a server has written anything.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

bool run_ok(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {}) {
  ProcessSpec spec;
  spec.argv = argv;
  spec.env = env;
  auto out = run_process(spec);
  return out && out->exit_code == 0;
}

}  // namespace

Background::Background(const std::vector<std::string>& argv, const std::string& log,
                       const std::vector<std::pair<std::string, std::optional<std::string>>>& env) {
  // The child gets this process's environment with env laid over it: a value replaces the
  // inherited one and nullopt removes the name.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : env) {
    if (value) vars[name] = *value;
    else vars.erase(name);
  }
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : vars) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  // Pointers are taken only once env_strings is complete, because a push_back that reallocates
  // would leave earlier ones dangling.
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // File actions run in the order added, so 1 is already the log when it is copied to 2. O_APPEND
  // keeps the output of earlier attempts.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that stopping it also stops what it started (daemon children).
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group numbered as the child's pid, which is why the destructor can signal
  // -pid_.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  // pid_ stays -1 if the spawn fails. It is not updated when the program exits, so running() says
  // only that it was started; the port probe says whether it serves.
  if (posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data()) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
}

Background::~Background() {
  // Without this return, a pid_ of -1 would make the kill address process 1.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

// Port 0 asks the kernel for an unused port, which getsockname reads back. The socket is closed
// before returning, so the number is not reserved. A failed bind answers 0.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// Servers start slowly on a machine busy with other builds and test runs: up to a minute.
bool wait_for_port(int port) {
  for (int i = 0; i < 1200; ++i) {
    // Each try takes a new socket, since one whose connect failed cannot be relied on for another.
    // The successful probe is a real connection that the server sees open and close.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

GitDaemon::GitDaemon(const std::string& base, const std::string& home) {
  // A port taken meanwhile by another test is met by trying again with a new one.
  for (int attempt = 0; attempt < 5 && !ok_; ++attempt) {
    process_.reset();
    port_ = free_port();
    // git daemon refuses pushes unless receive-pack is enabled, and --export-all serves
    // repositories that lack a git-daemon-export-ok file. The log goes beside base, outside the
    // served tree.
    process_.emplace(std::vector<std::string>{"git", "daemon", "--reuseaddr", "--listen=127.0.0.1",
                                              "--port=" + std::to_string(port_), "--base-path=" + base, "--export-all",
                                              "--enable=receive-pack", base},
                     base + "/../daemon.log",
                     std::vector<std::pair<std::string, std::optional<std::string>>>{
                         {"HOME", home}, {"GIT_CONFIG_NOSYSTEM", "1"}, {"XDG_CONFIG_HOME", home + "/.config"}});
    ok_ = process_->running() && wait_for_port(port_);
  }
}

// The socket stays bound, so unlike with free_port() the port cannot be taken in between. If a
// step fails, port_ stays 0 and no thread starts.
SilentServer::SilentServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      // The 50 ms timeout bounds how long the loop goes without looking at stopping_.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int s = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (s < 0) continue;
      taken_.push_back(s);  // held open, never read nor written
      ++connections_;
    }
  });
}

SilentServer::~SilentServer() {
  // The thread must end before the descriptors are closed: it uses listener_ and appends to
  // taken_, which has no lock.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  for (int s : taken_) ::close(s);
  if (listener_ >= 0) ::close(listener_);
}

HttpGitServer::HttpGitServer(const std::string& root, const std::string& user, const std::string& password,
                             const std::string& work) {
  const std::string port_file = work + "/http.port";
  log_ = work + "/http.log";
  process_.emplace(std::vector<std::string>{"python3", std::string(BRISEL_SOURCE_DIR) + "/tests/support/git_http_server.py",
                                            "--root", root, "--user", user, "--password", password, "--port-file",
                                            port_file, "--log", log_},
                   work + "/http.out");
  // The port comes from the script through port_file, so no retry with another port is needed.
  // 1200 waits of 50 ms give the file a minute to appear; without it ok_ stays false.
  for (int i = 0; i < 1200 && !fs::exists(port_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!fs::exists(port_file)) return;
  port_ = std::stoi(slurp(port_file));
  ok_ = wait_for_port(port_);
}

std::string HttpGitServer::log() const { return slurp(log_); }

SshServer::SshServer(const std::string& work) : work_(work) {
  // sshd insists on being started by an absolute path, so it is not looked up in PATH.
  const char* sshd = "/usr/sbin/sshd";
  if (::access(sshd, X_OK) != 0) {
    why_not_ = "sshd is not installed (openssh-server)";
    return;
  }
  if (const passwd* pw = ::getpwuid(::geteuid())) user_ = pw->pw_name;
  // sshd run as root insists on its privilege separation directory.
  if (::geteuid() == 0) fs::create_directories("/run/sshd");
  fs::create_directories(work);
  const std::string host_key = work + "/host_key";
  user_key_ = work + "/user_key";
  if (!run_ok({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "brisel-test-host", "-f", host_key}) ||
      !run_ok({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "brisel-test-user", "-f", user_key_})) {
    why_not_ = "ssh-keygen failed";
    return;
  }
  host_key_pub_ = trimmed(slurp(host_key + ".pub"));
  fs::copy_file(user_key_ + ".pub", work + "/authorized_keys", fs::copy_options::overwrite_existing);
  for (int attempt = 0; attempt < 5 && !ok_; ++attempt) {
    sshd_.reset();
    port_ = free_port();
    // The port is part of the configuration, so each attempt writes it again. The temporary stream
    // closes at the end of this statement, before sshd reads the file. StrictModes is off because
    // the modes of a temporary directory could make sshd refuse the key.
    std::ofstream(work + "/sshd_config", std::ios::trunc)
        << "Port " << port_ << "\nListenAddress 127.0.0.1\nHostKey " << host_key << "\nPidFile none\n"
        << "AuthorizedKeysFile " << work << "/authorized_keys\nStrictModes no\nUsePAM no\n"
        << "PasswordAuthentication no\nKbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
        << "PermitRootLogin prohibit-password\nAllowUsers " << user_ << "\nLogLevel VERBOSE\n";
    // -D keeps sshd in the foreground, so Background holds the server's own pid; -e sends its log
    // to standard error and so to sshd.log.
    sshd_.emplace(std::vector<std::string>{sshd, "-D", "-e", "-f", work + "/sshd_config"}, work + "/sshd.log");
    ok_ = sshd_->running() && wait_for_port(port_);
  }
  if (!ok_) why_not_ = "sshd did not start: " + slurp(work + "/sshd.log");
}

// absolute_path must start with a slash, as it follows the port directly: 40022 and "/srv/a.git"
// end the URL with ":40022/srv/a.git".
std::string SshServer::url(const std::string& absolute_path, bool with_user) const {
  return "ssh://" + (with_user ? user_ + "@" : std::string()) + "127.0.0.1:" + std::to_string(port_) + absolute_path;
}

std::string SshServer::known_hosts_line() const {
  // "ssh-ed25519 AAAA... comment" -> "[127.0.0.1]:port ssh-ed25519 AAAA..."
  std::istringstream words(host_key_pub_);
  std::string type, key;
  // Extraction stops at spaces, which leaves the key's comment behind. The brackets are how
  // known_hosts writes a host with a port other than 22.
  words >> type >> key;
  return "[127.0.0.1]:" + std::to_string(port_) + " " + type + " " + key + "\n";
}

std::string SshServer::log() const { return slurp(work_ + "/sshd.log"); }

std::string SshServer::start_agent() {
  const std::string sock = work_ + "/agent.sock";
  agent_.emplace(std::vector<std::string>{"ssh-agent", "-D", "-a", sock}, work_ + "/agent.log");
  // 2400 waits of 25 ms give the agent a minute to create its socket.
  for (int i = 0; i < 2400; ++i) {
    struct stat st;
    if (::stat(sock.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // SSH_AUTH_SOCK is set for ssh-add alone; the caller passes the returned path on to its own ssh.
  if (!run_ok({"ssh-add", "-q", user_key_}, {{"SSH_AUTH_SOCK", sock}})) return {};
  return sock;
}

}  // namespace brisel::testing
