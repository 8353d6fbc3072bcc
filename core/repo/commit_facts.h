// The facts of a commit that every history answer shows the same way: the author's name and
// e-mail address, the summary and the commit time. Texts that are not valid UTF-8 give fixed
// stand-ins instead of being decoded, so a view never shows half-broken names.
#pragma once

#include <git2.h>

#include <cstdint>
#include <string>

namespace brisel {

// The author's name; "unknown" when it is not valid UTF-8 (an empty name stays empty).
std::string commit_author_name(const git_commit* commit);

// The author's e-mail address; "" when it is not valid UTF-8.
std::string commit_author_email(const git_commit* commit);

// libgit2's summary of the message; "" when there is none or it is not valid UTF-8.
std::string commit_summary(git_commit* commit);

// The committer's time in whole seconds since 1970-01-01 UTC, without the zone offset.
int64_t commit_time_seconds(const git_commit* commit);

}  // namespace brisel
