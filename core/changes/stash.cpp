#include "core/changes/stash.h"

#include "core/base/file_io.h"
#include "core/base/git.h"
#include "core/base/text.h"
#include "core/repo/ref_update.h"

namespace brisel {
namespace {

constexpr const char* kStashRef = "refs/stash";

std::string no_stash_at(size_t index) { return "no stashed state at position " + std::to_string(index); }

constexpr std::string_view kStashGone =
    "that stash is no longer in the list — someone else applied or dropped it; look at the list again";

// The position of the stash `id` in the list read now (hold refs/stash to keep it there).
Result<std::optional<size_t>> position_of(git_repository& repo, const git_oid& id) {
  git_reflog* raw = nullptr;
  BRISEL_GIT(git_reflog_read(&raw, &repo, kStashRef));
  Reflog log(raw);
  const size_t count = git_reflog_entrycount(log.get());
  for (size_t i = 0; i < count; ++i) {
    if (git_oid_equal(git_reflog_entry_id_new(git_reflog_entry_byindex(log.get(), i)), &id)) return i;
  }
  return std::nullopt;
}

// Removes the entry at `position` from the list on `update`'s commit, as git_stash_drop does: the
// entry leaves the reflog, refs/stash moves to the next one, or goes with the last.
Result<void> take_out(git_repository& repo, RefUpdate& update, size_t position) {
  git_reflog* raw = nullptr;
  BRISEL_GIT(git_reflog_read(&raw, &repo, kStashRef));
  Reflog log(raw);
  const size_t count = git_reflog_entrycount(log.get());
  if (position >= count) return fail(no_stash_at(position));
  BRISEL_GIT(git_reflog_drop(log.get(), position, 1));
  std::optional<git_oid> next;
  if (count > 1) next = *git_reflog_entry_id_new(git_reflog_entry_byindex(log.get(), 0));
  // The reflog is written even when the last entry goes: removing the reference leaves its log.
  update.set_reflog(kStashRef, log.release());
  if (!next) {
    update.remove(kStashRef);
  } else if (position == 0) {
    update.set_target(kStashRef, *next, "");
  }
  return {};
}

// Commits a removal from the list. The last stash going takes its reflog with it, as git's drop
// does (libgit2 leaves an empty one behind).
Result<void> commit_take_out(git_repository& repo, RefUpdate& update) {
  BRISEL_TRY(update.commit());
  if (auto left = read_ref(repo, kStashRef); left && !left->id && !left->symbolic) (void)git_reflog_delete(&repo, kStashRef);
  return {};
}

// The trees of the stash `id` whose paths an application may write: its own change (against the
// commit it was made on), its index and its untracked files.
Result<void> save_stash_paths(git_repository& repo, const git_oid& id, WorkTreeJournal& journal) {
  auto stash = BRISEL_TRY(lookup<git_commit>(repo, id));
  auto tree = BRISEL_TRY(peel<git_tree>(*stash));
  Tree base;
  if (git_commit_parentcount(stash.get()) > 0) {
    auto parent = BRISEL_TRY(make<git_commit>(git_commit_parent, stash.get(), 0u));
    base = BRISEL_TRY(peel<git_tree>(*parent));
  }
  BRISEL_TRY(journal.save_changes_between(base.get(), tree.get()));
  for (unsigned n = 1; n < git_commit_parentcount(stash.get()); ++n) {
    auto parent = BRISEL_TRY(make<git_commit>(git_commit_parent, stash.get(), n));
    auto parent_tree = BRISEL_TRY(peel<git_tree>(*parent));
    BRISEL_TRY(journal.save_changes_between(n == 1 ? base.get() : nullptr, parent_tree.get()));
  }
  return {};
}

bool index_has_conflicts(git_repository& repo) {
  auto index = make<git_index>(git_repository_index, &repo);
  return index && git_index_has_conflicts(index->get());
}

}  // namespace

std::vector<StashEntry> list_stashes(git_repository& repo) {
  std::vector<StashEntry> entries;
  (void)git_stash_foreach(
      &repo,
      [](size_t index, const char* message, const git_oid* id, void* payload) {
        static_cast<std::vector<StashEntry>*>(payload)->push_back(
            StashEntry{index, std::string(cstr_view(message)), *id});
        return 0;
      },
      &entries);
  return entries;
}

Result<git_oid> stash_at(git_repository& repo, size_t index) {
  git_reflog* raw = nullptr;
  if (git_reflog_read(&raw, &repo, kStashRef) < 0) return fail(no_stash_at(index));
  Reflog log(raw);
  const git_reflog_entry* entry = git_reflog_entry_byindex(log.get(), index);
  if (entry == nullptr || !make<git_reference>(git_reference_lookup, &repo, kStashRef)) return fail(no_stash_at(index));
  return *git_reflog_entry_id_new(entry);
}

namespace {

// Applies the stash `id` while `hold` keeps refs/stash still (libgit2 applies by position);
// answers where it stood.
Result<std::pair<StashApplied, size_t>> apply_held(git_repository& repo, const git_oid& id, bool keep_index_split,
                                                   WorkTreeJournal& journal) {
  const auto position = BRISEL_TRY(position_of(repo, id));
  if (!position) return fail(std::string(kStashGone));
  BRISEL_TRY(save_stash_paths(repo, id, journal));
  git_stash_apply_options options = GIT_STASH_APPLY_OPTIONS_INIT;
  if (keep_index_split) options.flags = GIT_STASH_APPLY_REINSTATE_INDEX;
  options.checkout_options.checkout_strategy = GIT_CHECKOUT_SAFE;
  journal.watch(options.checkout_options);
  if (int rc = git_stash_apply(&repo, *position, &options); rc < 0) return fail(with_write_advice(git_error_text(rc)));
  return std::pair{index_has_conflicts(repo) ? StashApplied::conflicted : StashApplied::clean, *position};
}

}  // namespace

Result<StashApplied> apply_stash(git_repository& repo, const git_oid& id, bool keep_index_split, WorkTreeJournal& journal) {
  RefUpdate hold = BRISEL_TRY(RefUpdate::lock(repo, {kStashRef}));
  auto applied = BRISEL_TRY(apply_held(repo, id, keep_index_split, journal));
  return applied.first;
}

Result<void> drop_stash(git_repository& repo, const git_oid& id) {
  RefUpdate update = BRISEL_TRY(RefUpdate::lock(repo, {kStashRef}));
  const auto position = BRISEL_TRY(position_of(repo, id));
  if (!position) return fail(std::string(kStashGone));
  BRISEL_TRY(take_out(repo, update, *position));
  return commit_take_out(repo, update);
}

Result<bool> reapply_stash(git_repository& repo, IndexLock& lock, WorkTreeJournal& journal, const git_oid& id,
                           bool keep_index_split) {
  BRISEL_TRY(lock.checkpoint());
  WorkTreeJournal step(repo, &journal);
  auto applied = apply_stash(repo, id, keep_index_split, step);
  if (applied && *applied == StashApplied::clean) return true;
  // Whatever the application wrote goes again; the changes wait whole in the stash.
  BRISEL_TRY(step.put_back());
  BRISEL_TRY(lock.back_to_checkpoint());
  return false;
}

std::vector<StashEntry> stashes(git_repository& repo) { return list_stashes(repo); }

Result<std::string> stash_push(git_repository& repo, std::optional<std::string> message) {
  std::optional<std::string_view> text;
  if (message) text = *message;
  IndexLock lock = BRISEL_TRY(IndexLock::take(repo));
  WorkTreeJournal journal(repo);
  const git_oid id = BRISEL_TRY(push_stash(repo, lock, journal, text));
  if (auto done = lock.commit(); !done) {
    (void)journal.put_back();
    (void)drop_stash(repo, id);
    return std::unexpected(done.error());
  }
  return oid_hex(id);
}

namespace {

// Applies the stash at `index`, then (`pop`) takes that same stash out, all or nothing: refs/stash
// is held from the moment the stash is found until it is taken out, so a second pop at once (a
// double click) waits and then finds the next stash, never drops one that was not applied. A
// stash that applied with conflicts leaves them in the files, as git does, and stays.
Result<void> apply_command(git_repository& repo, uint64_t index, bool pop) {
  IndexLock lock = BRISEL_TRY(IndexLock::take(repo));
  RefUpdate hold = BRISEL_TRY(RefUpdate::lock(repo, {kStashRef}));
  const git_oid id = BRISEL_TRY(stash_at(repo, index));
  WorkTreeJournal journal(repo);
  auto undo = [&](Error failure) -> Result<void> { return std::unexpected(after_putting_back(journal, std::move(failure))); };
  auto applied = apply_held(repo, id, false, journal);
  if (!applied) return undo(applied.error());
  const bool drops = pop && applied->first == StashApplied::clean;
  if (drops) {
    if (auto out = take_out(repo, hold, applied->second); !out) return undo(out.error());
  }
  if (auto written = lock.write(); !written) return undo(written.error());
  if (auto done = lock.commit(); !done) return undo(done.error());
  if (drops) {
    // The changes are in place: a stash that cannot be taken out now is one too many, never one lost.
    if (auto dropped = commit_take_out(repo, hold); !dropped) {
      return fail("the stash was applied, but it could not be taken out of the list: " + dropped.error().message +
                  " — drop it once you have checked your files");
    }
  }
  if (pop && applied->first == StashApplied::conflicted) return fail(std::string(kPopConflictText));
  return {};
}

}  // namespace

Result<void> stash_apply(git_repository& repo, uint64_t index) { return apply_command(repo, index, false); }
Result<void> stash_pop(git_repository& repo, uint64_t index) { return apply_command(repo, index, true); }

Result<void> stash_drop(git_repository& repo, uint64_t index) {
  RefUpdate update = BRISEL_TRY(RefUpdate::lock(repo, {kStashRef}));
  if (!make<git_reference>(git_reference_lookup, &repo, kStashRef)) return fail(no_stash_at(index));
  BRISEL_TRY(take_out(repo, update, index));
  return commit_take_out(repo, update);
}

}  // namespace brisel
