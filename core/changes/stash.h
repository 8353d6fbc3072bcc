// Stashes: listing, pushing (untracked files included), applying, popping and dropping, on git's
// own stash storage (refs/stash and its reflog). push_stash and reapply_stash also carry local
// changes across a branch movement for restack and checkout; reapply_stash never loses a stash.
//
// Every change runs under the index's lock with the work-tree writes saved in a journal, so that
// a failure part-way (a full disk, a folder that cannot be written) puts everything back; refs/stash
// is held still while a stash is found, applied and taken out, and a stash is taken out by its id,
// never by a position another writer may have shifted.
#pragma once

#include <git2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/record.h"
#include "core/base/result.h"
#include "core/repo/index_lock.h"
#include "core/repo/work_tree_journal.h"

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

// The id of the stash at `index`, or libgit2's "no stashed state at position {index}".
Result<git_oid> stash_at(git_repository& repo, size_t index);

// Stashes every local change, untracked files included, with the configured identity; `message`
// none words it as git does ("WIP on {branch}: …"). The caller holds `lock`; the reset of the work
// tree and the index (the lock's copy) goes through `journal`. When the reset fails, the stash is
// taken out again and the work tree put back. Answers the new stash commit's id.
Result<git_oid> push_stash(git_repository& repo, IndexLock& lock, WorkTreeJournal& journal,
                           std::optional<std::string_view> message);

enum class StashApplied { clean, conflicted };

// Applies the stash `id`, wherever it now stands in the list, to the work tree and the locked
// index, its writes saved in `journal`. `keep_index_split`: staged changes come back staged.
Result<StashApplied> apply_stash(git_repository& repo, const git_oid& id, bool keep_index_split, WorkTreeJournal& journal);

// Takes the stash `id` out of the list, wherever it stands.
Result<void> drop_stash(git_repository& repo, const git_oid& id);

// Applies the stash `id` that carried local changes across a branch movement, under `lock` whose
// copy holds the state moved to. True: it came back cleanly (the caller drops it once the rest is
// in place). False: it did not, and what the application wrote is put back, so that the work tree
// and the index are those of the state moved to and the changes wait whole in the stash.
Result<bool> reapply_stash(git_repository& repo, IndexLock& lock, WorkTreeJournal& journal, const git_oid& id,
                           bool keep_index_split);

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
