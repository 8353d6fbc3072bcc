// Bringing other commits into the current branch, or moving it: merge (fast-forward or merge
// commit), cherry-pick and revert of one commit, reset in three modes, and abandoning the
// operation in progress without touching work it did not make.
#pragma once

#include <git2.h>

#include <string>
#include <string_view>

#include "core/base/result.h"

namespace brisel {

// "already-up-to-date", "fast-forward", "merged" or "conflicted". The branch is a local branch
// name, else the name of a remote-tracking branch.
Result<std::string> merge(git_repository& repo, std::string_view branch);

// True when the commit was made, false when the operation stopped on conflicts and stays in
// progress. A change that is already present is refused instead of making an empty commit.
Result<bool> cherry_pick(git_repository& repo, std::string_view rev);
Result<bool> revert(git_repository& repo, std::string_view rev);

// Moves HEAD to the revision: "soft", "mixed" or "hard", matched exactly.
Result<void> reset_to(git_repository& repo, std::string_view rev, std::string_view mode);

// Abandons the operation in progress, putting back only the paths it changed: unstaged edits to
// other files stay, as `git merge --abort` keeps them. Refuses when nothing is in progress.
Result<void> abort_operation(git_repository& repo);

// The messages the program writes for a cherry-pick and a revert of `commit`.
std::string cherry_pick_message(git_commit& commit);
std::string revert_message(git_commit& commit);

}  // namespace brisel
