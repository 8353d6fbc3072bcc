/*
 * Builds the errors a history rewrite can end with and words them for the user. Each factory sets
 * the kind and the fields that kind's text reads, and rewrite_error_text later picks the wording
 * by kind alone. The busy text takes its state word from repository_state_name, while
 * first_conflict_path reads from a conflicted index the path a conflict error can carry.
 */
#include "core/rewrite_error.h"

#include <memory>

#include "core/text.h"

namespace brisel {

// The state ends up in brackets in the text: GIT_REPOSITORY_STATE_MERGE gives "... something else
// (Merge) ...".
RewriteError RewriteError::busy(git_repository_state_t s) {
  RewriteError e;
  e.kind = Kind::Busy;
  e.state = s;
  return e;
}

RewriteError RewriteError::dirty() {
  RewriteError e;
  e.kind = Kind::Dirty;
  return e;
}

RewriteError RewriteError::first_step_folds() {
  RewriteError e;
  e.kind = Kind::FirstStepFolds;
  return e;
}

// Pass the summary without quotes, since the text adds them. A missing path is allowed and only
// shortens the message.
RewriteError RewriteError::conflict(std::string summary, std::optional<std::string> path) {
  RewriteError e;
  e.kind = Kind::Conflict;
  e.summary = std::move(summary);
  e.path = std::move(path);
  return e;
}

RewriteError RewriteError::of(Kind kind, std::string branch, std::string other) {
  RewriteError e;
  e.kind = kind;
  e.branch = std::move(branch);
  e.other = std::move(other);
  return e;
}

std::string rewrite_error_text(const RewriteError& error) {
  switch (error.kind) {
    case RewriteError::Kind::Git: return error.message;
    case RewriteError::Kind::Busy:
      // The name is a string_view, so it is copied into a std::string before being joined with +.
      return "the repository is in the middle of something else (" + std::string(repository_state_name(error.state)) +
             ") — finish or abort that first";
    case RewriteError::Kind::Dirty: return "there are uncommitted changes — commit or stash them before rewriting history";
    case RewriteError::Kind::FirstStepFolds:
      return "the first step cannot be a fixup or squash: there is nothing before it to fold into";
    case RewriteError::Kind::Conflict:
      if (error.path) return "\"" + error.summary + "\" conflicts in " + *error.path + " — nothing was changed";
      return "\"" + error.summary + "\" conflicts — nothing was changed";
    case RewriteError::Kind::TooLong:
      return "this branch has more than 500 commits of its own — rewriting it here would leave the older ones out";
    case RewriteError::Kind::NeedsRestack:
      return error.branch + " needs restacking onto " + error.other + " — restack first, then rewrite it";
    case RewriteError::Kind::HasMerges:
      return error.branch + " has a merge among its own commits (" + error.other +
             ") — restack first, then rewrite it";
    case RewriteError::Kind::InTheWay:
      return "the rewritten branch would overwrite " + error.other + " in the work tree — nothing was changed";
  }
  // Reached only by a kind that matches no case above.
  return error.message;
}

// None means there is no conflict or the index could not be read, so it does not prove that the
// index has no conflicts.
std::optional<std::string> first_conflict_path(git_index& index) {
  git_index_conflict_iterator* raw = nullptr;
  if (git_index_conflict_iterator_new(&raw, &index) < 0) return std::nullopt;
  std::unique_ptr<git_index_conflict_iterator, void (*)(git_index_conflict_iterator*)> it(raw, git_index_conflict_iterator_free);
  const git_index_entry *ancestor = nullptr, *ours = nullptr, *theirs = nullptr;
  // Any nonzero code ends here, both the end of the conflicts and a real failure.
  if (git_index_conflict_next(&ancestor, &ours, &theirs, it.get()) != 0) return std::nullopt;
  // A side that lacks the file is null. If ours deleted it and theirs changed it, theirs supplies
  // the path; if both are null, the ancestor does.
  const git_index_entry* entry = ours != nullptr ? ours : theirs != nullptr ? theirs : ancestor;
  if (entry == nullptr || entry->path == nullptr) return std::nullopt;
  return utf8_lossy(entry->path);
}


// The views point at string literals, so they stay valid for the whole run.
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
  return "Clean";
}

}  // namespace brisel
