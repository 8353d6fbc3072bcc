// The lines each file of a tree-to-tree diff adds and removes, as libgit2's own walk of the diff
// counts them, on several threads: libgit2 reads the blobs one at a time behind its pack lock and
// runs its line diff on every file, where most changes are a few lines in a long file.
#pragma once

#include <git2.h>

#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/history/line_counts.h"

namespace brisel {

// True when the attributes give the path no diff setting, in any of the places libgit2 may read
// them from: then a blob's diff is libgit2's automatic one, binary only by its content, and can be
// made from the bytes alone.
bool plain_diff_attributes(git_repository& repo, const std::string& path);

// The counts of every delta of `diff` (a diff of two trees, without rename detection), in the
// diff's order: the same as counting the added and removed lines that git_diff_foreach hands over.
Result<std::vector<LineCounts>> diff_line_counts(git_repository& repo, git_diff& diff);

}  // namespace brisel
