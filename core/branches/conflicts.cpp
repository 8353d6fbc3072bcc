/*
 * Lists the conflicted paths of a repository's index and resolves them one at a time. Listing
 * makes a fast pass over the index file and falls back to libgit2 where that gives no answer; both
 * routes end in the same sorted list, which is joined with the operation in progress and labels
 * for its two sides. To take a side, a callback goes to mark_resolved, which takes the index lock,
 * finds the conflict, saves and writes the work-tree file, stages it and commits, in that order.
 */
#include "core/branches/conflicts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

#include "core/base/file_io.h"
#include "core/base/git.h"
#include "core/base/paths.h"
#include "core/base/text.h"
#include "core/repo/index_lock.h"
#include "core/store/index_file.h"
#include "core/repo/work_tree_journal.h"
#include "core/repo/repo.h"

namespace brisel {
namespace {

struct Labels {
  std::string_view ours;
  std::string_view theirs;
};

// In a rebase Git replays commits on top of the new base, so the user's own work is on the
// "theirs" side, the reverse of a merge. A merge and no operation share the labels after the
// switch.
Labels side_labels(RepoOperation op) {
  switch (op) {
    case RepoOperation::Rebase: return {"the branch you are moving onto", "the commit being replayed"};
    case RepoOperation::CherryPick: return {"the branch you are on", "the commit being picked"};
    case RepoOperation::Revert: return {"the branch you are on", "the revert"};
    case RepoOperation::ApplyPatch: return {"the branch you are on", "the patch being applied"};
    case RepoOperation::Merge:
    case RepoOperation::None: break;
  }
  return {"your changes", "the incoming changes"};
}

// The base is tested first, so a path without stage 1 counts as added on both sides even when just
// one side has an entry. With a base, an absent side means a deletion there: base and theirs
// without ours gives words[2].
std::string_view conflict_kind(bool base, bool ours, bool theirs) {
  if (!base) return ConflictKind::words[1];
  if (!ours && theirs) return ConflictKind::words[2];
  if (ours && !theirs) return ConflictKind::words[3];
  return ConflictKind::words[0];
}

// The entries belong to the git_index they were read from: they must not be freed, and hold only
// while that index lives and the path's entries stay in it. Null means that the conflict has no
// entry at that stage.
struct ConflictEntries {
  const git_index_entry* base = nullptr;
  const git_index_entry* ours = nullptr;
  const git_index_entry* theirs = nullptr;
};

// The conflict of exactly `file` (bytes as given); none when the path is not conflicted.
Result<std::optional<ConflictEntries>> find_conflict(git_index& index, std::string_view file) {
  const std::string path(file);
  ConflictEntries e;
  int rc = git_index_conflict_get(&e.base, &e.ours, &e.theirs, &index, path.c_str());
  if (rc == GIT_ENOTFOUND) return std::optional<ConflictEntries>();
  BRISEL_GIT(rc);
  return std::optional<ConflictEntries>(e);
}

const git_index_entry* entry_of(const ConflictEntries& e, Side side) {
  switch (side) {
    case Side::Base: return e.base;
    case Side::Ours: return e.ours;
    case Side::Theirs: return e.theirs;
  }
  return nullptr;
}

// A fresh name beside the target: written first, then renamed over it, so that a link standing at
// the target is replaced rather than written through.
std::string sibling_name(const std::string& target) {
  // The process id keeps processes apart and the counter keeps calls within one process apart. The
  // name stays in the target's folder because rename cannot cross file systems: "/w/d/f" has its
  // last slash at 4, so the prefix is "/w/d/".
  static std::atomic<unsigned> counter{0};
  const size_t slash = target.rfind('/');
  return target.substr(0, slash + 1) + ".brisel-resolve-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1));
}

// Goes from the outside in, since mkdir needs the parent first: "a/b/c" gives "a", then "a/b", and
// the last part is left to the write. mkdir follows links among the parents, so the caller must
// rule those out beforehand.
void make_parent_folders(const std::string& workdir, std::string_view file) {
  for (size_t slash = file.find('/'); slash != std::string_view::npos; slash = file.find('/', slash + 1)) {
    const std::string folder = workdir + std::string(file.substr(0, slash));
    ::mkdir(folder.c_str(), 0777);  // one that exists already is fine; a real failure shows at the write
  }
}

}  // namespace

std::string_view operation_word(RepoOperation op) {
  switch (op) {
    case RepoOperation::Merge: return "merge";
    case RepoOperation::Rebase: return "rebase";
    case RepoOperation::CherryPick: return "cherry-pick";
    case RepoOperation::Revert: return "revert";
    case RepoOperation::ApplyPatch: return "apply-patch";
    case RepoOperation::None: break;
  }
  return "none";
}

RepoOperation repo_operation(git_repository& repo) {
  switch (git_repository_state(&repo)) {
    case GIT_REPOSITORY_STATE_MERGE: return RepoOperation::Merge;
    case GIT_REPOSITORY_STATE_REVERT:
    case GIT_REPOSITORY_STATE_REVERT_SEQUENCE: return RepoOperation::Revert;
    case GIT_REPOSITORY_STATE_CHERRYPICK:
    case GIT_REPOSITORY_STATE_CHERRYPICK_SEQUENCE: return RepoOperation::CherryPick;
    case GIT_REPOSITORY_STATE_REBASE:
    case GIT_REPOSITORY_STATE_REBASE_INTERACTIVE:
    case GIT_REPOSITORY_STATE_REBASE_MERGE: return RepoOperation::Rebase;
    case GIT_REPOSITORY_STATE_APPLY_MAILBOX: return RepoOperation::ApplyPatch;
    // Both operations keep their state in rebase-apply, so the file "applying" inside it decides:
    // present means patches are being applied, absent means a rebase.
    case GIT_REPOSITORY_STATE_APPLY_MAILBOX_OR_REBASE: {
      const std::string applying = std::string(git_repository_path(&repo)) + "rebase-apply/applying";
      struct stat st;
      return ::lstat(applying.c_str(), &st) == 0 ? RepoOperation::ApplyPatch : RepoOperation::Rebase;
    }
    default: return RepoOperation::None;
  }
}

Side side_from_text(std::string_view text) {
  if (text == "base") return Side::Base;
  if (text == "theirs") return Side::Theirs;
  return Side::Ours;
}

namespace {

// The conflicts as our own reader of the index file finds them: the same entries libgit2's
// conflict iterator gives (runs of one path at stages 1 to 3), without building libgit2's index of
// every entry, which is most of the listing's time on a large work tree. None where libgit2 must
// read the index: one our reader leaves to it, or a repository that compares paths ignoring case
// (libgit2 then sorts and matches the entries another way).
std::optional<std::vector<ConflictFileDto>> conflicts_from_index_file(git_repository& repo) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, &repo) < 0) return std::nullopt;
  Config config(raw);
  int ignore_case = 0;
  if (git_config_get_bool(&ignore_case, config.get(), "core.ignorecase") < 0) ignore_case = 0;
  if (ignore_case != 0) return std::nullopt;
  // One pass that keeps only the conflicted entries: on a large work tree nearly every entry is at
  // stage 0 and is passed over where it lies.
  std::vector<ConflictFileDto> files;
  std::string run;  // the path of the conflict being gathered
  bool stages[4] = {false, false, false, false};
  // Closes the gathered conflict and resets for the next; with an empty run it does nothing, so it
  // may be called at each stage 0 entry. Path a at stages 1, 2 and 3 sets three flags, and the
  // arrival of b then pushes a as "both changed it".
  const auto finish_run = [&] {
    if (run.empty()) return;
    std::string shown = utf8_lossy(run);
    if (!shown.empty()) {
      files.push_back({std::move(shown), std::string(conflict_kind(stages[1], stages[2], stages[3])), stages[1],
                       stages[2], stages[3]});
    }
    run.clear();
    std::fill(std::begin(stages), std::end(stages), false);
  };
  const bool read = IndexFile::scan(std::string(git_repository_path(&repo)) + "index", [&](std::string_view path, unsigned stage) {
    if (stage == 0) {
      finish_run();
      return;
    }
    // Two conflicted paths in a row have no stage 0 entry between them, so a new path closes the
    // run too. This relies on the entries of one path being adjacent, as Git sorts them.
    if (path != run) {
      finish_run();
      run.assign(path);
    }
    stages[stage] = true;
  });
  // Files gathered before a failed scan are dropped, so the caller reads the whole list through
  // libgit2 and never shows a part of it.
  if (!read) return std::nullopt;
  // A conflict on the last path of the index has no later entry to close it.
  finish_run();
  // The order is that of the converted text, not of the raw index paths; names that became equal
  // in the conversion keep their index order.
  std::stable_sort(files.begin(), files.end(),
                   [](const ConflictFileDto& a, const ConflictFileDto& b) { return a.path < b.path; });
  return files;
}

}  // namespace

