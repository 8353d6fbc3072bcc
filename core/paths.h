// Checks for paths the page sends (`file` arguments and the like). A repository path names
// something inside the work tree: anything that could reach outside it, or into the git
// directory, is refused before a module reads or writes a byte.
#pragma once

#include <string_view>

#include "core/result.h"

namespace brisel {

// Succeeds when `file` is a repository-relative path: not empty, no NUL byte, not absolute, and
// no component that is `..` or `.git` (in any letter case, as Git itself refuses it).
Result<void> check_repo_path(std::string_view file);

}  // namespace brisel
