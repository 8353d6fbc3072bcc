// The commits and trees the commands start from: HEAD's, or a revision's. An unborn branch (HEAD
// names a branch with no commit yet) is the one case where HEAD has none; a HEAD that cannot be
// read or whose commit cannot be read is an error, never taken for an empty history.
#pragma once

#include <git2.h>

#include <string_view>

#include "core/base/git.h"
#include "core/base/result.h"

namespace brisel {

// HEAD's commit; libgit2's error when there is none (an unborn branch included).
Result<Commit> head_commit(git_repository& repo);

// HEAD's commit, or a null handle on an unborn branch.
Result<Commit> head_commit_or_none(git_repository& repo);

// HEAD's tree, or a null handle on an unborn branch.
Result<Tree> head_tree_or_none(git_repository& repo);

// The commit a revision expression leads to (a commit, or an annotated tag of one).
Result<Commit> revision_commit(git_repository& repo, std::string_view revision);

// The tree a revision expression leads to: a commit's, an annotated tag's target's, or a tree.
Result<Tree> revision_tree(git_repository& repo, std::string_view revision);

}  // namespace brisel
