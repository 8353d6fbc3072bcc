// The repository's object database, assembled by us: libgit2's pack reader, a loose-object reader
// of our own, libgit2's loose backend (for writing), and the alternates. libgit2 1.5.1 inflates a
// truncated loose object for ever at full CPU; our reader stops at the end of the data and answers
// that the object is corrupt, so a damaged repository gives an error instead of a hung program.
#pragma once

#include <git2.h>

#include <string>
#include <string_view>

#include "core/base/result.h"

namespace brisel {

// Replaces the object database of a freshly opened repository (before anything was read).
Result<void> install_object_store(git_repository& repo);

// "object {id} is corrupt": the text a damaged loose object answers.
std::string corrupt_object_text(std::string_view hex_id);

}  // namespace brisel
