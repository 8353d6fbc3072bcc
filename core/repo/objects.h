// Writing objects so that a failure is seen. libgit2 1.5.1's git_commit_create (and everything
// built on it: notes, stashes) answers success when the object database refused the write, on a
// full disk say, and the id it answers names nothing; the command then fails later with "object
// not found", or moves a reference to nothing. Objects written here are checked.
#pragma once

#include <git2.h>

#include <string_view>

#include "core/base/result.h"

namespace brisel {

// Writes `bytes` as an object of `type`; a refused write is answered with a text that says why
// (a full disk: free some space and try again).
Result<git_oid> write_object(git_repository& repo, std::string_view bytes, git_object_t type);

// The tree of `index` written into the repository, a refused write worded as write_object words it.
Result<git_oid> write_index_tree(git_repository& repo, git_index& index);

// A failed object write worded with the objects folder and what the user can do.
Error object_write_failure(git_repository& repo, Error failure);

// Succeeds when the object database holds `id`: for ids answered by libgit2 calls that may have
// failed to write them.
Result<void> check_written(git_repository& repo, const git_oid& id);

}  // namespace brisel
