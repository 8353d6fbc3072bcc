// Stashes: listing, pushing (untracked files included), applying, popping and dropping, all on
// libgit2's own stash storage. push_stash and reapply_stash also carry local changes across a
// branch movement for restack and checkout; reapply_stash never loses a stash.
#pragma once

#include <git2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/record.h"
#include "core/base/result.h"

namespace brisel {

struct StashEntry {
  uint64_t index = 0;  // 0 = newest
  std::string message;
  git_oid id{};
};

template <>
struct Record<StashEntry> {
  static constexpr std::string_view name = "StashDto";
  static constexpr auto fields = std::tuple{
      field("index", &StashEntry::index),
      field("message", &StashEntry::message),
      field("id", &StashEntry::id)};
};

// Newest first; an error part-way ends the list without failing.
std::vector<StashEntry> list_stashes(git_repository& repo);

// Stashes every local change, untracked files included, with the configured identity; `message`
// none lets libgit2 word its own. Answers the new stash commit's id.
Result<git_oid> push_stash(git_repository& repo, std::optional<std::string_view> message);

Result<void> apply_stash(git_repository& repo, size_t index);
// Applies and drops; a stash that applied with conflicts is kept and the pop fails.
// `keep_index_split`: staged changes come back staged (libgit2's reinstate-index application).
Result<void> pop_stash(git_repository& repo, size_t index, bool keep_index_split = false);
Result<void> drop_stash(git_repository& repo, size_t index);

// Applies the stash at `index` and drops it when it came back cleanly (true). Otherwise (false)
// the stash stays; after a conflicting application the tracked files and the index are put back
// to HEAD, so the changes are in the stash, whole, and it can be applied again later.
Result<bool> reapply_stash(git_repository& repo, size_t index, bool keep_index_split = false);

// What a pop answers when the stash applied with conflicts: the stash stays.
inline constexpr std::string_view kPopConflictText =
    "the stash did not apply cleanly — resolve the conflicts it left in your files; its changes are safe in the "
    "stash, which was kept";

// Commands.
std::vector<StashEntry> stashes(git_repository& repo);
Result<std::string> stash_push(git_repository& repo, std::optional<std::string> message);
Result<void> stash_apply(git_repository& repo, uint64_t index);
Result<void> stash_pop(git_repository& repo, uint64_t index);
Result<void> stash_drop(git_repository& repo, uint64_t index);

}  // namespace brisel
