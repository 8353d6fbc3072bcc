// The error of conflict work: resolving conflicted files and concluding the operation that
// stopped on them (the merge commit among others). The text is what the command answers.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/base/outcome.h"
#include "core/base/result.h"

namespace brisel {

// A side of a conflicted path, as the index's stages hold it.
enum class Side { Base, Ours, Theirs };

// "Base", "Ours" or "Theirs".
std::string_view side_name(Side side);

struct ConflictError {
  enum class Kind { Git, SideMissing, WriteFailed, NotConflicted, NothingInProgress, RebaseUnreadable };
  Kind kind = Kind::Git;
  std::string message;  // Git: the libgit2 message (or one of ours worded like one)
  std::string path;     // SideMissing, WriteFailed, NotConflicted: the path as the caller gave it
  Side side = Side::Ours;  // SideMissing
  std::string reason;   // WriteFailed, RebaseUnreadable

  ConflictError() = default;
  // A libgit2 failure is the Git case, so BRISEL_TRY and BRISEL_GIT hand it up unchanged inside
  // functions answering a ConflictResult.
  ConflictError(Error e) : kind(Kind::Git), message(std::move(e.message)) {}
  static ConflictError side_missing(std::string path, Side side);
  static ConflictError write_failed(std::string path, std::string reason);
  // The path names no conflicted entry of the index, so there is nothing to resolve there.
  static ConflictError not_conflicted(std::string path);
  // No operation is in progress and the index holds no conflicts: an abort would only throw
  // work away.
  static ConflictError nothing_in_progress();
  // A rebase libgit2 cannot open (an interactive one, or one of `git am`), with libgit2's reason.
  static ConflictError rebase_unreadable(std::string reason);
};

// The case's text.
std::string conflict_error_message(const ConflictError& error);

// The error as a command answers it, for functions that answer a plain Result.
inline Error as_error(const ConflictError& error) { return Error{conflict_error_message(error)}; }

template <typename T>
using ConflictResult = Outcome<T, ConflictError>;

// A ConflictResult as the command answers it: the value, or the error's text.
template <typename T>
Result<T> conflict_answer(ConflictResult<T>&& outcome) {
  return with_text(std::move(outcome), conflict_error_message);
}

}  // namespace brisel