Result<std::vector<ConflictFileDto>> read_conflicts(git_repository& repo) {
  if (auto files = conflicts_from_index_file(repo)) return std::move(*files);
  auto index = BRISEL_TRY(make<git_index>(git_repository_index, &repo));
  std::vector<ConflictFileDto> files;
  if (!git_index_has_conflicts(index.get())) return files;
  auto it = BRISEL_TRY(make<git_index_conflict_iterator>(git_index_conflict_iterator_new, index.get()));
  for (;;) {
    const git_index_entry *base = nullptr, *ours = nullptr, *theirs = nullptr;
    int rc = git_index_conflict_next(&base, &ours, &theirs, it.get());
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) continue;  // a damaged entry does not hide the others
    // A conflict may lack some of its three entries, so the path comes from the first one present.
    const git_index_entry* named = ours ? ours : theirs ? theirs : base;
    if (named == nullptr) continue;
    std::string path = utf8_lossy(cstr_view(named->path));
    if (path.empty()) continue;
    files.push_back({std::move(path), std::string(conflict_kind(base, ours, theirs)), base != nullptr,
                     ours != nullptr, theirs != nullptr});
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const ConflictFileDto& a, const ConflictFileDto& b) { return a.path < b.path; });
  return files;
}

Result<ConflictsDto> conflicts(git_repository& repo) {
  const RepoOperation op = repo_operation(repo);
  const Labels labels = side_labels(op);
  auto files = BRISEL_TRY(read_conflicts(repo));
  return ConflictsDto{std::string(operation_word(op)), std::string(labels.ours), std::string(labels.theirs),
                      std::move(files)};
}

