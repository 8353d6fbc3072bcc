// Reading work-tree and repository files without following a symbolic link at the last step:
// a file a cloned repository ships could point anywhere on the user's disk.
#pragma once

#include <string>

#include "core/result.h"

namespace brisel {

// The bytes of `path`. Fails with "could not read {path}: {reason}", also when `path` is a link.
Result<std::string> read_file_nofollow(const std::string& path);

}  // namespace brisel
