// The paths where trees differ, found without reading what they share. A checkout, merge or
// reset over a large work tree needs to look only at these: everywhere else the trees agree, so
// nothing there can change.
#pragma once

#include <git2.h>

#include <set>
#include <string>

#include "core/base/result.h"

namespace brisel {

// Adds to `paths` every path of a file (or link, or submodule) that differs between `a` and `b`
// (either may be null: an empty tree), and the path of a folder where one tree has a file. A
// folder with the same id in both is passed over without being read.
Result<void> add_paths_between(git_repository& repo, const git_tree* a, const git_tree* b, std::set<std::string>& paths);

}  // namespace brisel
