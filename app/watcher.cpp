#include "app/watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/base/git.h"
#include "core/base/text.h"
#include "core/repo/repo.h"

namespace brisel {
namespace {

using Clock = std::chrono::steady_clock;
using Sink = std::function<void(std::string_view, const std::string&)>;

// Access events (open, read, close without writing) are never asked for: they change nothing.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// A file descriptor closed with its owner.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

// Whether `path` is `base` or lies under it, compared component by component.
bool is_under(std::string_view path, std::string_view base, std::string_view& rest) {
  while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
  if (!path.starts_with(base)) return false;
  rest = path.substr(base.size());
  if (rest.empty()) return true;
  if (base == "/") return true;
  if (rest.front() != '/') return false;
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  return true;
}

std::string watcher_error_text(int err) {
  // inotify answers ENOSPC for its own watch limit, which strerror words as a full disk.
  if (err == ENOSPC) return "the system's limit of watched directories was reached (fs.inotify.max_user_watches)";
  return std::strerror(err);
}

// One inotify instance and the directory behind each of its watches.
class DirectoryWatches {
 public:
  Result<void> open() {
    fd_ = Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (fd_.get() < 0) return fail(watcher_error_text(errno));
    return {};
  }
  int fd() const { return fd_.get(); }

  // Watches `root` and every directory below it, symbolic links not followed. Only a failure on
  // `root` itself, or running out of watches, is an error: a subdirectory that vanished or cannot
  // be read meanwhile is simply left out.
  Result<void> add_tree(const std::string& root) {
    std::vector<std::string> todo{without_trailing_slashes(root)};
    bool first = true;
    while (!todo.empty()) {
      std::string dir = std::move(todo.back());
      todo.pop_back();
      int wd = ::inotify_add_watch(fd_.get(), dir.c_str(), kWatchMask);
      if (wd < 0) {
        int err = errno;
        if (first || err == ENOSPC || err == ENOMEM) return fail(watcher_error_text(err));
        continue;
      }
      first = false;
      dirs_[wd] = dir;
      DIR* listing = ::opendir(dir.c_str());
      if (listing == nullptr) continue;
      while (const dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool is_dir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
          struct stat st {};
          is_dir = ::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (is_dir) todo.push_back(dir == "/" ? "/" + std::string(name) : dir + "/" + std::string(name));
      }
      ::closedir(listing);
    }
    return {};
  }

  // Drops the watches of `root` and everything below it (a directory moved away).
  void forget_tree(std::string_view root) {
    for (auto it = dirs_.begin(); it != dirs_.end();) {
      std::string_view rest;
      if (is_under(it->second, root, rest)) {
        ::inotify_rm_watch(fd_.get(), it->first);
        it = dirs_.erase(it);
      } else {
        ++it;
      }
    }
  }

  const std::string* directory(int wd) const {
    auto it = dirs_.find(wd);
    return it == dirs_.end() ? nullptr : &it->second;
  }
  void forget(int wd) { dirs_.erase(wd); }

 private:
  Fd fd_;
  std::unordered_map<int, std::string> dirs_;
};

// Everything the watch's thread owns; given to it whole when it starts.
struct WatchLoopState {
  DirectoryWatches watches;
  std::shared_ptr<Fd> stop;  // readable once the watch is dropped
  Sink emit;
  std::string path;
  std::string git_dir;
  std::optional<std::string> work_dir;
};

void emit_changed(const Sink& emit, const std::string& path, ChangeClass flags) {
  if (!emit) return;
  try {
    emit("repo-changed", to_json_text(RepoChangedPayload{path, flags.refs, flags.worktree}));
  } catch (...) {
    // A failed emit loses this event; the watch goes on.
  }
}

// Classifies one batch of inotify events, following new directories into the watch.
ChangeClass read_changes(WatchLoopState& s, git_repository* repo) {
  alignas(inotify_event) std::array<char, 64 * 1024> buffer;
  ChangeClass found;
  ssize_t n = ::read(s.watches.fd(), buffer.data(), buffer.size());
  if (n <= 0) return found;
  for (ssize_t at = 0; at < n;) {
    const auto* ev = reinterpret_cast<const inotify_event*>(buffer.data() + at);
    at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    if (ev->mask & IN_Q_OVERFLOW) {
      // Changes were lost: anything may have happened.
      found = {true, true};
      continue;
    }
    if (ev->mask & IN_IGNORED) {
      s.watches.forget(ev->wd);
      continue;
    }
    const std::string* dir = s.watches.directory(ev->wd);
    if (dir == nullptr) continue;
    std::string changed = *dir;
    if (ev->len > 0 && ev->name[0] != '\0') changed += (changed == "/" ? "" : "/") + std::string(ev->name);
    if (ev->mask & IN_ISDIR) {
      if (ev->mask & IN_MOVED_FROM) s.watches.forget_tree(changed);
      if (ev->mask & (IN_CREATE | IN_MOVED_TO)) (void)s.watches.add_tree(changed);
    }
    ChangeClass c = classify_change(changed, s.git_dir, s.work_dir, repo);
    found.refs |= c.refs;
    found.worktree |= c.worktree;
  }
  return found;
}

void watch_loop(WatchLoopState s) {
  // Held for the life of the thread, for the ignore test only.
  Repository repo;
  if (auto opened = open_repo(s.path)) repo = std::move(*opened);

  ChangeClass pending;
  bool waiting = false;       // a change is pending
  Clock::time_point oldest{};  // the oldest change not yet reported
  Clock::time_point last{};    // the latest change
  const auto deadline = [&] { return std::min(last + kWatchQuietPeriod, oldest + kWatchLongestDelay); };

  for (;;) {
    int timeout_ms = -1;
    if (waiting) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline() - Clock::now()).count();
      timeout_ms = static_cast<int>(std::max<long long>(left, 0));
    }
    std::array<pollfd, 2> fds{pollfd{s.stop->get(), POLLIN, 0}, pollfd{s.watches.fd(), POLLIN, 0}};
    int ready = ::poll(fds.data(), fds.size(), timeout_ms);
    if (ready < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;  // dropped: pending changes go unreported
    if (ready > 0 && (fds[1].revents & POLLIN)) {
      ChangeClass c = read_changes(s, repo.get());
      if (c.refs || c.worktree) {
        // Only a change that counts moves the deadline, so a stream of notifications about
        // ignored files cannot hold back a pending event.
        last = Clock::now();
        if (!waiting) oldest = last;
        waiting = true;
        pending.refs |= c.refs;
        pending.worktree |= c.worktree;
      }
    }
    if (waiting && Clock::now() >= deadline()) {
      emit_changed(s.emit, s.path, pending);
      pending = {};
      waiting = false;
    }
  }
}

}  // namespace

