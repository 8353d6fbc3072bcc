#include "core/repo/index_lock.h"

#include <fcntl.h>
#include <git2/sys/repository.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "core/base/file_io.h"
#include "core/base/git.h"
#include "core/base/paths.h"

namespace brisel {
namespace {

// Lets go of the lock and of the working copy however the change ends, and gives the repository
// its own index back so that later calls read the file again.
struct LockGuard {
  git_repository& repo;
  std::string lock_path;
  std::string work_path;
  bool swapped = false;
  ~LockGuard() {
    if (swapped) (void)git_repository_set_index(&repo, nullptr);
    ::unlink(work_path.c_str());
    ::unlink(lock_path.c_str());
  }
};

Result<void> copy_file(const std::string& from, const std::string& to) {
  // No index yet: the change starts from an empty one.
  if (const PathState state = path_state(from); state.kind == PathKind::missing && state.error == 0) return {};
  // The kernel copies a large index without handing its pages to us and back; where it cannot
  // (another file system type, an old kernel), the bytes are read and written.
  {
    FileDescriptor in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (in && out) {
      bool copied = true;
      for (;;) {
        const ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, size_t(1) << 30, 0);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        copied = n == 0;
        break;
      }
      if (copied) {
        if (!out.close()) return fail("could not write " + to + ": " + errno_text(errno));
        return {};
      }
    }
  }
  const std::string bytes = BRISEL_TRY(read_file_nofollow(from));
  FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!out || !write_all(out.get(), bytes) || !out.close()) return fail("could not write " + to + ": " + errno_text(errno));
  return {};
}

// Index changes of ours take milliseconds, so a lock held longer than this is git's or a crashed
// program's.
constexpr auto kLockWait = std::chrono::milliseconds(1500);
constexpr auto kLockPoll = std::chrono::milliseconds(10);

Result<void> take_lock(const std::string& lock_path) {
  const auto give_up = std::chrono::steady_clock::now() + kLockWait;
  for (;;) {
    const int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return {};
    }
    if (errno != EEXIST) return fail("could not lock the index: " + lock_path + ": " + std::strerror(errno));
    if (std::chrono::steady_clock::now() >= give_up) {
      return fail(std::string(kIndexLockedText) + " — " + lock_path +
                  " exists: another git process seems to be running in this repository; if none is, remove that file");
    }
    std::this_thread::sleep_for(kLockPoll);
  }
}

// Where the repository keeps its index. libgit2 names the file from the repository's own folder;
// asking it for the index instead would read the whole file just to learn its name, and a large
// index is read again (the copy) right after.
Result<std::string> index_file_path(git_repository& repo) {
  if (git_repository_is_bare(&repo) == 0) {
    GitBuf path;
    if (git_repository_item_path(&path.buf, &repo, GIT_REPOSITORY_ITEM_INDEX) == 0) return std::string(path.view());
  }
  // A bare repository (which libgit2 refuses an index) or anything unusual: libgit2 answers.
  auto current = BRISEL_TRY(make<git_index>(git_repository_index, &repo));
  const char* index_file = git_index_path(current.get());
  if (index_file == nullptr) return fail("this repository has no index file");
  return std::string(index_file);
}

}  // namespace

Result<void> with_index_locked(git_repository& repo, const std::function<Result<void>(git_index&)>& change) {
  const std::string index_path = BRISEL_TRY(index_file_path(repo));

  const std::string lock_path = index_path + ".lock";
  BRISEL_TRY(take_lock(lock_path));
  // The copy lives beside the index, so that putting it in place is one rename on one file system.
  LockGuard guard{repo, lock_path, index_path + ".brisel", false};
  ::unlink(guard.work_path.c_str());
  BRISEL_TRY(copy_file(index_path, guard.work_path));

  auto work = BRISEL_TRY(make<git_index>(git_index_open, guard.work_path.c_str()));
  BRISEL_GIT(git_repository_set_index(&repo, work.get()));
  guard.swapped = true;
  // A free-standing index knows nothing of core.ignorecase, core.filemode or core.symlinks.
  BRISEL_GIT(git_index_set_caps(work.get(), GIT_INDEX_CAPABILITY_FROM_OWNER));

  BRISEL_TRY(change(*work));
  BRISEL_GIT(git_index_write(work.get()));
  if (::rename(guard.work_path.c_str(), index_path.c_str()) != 0) {
    return fail("could not write " + index_path + ": " + std::strerror(errno));
  }
  return {};
}

}  // namespace brisel
