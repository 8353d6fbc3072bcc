/*
 * Builds the errors a history rewrite can end in and words each one as the sentence the user
 * reads. The factories store a kind with the raw parts its text needs, and the kind decides which
 * fields mean anything. Wording happens only in rewrite_error_message, which rewrite_answer
 * applies when a command hands its outcome out.
 */
#include "core/changes/rewrite_error.h"

#include <memory>

#include "core/base/text.h"
#include "core/repo/repo_state.h"

namespace brisel {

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

RewriteError RewriteError::conflict(std::string summary, std::optional<std::string> path) {
  RewriteError e;
  e.kind = Kind::Conflict;
  e.summary = std::move(summary);
  e.path = std::move(path);
  return e;
}

// Serves the kinds whose text needs at most a branch and one other name. Both may stay empty for
// TooLong, and InTheWay reads only `other`. A Conflict made here would print an empty summary, so
// it has its own factory.
RewriteError RewriteError::of(Kind kind, std::string branch, std::string other) {
  RewriteError e;
  e.kind = kind;
  e.branch = std::move(branch);
  e.other = std::move(other);
  return e;
}

std::string rewrite_error_message(const RewriteError& error) {
  switch (error.kind) {
    // Passed on as it is, because an Error converted to this type already carries a finished text.
    case RewriteError::Kind::Git: return error.message;
    case RewriteError::Kind::Busy:
      return "the repository is in the middle of something else (" + std::string(repository_state_name(error.state)) +
             ") — finish or abort that first";
    case RewriteError::Kind::Dirty: return "there are uncommitted changes — commit or stash them before rewriting history";
    case RewriteError::Kind::FirstStepFolds:
      return "the first step cannot be a fixup or squash: there is nothing before it to fold into";
    case RewriteError::Kind::Conflict:
      // The path is optional, so the text must also read well without it: "Fix typo" conflicts in
      // a.txt, or just "Fix typo" conflicts.
      if (error.path) return "\"" + error.summary + "\" conflicts in " + *error.path + " — nothing was changed";
      return "\"" + error.summary + "\" conflicts — nothing was changed";
    case RewriteError::Kind::TooLong:
      return "this branch has more than 500 commits of its own — rewriting it here would leave the older ones out";
    case RewriteError::Kind::NeedsRestack:
      return error.branch + " needs restacking onto " + error.other + " — restack first, then rewrite it";
    case RewriteError::Kind::HasMerges:
      return error.branch + " has a merge among its own commits (" + error.other +
             ") — restack first, then rewrite it";
    case RewriteError::Kind::Stale:
      return error.branch + " gained " + error.other + " after this rewrite was planned — nothing was changed; plan it again";
    case RewriteError::Kind::InTheWay:
      return "the rewritten branch would overwrite " + error.other + " in the work tree — nothing was changed";
  }
  return error.message;
}

}  // namespace brisel
