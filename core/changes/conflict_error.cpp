/*
 * Builds one error value for each way conflict work can fail, then words it. Each factory sets the
 * kind and just the fields that kind's text reads; conflict_error_message picks the wording by
 * kind.
 */
#include "core/changes/conflict_error.h"

namespace brisel {

std::string_view side_name(Side side) {
  switch (side) {
    case Side::Base: return "Base";
    case Side::Ours: return "Ours";
    case Side::Theirs: return "Theirs";
  }
  // Reached only by a value outside the enumerators; the answer matches the default of
  // ConflictError::side.
  return "Ours";
}

ConflictError ConflictError::side_missing(std::string path, Side side) {
  ConflictError e;
  // A new error starts as Git, whose text is the message, so without this the answer would be
  // empty.
  e.kind = Kind::SideMissing;
  e.path = std::move(path);
  e.side = side;
  return e;
}

ConflictError ConflictError::write_failed(std::string path, std::string reason) {
  ConflictError e;
  e.kind = Kind::WriteFailed;
  e.path = std::move(path);
  e.reason = std::move(reason);
  return e;
}

ConflictError ConflictError::not_conflicted(std::string path) {
  ConflictError e;
  e.kind = Kind::NotConflicted;
  e.path = std::move(path);
  return e;
}

ConflictError ConflictError::nothing_in_progress() {
  ConflictError e;
  e.kind = Kind::NothingInProgress;
  return e;
}

ConflictError ConflictError::rebase_unreadable(std::string reason) {
  ConflictError e;
  e.kind = Kind::RebaseUnreadable;
  e.reason = std::move(reason);
  return e;
}

std::string conflict_error_message(const ConflictError& error) {
  switch (error.kind) {
    case ConflictError::Kind::Git: return error.message;
    case ConflictError::Kind::SideMissing:
      // For a.txt and Side::Theirs this begins "a.txt does not exist on that side (Theirs)".
      return error.path + " does not exist on that side (" + std::string(side_name(error.side)) +
             "), so taking it would mean deleting the file — do that explicitly";
    case ConflictError::Kind::WriteFailed: return "could not write " + error.path + ": " + error.reason;
    case ConflictError::Kind::NotConflicted: return error.path + " is not conflicted — there is nothing to resolve";
    case ConflictError::Kind::NothingInProgress:
      return "there is nothing to abort — no merge, rebase, cherry-pick or revert is in progress";
    case ConflictError::Kind::RebaseUnreadable:
      return "the rebase in progress cannot be opened here (" + error.reason +
             ") — finish or abort it with git rebase --abort";
  }
  // The switch has no default, so compilers can warn when a new Kind lacks its text.
  return error.message;
}

}  // namespace brisel
