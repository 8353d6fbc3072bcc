// Which branch and tag names git accepts. libgit2 takes a name apart more kindly than git does: it
// drops a leading slash ("/etc/passwd" becomes the branch etc/passwd) and takes "HEAD" or "-x" for
// a branch. A name git refuses would make a branch that git cannot name on its command line, so
// these checks follow git's own rules (`git check-ref-format --branch`, `git tag`) exactly.
#pragma once

#include <string_view>

#include "core/base/result.h"

namespace brisel {

// Whether `refname` (a full name, "refs/heads/x") passes git's check_refname_format without
// options: no empty component, none that starts with "." or ends with ".lock", no "..", "@{",
// control character, space, "~", "^", ":", "?", "*", "[" or "\", no trailing "." and not "@".
bool is_valid_refname(std::string_view refname);

// The name for a new branch: "'{name}' is not a valid branch name" when git refuses it (also
// "HEAD" and a name that starts with "-").
Result<void> check_branch_name(std::string_view name);

// The name for a new tag: "'{name}' is not a valid tag name" when git refuses it.
Result<void> check_tag_name(std::string_view name);

}  // namespace brisel
