// Loopback servers for the transfer tests, started by the tests themselves on 127.0.0.1 only and
// stopped when the test ends: `git daemon` (with receive-pack, so server hooks run), `git
// http-backend` behind Basic authentication, and `sshd` with a generated host key, beside an
// `ssh-agent` holding a throwaway user key.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <optional>
#include <thread>
#include <string>
#include <utility>
#include <vector>

namespace brisel::testing {

// A program running in the background until destroyed (then sent SIGTERM and waited for).
class Background {
 public:
  Background() = default;
  Background(const std::vector<std::string>& argv, const std::string& log,
             const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {});
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// A TCP port on 127.0.0.1 that nothing listens on at the moment of asking.
int free_port();
// Waits (up to ten seconds) until something accepts connections on 127.0.0.1:port.
bool wait_for_port(int port);

// A server on 127.0.0.1 that takes every connection and never says a word: what a dead or stuck
// host looks like from the client's side.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  int port() const { return port_; }
  // How many connections it has taken so far.
  int connections() const { return connections_.load(); }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  std::vector<int> taken_;
  std::thread thread_;
};

// `git daemon` serving every repository under `base` as git://127.0.0.1:<port>/<name>.
class GitDaemon {
 public:
  explicit GitDaemon(const std::string& base, const std::string& home);
  std::string url(const std::string& name) const { return "git://127.0.0.1:" + std::to_string(port_) + "/" + name; }
  bool ok() const { return ok_; }

 private:
  int port_ = 0;
  bool ok_ = false;
  std::optional<Background> process_;
};

// `git http-backend` for every repository under `root`, behind Basic authentication with `user`
// and `password`, as http://localhost:<port>/<name>.
class HttpGitServer {
 public:
  HttpGitServer(const std::string& root, const std::string& user, const std::string& password, const std::string& work);
  std::string url(const std::string& name) const { return "http://localhost:" + std::to_string(port_) + "/" + name; }
  int port() const { return port_; }
  bool ok() const { return ok_; }
  // The request lines the server has seen ("GET /x.git/info/refs?...").
  std::string log() const;

 private:
  int port_ = 0;
  bool ok_ = false;
  std::string log_;
  std::optional<Background> process_;
};

// `sshd` on a high port that lets the current user in with a throwaway ed25519 key, and an
// `ssh-agent` that can be given that key.
class SshServer {
 public:
  // `work` holds the host key, the user key and the server's configuration.
  explicit SshServer(const std::string& work);
  bool ok() const { return ok_; }
  std::string why_not() const { return why_not_; }
  int port() const { return port_; }
  const std::string& user() const { return user_; }
  // ssh://<user>@127.0.0.1:<port><absolute path>
  std::string url(const std::string& absolute_path, bool with_user = true) const;
  const std::string& user_key() const { return user_key_; }  // private key file
  // The line for ~/.ssh/known_hosts that names this server's host key.
  std::string known_hosts_line() const;
  // What sshd has logged so far.
  std::string log() const;
  // Starts an ssh-agent holding the user key; answers its socket path, or empty.
  std::string start_agent();

 private:
  bool ok_ = false;
  std::string why_not_;
  int port_ = 0;
  std::string work_;
  std::string user_;
  std::string user_key_;
  std::string host_key_pub_;
  std::optional<Background> sshd_;
  std::optional<Background> agent_;
};

}  // namespace brisel::testing
