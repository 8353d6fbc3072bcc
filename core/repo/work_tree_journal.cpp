/*
 * Records what stands at work tree paths before an operation writes there, and puts it back if the
 * operation fails. Paths come in through save, save_changes_between, or a checkout's notifications
 * once watch has hooked its options; they end in save_full, which fills saved_, and put_back reads
 * it. Saving must come before the first write to a path, because the first record is the one kept.
 * put_back depends on saved_ being ordered with a folder ahead of its contents.
 */
#include "core/repo/work_tree_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>

#include "core/base/file_io.h"
#include "core/base/git.h"
#include "core/base/paths.h"
#include "core/base/text.h"
#include "core/repo/tree_paths.h"

namespace brisel {
namespace {

std::string parent_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

WorkTreeJournal::WorkTreeJournal(git_repository& repo, WorkTreeJournal* outer) : repo_(repo), outer_(outer) {
  if (const char* workdir = git_repository_workdir(&repo)) workdir_ = workdir;
}

Result<void> WorkTreeJournal::save(std::string_view path) {
  // Trailing slashes are dropped so that "build/" and "build" share one record.
  std::string relative(path);
  while (!relative.empty() && relative.back() == '/') relative.pop_back();
  if (workdir_.empty() || relative.empty()) return {};
  // Beyond a linked folder lies another part of the disk, which no checkout of ours writes.
  if (beyond_symlink(workdir_, relative)) return {};
  // The outer journal records the path too, so it can undo this operation along with its own.
  if (outer_ != nullptr) BRISEL_TRY(outer_->save(relative));
  return save_full(relative);
}

Result<void> WorkTreeJournal::save_full(const std::string& path) {
  // A path saved again later may already hold the operation's output, so the earlier record
  // stands.
  if (saved_.contains(path)) return {};
  const std::string full = workdir_ + path;
  struct stat st {};
  Saved saved;
  if (::lstat(full.c_str(), &st) != 0) {
    // ENOTDIR means a file stands where a parent folder would be, so the path is absent just as
    // with ENOENT.
    if (errno != ENOENT && errno != ENOTDIR) return fail("could not read " + full + ": " + errno_text(errno));
    // A folder the operation would create on the way to the file goes again with it.
    if (const std::string parent = parent_of(path); !parent.empty()) {
      // Saving a/b/c.txt when only a exists also records a/b as absent; the recursion ends at a,
      // which is there.
      struct stat up {};
      if (::lstat((workdir_ + parent).c_str(), &up) != 0) BRISEL_TRY(save_full(parent));
    }
    saved_.emplace(path, std::move(saved));
    return {};
  }
  saved.mode = st.st_mode & 07777;
  if (S_ISREG(st.st_mode)) {
    saved.kind = Kind::file;
    saved.bytes = BRISEL_TRY(read_file_nofollow(full));
    // A file the object database already holds (the usual case: a checked-out file) is kept as
    // its id, not as a second copy in memory.
    git_oid id;
    auto odb = make<git_odb>(git_repository_odb, &repo_);
    // The hash covers the raw bytes, so a file whose line endings were converted on checkout
    // usually has no match and stays in memory, as does a file saved when the database cannot be
    // opened.
    if (odb && git_odb_hash(&id, saved.bytes.data(), saved.bytes.size(), GIT_OBJECT_BLOB) == 0 &&
        git_odb_exists(odb->get(), &id) == 1) {
      saved.in_store = true;
      saved.blob = id;
      saved.bytes.clear();
      saved.bytes.shrink_to_fit();
    }
  } else if (S_ISLNK(st.st_mode)) {
    saved.kind = Kind::link;
    saved.bytes = BRISEL_TRY(read_link(full));
  } else if (S_ISDIR(st.st_mode)) {
    saved.kind = Kind::folder;
    saved_.emplace(path, saved);
    // Names are gathered and the folder closed before the recursion, so a deep tree does not hold
    // one open descriptor per level.
    std::vector<std::string> children;
    {
      DIR* dir = ::opendir(full.c_str());
      if (dir == nullptr) return fail("could not read " + full + ": " + errno_text(errno));
      while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        children.emplace_back(name);
      }
      ::closedir(dir);
    }
    // save_full and not save: the outer journal has already walked this folder itself.
    for (const std::string& child : children) BRISEL_TRY(save_full(path + "/" + child));
    return {};
  } else {
    saved.kind = Kind::other;
  }
  saved_.emplace(path, std::move(saved));
  return {};
}

Result<void> WorkTreeJournal::save_changes_between(const git_tree* from, const git_tree* to) {
  if (workdir_.empty()) return {};
  std::set<std::string> paths;
  BRISEL_TRY(add_paths_between(repo_, from, to, paths));
  for (const std::string& path : paths) BRISEL_TRY(save(path));
  return {};
}

int WorkTreeJournal::notify(git_checkout_notify_t why, const char* path, const git_diff_file* baseline,
                            const git_diff_file* target, const git_diff_file* workdir, void* payload) {
  auto* self = static_cast<WorkTreeJournal*>(payload);
  // watch widened the flags, so the caller's callback is passed only the kinds it had asked for.
  // Its nonzero answer ends the checkout before anything is saved for this path.
  if (self->inner_cb_ != nullptr && (why & self->inner_flags_) != 0) {
    if (int rc = self->inner_cb_(why, path, baseline, target, workdir, self->inner_payload_); rc != 0) return rc;
  }
  const bool saves = why == GIT_CHECKOUT_NOTIFY_UPDATED || (why == GIT_CHECKOUT_NOTIFY_UNTRACKED && self->saves_untracked_) ||
                     (why == GIT_CHECKOUT_NOTIFY_IGNORED && self->saves_ignored_);
  if (!saves || path == nullptr) return 0;
  if (auto saved = self->save(path); !saved) {
    // Nothing has been written yet: the checkout stops here with this reason.
    self->failure_ = saved.error().message;
    // The reason also becomes libgit2's last error, and the nonzero return cancels the checkout.
    git_error_set_str(GIT_ERROR_CHECKOUT, self->failure_.c_str());
    return GIT_EUSER;
  }
  return 0;
}

// Call this after the options' own callback, flags and strategy are set, since they are copied
// here, and only once per options: a second call would make notify its own inner callback. The
// journal must outlive the checkout, which holds a plain pointer to it.
void WorkTreeJournal::watch(git_checkout_options& options) {
  inner_cb_ = options.notify_cb;
  inner_payload_ = options.notify_payload;
  inner_flags_ = options.notify_flags;
  saves_untracked_ = (options.checkout_strategy & GIT_CHECKOUT_REMOVE_UNTRACKED) != 0;
  saves_ignored_ = (options.checkout_strategy & GIT_CHECKOUT_REMOVE_IGNORED) != 0;
  options.notify_cb = &WorkTreeJournal::notify;
  options.notify_payload = this;
  options.notify_flags |= GIT_CHECKOUT_NOTIFY_UPDATED;
  if (saves_untracked_) options.notify_flags |= GIT_CHECKOUT_NOTIFY_UNTRACKED;
  if (saves_ignored_) options.notify_flags |= GIT_CHECKOUT_NOTIFY_IGNORED;
}

Result<void> WorkTreeJournal::restore(const std::string& path, const Saved& saved) {
  const std::string full = workdir_ + path;
  struct stat st {};
  const bool exists = ::lstat(full.c_str(), &st) == 0;
  switch (saved.kind) {
    case Kind::absent:
    case Kind::other:
      return {};  // removed in the first pass, or never touched
    case Kind::folder:
      if (exists && S_ISDIR(st.st_mode)) return {};
      if (exists && ::unlink(full.c_str()) != 0) return fail("could not remove " + full + ": " + errno_text(errno));
      if (::mkdir(full.c_str(), saved.mode) != 0) return fail(write_failure_text(full, errno));
      return {};
    case Kind::file:
    case Kind::link: break;
  }
  std::string bytes;
  if (saved.kind == Kind::file && saved.in_store) {
    auto blob = BRISEL_TRY(lookup<git_blob>(repo_, saved.blob));
    bytes.assign(static_cast<const char*>(git_blob_rawcontent(blob.get())), static_cast<size_t>(git_blob_rawsize(blob.get())));
  } else {
    bytes = saved.bytes;
  }
  // A path that already matches is not rewritten, so its modification time stays; for a file the
  // mode must match too.
  if (exists) {
    if (saved.kind == Kind::file && S_ISREG(st.st_mode) && (st.st_mode & 07777) == saved.mode) {
      if (auto now = read_file_nofollow(full); now && *now == bytes) return {};
    }
    if (saved.kind == Kind::link && S_ISLNK(st.st_mode)) {
      if (auto now = read_link(full); now && *now == bytes) return {};
    }
  }
  // Written beside the file and renamed over it: a failure here leaves the file as the failed
  // operation left it, never half written.
  const std::string temp = parent_of(full) + "/.brisel-restore-" + std::to_string(::getpid());
  ::unlink(temp.c_str());
  if (saved.kind == Kind::link) {
    if (::symlink(bytes.c_str(), temp.c_str()) != 0) return fail(write_failure_text(full, errno));
  } else {
    // open applies the umask, so fchmod sets the exact mode: with umask 022, a 0664 file is
    // created as 0644 and then made 0664.
    FileDescriptor out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, saved.mode & 0777));
    if (!out || !write_all(out.get(), bytes) || ::fchmod(out.get(), saved.mode & 07777) != 0 || !out.close()) {
      // unlink may overwrite errno, so it is kept first.
      const int err = errno;
      ::unlink(temp.c_str());
      return fail(write_failure_text(full, err));
    }
  }
  // rename cannot put a file or link over a folder.
  if (exists && S_ISDIR(st.st_mode)) {
    std::error_code ec;
    std::filesystem::remove_all(full, ec);
  }
  if (::rename(temp.c_str(), full.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(write_failure_text(full, err));
  }
  return {};
}

Result<void> WorkTreeJournal::put_back() {
  std::string failures;
  // Failures are gathered, so one path that cannot be restored does not stop the rest.
  auto note = [&](const Error& e) { failures += (failures.empty() ? "" : "; ") + e.message; };
  // First what stands where nothing stood, deepest first, so that folders empty out before they go.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second.kind != Kind::absent) continue;
    const std::string full = workdir_ + it->first;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) continue;
    std::error_code ec;
    std::filesystem::remove_all(full, ec);
    if (ec) note(Error{"could not remove " + full + ": " + ec.message()});
  }
  // Then folders before what they hold.
  for (const auto& [path, saved] : saved_) {
    if (auto done = restore(path, saved); !done) note(done.error());
  }
  if (!failures.empty()) return fail(failures);
  return {};
}

// The original failure stays first in the message; trouble while putting back is only appended.
Error after_putting_back(WorkTreeJournal& journal, Error failure) {
  if (auto back = journal.put_back(); !back) {
    failure.message += " — and the work tree could not be put back as it was: " + back.error().message;
  }
  return failure;
}

}  // namespace brisel
