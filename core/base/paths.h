// Checks for paths the page sends (`file` arguments and the like). A repository path names
// something inside the work tree: anything that could reach outside it, or into the git
// directory, is refused before a module reads or writes a byte.
#pragma once

#include <string_view>

#include "core/base/result.h"

namespace brisel {

// Succeeds when `file` is a repository-relative path: not empty, no NUL byte, not absolute, and
// no component that is `..` or `.git` (in any letter case, as Git itself refuses it).
Result<void> check_repo_path(std::string_view file);

// check_repo_path, then the path as git reads it: a leading "./" and a trailing "/" dropped.
Result<std::string> repo_path(std::string_view file);

// The refusal of a NUL byte in a path or revision the page sends.
inline constexpr std::string_view kNulByteText = "data contained a nul byte that could not be represented as a string";

// An absolute path, a `..` component or a `.git` component refused, as check_repo_path refuses them.
Result<void> check_inside_work_tree(std::string_view file);

// The page's `file` argument of the diff and history views as a repository path (a leading "./"
// and a trailing "/" dropped; a backslash is part of a name), refused for a NUL byte, an absolute path, a `..` or a `.git` component.
// An empty path stays empty (the whole tree).
Result<std::string> file_argument(std::string_view file);

// True when a folder on the way to `file` inside `workdir` (which ends with a slash) is a symbolic
// link. The work tree ends at such a link, as the status sees it: what lies beyond belongs to
// wherever the link points, and is neither read into the index nor written.
bool beyond_symlink(std::string_view workdir, std::string_view file);

// What stands at a path, seen without following a link: nothing, a regular file, a symbolic link,
// a folder, or something else (a pipe, socket or device).
enum class PathKind { missing, file, link, folder, other };

struct PathState {
  PathKind kind = PathKind::missing;
  int error = 0;  // errno when the path could not be examined for another reason than its absence
};

// What stands at the absolute path `full`.
PathState path_state(const std::string& full);

// What stands at the repository path `file` of the work tree `workdir` (ending with a slash): a
// path beyond a linked folder is outside the work tree, so nothing stands there.
PathState work_tree_state(std::string_view workdir, std::string_view file);

}  // namespace brisel
