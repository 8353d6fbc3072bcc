// Every change to the index is read, made and written under the index's own lock (index.lock,
// created exclusively, as git takes it), so that neither git nor a second call running beside
// this one can lose a change: libgit2's write takes the lock only for the write itself, after the
// change was made to a copy read earlier.
#pragma once

#include <git2.h>

#include <functional>
#include <string>

#include "core/result.h"

namespace brisel {

// The answer when git or another call holds the lock for longer than we wait.
inline constexpr const char* kIndexLockedText = "the index is locked";

// Takes the lock (waiting briefly while someone else holds it), re-reads the index from disk,
// runs `change` on it and writes the result in place of the index. When `change` fails, nothing
// is written. `change` may also touch the work tree: it runs only once the lock is held.
Result<void> change_index(git_repository& repo, const std::function<Result<void>(git_index&)>& change);

}  // namespace brisel
