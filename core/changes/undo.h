// Undo of the last movement of the current branch, whatever made it: the newest entry of the
// branch's reflog says where the branch was before. The reflog is the only memory used.
#pragma once

#include <git2.h>

#include <optional>
#include <string>

#include "core/base/record.h"
#include "core/base/result.h"

namespace brisel {

struct Undoable {
  std::string branch;  // short name
  std::string what;    // the reflog message, "a change" when the entry has none
  git_oid from{};      // the tip the entry moved the branch to
  git_oid to{};        // the tip before the entry
  bool dirty = false;  // changes_at_stake: an undo that drops changes would overwrite something
};

template <>
struct Record<Undoable> {
  static constexpr std::string_view name = "UndoableDto";
  static constexpr auto fields = std::tuple{
      field("branch", &Undoable::branch),
      field("what", &Undoable::what),
      field("from", &Undoable::from),
      field("to", &Undoable::to),
      field("dirty", &Undoable::dirty)};
};

// The newest movement of HEAD's branch; none when HEAD is detached, the entry created the branch
// or left it where it was.
Result<std::optional<Undoable>> last_undoable(git_repository& repo);

// Staged or unstaged changes to tracked files; false when the status cannot be read.
bool has_changes(git_repository& repo);

// What a reset to `to` that drops changes would overwrite: staged or unstaged changes to tracked
// files, or an untracked file where `to` has one.
bool changes_at_stake(git_repository& repo, const git_oid& to);

// Moves HEAD (its branch, or a detached HEAD itself) to `target` as git's reset of `type` does:
// the index follows unless soft, the work tree too when hard. HEAD's branch moves only from
// `expected_tip` when given, and nothing changes unless the work tree, the index and the
// reference all could; the reflog entry reads "reset: moving to {id}".
Result<void> reset_head_to(git_repository& repo, const git_commit& target, git_reset_t type,
                           const std::optional<git_oid>& expected_tip);

// Resets HEAD's branch to `to` (mixed with `keep_changes`, else hard), but only while the branch's
// newest movement is still the one that leads back to `to` and the branch still stands where that
// movement left it; otherwise it refuses and nothing moves.
Result<void> undo_to(git_repository& repo, const git_oid& to, bool keep_changes);

// Commands.
Result<std::optional<Undoable>> undoable(git_repository& repo);
Result<void> undo(git_repository& repo, std::string to, bool keep_changes);

}  // namespace brisel
