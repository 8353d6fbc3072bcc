/*
 * Moves a checked-out branch forward to another commit, changing work tree, index and refs
 * together, and builds the texts that go with a checkout. The fast-forward takes the index and ref
 * locks first, then checks out over HEAD, writes the index, commits the refs and lastly the index.
 * One journal is shared by these steps, so that a failed checkout, index write or ref commit can
 * be undone.
 */
#include "core/repo/head_move.h"

#include <algorithm>

#include "core/base/file_io.h"
#include "core/base/git.h"
#include "core/base/text.h"
#include "core/repo/index_lock.h"
#include "core/repo/revisions.h"

namespace brisel {
namespace {

// libgit2 calls back once per conflicting path before it refuses; answering "continue" lets it
// report them all.
int record_blocking_path(git_checkout_notify_t, const char* path, const git_diff_file*, const git_diff_file*,
                         const git_diff_file*, void* payload) {
  if (path != nullptr && is_valid_utf8(path)) static_cast<std::vector<std::string>*>(payload)->emplace_back(path);
  return 0;
}

}  // namespace

std::string conflicts_prevent_checkout_text(size_t count) {
  return std::to_string(count) + (count == 1 ? " conflict prevents checkout" : " conflicts prevent checkout");
}

// A symbolic `from` loses its prefix and a detached one gives its full hex id: refs/heads/main to
// refs/heads/dev reads "checkout: moving from main to dev".
std::string checkout_reflog(const RefValue& from, std::string_view to) {
  std::string was;
  if (from.symbolic) {
    was = *from.symbolic;
    for (std::string_view prefix : {"refs/heads/", "refs/tags/", "refs/remotes/"}) {
      if (was.starts_with(prefix)) {
        was.erase(0, prefix.size());
        // Only one prefix goes: refs/heads/refs/tags/x must stay refs/tags/x.
        break;
      }
    }
  } else if (from.id) {
    was = oid_hex(*from.id);
  }
  std::string now(to);
  // Only a branch prefix is cut here, so refs/tags/v1 stays whole.
  if (now.starts_with("refs/heads/")) now.erase(0, 11);
  return "checkout: moving from " + was + " to " + now;
}

// An empty list means the checkout went through; a filled one names the paths that blocked it.
Result<std::vector<std::string>> checkout_over_head(git_repository& repo, const git_commit& target,
                                                    WorkTreeJournal& journal) {
  Tree head_tree = BRISEL_TRY(head_tree_or_none(repo));
  auto target_tree = BRISEL_TRY(peel<git_tree>(target));
  // Must come before the checkout, which overwrites what the journal saves.
  BRISEL_TRY(journal.save_changes_between(head_tree.get(), target_tree.get()));

  std::vector<std::string> blocked;
  git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
  options.checkout_strategy = GIT_CHECKOUT_SAFE;
  options.notify_flags = GIT_CHECKOUT_NOTIFY_CONFLICT;
  options.notify_cb = record_blocking_path;
  options.notify_payload = &blocked;
  journal.watch(options);
  int rc = git_checkout_tree(&repo, as_object(target), &options);
  // If every conflicting path was dropped as invalid UTF-8, the list is empty and the conflict is
  // reported as an error below.
  if (rc == GIT_ECONFLICT && !blocked.empty()) {
    // Refused while planning: nothing was written.
    std::sort(blocked.begin(), blocked.end());
    // Removes only adjacent duplicates, hence the sort; the caller's count is then of distinct
    // paths.
    blocked.erase(std::unique(blocked.begin(), blocked.end()), blocked.end());
    return blocked;
  }
  if (rc < 0) return fail(with_write_advice(git_error_text(rc)));
  return std::vector<std::string>{};
}

Result<void> fast_forward_head(git_repository& repo, const std::string& ref_name, const git_oid& from,
                               const git_oid& to, std::string_view reflog) {
  auto target = BRISEL_TRY(lookup<git_commit>(repo, to));
  IndexLock lock = BRISEL_TRY(IndexLock::take(repo));
  RefUpdate update = BRISEL_TRY(RefUpdate::lock(repo, {"HEAD", ref_name}));
  // HEAD must still point to this branch, and the branch to `from`, before any file is touched.
  BRISEL_TRY(update.expect("HEAD", RefValue::to(ref_name)));
  BRISEL_TRY(update.expect(ref_name, RefValue::of(from)));
  WorkTreeJournal journal(repo);
  auto blocked = checkout_over_head(repo, *target, journal);
  if (!blocked) return std::unexpected(after_putting_back(journal, blocked.error()));
  if (!blocked->empty()) return fail(conflicts_prevent_checkout_text(blocked->size()));
  if (auto written = lock.write(); !written) return std::unexpected(after_putting_back(journal, written.error()));
  update.set_target(ref_name, to, reflog);
  if (auto moved = update.commit(); !moved) return std::unexpected(after_putting_back(journal, moved.error()));
  return lock.commit();
}

}  // namespace brisel
