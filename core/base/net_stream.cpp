#include "core/base/net_stream.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <git2/sys/stream.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>
#include <type_traits>

#include "core/base/cancel.h"
#include "core/base/git.h"
#include "core/base/text.h"

namespace brisel {

using Clock = std::chrono::steady_clock;

// What the watchdog and the operation's thread share.
struct WatchState {
  std::stop_token stop;
  // The last sign of life of the transfer: a byte read or written, a progress callback.
  std::atomic<Clock::rep> last_activity{Clock::now().time_since_epoch().count()};
  std::mutex mutex;
  std::optional<std::string> why;  // set once, when a connection is given up

  void touch() { last_activity.store(Clock::now().time_since_epoch().count()); }
  Clock::time_point active_at() const { return Clock::time_point(Clock::duration(last_activity.load())); }
  void give_up(std::string text) {
    std::lock_guard lock(mutex);
    if (!why) why = std::move(text);
  }
  std::optional<std::string> reason() {
    std::lock_guard lock(mutex);
    return why;
  }
};

namespace {

std::atomic<int64_t> connect_limit_ms{kConnectLimit.count()};
std::atomic<int64_t> stall_limit_ms{kStallLimit.count()};

// How often the watchdog looks, and how often a connect looks at the clock and the cancel signal.
constexpr std::chrono::milliseconds kTick{100};

thread_local std::shared_ptr<WatchState> current_watch;

std::string seconds_text(int64_t ms) { return duration_text(std::chrono::milliseconds(ms)); }

// libgit2's ssh transport hands the socket to libssh2 by reading it out of what it takes for its
// own socket stream (`git_socket_stream`: the stream, host, port, socket, in this order), so ours
// starts with exactly those fields. libssh2 then reads and writes the socket itself; those
// connections are watched through the kernel's own record of the connection's traffic.
struct SocketStream {
  git_stream parent;
  char* host;
  char* port;
  int s;
  // Ours, after the fields libgit2 reads.
  std::shared_ptr<WatchState> watch;
  // Set while our read or write waits on the socket; libssh2's connections never set it.
  std::atomic<bool> waiting{false};
  std::atomic<bool> used_by_us{false};
  bool shut = false;  // the watchdog shut it down (under the registry's lock)
};

static_assert(std::is_standard_layout_v<SocketStream> && offsetof(SocketStream, parent) == 0,
              "libgit2 hands the stream back as its git_stream");

// The connections the watchdog looks after, and whether its thread runs.
struct Registry {
  std::mutex mutex;
  std::set<SocketStream*> streams;
  bool running = false;
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: the watchdog may outlive static destruction
  return *r;
}

// Milliseconds since the last data or acknowledgement arrived on the connection, by the kernel's
// count; none when it cannot tell.
std::optional<int64_t> tcp_quiet_ms(int s) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return std::nullopt;
  return std::min<int64_t>(info.tcpi_last_data_recv, info.tcpi_last_ack_recv);
}

std::string stall_text(const SocketStream& stream) {
  return "the server at " + std::string(stream.host) + ":" + std::string(stream.port) +
         " stopped answering — nothing arrived for " + seconds_text(stall_limit_ms.load()) +
         ", so the connection was given up";
}

// Looks at one connection; answers why it must be given up, if it must. Called with the lock held.
std::optional<std::string> verdict(SocketStream& stream, Clock::time_point now) {
  if (stream.watch->stop.stop_requested()) return std::string(kCancelledText);
  const bool ours = stream.used_by_us.load();
  if (ours && !stream.waiting.load()) return std::nullopt;  // nobody waits on it: an idle connection is fine
  int64_t quiet = std::chrono::duration_cast<std::chrono::milliseconds>(now - stream.watch->active_at()).count();
  if (!ours) {
    if (auto kernel = tcp_quiet_ms(stream.s)) quiet = std::min(quiet, *kernel);
  }
  if (quiet >= stall_limit_ms.load()) return stall_text(stream);
  return std::nullopt;
}

void watchdog() {
  Registry& r = registry();
  for (;;) {
    std::this_thread::sleep_for(kTick);
    std::lock_guard lock(r.mutex);
    if (r.streams.empty()) {
      r.running = false;
      return;
    }
    const Clock::time_point now = Clock::now();
    for (SocketStream* stream : r.streams) {
      if (stream->s < 0 || stream->shut) continue;
      if (auto why = verdict(*stream, now)) {
        stream->watch->give_up(std::move(*why));
        // Wakes a read or poll blocked on it, in whichever library: it sees the end of the stream.
        ::shutdown(stream->s, SHUT_RDWR);
        stream->shut = true;
      }
    }
  }
}

void watch(SocketStream* stream) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.streams.insert(stream);
  if (!r.running) {
    r.running = true;
    std::thread(watchdog).detach();
  }
}

