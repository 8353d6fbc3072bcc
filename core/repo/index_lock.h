// Changing the index under its lock. libgit2 takes index.lock only while it writes, so a
// read-change-write of ours could lose a change that git (or a second call) made in between. Here
// the lock is taken first, the index is read and changed under it, and the result replaces the
// index before the lock is let go, the way git itself does it.
#pragma once

#include <git2.h>

#include <functional>
#include <string_view>

#include "core/base/result.h"

namespace brisel {

// How every refusal for a lock held by someone else begins.
inline constexpr std::string_view kIndexLockedText = "the index is locked";

// Takes `<index>.lock` (waiting briefly while someone else holds it, then failing and changing
// nothing), reads the index fresh and lends it to `change`, which may also run libgit2 operations
// that write the repository's index (merge, checkout, reset): while the lock is held they all work
// on the copy that is written back. `change` may also touch the work tree: it runs only once the
// lock is held. When `change` fails the index stays as it was.
Result<void> with_index_locked(git_repository& repo, const std::function<Result<void>(git_index&)>& change);

}  // namespace brisel