Result<void> check_conflicted(git_repository& repo, std::string_view file) {
  BRISEL_TRY(check_repo_path(file));
  auto index = BRISEL_TRY(make<git_index>(git_repository_index, &repo));
  auto found = BRISEL_TRY(find_conflict(*index, file));
  if (!found) return std::unexpected(as_error(ConflictError::not_conflicted(std::string(file))));
  return {};
}

Result<std::optional<std::string>> conflict_side(git_repository& repo, std::string_view file, std::string_view side) {
  // A path that could not be a conflicted path of the index has no side to show.
  if (!check_repo_path(file)) return std::optional<std::string>();
  auto index = BRISEL_TRY(make<git_index>(git_repository_index, &repo));
  auto found = BRISEL_TRY(find_conflict(*index, file));
  // An unconflicted path and a conflict without this side both give a null entry and so no text,
  // while a failure to read the index or the blob stays an error.
  const git_index_entry* entry = found ? entry_of(*found, side_from_text(side)) : nullptr;
  if (entry == nullptr) return std::optional<std::string>();
  auto blob = BRISEL_TRY(lookup<git_blob>(repo, entry->id));
  if (git_blob_is_binary(blob.get())) return std::optional<std::string>();
  const auto* bytes = static_cast<const char*>(git_blob_rawcontent(blob.get()));
  return std::optional<std::string>(utf8_lossy(std::string_view(bytes, static_cast<size_t>(git_blob_rawsize(blob.get())))));
}

// The whole content goes into a sibling file and the rename comes last, so a failure before it
// leaves the target as it was. Parent folders already created stay.
Result<void> write_work_file(git_repository& repo, std::string_view file, std::string_view bytes, uint32_t mode,
                             bool make_parents) {
  const char* workdir_c = git_repository_workdir(&repo);
  if (workdir_c == nullptr) return std::unexpected(as_error(ConflictError::write_failed(std::string(file), "this repository has no working tree")));
  const std::string workdir(workdir_c);
  BRISEL_TRY(check_repo_path(file));
  // This must come before make_parent_folders, which would otherwise create folders behind the
  // link.
  if (beyond_symlink(workdir, file)) {
    return std::unexpected(as_error(ConflictError::write_failed(std::string(file), "a folder on its way is a symbolic link")));
  }
  if (make_parents) make_parent_folders(workdir, file);
  const std::string target = workdir + std::string(file);
  // lstat looks at the name itself: a real directory is refused before a temporary file is made,
  // while a link to a directory passes and is replaced by the rename.
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return std::unexpected(as_error(ConflictError::write_failed(std::string(file), std::strerror(EISDIR))));
  }
  const std::string temp = sibling_name(target);
  // The error number comes in as an argument because unlink may change errno before the message is
  // built.
  const auto failed = [&](int err) {
    ::unlink(temp.c_str());
    return std::unexpected(as_error(ConflictError::write_failed(std::string(file), with_write_advice(std::strerror(err)))));
  };
  if (mode == GIT_FILEMODE_LINK) {
    if (::symlink(std::string(bytes).c_str(), temp.c_str()) != 0) return failed(errno);
  } else {
    // With a umask of 022 an executable ends up as 0755 and a plain file as 0644.
    const mode_t perms = mode == GIT_FILEMODE_BLOB_EXECUTABLE ? 0777 : 0666;  // the umask applies
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, perms);
    if (fd < 0) return failed(errno);
    // write may take fewer bytes than asked: if 6 of 10 are taken, the next call starts at offset
    // 6 with 4 left. Empty content skips the loop and gives an empty file.
    for (size_t done = 0; done < bytes.size();) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int err = errno;
        ::close(fd);
        return failed(err);
      }
      done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so the result is checked before the
    // rename puts the file in place.
    if (::close(fd) != 0) return failed(errno);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) return failed(errno);
  return {};
}

