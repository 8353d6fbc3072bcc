#include "core/repo/index_lock.h"

#include <fcntl.h>
#include <git2/sys/repository.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/base/file_io.h"
#include "core/base/git.h"
#include "core/base/paths.h"
#include "core/repo/lock_wait.h"

namespace brisel {

struct IndexLock::State {
  git_repository& repo;
  std::string index_path;
  std::string lock_path;
  std::string work_path;
  Index work;
  bool swapped = false;
  bool written = false;
  std::string checkpoint;
  struct timespec checkpoint_times[2] = {};

  ~State() {
    // The repository gets its own index back, so that later calls read the file again.
    if (swapped) (void)git_repository_set_index(&repo, nullptr);
    work.reset();
    ::unlink(work_path.c_str());
    ::unlink(lock_path.c_str());
  }
};

namespace {

// The copy keeps the index's own modification time: libgit2 judges an entry racily clean by
// comparing it with the time of the index it read, and a copy made later would hide the entries
// that were racy in the index it stands for.
Result<void> copy_index(const std::string& from, const std::string& to) {
  // No index yet: the change starts from an empty one.
  if (const PathState state = path_state(from); state.kind == PathKind::missing && state.error == 0) return {};
  struct stat facts {};
  if (::lstat(from.c_str(), &facts) != 0) return fail("could not read " + from + ": " + errno_text(errno));
  const struct timespec times[2] = {facts.st_atim, facts.st_mtim};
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
        if (::futimens(out.get(), times) != 0 || !out.close()) return fail(write_failure_text(to, errno));
        return {};
      }
    }
  }
  const std::string bytes = BRISEL_TRY(read_file_nofollow(from));
  FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!out || !write_all(out.get(), bytes)) return fail(write_failure_text(to, errno));
  if (::futimens(out.get(), times) != 0 || !out.close()) return fail(write_failure_text(to, errno));
  return {};
}

Result<void> take_lock(const std::string& lock_path) {
  LockWait wait(lock_path);
  for (;;) {
    const int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return {};
    }
    if (errno != EEXIST) return fail("could not lock the index: " + write_failure_text(lock_path, errno));
    if (!wait.again()) {
      return fail(std::string(kIndexLockedText) + " — " + lock_path +
                  " exists: another git process seems to be running in this repository; if none is, remove that file");
    }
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

IndexLock::IndexLock(std::unique_ptr<State> state) : state_(std::move(state)) {}
IndexLock::IndexLock(IndexLock&&) noexcept = default;
IndexLock& IndexLock::operator=(IndexLock&&) noexcept = default;
IndexLock::~IndexLock() = default;

Result<IndexLock> IndexLock::take(git_repository& repo) {
  const std::string index_path = BRISEL_TRY(index_file_path(repo));

  const std::string lock_path = index_path + ".lock";
  BRISEL_TRY(take_lock(lock_path));
  // The copy lives beside the index, so that putting it in place is one rename on one file system.
  auto state = std::unique_ptr<State>(new State{repo, index_path, lock_path, index_path + ".brisel", nullptr});
  ::unlink(state->work_path.c_str());
  BRISEL_TRY(copy_index(index_path, state->work_path));

  state->work = BRISEL_TRY(make<git_index>(git_index_open, state->work_path.c_str()));
  BRISEL_GIT(git_repository_set_index(&repo, state->work.get()));
  state->swapped = true;
  // A free-standing index knows nothing of core.ignorecase, core.filemode or core.symlinks.
  BRISEL_GIT(git_index_set_caps(state->work.get(), GIT_INDEX_CAPABILITY_FROM_OWNER));
  return IndexLock(std::move(state));
}

git_index& IndexLock::index() { return *state_->work; }

const std::string& IndexLock::path() const { return state_->index_path; }

Result<void> IndexLock::write() {
  // libgit2's write smudges the racily clean entries (against the time of the index it read,
  // which the copy kept) before it writes.
  if (int rc = git_index_write(state_->work.get()); rc < 0) {
    Error failure = git_failure(rc);
    if (says_disk_full(failure.message) || says_read_only(failure.message)) {
      return fail(write_failure_text(state_->index_path, says_disk_full(failure.message) ? ENOSPC : EROFS));
    }
    return std::unexpected(std::move(failure));
  }
  state_->written = true;
  return {};
}

Result<void> IndexLock::checkpoint() {
  BRISEL_TRY(write());
  // libgit2 operations write the copy themselves (a stash application does), so the state to come
  // back to is kept apart from it.
  state_->checkpoint = BRISEL_TRY(read_file_nofollow(state_->work_path));
  struct stat facts {};
  if (::lstat(state_->work_path.c_str(), &facts) != 0) return fail("could not read " + state_->work_path + ": " + errno_text(errno));
  state_->checkpoint_times[0] = facts.st_atim;
  state_->checkpoint_times[1] = facts.st_mtim;
  return {};
}

Result<void> IndexLock::back_to_checkpoint() {
  FileDescriptor out(::open(state_->work_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
  // With the time it had, so that what was racily clean then still is.
  if (!out || !write_all(out.get(), state_->checkpoint) || ::futimens(out.get(), state_->checkpoint_times) != 0 ||
      !out.close()) {
    return fail(write_failure_text(state_->work_path, errno));
  }
  BRISEL_GIT(git_index_read(state_->work.get(), 1));
  state_->written = true;
  return {};
}

Result<void> IndexLock::commit() {
  if (!state_->written) BRISEL_TRY(write());
  if (::rename(state_->work_path.c_str(), state_->index_path.c_str()) != 0) {
    return fail(write_failure_text(state_->index_path, errno));
  }
  return {};
}

Result<void> with_index_locked(git_repository& repo, const std::function<Result<void>(git_index&)>& change) {
  IndexLock lock = BRISEL_TRY(IndexLock::take(repo));
  BRISEL_TRY(change(lock.index()));
  return lock.commit();
}

}  // namespace brisel
