// Cloning a repository into a new folder, with the credentials and error texts of fetch and push.
#pragma once

#include <string>
#include <string_view>

#include "core/base/git.h"
#include "core/remotes/remote_error.h"

namespace brisel {

// The core clone: the new repository, opened.
RemoteResult<Repository> clone_repository_into(std::string_view url, const std::string& folder);

// The command: answers the new work tree ("/" at the end), or `into` for a bare result. `into`
// must be absolute, and so must a URL that is a plain path.
Result<std::string> clone_repository(std::string_view url, std::string_view into);

}  // namespace brisel
