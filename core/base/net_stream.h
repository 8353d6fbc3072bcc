// libgit2's network connections (http, https, git and ssh remotes) made through sockets of our
// own, so that a server that stops answering cannot hold a command for ever. libgit2 1.5.1 has no
// time-out of its own: a connect waits as long as the system lets it, and a read of a silent
// server never returns. Our socket connects within kConnectLimit, and a watchdog thread ends a
// connection that has been silent for kStallLimit while the transfer waits on it, or whose call
// was cancelled: it shuts the socket down, which wakes the read wherever it blocks (in libgit2,
// or in libssh2, which reads the socket itself), so the call fails at once and no thread is left
// hanging. The transfer then answers the reason, not the library's report of a closed connection.
#pragma once

#include <git2.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace brisel {

// Thirty seconds to connect: a server that is up answers in well under a second, and the system's
// own limit is over two minutes of silence.
inline constexpr std::chrono::milliseconds kConnectLimit = std::chrono::seconds(30);
// Two minutes without a byte while the transfer waits: servers send progress, and keep-alive
// packets every few seconds while they prepare a pack, so a silence this long is a dead peer.
inline constexpr std::chrono::milliseconds kStallLimit = std::chrono::minutes(2);

struct WatchState;  // net_stream.cpp

// One network operation (a fetch, push, clone or submodule update) on this thread. Connections
// opened while it lives belong to it; when one of them is given up, the operation's failure is
// answered with gave_up()'s text.
class NetworkWatch {
 public:
  NetworkWatch();
  ~NetworkWatch();
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

  // Why the operation was given up: a connection that stalled or could not be made in time, or
  // the call's cancellation. None when nothing gave it up.
  std::optional<std::string> gave_up() const;

  // The progress callbacks of a fetch, push or clone, which tell the watchdog that the transfer
  // is alive (a long local step, such as resolving deltas or building a pack, reads nothing) and
  // stop it when the call is cancelled. The callbacks' payload is left as it is.
  static void add_progress_callbacks(git_remote_callbacks& callbacks);

 private:
  std::shared_ptr<WatchState> state_;
  std::shared_ptr<WatchState> previous_;
};

// Makes libgit2 open its connections through our socket; once is enough (NetworkWatch does it).
void use_watched_sockets();

// Replaces kConnectLimit and kStallLimit for as long as it lives (tests of silent servers).
class ScopedNetworkLimits {
 public:
  ScopedNetworkLimits(std::chrono::milliseconds connect, std::chrono::milliseconds stall);
  ~ScopedNetworkLimits();
  ScopedNetworkLimits(const ScopedNetworkLimits&) = delete;
  ScopedNetworkLimits& operator=(const ScopedNetworkLimits&) = delete;

 private:
  std::chrono::milliseconds connect_;
  std::chrono::milliseconds stall_;
};

}  // namespace brisel
