/*
 * Turns the facts of a failed conflict step into one finished sentence, copying the path and
 * reason views into a new string.
 */
#include "core/conflict_error.h"

#include <string>

namespace brisel {

// The views point at string literals, so they outlive the call.
std::string_view side_name(Side side) {
  switch (side) {
    case Side::Base: return "Base";
    case Side::Ours: return "Ours";
    case Side::Theirs: return "Theirs";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "Ours";
}

// For "a.txt" and Side::Theirs the parentheses hold "Theirs".
Error ConflictError::side_missing(std::string_view path, Side side) {
  return Error{std::string(path) + " does not exist on that side (" + std::string(side_name(side)) +
               "), so taking it would mean deleting the file — do that explicitly"};
}

Error ConflictError::write_failed(std::string_view path, std::string_view reason) {
  return Error{"could not write " + std::string(path) + ": " + std::string(reason)};
}

Error ConflictError::not_conflicted(std::string_view path) {
  return Error{std::string(path) + " is not conflicted — there is nothing to resolve"};
}

Error ConflictError::nothing_in_progress() {
  return Error{"there is nothing to abort — no merge, rebase, cherry-pick or revert is in progress"};
}

// The reason lands mid-sentence, so it reads best without a final full stop.
Error ConflictError::rebase_unreadable(std::string_view reason) {
  return Error{"the rebase in progress cannot be opened here (" + std::string(reason) +
               ") — finish or abort it with git rebase --abort"};
}

}  // namespace brisel