Result<void> mark_resolved(git_repository& repo, std::string_view file, const ResolutionSource& content) {
  BRISEL_TRY(check_repo_path(file));
  if (const char* workdir = git_repository_workdir(&repo); workdir != nullptr && beyond_symlink(workdir, file)) {
    return fail(std::string(file) + " lies beyond a symbolic link — it is not part of the work tree");
  }
  const std::string path(file);
  // The lock first: the file is written only once the index is sure to take its resolution, and it
  // is put back as it was when the index cannot be written after all.
  IndexLock lock = BRISEL_TRY(IndexLock::take(repo));
  git_index& index = lock.index();
  auto found = BRISEL_TRY(find_conflict(index, file));
  if (!found) return std::unexpected(as_error(ConflictError::not_conflicted(std::string(file))));
  WorkTreeJournal journal(repo);
  if (content) {
    // A failing source ends the call before anything is written; an answer of none leaves the
    // work-tree file alone, and that file is staged.
    auto resolution = BRISEL_TRY(content(repo, index));
    if (resolution && git_repository_workdir(&repo) != nullptr) {
      // The save must precede the write, or the journal would have no earlier state to put back.
      BRISEL_TRY(journal.save(path));
      BRISEL_TRY(write_work_file(repo, file, resolution->bytes, resolution->mode, resolution->make_parents));
    }
  }
  auto undo = [&](Error failure) -> Result<void> { return std::unexpected(after_putting_back(journal, std::move(failure))); };
  // Removing drops the path's conflict stages, and adding reads the work-tree file into a stage 0
  // entry. A file missing from the work tree therefore fails at the add, and undo handles it.
  if (int rc = git_index_remove_bypath(&index, path.c_str()); rc < 0) return undo(git_failure(rc));
  if (int rc = git_index_add_bypath(&index, path.c_str()); rc < 0) return undo(git_failure(rc));
  if (auto done = lock.commit(); !done) return undo(done.error());
  return {};
}

Result<void> resolve_conflict(git_repository& repo, std::string_view file, std::string_view side_text) {
  (void)BRISEL_TRY(require_work_tree(repo));
  // Tested before side_from_text, which would read this word as ours.
  if (side_text == "worktree") return mark_resolved(repo, file);
  BRISEL_TRY(check_repo_path(file));
  const Side side = side_from_text(side_text);
  // mark_resolved calls this before it returns, so the references captured here stay valid. The
  // side is looked up in the locked index, and its raw bytes are passed on without text
  // conversion, so a binary side can be taken although conflict_side shows no text for it.
  return mark_resolved(repo, file, [&](git_repository& r, git_index& index) -> Result<std::optional<Resolution>> {
    auto found = BRISEL_TRY(find_conflict(index, file));
    const git_index_entry* entry = found ? entry_of(*found, side) : nullptr;
    if (entry == nullptr) return std::unexpected(as_error(ConflictError::side_missing(std::string(file), side)));
    auto blob = BRISEL_TRY(lookup<git_blob>(r, entry->id));
    const auto* bytes = static_cast<const char*>(git_blob_rawcontent(blob.get()));
    return Resolution{std::string(bytes, static_cast<size_t>(git_blob_rawsize(blob.get()))), entry->mode, true};
  });
}

}  // namespace brisel
