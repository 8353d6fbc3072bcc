// What the repository is in the middle of, as the texts that refuse to start a second operation
// name it, and where the first conflict of a merged index lies.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>

namespace brisel {

// The name of a repository state as the busy texts show it ("Merge", "CherryPickSequence", ...).
std::string_view repository_state_name(git_repository_state_t state);

// The path of the first conflict of a merged index (our side's, else theirs, else the
// ancestor's), or none when no conflict entry can be read.
std::optional<std::string> first_conflict_path(git_index& index);

}  // namespace brisel
