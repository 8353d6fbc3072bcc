// The files two trees differ in, with the lines each adds and removes, as libgit2's tree diff
// (default options, no rename detection) and its walk of the diff give them; found here on several
// threads from our own pack reader: libgit2 reads every object one at a time behind its pack lock,
// rebuilds each tree from its deltas afresh, and runs its line diff on every file, where most
// changes are a few lines in a long file.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/history/line_counts.h"

namespace brisel {

// True when the attributes give the path no diff setting, in any of the places libgit2 may read
// them from: then a blob's diff is libgit2's automatic one, binary only by its content, and can be
// made from the bytes alone.
bool plain_diff_attributes(git_repository& repo, const std::string& path);

// The attribute files libgit2 reads for every path, whichever exist: the repository's
// info/attributes, the user's (core.attributesFile, else the one in git's folder of the user's
// settings) and the system's, where libgit2 looks for them.
std::vector<std::string> global_attribute_files(git_repository& repo);

// One changed file: its path, added, deleted or modified, and each side's blob and mode (zero on
// the side that lacks the file).
struct TreeChange {
  std::string path;
  git_delta_t status = GIT_DELTA_MODIFIED;
  git_oid old_id{}, new_id{};
  uint32_t old_mode = 0, new_mode = 0;
  LineCounts counts;
};

// The changes from tree `from` (none: the empty tree) to tree `to` in libgit2's order, with their
// counts. None where the answer is left to libgit2's diff: a tree we cannot read, an entry of a
// kind other than a file, a link or a folder (a submodule), a path that is not plain text to the
// diff machinery in every way we can tell.
std::optional<std::vector<TreeChange>> tree_changes(git_repository& repo, const git_oid* from, const git_oid& to);

// The counts of every delta of `diff` (a diff of two trees, without rename detection), in the
// diff's order: the same as counting the added and removed lines that git_diff_foreach hands over.
Result<std::vector<LineCounts>> diff_line_counts(git_repository& repo, git_diff& diff);

}  // namespace brisel
