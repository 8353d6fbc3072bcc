#include "core/index_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/git.h"

namespace brisel {
namespace {

// How long a call waits for another to finish with the index: staging calls take milliseconds,
// so a lock held longer is git's or a crashed program's.
constexpr auto kLockWait = std::chrono::milliseconds(1500);
constexpr auto kLockPoll = std::chrono::milliseconds(10);

// index.lock, held for the life of the object and removed at its end.
class HeldLock {
 public:
  explicit HeldLock(std::string path) : path_(std::move(path)) {}
  HeldLock(HeldLock&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  HeldLock& operator=(HeldLock&&) = delete;
  ~HeldLock() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

 private:
  std::string path_;
};

Result<HeldLock> take_lock(const std::string& index_path) {
  const std::string lock_path = index_path + ".lock";
  const auto give_up = std::chrono::steady_clock::now() + kLockWait;
  for (;;) {
    const int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return HeldLock(lock_path);
    }
    if (errno != EEXIST) return fail("could not lock the index: " + std::string(std::strerror(errno)));
    if (std::chrono::steady_clock::now() >= give_up) return fail(kIndexLockedText);
    std::this_thread::sleep_for(kLockPoll);
  }
}

// A name beside the index for the new index, unique to this process and call.
std::string scratch_path(const std::string& index_path) {
  static std::atomic<unsigned> counter{0};
  return index_path + ".brisel-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Writes `index` in place of the file at `index_path` while we hold index.lock. libgit2 writes an
// index only to its own path and through its own index.lock, which we hold; so the entries go to
// a scratch index beside it, which then takes the index's place by a rename.
Result<void> write_in_place(git_index& index, const std::string& index_path) {
  const std::string scratch = scratch_path(index_path);
  auto copy = BRISEL_TRY(make<git_index>(git_index_open, scratch.c_str()));
  // Entries in order, conflict stages included, with their cached file data.
  for (size_t i = 0, n = git_index_entrycount(&index); i < n; ++i) {
    BRISEL_GIT(git_index_add(copy.get(), git_index_get_byindex(&index, i)));
  }
  if (int rc = git_index_write(copy.get()); rc < 0) {
    Error error = git_failure(rc);
    ::unlink(scratch.c_str());
    return std::unexpected(std::move(error));
  }
  if (::rename(scratch.c_str(), index_path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(scratch.c_str());
    return fail("could not write the index: " + std::string(std::strerror(saved)));
  }
  return {};
}

}  // namespace

Result<void> change_index(git_repository& repo, const std::function<Result<void>(git_index&)>& change) {
  auto index = BRISEL_TRY(make<git_index>(git_repository_index, &repo));
  const std::string index_path = git_index_path(index.get());
  HeldLock lock = BRISEL_TRY(take_lock(index_path));
  // What another writer left before we took the lock.
  BRISEL_GIT(git_index_read(index.get(), /*force=*/1));
  BRISEL_TRY(change(*index));
  BRISEL_TRY(write_in_place(*index, index_path));
  // The repository's index object now holds what was written; reading it again costs nothing
  // and keeps its idea of the file's stamp current.
  BRISEL_GIT(git_index_read(index.get(), /*force=*/1));
  return {};
}

}  // namespace brisel
