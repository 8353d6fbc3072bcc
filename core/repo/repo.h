// The repository opener every repository command calls first.
#pragma once

#include <string_view>

#include "core/base/git.h"
#include "core/base/result.h"

namespace brisel {

// Opens the repository that contains `path`: discovery upward from it (crossing file-system
// boundaries, no ceiling directories), then a plain open of the git directory found. A failure
// answers libgit2's message alone. A relative `path` is refused: it could only mean a place
// beside the program's working directory.
Result<Repository> open_repo(std::string_view path);

// The work tree's folder (ending with a slash), for the commands that read or write the work tree
// or the index: a bare repository, or a git directory opened by its own path, has none, and they
// answer so (as git does) instead of acting on the index alone or on a folder that is not it.
Result<std::string> require_work_tree(git_repository& repo);

}  // namespace brisel
