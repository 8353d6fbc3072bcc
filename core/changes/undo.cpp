#include "core/changes/undo.h"

#include "core/base/git.h"
#include "core/base/text.h"

namespace brisel {
namespace {

constexpr std::string_view kMovedText =
    "the branch moved since this undo was offered — nothing was changed; look at it again before undoing";

}  // namespace

bool has_changes(git_repository& repo) {
  git_status_options options = GIT_STATUS_OPTIONS_INIT;
  options.flags = 0;  // no untracked, no ignored files, no rename detection
  auto list = make<git_status_list>(git_status_list_new, &repo, &options);
  return list && git_status_list_entrycount(list->get()) > 0;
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
  undoable.dirty = has_changes(repo);
  return undoable;
}

Result<void> undo_to(git_repository& repo, const git_oid& to, bool keep_changes) {
  auto target = BRISEL_TRY(make<git_object>(git_object_lookup, &repo, &to, GIT_OBJECT_ANY));
  // The page offered this undo from an earlier look at the reflog; a commit, pull or reset made
  // since would otherwise be thrown away by a reset to a tip that is no longer the one before.
  auto now = BRISEL_TRY(last_undoable(repo));
  if (!now || !git_oid_equal(&now->to, &to)) return fail(std::string(kMovedText));
  auto head = BRISEL_TRY(make<git_reference>(git_repository_head, &repo));
  const git_oid* tip = git_reference_target(head.get());
  if (tip == nullptr || !git_oid_equal(tip, &now->from)) return fail(std::string(kMovedText));
  git_checkout_options checkout = GIT_CHECKOUT_OPTIONS_INIT;
  BRISEL_GIT(git_reset(&repo, target.get(), keep_changes ? GIT_RESET_MIXED : GIT_RESET_HARD, &checkout));
  return {};
}

Result<std::optional<Undoable>> undoable(git_repository& repo) { return last_undoable(repo); }

Result<void> undo(git_repository& repo, std::string to, bool keep_changes) {
  git_oid id;
  BRISEL_GIT(git_oid_fromstrn(&id, to.data(), to.size()));
  return undo_to(repo, id, keep_changes);
}

}  // namespace brisel
