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

}  // namespace brisel
