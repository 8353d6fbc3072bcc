// Changing the index under its lock. libgit2 takes index.lock only while it writes, so a
// read-change-write of ours could lose a change that git (or a second call) made in between. Here
// the lock is taken first, the index is read and changed under it, and the result replaces the
// index before the lock is let go, the way git itself does it.
#pragma once

#include <git2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace brisel {

// How every refusal for a lock held by someone else begins.
inline constexpr std::string_view kIndexLockedText = "the index is locked";

// An index change in progress. Taking it takes `<index>.lock` (waiting briefly while someone else
// holds it, then failing with nothing changed), reads the index fresh into a working copy beside
// it and lends that copy to libgit2 as the repository's own index: merge, checkout, reset and
// stash calls made meanwhile change the copy, not the index. Nothing is visible until commit();
// letting go without it leaves the index as it was.
class IndexLock {
 public:
  static Result<IndexLock> take(git_repository& repo);

  IndexLock(IndexLock&&) noexcept;
  IndexLock& operator=(IndexLock&&) noexcept;
  ~IndexLock();

  git_index& index();
  // The index file this lock stands for.
  const std::string& path() const;

  // Writes the working copy out beside the index (a full disk fails here, with the index as it
  // was). Entries whose files changed in the second the old index was written are smudged, as git
  // does, so that an edit of the same size made then is still seen as one.
  Result<void> write();
  // A step that may have to be undone: write() now, and back_to_checkpoint() brings the copy (and
  // libgit2's view of it) back to what was written.
  Result<void> checkpoint();
  Result<void> back_to_checkpoint();

  // Writes the copy when write() has not, and puts it in place of the index: one rename.
  Result<void> commit();

 private:
  struct State;
  explicit IndexLock(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Takes the lock, lends the working copy to `change`, which may also run libgit2 operations that
// write the repository's index and may touch the work tree (it runs only once the lock is held),
// then commits. When `change` fails the index stays as it was.
Result<void> with_index_locked(git_repository& repo, const std::function<Result<void>(git_index&)>& change);

}  // namespace brisel
