#include "core/changes/stash.h"

#include "core/base/git.h"
#include "core/base/text.h"

namespace brisel {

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

Result<git_oid> push_stash(git_repository& repo, std::optional<std::string_view> message) {
  // A status pass with the update-index flag writes refreshed file information into the index, so
  // that files only touched (not changed) are not stashed as changes.
  git_status_options options = GIT_STATUS_OPTIONS_INIT;
  options.flags = GIT_STATUS_OPT_UPDATE_INDEX;
  (void)make<git_status_list>(git_status_list_new, &repo, &options);
  auto me = BRISEL_TRY(make<git_signature>(git_signature_default, &repo));
  const std::string text = message ? std::string(*message) : std::string();
  git_oid id;
  BRISEL_GIT(git_stash_save(&id, &repo, me.get(), message ? text.c_str() : nullptr, GIT_STASH_INCLUDE_UNTRACKED));
  return id;
}

Result<void> apply_stash(git_repository& repo, size_t index) {
  git_stash_apply_options options = GIT_STASH_APPLY_OPTIONS_INIT;
  return git_check(git_stash_apply(&repo, index, &options));
}

// libgit2's pop drops the stash also when its application left conflicts, so the changes would
// survive only as conflict markers. As git does, the stash is kept then.
Result<void> pop_stash(git_repository& repo, size_t index, bool keep_index_split) {
  git_stash_apply_options options = GIT_STASH_APPLY_OPTIONS_INIT;
  if (keep_index_split) options.flags = GIT_STASH_APPLY_REINSTATE_INDEX;
  BRISEL_GIT(git_stash_apply(&repo, index, &options));
  auto index_file = make<git_index>(git_repository_index, &repo);
  if (index_file && git_index_has_conflicts(index_file->get())) return fail(std::string(kPopConflictText));
  BRISEL_GIT(git_stash_drop(&repo, index));
  return {};
}

Result<void> drop_stash(git_repository& repo, size_t index) { return git_check(git_stash_drop(&repo, index)); }

Result<bool> reapply_stash(git_repository& repo, size_t index, bool keep_index_split) {
  git_stash_apply_options options = GIT_STASH_APPLY_OPTIONS_INIT;
  if (keep_index_split) options.flags = GIT_STASH_APPLY_REINSTATE_INDEX;
  if (git_stash_apply(&repo, index, &options) < 0) return false;
  auto index_file = make<git_index>(git_repository_index, &repo);
  if (index_file && git_index_has_conflicts(index_file->get())) {
    git_checkout_options checkout = GIT_CHECKOUT_OPTIONS_INIT;
    checkout.checkout_strategy = GIT_CHECKOUT_FORCE;
    (void)git_checkout_head(&repo, &checkout);
    // The checkout leaves conflict entries of paths it did not rewrite; the index goes back to
    // HEAD whole, so nothing half-applied stays staged while the changes wait in the stash.
    if (git_index_read(index_file->get(), 1) == 0 && git_index_has_conflicts(index_file->get())) {
      if (auto head = make<git_object>(git_revparse_single, &repo, "HEAD^{tree}")) {
        if (auto tree = lookup<git_tree>(repo, *git_object_id(head->get()));
            tree && git_index_read_tree(index_file->get(), tree->get()) == 0) {
          (void)git_index_write(index_file->get());
        }
      }
    }
    return false;
  }
  BRISEL_GIT(git_stash_drop(&repo, index));
  return true;
}

std::vector<StashEntry> stashes(git_repository& repo) { return list_stashes(repo); }

Result<std::string> stash_push(git_repository& repo, std::optional<std::string> message) {
  std::optional<std::string_view> text;
  if (message) text = *message;
  auto id = BRISEL_TRY(push_stash(repo, text));
  return oid_hex(id);
}

Result<void> stash_apply(git_repository& repo, uint64_t index) { return apply_stash(repo, index); }
Result<void> stash_pop(git_repository& repo, uint64_t index) { return pop_stash(repo, index); }
Result<void> stash_drop(git_repository& repo, uint64_t index) { return drop_stash(repo, index); }

}  // namespace brisel
