#include "core/branches/checkout.h"

#include <algorithm>

#include "core/base/c_string.h"
#include "core/base/git.h"
#include "core/base/text.h"
#include "core/changes/stash.h"

namespace brisel {
namespace {

constexpr std::string_view kUncommitted =
    "there are uncommitted changes — commit or stash them before visiting another commit";

// libgit2 calls back once per conflicting path before it refuses; answering "continue" lets it
// report them all.
int record_blocking_path(git_checkout_notify_t, const char* path, const git_diff_file*, const git_diff_file*,
                         const git_diff_file*, void* payload) {
  if (path != nullptr && is_valid_utf8(path)) static_cast<std::vector<std::string>*>(payload)->emplace_back(path);
  return 0;
}

// The branch's reference, looked up by its exact name: a revision expression ("main~1",
// "main@{1}") is no reference name and fails here, before the work tree is touched. Resolving it
// as a revision would move the tree and the index to that commit and only then fail to point
// HEAD at it, so that the next commit would silently undo the difference.
Result<Reference> local_branch_ref(git_repository& repo, std::string_view branch) {
  auto name = BRISEL_TRY(c_text(branch));
  return make<git_reference>(git_reference_lookup, &repo, ("refs/heads/" + name).c_str());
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
  auto ref = BRISEL_TRY(local_branch_ref(repo, branch));
  auto target = BRISEL_TRY(make<git_object>(git_reference_peel, ref.get(), GIT_OBJECT_COMMIT));

  std::vector<std::string> blocked;
  git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
  options.checkout_strategy = GIT_CHECKOUT_SAFE;
  options.notify_flags = GIT_CHECKOUT_NOTIFY_CONFLICT;
  options.notify_cb = record_blocking_path;
  options.notify_payload = &blocked;
  int rc = git_checkout_tree(&repo, target.get(), &options);
  if (rc == GIT_ECONFLICT) {
    std::sort(blocked.begin(), blocked.end());
    blocked.erase(std::unique(blocked.begin(), blocked.end()), blocked.end());
    return CheckoutOutcome{false, std::move(blocked)};
  }
  BRISEL_GIT(rc);
  BRISEL_GIT(git_repository_set_head(&repo, git_reference_name(ref.get())));
  return CheckoutOutcome{true, {}};
}

Result<CheckoutDto> checkout(git_repository& repo, std::string_view branch) {
  auto outcome = BRISEL_TRY(checkout_branch(repo, branch));
  return CheckoutDto{std::move(outcome.blocked)};
}

Result<StashedCheckoutDto> checkout_stashing(git_repository& repo, std::string_view branch) {
  // A branch that cannot be switched to is refused before anything is stashed.
  auto ref = BRISEL_TRY(local_branch_ref(repo, branch));
  auto target = BRISEL_TRY(make<git_object>(git_reference_peel, ref.get(), GIT_OBJECT_COMMIT));
  const std::string message = "Brisel: switching to " + std::string(branch);
  BRISEL_TRY(push_stash(repo, message));

  auto outcome = checkout_branch(repo, branch);
  if (outcome && outcome->switched) {
    // Staged changes come back staged; anything that does not apply cleanly stays in the stash.
    auto back = reapply_stash(repo, 0, true);
    return StashedCheckoutDto{!(back && *back)};
  }
  std::string why = outcome ? blocked_switch_text(branch, outcome->blocked) : outcome.error().message;
  if (!pop_stash(repo, 0, true)) why += " — your changes are safe in stash@{0} (" + message + ")";
  return fail(why);
}

Result<void> checkout_commit(git_repository& repo, std::string_view rev) {
  auto text = BRISEL_TRY(c_text(rev));
  auto object = BRISEL_TRY(make<git_object>(git_revparse_single, &repo, text.c_str()));
  auto commit = BRISEL_TRY(peel<git_commit>(*object));

  git_status_options status = GIT_STATUS_OPTIONS_INIT;
  status.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  status.flags = 0;  // untracked and ignored files do not count
  auto changes = BRISEL_TRY(make<git_status_list>(git_status_list_new, &repo, &status));
  if (has_tracked_changes(*changes)) return fail(std::string(kUncommitted));

  git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
  options.checkout_strategy = GIT_CHECKOUT_SAFE;
  BRISEL_GIT(git_checkout_tree(&repo, object.get(), &options));
  BRISEL_GIT(git_repository_set_head_detached(&repo, git_commit_id(commit.get())));
  return {};
}

}  // namespace brisel
