// The errors of conflict work: resolving files, writing resolutions, abandoning an operation and
// committing its result. Each builds the exact text the user sees; a libgit2 failure keeps
// libgit2's message alone.
#pragma once

#include <string_view>

#include "core/result.h"

namespace brisel {

// The side of a conflicted file, named in messages as "Base", "Ours", "Theirs".
enum class Side { Base, Ours, Theirs };

std::string_view side_name(Side side);

struct ConflictError {
  // "{path} does not exist on that side ({side}), so taking it would mean deleting the file — do that explicitly"
  static Error side_missing(std::string_view path, Side side);
  // "could not write {path}: {reason}"
  static Error write_failed(std::string_view path, std::string_view reason);
  // The path names no conflicted entry of the index.
  static Error not_conflicted(std::string_view path);
  // Nothing to abort: no operation is in progress and the index holds no conflicts.
  static Error nothing_in_progress();
  // A rebase that libgit2 cannot open (an interactive one, or one of `git am`).
  static Error rebase_unreadable(std::string_view reason);
};

}  // namespace brisel