// Takes the socket out of the watchdog's sight; answers it for closing.
int unwatch(SocketStream* stream) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.streams.erase(stream);
  return std::exchange(stream->s, -1);
}

void set_error(const SocketStream& stream, const char* what) {
  if (auto why = stream.watch->reason()) {
    git_error_set_str(GIT_ERROR_NET, why->c_str());
  } else {
    std::string text = std::string(what) + ": " + std::strerror(errno);
    git_error_set_str(GIT_ERROR_NET, text.c_str());
  }
}

// A socket connected to one address within the time left; -1 with `error` set otherwise.
int connect_one(const addrinfo& ai, Clock::time_point deadline, const WatchState& state, int& error) {
  int s = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol);
  if (s < 0) {
    error = errno;
    return -1;
  }
  if (::connect(s, ai.ai_addr, ai.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      error = errno;
      ::close(s);
      return -1;
    }
    for (;;) {
      if (state.stop.stop_requested()) {
        error = ECANCELED;
        ::close(s);
        return -1;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        error = ETIMEDOUT;
        ::close(s);
        return -1;
      }
      pollfd p{s, POLLOUT, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::min(left, kTick).count()));
      if (ready < 0 && errno != EINTR) {
        error = errno;
        ::close(s);
        return -1;
      }
      if (ready > 0) break;
    }
    int result = 0;
    socklen_t size = sizeof result;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &result, &size) != 0 || result != 0) {
      error = result != 0 ? result : errno;
      ::close(s);
      return -1;
    }
  }
  // Blocking from here on, as libgit2 and libssh2 expect; the watchdog ends a read that waits too long.
  ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) & ~O_NONBLOCK);
  return s;
}

int stream_connect(git_stream* base) {
  auto* stream = reinterpret_cast<SocketStream*>(base);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(stream->host, stream->port, &hints, &found); rc != 0) {
    std::string text = "failed to resolve address for " + std::string(stream->host) + ": " + ::gai_strerror(rc);
    git_error_set_str(GIT_ERROR_NET, text.c_str());
    return -1;
  }
  const int64_t limit = connect_limit_ms.load();
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limit);
  int error = 0;
  int s = -1;
  for (addrinfo* ai = found; ai != nullptr && s < 0 && error != ECANCELED; ai = ai->ai_next) {
    s = connect_one(*ai, deadline, *stream->watch, error);
  }
  ::freeaddrinfo(found);
  const std::string where = std::string(stream->host) + ":" + std::string(stream->port);
  if (s < 0) {
    std::string text;
    if (error == ECANCELED) {
      text = std::string(kCancelledText);
      stream->watch->give_up(text);
    } else if (error == ETIMEDOUT) {
      text = "could not connect to " + where + " within " + seconds_text(limit) +
             " — the server may be down, or the network may not reach it";
      stream->watch->give_up(text);
    } else {
      text = "failed to connect to " + std::string(stream->host) + ": " + std::strerror(error);
    }
    git_error_set_str(GIT_ERROR_NET, text.c_str());
    return -1;
  }
  stream->s = s;
  stream->watch->touch();
  watch(stream);
  return 0;
}

// Marks the socket busy while our read or write waits on it.
class Waiting {
 public:
  explicit Waiting(SocketStream& stream) : stream_(stream) {
    stream_.used_by_us.store(true);
    stream_.watch->touch();
    stream_.waiting.store(true);
  }
  ~Waiting() { stream_.waiting.store(false); }

 private:
  SocketStream& stream_;
};

