// The error of rewriting a branch's history, shared by the amend of the HEAD commit. Each case
// carries what its text needs; the text is what the command answers.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/outcome.h"
#include "core/base/result.h"

namespace brisel {

struct RewriteError {
  enum class Kind { Git, Busy, Dirty, FirstStepFolds, Conflict, TooLong, NeedsRestack, HasMerges, InTheWay, Stale };
  Kind kind = Kind::Git;
  std::string message;                                       // Git: the libgit2 message
  git_repository_state_t state = GIT_REPOSITORY_STATE_NONE;  // Busy
  std::string summary;                                       // Conflict: the replayed commit's summary
  std::optional<std::string> path;                           // Conflict: the first conflicted path
  std::string branch;                                        // NeedsRestack, HasMerges, Stale
  std::string other;  // NeedsRestack: the parent; HasMerges: the merge's short id; InTheWay: the paths;
                      // Stale: the commit the plan does not know

  RewriteError() = default;
  // A libgit2 failure (or one of ours worded like one) is the Git case, so BRISEL_TRY and
  // BRISEL_GIT hand it up unchanged inside functions answering a RewriteResult.
  RewriteError(Error e) : kind(Kind::Git), message(std::move(e.message)) {}
  static RewriteError busy(git_repository_state_t s);
  static RewriteError dirty();
  static RewriteError first_step_folds();
  static RewriteError conflict(std::string summary, std::optional<std::string> path);
  static RewriteError of(Kind kind, std::string branch = {}, std::string other = {});
};

// The case's text.
std::string rewrite_error_message(const RewriteError& error);

template <typename T>
using RewriteResult = Outcome<T, RewriteError>;

// A RewriteResult as the command answers it: the value, or the error's text.
template <typename T>
Result<T> rewrite_answer(RewriteResult<T>&& outcome) {
  return with_text(std::move(outcome), rewrite_error_message);
}

}  // namespace brisel
