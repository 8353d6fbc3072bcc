// Whole-file staging: put a work-tree file into the index, take its index entry back to HEAD's,
// drop it from the index, or throw its changes away. Each call touches the one path it is given,
// also when the name holds characters that a pathspec would read as a pattern.
#pragma once

#include <string_view>

#include "core/base/git.h"
#include "core/base/result.h"

namespace brisel {

// Index entry made from the work-tree file, or removed when the file is gone. A symbolic link
// counts as present even when its target is missing.
Result<void> stage(git_repository& repo, std::string_view file);

// Index entry reset to HEAD's entry, removed when HEAD has none or no commit yet.
Result<void> unstage(git_repository& repo, std::string_view file);

// Index entry removed; the work-tree file stays.
Result<void> untrack(git_repository& repo, std::string_view file);

// Index entry reset to HEAD's, then the work-tree file restored from HEAD by force. Untracked
// files are left alone.
Result<void> discard(git_repository& repo, std::string_view file);

// The index entry of `file` set to the entry `commit`'s tree has for it (removed when the tree
// has no file there); conflict stages of the path are dropped. Changes `index` only; the caller
// writes it (under the index lock).
Result<void> reset_index_entry(git_index& index, git_commit& commit, const std::string& path);

}  // namespace brisel
