/*
 * Turns libgit2's repository state into a fixed name, clears the files of an operation in
 * progress, and finds the first conflict in an index. The three functions share no state: each
 * works on what it is given, and only the clearing one writes to disk.
 */
#include "core/repo/repo_state.h"

#include <unistd.h>

#include <cerrno>

#include "core/base/git.h"
#include "core/base/file_io.h"
#include "core/base/text.h"

namespace brisel {

std::string_view repository_state_name(git_repository_state_t state) {
  switch (state) {
    case GIT_REPOSITORY_STATE_NONE: return "Clean";
    case GIT_REPOSITORY_STATE_MERGE: return "Merge";
    case GIT_REPOSITORY_STATE_REVERT: return "Revert";
    case GIT_REPOSITORY_STATE_REVERT_SEQUENCE: return "RevertSequence";
    case GIT_REPOSITORY_STATE_CHERRYPICK: return "CherryPick";
    case GIT_REPOSITORY_STATE_CHERRYPICK_SEQUENCE: return "CherryPickSequence";
    case GIT_REPOSITORY_STATE_BISECT: return "Bisect";
    case GIT_REPOSITORY_STATE_REBASE: return "Rebase";
    case GIT_REPOSITORY_STATE_REBASE_INTERACTIVE: return "RebaseInteractive";
    case GIT_REPOSITORY_STATE_REBASE_MERGE: return "RebaseMerge";
    case GIT_REPOSITORY_STATE_APPLY_MAILBOX: return "ApplyMailbox";
    case GIT_REPOSITORY_STATE_APPLY_MAILBOX_OR_REBASE: return "ApplyMailboxOrRebase";
  }
  // Reached by a value that none of the cases lists; it reads as no operation in progress.
  return "Clean";
}

Result<void> clear_operation_state(git_repository& repo) {
  BRISEL_GIT(git_repository_state_cleanup(&repo));
  // git_repository_path ends with a slash, so the file name can follow directly.
  const std::string auto_merge = std::string(cstr_view(git_repository_path(&repo))) + "AUTO_MERGE";
  // A missing AUTO_MERGE is already the wanted result, so ENOENT is no failure.
  if (::unlink(auto_merge.c_str()) != 0 && errno != ENOENT) {
    return fail("could not remove " + auto_merge + ": " + errno_text(errno));
  }
  return {};
}

std::optional<std::string> first_conflict_path(git_index& index) {
  auto it = make<git_index_conflict_iterator>(git_index_conflict_iterator_new, &index);
  if (!it) return std::nullopt;
  const git_index_entry *ancestor = nullptr, *ours = nullptr, *theirs = nullptr;
  if (git_index_conflict_next(&ancestor, &ours, &theirs, it->get()) != 0) return std::nullopt;
  // A side is null where it lacks the file: if we deleted it and they changed it, ours is null and
  // the path comes from theirs.
  const git_index_entry* entry = ours != nullptr ? ours : theirs != nullptr ? theirs : ancestor;
  if (entry == nullptr || entry->path == nullptr) return std::nullopt;
  return utf8_lossy(entry->path);
}

}  // namespace brisel
