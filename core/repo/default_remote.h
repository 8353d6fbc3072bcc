// The remote a repository's forge and change-request links are read from: "origin" when it
// exists, else the first remote in Git's order.
#pragma once

#include <git2.h>

#include <optional>
#include <string>

namespace brisel {

// Lists the remotes in Git's order, skipping those that cannot be read; answers "origin" when a
// remote of exactly that name is among them, else the first; none when there is none or the
// listing fails.
std::optional<std::string> default_remote(git_repository& repo);

}  // namespace brisel
