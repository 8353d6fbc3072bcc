// What the repository is in the middle of, as the texts that refuse to start a second operation
// name it, and where the first conflict of a merged index lies.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace brisel {

// The name of a repository state as the busy texts show it ("Merge", "CherryPickSequence", ...).
std::string_view repository_state_name(git_repository_state_t state);

// Ends the operation in progress as far as its state files go: libgit2's cleanup (MERGE_HEAD,
// MERGE_MSG, MERGE_MODE, CHERRY_PICK_HEAD, REVERT_HEAD, the rebase folders, ...) and AUTO_MERGE,
// which newer git writes beside a conflicted merge and libgit2 does not know: left behind, it
// would describe a merge that is over.
[[nodiscard]] Result<void> clear_operation_state(git_repository& repo);

// The path of the first conflict of a merged index (our side's, else theirs, else the
// ancestor's), or none when no conflict entry can be read.
std::optional<std::string> first_conflict_path(git_index& index);

}  // namespace brisel
