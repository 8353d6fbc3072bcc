#include "core/changes/undo.h"

#include "core/base/file_io.h"
#include "core/base/git.h"
#include "core/base/text.h"
#include "core/changes/status.h"
#include "core/repo/index_lock.h"
#include "core/repo/objects.h"
#include "core/repo/ref_update.h"
#include "core/repo/revisions.h"
#include "core/repo/tree_paths.h"
#include "core/repo/work_tree_journal.h"

#include <algorithm>
#include <set>
#include <vector>

namespace brisel {
namespace {

constexpr std::string_view kMovedText =
    "the branch moved since this undo was offered — nothing was changed; look at it again before undoing";

// Adds every path with an edit a hard reset drops, staged or not (untracked files are no edit).
// The status read of the changes view is the quickest on a large work tree; a rename in it names
// only the old path, so then libgit2's listing without renames, which names both, is read instead.
Result<void> add_edited_paths(git_repository& repo, std::set<std::string>& touched) {
  auto read = working_tree(repo);
  const auto renamed = [](const StatusEntry& e) { return e.staged == StatusKind::renamed || e.unstaged == StatusKind::renamed; };
  if (read && std::none_of(read->begin(), read->end(), renamed)) {
    for (StatusEntry& entry : *read) {
      if (entry.staged || entry.unstaged != StatusKind::untracked) touched.insert(std::move(entry.path));
    }
    return {};
  }
  git_status_options options = GIT_STATUS_OPTIONS_INIT;
  options.flags = 0;
  auto list = BRISEL_TRY(make<git_status_list>(git_status_list_new, &repo, &options));
  for (size_t i = 0; i < git_status_list_entrycount(list.get()); ++i) {
    const git_status_entry* entry = git_status_byindex(list.get(), i);
    for (const git_diff_delta* delta : {entry->head_to_index, entry->index_to_workdir}) {
      if (delta != nullptr && delta->old_file.path != nullptr) touched.insert(delta->old_file.path);
      if (delta != nullptr && delta->new_file.path != nullptr) touched.insert(delta->new_file.path);
    }
  }
  return {};
}

// After a hard reset's checkout of `touched`, brings the index to `target` by changing those
// paths only (and any stage of a conflict), rather than rebuilding every entry from the tree: the
// untouched entries already are the target's, and keep the file data that lets the next status
// skip their files. The checkout updated the entries of the files it wrote; a path it left alone
// gets the target's entry here. True when the index now holds exactly `target`, as its tree id
// shows; otherwise (or on any failure) the caller rebuilds it from the tree.
bool index_matches_after_checkout(git_repository& repo, git_index& index, const git_tree& target,
                                  std::set<std::string> touched) {
  if ((git_index_caps(&index) & GIT_INDEX_CAPABILITY_IGNORE_CASE) != 0) return false;
  // A conflicted path, or one only meant to be added, gets the target's entry like a touched one;
  // the stages all go in one pass (removing them path by path moves every later entry of a large
  // index each time).
  const size_t count = git_index_entrycount(&index);
  for (size_t i = 0; i < count; ++i) {
    const git_index_entry* entry = git_index_get_byindex(&index, i);
    if (GIT_INDEX_ENTRY_STAGE(entry) != 0 || (entry->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) != 0) {
      touched.insert(entry->path);
    }
  }
  if (git_index_conflict_cleanup(&index) < 0) return false;
  for (const std::string& path : touched) {
    git_tree_entry* raw = nullptr;
    const int found = git_tree_entry_bypath(&raw, &target, path.c_str());
    TreeEntry wanted(raw);
    if (found < 0 && found != GIT_ENOTFOUND) return false;
    if (wanted && git_tree_entry_type(wanted.get()) != GIT_OBJECT_TREE) {
      const git_index_entry* have = git_index_get_bypath(&index, path.c_str(), 0);
      const auto mode = static_cast<uint32_t>(git_tree_entry_filemode(wanted.get()));
      if (have != nullptr && have->mode == mode && git_oid_equal(&have->id, git_tree_entry_id(wanted.get())) &&
          (have->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) == 0) {
        continue;
      }
      git_index_entry entry{};
      entry.mode = mode;
      entry.id = *git_tree_entry_id(wanted.get());
      entry.path = path.c_str();
      if (git_index_add(&index, &entry) < 0) return false;
    } else if (int rc = git_index_remove_bypath(&index, path.c_str()); rc < 0 && rc != GIT_ENOTFOUND) {
      return false;
    }
  }
  auto tree_id = write_index_tree(repo, index);
  return tree_id && git_oid_equal(&*tree_id, git_tree_id(&target));
}

}  // namespace

bool has_changes(git_repository& repo) {
  git_status_options options = GIT_STATUS_OPTIONS_INIT;
  options.flags = 0;  // no untracked, no ignored files, no rename detection
  auto list = make<git_status_list>(git_status_list_new, &repo, &options);
  return list && git_status_list_entrycount(list->get()) > 0;
}

bool changes_at_stake(git_repository& repo, const git_oid& to) {
  if (has_changes(repo)) return true;
  // An untracked file where `to` has one is overwritten by a reset that drops changes, as much
  // as an edit of a tracked file is.
  auto commit = lookup<git_commit>(repo, to);
  if (!commit) return false;
  auto tree = peel<git_tree>(**commit);
  if (!tree) return false;
  git_status_options options = GIT_STATUS_OPTIONS_INIT;
  options.show = GIT_STATUS_SHOW_WORKDIR_ONLY;
  options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  auto list = make<git_status_list>(git_status_list_new, &repo, &options);
  if (!list) return false;
  const size_t count = git_status_list_entrycount(list->get());
  for (size_t i = 0; i < count; ++i) {
    const git_status_entry* entry = git_status_byindex(list->get(), i);
    if ((entry->status & GIT_STATUS_WT_NEW) == 0 || entry->index_to_workdir == nullptr) continue;
    const char* path = entry->index_to_workdir->new_file.path;
    git_tree_entry* raw = nullptr;
    if (path != nullptr && git_tree_entry_bypath(&raw, tree->get(), path) == 0) {
      TreeEntry found(raw);
      return true;
    }
  }
  return false;
}

Result<void> reset_head_to(git_repository& repo, const git_commit& target, git_reset_t type,
                           const std::optional<git_oid>& expected_tip) {
  const git_oid* to = git_commit_id(&target);
  // A soft reset leaves the index alone (a bare repository has none to lock).
  std::optional<IndexLock> lock;
  if (type != GIT_RESET_SOFT) lock = BRISEL_TRY(IndexLock::take(repo));
  const RefValue head = BRISEL_TRY(read_ref(repo, "HEAD"));
  // HEAD and the branch it names are held where they were read until both the work tree and the
  // index have been written.
  std::vector<std::string> names{"HEAD"};
  const std::string moved = head.symbolic ? *head.symbolic : std::string("HEAD");
  if (head.symbolic) names.push_back(moved);
  RefUpdate update = BRISEL_TRY(RefUpdate::lock(repo, names));
  BRISEL_TRY(update.expect("HEAD", head));
  if (expected_tip) BRISEL_TRY(update.expect(moved, RefValue::of(*expected_tip)));

  auto target_tree = BRISEL_TRY(peel<git_tree>(target));
  WorkTreeJournal journal(repo);
  auto undo = [&](Error failure) -> Result<void> { return std::unexpected(after_putting_back(journal, std::move(failure))); };
  if (type == GIT_RESET_SOFT) {
    update.set_target(moved, *to, "reset: moving to " + oid_hex(*to));
    return update.commit();
  }
  // Paths a hard reset wrote; the index needs changing only there.
  std::set<std::string> touched;
  if (type == GIT_RESET_HARD) {
    Tree head_tree = BRISEL_TRY(head_tree_or_none(repo));
    // What the reset writes: the paths where the trees differ and every path with an edit it
    // drops. Everywhere else the index, the work tree and the target agree, so the checkout is
    // limited to these and does not look at every file of a large work tree again.
    BRISEL_TRY(add_paths_between(repo, head_tree.get(), target_tree.get(), touched));
    BRISEL_TRY(add_edited_paths(repo, touched));
    // Each is saved first, to be put back should a later step fail.
    for (const std::string& path : touched) BRISEL_TRY(journal.save(path));
    std::vector<char*> paths;
    paths.reserve(touched.size());
    for (const std::string& path : touched) paths.push_back(const_cast<char*>(path.c_str()));
    // With none, the work tree already is the target's: there is nothing to write.
    if (!paths.empty()) {
      git_checkout_options options_out = GIT_CHECKOUT_OPTIONS_INIT;
      // The index is written once, below, from the target's tree.
      options_out.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH | GIT_CHECKOUT_DONT_WRITE_INDEX;
      options_out.paths.strings = paths.data();
      options_out.paths.count = paths.size();
      journal.watch(options_out);
      if (int rc = git_checkout_tree(&repo, as_object(*target_tree), &options_out); rc < 0) {
        return undo(Error{with_write_advice(git_error_text(rc))});
      }
    }
  }
  if (type != GIT_RESET_HARD || !index_matches_after_checkout(repo, lock->index(), *target_tree, touched)) {
    if (int rc = git_index_read_tree(&lock->index(), target_tree.get()); rc < 0) return undo(git_failure(rc));
  }
  if (auto written = lock->write(); !written) return undo(written.error());
  update.set_target(moved, *to, "reset: moving to " + oid_hex(*to));
  if (auto done = update.commit(); !done) return undo(done.error());
  BRISEL_TRY(lock->commit());
  // As git's reset: an operation that stopped (a merge, a cherry-pick) is over once HEAD moved.
  (void)git_repository_state_cleanup(&repo);
  return {};
}

Result<std::optional<Undoable>> last_undoable(git_repository& repo) {
  auto head = BRISEL_TRY(make<git_reference>(git_repository_head, &repo));
  if (!git_reference_is_branch(head.get())) return std::nullopt;
  std::string_view full = cstr_view(git_reference_name(head.get()));
  std::string_view shorthand = cstr_view(git_reference_shorthand(head.get()));
  if (!is_valid_utf8(full) || !is_valid_utf8(shorthand)) return std::nullopt;
  auto reflog = BRISEL_TRY(make<git_reflog>(git_reflog_read, &repo, std::string(full).c_str()));
  const git_reflog_entry* entry = git_reflog_entry_byindex(reflog.get(), 0);
  if (entry == nullptr) return std::nullopt;
  const git_oid* old_id = git_reflog_entry_id_old(entry);
  const git_oid* new_id = git_reflog_entry_id_new(entry);
  if (git_oid_is_zero(old_id) || git_oid_equal(old_id, new_id)) return std::nullopt;
  Undoable undoable;
  undoable.branch = std::string(shorthand);
  const char* message = git_reflog_entry_message(entry);
  undoable.what = message == nullptr ? std::string("a change") : std::string(message);
  undoable.from = *new_id;
  undoable.to = *old_id;
  undoable.dirty = changes_at_stake(repo, undoable.to);
  return undoable;
}

Result<void> undo_to(git_repository& repo, const git_oid& to, bool keep_changes) {
  auto target = BRISEL_TRY(make<git_object>(git_object_lookup, &repo, &to, GIT_OBJECT_ANY));
  auto commit = BRISEL_TRY(peel<git_commit>(*target));
  // The page offered this undo from an earlier look at the reflog; a commit, pull or reset made
  // since would otherwise be thrown away by a reset to a tip that is no longer the one before.
  auto now = BRISEL_TRY(last_undoable(repo));
  if (!now || !git_oid_equal(&now->to, &to)) return fail(std::string(kMovedText));
  auto head = BRISEL_TRY(make<git_reference>(git_repository_head, &repo));
  const git_oid* tip = git_reference_target(head.get());
  if (tip == nullptr || !git_oid_equal(tip, &now->from)) return fail(std::string(kMovedText));
  auto done = reset_head_to(repo, *commit, keep_changes ? GIT_RESET_MIXED : GIT_RESET_HARD, now->from);
  if (!done && done.error().message.find(" moved meanwhile") != std::string::npos) return fail(std::string(kMovedText));
  return done;
}

Result<std::optional<Undoable>> undoable(git_repository& repo) { return last_undoable(repo); }

Result<void> undo(git_repository& repo, std::string to, bool keep_changes) {
  git_oid id;
  BRISEL_GIT(git_oid_fromstrn(&id, to.data(), to.size()));
  return undo_to(repo, id, keep_changes);
}

}  // namespace brisel
