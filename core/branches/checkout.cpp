#include "core/branches/checkout.h"

#include <algorithm>

#include "core/base/c_string.h"
#include "core/base/file_io.h"
#include "core/base/git.h"
#include "core/base/text.h"
#include "core/branches/worktrees.h"
#include "core/changes/stash.h"
#include "core/repo/head_move.h"
#include "core/repo/index_lock.h"
#include "core/repo/ref_update.h"
#include "core/repo/revisions.h"
#include "core/repo/work_tree_journal.h"

namespace brisel {
namespace {

constexpr std::string_view kUncommitted =
    "there are uncommitted changes — commit or stash them before visiting another commit";

// The branch's reference, looked up by its exact name: a revision expression ("main~1",
// "main@{1}") is no reference name and fails here, before the work tree is touched. Resolving it
// as a revision would move the tree and the index to that commit and only then fail to point
// HEAD at it, so that the next commit would silently undo the difference.
Result<Reference> local_branch_ref(git_repository& repo, std::string_view branch) {
  auto name = BRISEL_TRY(c_text(branch));
  return make<git_reference>(git_reference_lookup, &repo, ("refs/heads/" + name).c_str());
}

// The branch to switch to, refused before anything changes when it is no local branch or another
// worktree has it checked out: libgit2 would move the work tree and the index to it and only then
// refuse to point HEAD at it, leaving the other branch's files staged on this one.
Result<Reference> switchable_branch(git_repository& repo, std::string_view branch) {
  auto ref = BRISEL_TRY(local_branch_ref(repo, branch));
  if (auto holder = worktree_holding(repo, branch)) return fail(branch_held_text(branch, *holder));
  return ref;
}

// What a switch to a branch holds from its first check to its end: the index and HEAD locked, the
// branch held where it was read, so that a failure from here on leaves everything as it was.
struct BranchSwitch {
  std::string ref_name;
  Owned<git_commit> target;
  IndexLock lock;
  RefUpdate update;
  RefValue head;
};

Result<BranchSwitch> begin_switch(git_repository& repo, std::string_view branch) {
  auto ref = BRISEL_TRY(switchable_branch(repo, branch));
  std::string ref_name(git_reference_name(ref.get()));
  auto target = BRISEL_TRY(peel<git_commit>(*ref));
  IndexLock lock = BRISEL_TRY(IndexLock::take(repo));
  RefUpdate update = BRISEL_TRY(RefUpdate::lock(repo, {"HEAD", ref_name}));
  BRISEL_TRY(update.expect(ref_name, RefValue::of(*git_commit_id(target.get()))));
  RefValue head = BRISEL_TRY(read_ref(repo, "HEAD"));
  return BranchSwitch{std::move(ref_name), std::move(target), std::move(lock), std::move(update), std::move(head)};
}

bool has_tracked_changes(git_status_list& list) { return git_status_list_entrycount(&list) > 0; }

}  // namespace

std::string blocked_switch_text(std::string_view branch, const std::vector<std::string>& paths) {
  std::string joined;
  for (const auto& p : paths) {
    if (!joined.empty()) joined += ", ";
    joined += p;
  }
  return "could not switch to " + std::string(branch) + ": " + joined + " is in the way";
}

Result<CheckoutOutcome> checkout_branch(git_repository& repo, std::string_view branch) {
  auto [ref_name, target, lock, update, head] = BRISEL_TRY(begin_switch(repo, branch));

  WorkTreeJournal journal(repo);
  auto blocked = checkout_over_head(repo, *target, journal);
  if (!blocked) return std::unexpected(after_putting_back(journal, blocked.error()));
  if (!blocked->empty()) return CheckoutOutcome{false, std::move(*blocked)};
  if (auto written = lock.write(); !written) return std::unexpected(after_putting_back(journal, written.error()));
  update.set_symbolic("HEAD", ref_name, checkout_reflog(head, ref_name));
  if (auto moved = update.commit(); !moved) return std::unexpected(after_putting_back(journal, moved.error()));
  BRISEL_TRY(lock.commit());
  return CheckoutOutcome{true, {}};
}

Result<CheckoutDto> checkout(git_repository& repo, std::string_view branch) {
  auto outcome = BRISEL_TRY(checkout_branch(repo, branch));
  return CheckoutDto{std::move(outcome.blocked)};
}

Result<StashedCheckoutDto> checkout_stashing(git_repository& repo, std::string_view branch) {
  // A branch that cannot be switched to is refused before anything is stashed.
  auto [ref_name, target, lock, update, head] = BRISEL_TRY(begin_switch(repo, branch));

  // One journal for the whole switch: whatever fails, the work tree goes back to what it was
  // before the stash, HEAD back where it was, and the stash goes again.
  WorkTreeJournal journal(repo);
  const std::string message = "Brisel: switching to " + std::string(branch);
  const git_oid stash = BRISEL_TRY(push_stash(repo, lock, journal, message));
  bool head_moved = false;
  auto undo = [&](std::string why) -> Result<StashedCheckoutDto> {
    if (head_moved) update.undo(checkout_reflog(RefValue::to(ref_name), head.symbolic ? *head.symbolic : oid_hex(*head.id)));
    if (auto back = journal.put_back(); !back) {
      return fail(why + " — your changes are safe in the stash \"" + message + "\"");
    }
    (void)drop_stash(repo, stash);
    return fail(why);
  };

  auto blocked = checkout_over_head(repo, *target, journal);
  if (!blocked) return undo(blocked.error().message);
  if (!blocked->empty()) return undo(blocked_switch_text(branch, *blocked));
  if (auto written = lock.write(); !written) return undo(written.error().message);
  // HEAD moves before the changes come back: libgit2 applies a stash only onto an index that
  // matches HEAD.
  update.set_symbolic("HEAD", ref_name, checkout_reflog(head, ref_name));
  if (auto moved = update.commit(); !moved) return undo(moved.error().message);
  head_moved = true;
  // Staged changes come back staged; anything that does not apply cleanly stays in the stash.
  auto back = reapply_stash(repo, lock, journal, stash, true);
  if (!back) return undo(back.error().message);
  if (auto done = lock.commit(); !done) return undo(done.error().message);
  // The changes are back in the work tree; a stash that cannot be dropped now is one too many.
  if (*back) (void)drop_stash(repo, stash);
  return StashedCheckoutDto{!*back};
}

Result<void> checkout_commit(git_repository& repo, std::string_view rev) {
  auto text = BRISEL_TRY(c_text(rev));
  auto object = BRISEL_TRY(make<git_object>(git_revparse_single, &repo, text.c_str()));
  auto commit = BRISEL_TRY(peel<git_commit>(*object));

  IndexLock lock = BRISEL_TRY(IndexLock::take(repo));
  RefUpdate update = BRISEL_TRY(RefUpdate::lock(repo, {"HEAD"}));
  const RefValue head = BRISEL_TRY(read_ref(repo, "HEAD"));

  git_status_options status = GIT_STATUS_OPTIONS_INIT;
  status.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  status.flags = 0;  // untracked and ignored files do not count
  auto changes = BRISEL_TRY(make<git_status_list>(git_status_list_new, &repo, &status));
  if (has_tracked_changes(*changes)) return fail(std::string(kUncommitted));

  WorkTreeJournal journal(repo);
  auto blocked = checkout_over_head(repo, *commit, journal);
  if (!blocked) return std::unexpected(after_putting_back(journal, blocked.error()));
  if (!blocked->empty()) return fail(conflicts_prevent_checkout_text(blocked->size()));
  if (auto written = lock.write(); !written) return std::unexpected(after_putting_back(journal, written.error()));
  update.set_target("HEAD", *git_commit_id(commit.get()), checkout_reflog(head, oid_hex(*git_commit_id(commit.get()))));
  if (auto moved = update.commit(); !moved) return std::unexpected(after_putting_back(journal, moved.error()));
  BRISEL_TRY(lock.commit());
  return {};
}

}  // namespace brisel
