// The error of rewriting a branch's history, shared by the amend of the HEAD commit. Each case
// carries what its text needs; the text is what the command answers.
#pragma once

#include <git2.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/result.h"

namespace brisel {

struct RewriteError {
  enum class Kind { Git, Busy, Dirty, FirstStepFolds, Conflict };
  Kind kind = Kind::Git;
  std::string message;                                       // Git: the libgit2 message
  git_repository_state_t state = GIT_REPOSITORY_STATE_NONE;  // Busy
  std::string summary;                                       // Conflict: the replayed commit's summary
  std::optional<std::string> path;                           // Conflict: the first conflicted path

  RewriteError() = default;
  // A libgit2 failure (or one of ours worded like one) is the Git case, so BRISEL_TRY and
  // BRISEL_GIT hand it up unchanged inside functions answering a RewriteResult.
  RewriteError(Error e) : kind(Kind::Git), message(std::move(e.message)) {}
  static RewriteError busy(git_repository_state_t s);
  static RewriteError dirty();
  static RewriteError first_step_folds();
  static RewriteError conflict(std::string summary, std::optional<std::string> path);
};

// The case's text.
std::string rewrite_error_text(const RewriteError& error);

// The name of a repository state as the busy texts show it ("Merge", "CherryPickSequence", ...).
std::string_view repository_state_name(git_repository_state_t state);

template <typename T>
class [[nodiscard]] RewriteResult : public std::expected<T, RewriteError> {
 public:
  using std::expected<T, RewriteError>::expected;
  RewriteResult(const std::expected<T, RewriteError>& e) : std::expected<T, RewriteError>(e) {}
  RewriteResult(std::expected<T, RewriteError>&& e) : std::expected<T, RewriteError>(std::move(e)) {}
};

// A RewriteResult as the command answers it: the value, or the error's text.
template <typename T>
Result<T> rewrite_answer(RewriteResult<T>&& outcome) {
  if (!outcome) return fail(rewrite_error_text(outcome.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*outcome);
  }
}

}  // namespace brisel