ssize_t stream_read(git_stream* base, void* data, size_t len) {
  auto* stream = reinterpret_cast<SocketStream*>(base);
  Waiting busy(*stream);
  ssize_t r;
  do {
    r = ::recv(stream->s, data, len, 0);
  } while (r < 0 && errno == EINTR);
  if (r > 0) stream->watch->touch();
  if (r < 0 || (r == 0 && stream->watch->reason())) {
    set_error(*stream, "error receiving data from socket");
    return -1;
  }
  return r;
}

ssize_t stream_write(git_stream* base, const char* data, size_t len, int flags) {
  auto* stream = reinterpret_cast<SocketStream*>(base);
  Waiting busy(*stream);
  ssize_t w;
  do {
    w = ::send(stream->s, data, len, flags | MSG_NOSIGNAL);
  } while (w < 0 && errno == EINTR);
  if (w < 0) {
    set_error(*stream, "error sending data");
    return -1;
  }
  stream->watch->touch();
  return w;
}

int stream_close(git_stream* base) {
  auto* stream = reinterpret_cast<SocketStream*>(base);
  const int s = unwatch(stream);
  if (s >= 0 && ::close(s) != 0) {
    git_error_set_str(GIT_ERROR_OS, "could not close the connection");
    return -1;
  }
  return 0;
}

void stream_free(git_stream* base) {
  auto* stream = reinterpret_cast<SocketStream*>(base);
  const int s = unwatch(stream);
  if (s >= 0) ::close(s);
  std::free(stream->host);
  std::free(stream->port);
  delete stream;
}

int stream_new(git_stream** out, const char* host, const char* port) {
  auto* stream = new SocketStream{};
  stream->parent.version = GIT_STREAM_VERSION;
  stream->parent.connect = stream_connect;
  stream->parent.read = stream_read;
  stream->parent.write = stream_write;
  stream->parent.close = stream_close;
  stream->parent.free = stream_free;
  stream->host = ::strdup(host != nullptr ? host : "");
  stream->port = ::strdup(port != nullptr ? port : "");
  stream->s = -1;
  stream->watch = current_watch;
  if (!stream->watch) {
    // A connection made outside any watched operation is still held to the limits.
    stream->watch = std::make_shared<WatchState>();
    stream->watch->stop = current_stop_token();
  }
  *out = &stream->parent;
  return 0;
}

// The progress callbacks: signs of life, and the place a cancelled transfer stops.
int progress_answer() {
  if (current_watch) current_watch->touch();
  return cancel_requested() ? -1 : 0;
}

int on_sideband(const char*, int, void*) { return progress_answer(); }
int on_transfer(const git_indexer_progress*, void*) { return progress_answer(); }
int on_pack(int, uint32_t, uint32_t, void*) { return progress_answer(); }
int on_push_transfer(unsigned int, unsigned int, size_t, void*) { return progress_answer(); }

}  // namespace

NetworkWatch::NetworkWatch() : state_(std::make_shared<WatchState>()) {
  use_watched_sockets();
  state_->stop = current_stop_token();
  previous_ = std::exchange(current_watch, state_);
}

NetworkWatch::~NetworkWatch() { current_watch = std::move(previous_); }

std::optional<std::string> NetworkWatch::gave_up() const {
  if (auto why = state_->reason()) return why;
  if (state_->stop.stop_requested()) return std::string(kCancelledText);
  return std::nullopt;
}

void NetworkWatch::add_progress_callbacks(git_remote_callbacks& callbacks) {
  callbacks.sideband_progress = on_sideband;
  callbacks.transfer_progress = on_transfer;
  callbacks.pack_progress = on_pack;
  callbacks.push_transfer_progress = on_push_transfer;
}

void use_watched_sockets() {
  static std::once_flag once;
  std::call_once(once, [] {
    ensure_git_init();
    static git_stream_registration registration{GIT_STREAM_VERSION, stream_new, nullptr};
    (void)git_stream_register(GIT_STREAM_STANDARD, &registration);
  });
}

ScopedNetworkLimits::ScopedNetworkLimits(std::chrono::milliseconds connect, std::chrono::milliseconds stall)
    : connect_(connect_limit_ms.exchange(connect.count())), stall_(stall_limit_ms.exchange(stall.count())) {}

ScopedNetworkLimits::~ScopedNetworkLimits() {
  connect_limit_ms.store(connect_.count());
  stall_limit_ms.store(stall_.count());
}

}  // namespace brisel
