// The trunk: the main line of development. The commit graph keeps lane 0 for its tip, and other
// areas judge branches against it. The user may name it with `brisel.trunk`; otherwise the usual
// names are tried, and last the default branch of the remote named origin.
#pragma once

#include <git2.h>

#include <optional>
#include <string>

namespace brisel {

// The tip commit of the local branch `name` (refs/heads/<name>), or none when there is no such
// branch or it does not lead to a commit.
std::optional<git_oid> named_branch_tip(git_repository* repo, const std::string& name);

// The branch name that brisel.trunk holds, exactly as stored (valid UTF-8), or none.
std::optional<std::string> configured_trunk(git_repository* repo);

// The trunk's tip commit, or none. Never fails: every failure on the way moves on to the next
// source.
std::optional<git_oid> trunk_tip(git_repository* repo);

}  // namespace brisel