// The one active watch. Dropping it wakes its thread, which then ends.
struct ActiveWatch {
  std::string path;
  std::shared_ptr<Fd> stop;

  ActiveWatch(std::string p, std::shared_ptr<Fd> s) : path(std::move(p)), stop(std::move(s)) {}
  ActiveWatch(const ActiveWatch&) = delete;
  ActiveWatch& operator=(const ActiveWatch&) = delete;
  ~ActiveWatch() {
    uint64_t one = 1;
    (void)!::write(stop->get(), &one, sizeof one);
  }
};

std::vector<std::string> path_components(std::string_view path) {
  std::vector<std::string> out;
  if (path.starts_with('/')) out.emplace_back("/");
  size_t at = 0;
  while (at < path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(at, end - at);
    if (!part.empty() && is_valid_utf8(part)) out.emplace_back(part);
    at = end + 1;
  }
  return out;
}

ChangeClass classify_change(std::string_view changed, std::string_view git_dir,
                            const std::optional<std::string>& work_dir, git_repository* repo) {
  // Lock files come and go around every write git makes; the rename that follows is what counts.
  std::string_view name = changed;
  if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (size_t dot = name.rfind('.'); dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "lock") {
    return {};
  }

  std::string_view rest;
  if (is_under(changed, git_dir, rest)) {
    std::vector<std::string> parts = path_components(rest);
    if (parts.empty()) return {};
    static constexpr std::string_view kRefs[] = {
        "HEAD",       "refs",        "packed-refs", "ORIG_HEAD",        "MERGE_HEAD",
        "MERGE_MSG",  "REVERT_HEAD", "REBASE_HEAD", "CHERRY_PICK_HEAD", "BISECT_LOG",
        "sequencer",  "rebase-merge", "rebase-apply"};
    if (std::find(std::begin(kRefs), std::end(kRefs), parts.front()) != std::end(kRefs)) return {true, false};
    if (parts.front() == "index") return {false, true};
    return {};
  }

  if (work_dir && is_under(changed, *work_dir, rest)) {
    if (repo != nullptr) {
      const std::string relative(rest);
      int ignored = 0;
      if (git_status_should_ignore(&ignored, repo, relative.c_str()) == 0 && ignored) return {};
    }
    return {false, true};
  }
  return {};
}

Result<void> watch_repository(AppContext& app, std::string_view path) {
  // Without an event sink nobody would hear of a change (a call made without a window).
  if (!app.emit) return {};
  Watched& watched = app.watched;
  std::lock_guard lock(watched.mutex);
  if (watched.broken) return fail("the watcher is wedged");
  if (watched.active && watched.active->path == path) return {};
  watched.active.reset();

  try {
    std::string git_dir;
    std::optional<std::string> work_dir;
    {
      auto repo = open_repo(path);
      if (!repo) return std::unexpected(repo.error());
      git_dir = git_repository_path(repo->get());
      if (const char* w = git_repository_workdir(repo->get())) work_dir = w;
    }

    WatchLoopState state;
    if (auto opened = state.watches.open(); !opened) return opened;
    if (auto added = state.watches.add_tree(git_dir); !added) {
      return fail("could not watch " + git_dir + ": " + added.error().message);
    }
    if (work_dir) {
      if (auto added = state.watches.add_tree(*work_dir); !added) {
        return fail("could not watch " + *work_dir + ": " + added.error().message);
      }
    }
    auto stop = std::make_shared<Fd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (stop->get() < 0) return fail(watcher_error_text(errno));
    state.stop = stop;
    state.emit = app.emit;
    state.path = std::string(path);
    state.git_dir = std::move(git_dir);
    state.work_dir = std::move(work_dir);

    try {
      std::thread(watch_loop, std::move(state)).detach();
    } catch (const std::system_error& e) {
      return fail(std::string("could not start the watcher thread: ") + e.what());
    }
    watched.active = std::make_shared<ActiveWatch>(std::string(path), std::move(stop));
    return {};
  } catch (...) {
    watched.active.reset();
    watched.broken = true;
    return fail("the watcher is wedged");
  }
}

void stop_watching(Watched& watched) {
  std::lock_guard lock(watched.mutex);
  if (watched.broken) return;
  watched.active.reset();
}

Result<void> unwatch_repository(AppContext& app) {
  stop_watching(app.watched);
  return {};
}

}  // namespace brisel
