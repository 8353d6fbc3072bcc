/*
 * Turns an index or a given tree into a commit in two steps: the object is written first, then a
 * reference moves to it, provided that it still holds the value the commit was built on. The
 * commands at the end run the hooks before the index is read, so what a hook stages becomes part
 * of the commit. They pass the resulting message to a function that gathers tree and parents, and
 * that one goes through create_commit. When the second step fails, the new object stays in the
 * database with no reference to it and the branch is left as it was.
 */
#include "core/changes/commit.h"

#include "core/base/white_space.h"
#include "core/repo/repo_state.h"
#include "core/repo/objects.h"
#include "core/repo/ref_update.h"
#include "core/repo/revisions.h"

#include "core/base/text.h"
#include "core/changes/hooks.h"
#include "core/changes/signing.h"
#include "core/changes/staging.h"
#include "core/repo/repo.h"

namespace brisel {
namespace {

std::string moved_text(std::string_view name) {
  std::string shown(name);
  // The prefix is 11 characters long: "refs/heads/main" is shown as "main", while "HEAD" stays
  // whole.
  if (shown.starts_with("refs/heads/")) shown.erase(0, 11);
  return shown + " moved while this commit was being made — it was left where it is; try again";
}

// Moves `name` (HEAD: the branch it names, held on that branch meanwhile) from `was` to `id`.
Result<void> move_ref(git_repository& repo, std::string_view name, const git_oid& id, std::string_view reflog,
                      const std::optional<git_oid>& was) {
  std::string target(name);
  std::optional<RefValue> head;
  // The value read here is kept in `head` so that it can be compared again under the lock. A
  // detached HEAD is not symbolic, so `target` stays "HEAD" and is moved itself.
  if (auto value = read_ref(repo, target); value && value->symbolic) {
    head = *value;
    target = *value->symbolic;
  }
  std::vector<std::string> names{target};
  // For HEAD on main both refs/heads/main and HEAD are locked. With the branch alone locked, HEAD
  // could be switched between the check and the move.
  if (head) names.emplace_back(name);
  RefUpdate update = BRISEL_TRY(RefUpdate::lock(repo, names));
  // HEAD switched to another branch meanwhile: the commit was made for the one it left.
  if (head && !update.expect(name, *head)) return fail(moved_text(name));
  // Compared only after the locks are taken, since a value read earlier could be outdated by now.
  // Without `was` the reference must not exist yet, as for the first commit on an unborn branch.
  if (!update.expect(target, was ? RefValue::of(*was) : RefValue::none())) return fail(moved_text(target));
  update.set_target(target, id, reflog);
  return update.commit();
}

// The reflog entry git writes for a commit: "commit", " (initial)" or " (merge)", then the summary.
std::string git_commit_reflog(git_repository& repo, const git_oid& id) {
  // The object is already written at this point, so a failed lookup shortens the entry to "commit"
  // and does not fail the commit.
  auto commit = lookup<git_commit>(repo, id);
  if (!commit) return "commit";
  const unsigned parents = git_commit_parentcount(commit->get());
  // A root commit with the message "first\n\nbody" gives "commit (initial): first"; with one
  // parent the same message gives "commit: first".
  const char* kind = parents >= 2 ? " (merge)" : parents == 0 ? " (initial)" : "";
  return std::string("commit") + kind + ": " + std::string(cstr_view(git_commit_summary(commit->get())));
}

bool intent_to_add(const git_index_entry& entry) { return (entry.flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) != 0; }

// The index's tree as git commits it: an entry only meant to be added (`git add -N`) stays out of
// it, as git leaves it out; libgit2 would commit it as an empty file.
Result<Tree> index_tree(git_repository& repo) {
  // libgit2 keeps one index object per repository and hands out that same object here. The soft
  // read that follows parses the file again only if it changed on disk.
  auto index = BRISEL_TRY(make<git_index>(git_repository_index, &repo));
  // What is on disk now: a pre-commit hook may have staged more since the index was loaded.
  BRISEL_GIT(git_index_read(index.get(), /*force=*/0));
  const size_t count = git_index_entrycount(index.get());
  bool placeholders = false;
  for (size_t i = 0; i < count && !placeholders; ++i) {
    const git_index_entry* entry = git_index_get_byindex(index.get(), i);
    placeholders = entry != nullptr && intent_to_add(*entry);
  }
  git_oid tree_id;
  if (!placeholders) {
    tree_id = BRISEL_TRY(write_index_tree(repo, *index));
  } else {
    // This index lives in memory with no file behind it, so the placeholders are dropped from the
    // tree but stay in the repository's own index. Entries a, b and a placeholder n give a tree of
    // a and b, and n is still marked afterwards.
    auto kept = BRISEL_TRY(make<git_index>(git_index_new));
    for (size_t i = 0; i < count; ++i) {
      const git_index_entry* entry = git_index_get_byindex(index.get(), i);
      if (entry != nullptr && !intent_to_add(*entry)) BRISEL_GIT(git_index_add(kept.get(), entry));
    }
    // An index made in memory belongs to no repository, so the one to write the tree to has to be
    // passed along.
    tree_id = BRISEL_TRY(write_index_tree(repo, *kept));
  }
  return lookup<git_tree>(repo, tree_id);
}

// HEAD peeled to its commit; on an unborn branch libgit2's message of reading HEAD.
Result<Commit> head_tip(git_repository& repo) {
  auto head = BRISEL_TRY(make<git_reference>(git_repository_head, &repo));
  auto peeled = BRISEL_TRY(make<git_object>(git_reference_peel, head.get(), GIT_OBJECT_COMMIT));
  // Peeling gives a generic object; looking its id up again gives the typed handle the callers
  // work with.
  return lookup<git_commit>(repo, *git_object_id(peeled.get()));
}

// The pointers are borrowed: `parents` must outlive the returned list and keep its commits.
std::vector<const git_commit*> raw_parents(const std::vector<Commit>& parents) {
  std::vector<const git_commit*> out;
  out.reserve(parents.size());
  for (const Commit& c : parents) out.push_back(c.get());
  return out;
}

}  // namespace

std::string commit_reflog_message(std::string_view message) {
  // Without a line feed find gives npos and the whole message is taken. "new message\r\nmore" is
  // cut to "new message\r", and the next step drops the carriage return.
  std::string_view first = message.substr(0, message.find('\n'));
  if (first.ends_with('\r')) first.remove_suffix(1);
  return "commit: " + std::string(first);
}

// For callers that wrote the object without naming a reference: here `was` is free to be something
// other than the commit's first parent, which an amend needs.
Result<void> move_ref_for_commit(git_repository& repo, std::string_view name, const git_oid& id,
                                 std::string_view message, const std::optional<git_oid>& was) {
  return move_ref(repo, name, id, commit_reflog_message(message), was);
}

Result<git_oid> create_commit(git_repository& repo, std::optional<std::string_view> update_ref,
                              const git_signature& author, const git_signature& committer, std::string_view message,
                              const git_tree& tree, std::span<const git_commit* const> parents) {
  // Copied because libgit2 takes NUL-terminated text, which a string_view does not promise.
  const std::string text(message);
  const std::string ref = update_ref ? std::string(*update_ref) : std::string();
  std::vector<const git_commit*> list(parents.begin(), parents.end());
  const SigningFormat format = signing_format(repo);
  // The commit is written here and the reference moved by us, not by git_commit_create: libgit2
  // answers that one with success when the object could not be written.
  GitBuf buffer;
  // The null encoding leaves out the encoding header, which git reads as UTF-8. An empty parent
  // list makes a root commit.
  BRISEL_GIT(git_commit_create_buffer(&buffer.buf, &repo, &author, &committer, nullptr, text.c_str(), &tree,
                                      list.size(), list.data()));
  git_oid id;
  std::string reflog;
  if (format == SigningFormat::none) {
    id = BRISEL_TRY(write_object(repo, buffer.view(), GIT_OBJECT_COMMIT));
    reflog = git_commit_reflog(repo, id);
  } else {
    // The signature covers exactly these bytes, so the same text must go to the signer and into
    // the signed commit below.
    const std::string commit_text(buffer.view());
    if (!is_valid_utf8(commit_text)) return fail("the commit could not be read back as text");
    auto signature = sign_commit_text(repo, format, commit_text);
    if (!signature) return fail(signature.error().text());
    // The null field name stands for libgit2's default header, gpgsig.
    BRISEL_GIT(git_commit_create_with_signature(&id, &repo, commit_text.c_str(), signature->c_str(), nullptr));
    // Has to come before the reference moves, so that a failure reported here leaves the branch
    // alone.
    BRISEL_TRY(check_written(repo, id));
    // The signed path uses the plain form: a signed root commit "first" is logged as "commit:
    // first", without "(initial)".
    reflog = commit_reflog_message(message);
  }
  if (update_ref) {
    std::optional<git_oid> was;
    // The first parent doubles as the expected old value of the reference, so callers must put the
    // commit the branch stands on first. An empty list leaves `was` unset, and the reference must
    // then not exist.
    if (!list.empty()) was = *git_commit_id(list.front());
    BRISEL_TRY(move_ref(repo, ref, id, reflog, was));
  }
  return id;
}

Result<git_oid> create_commit(git_repository& repo, std::optional<std::string_view> update_ref,
                              const git_signature& author, const git_signature& committer, std::string_view message,
                              const git_tree& tree, const std::vector<Commit>& parents) {
  std::vector<const git_commit*> list = raw_parents(parents);
  return create_commit(repo, update_ref, author, committer, message, tree, std::span<const git_commit* const>(list));
}

Result<git_oid> commit_from_index(git_repository& repo, std::string_view message) {
  // Asked for first, so that a missing user name or email fails before a tree is written.
  auto me = BRISEL_TRY(make<git_signature>(git_signature_default, &repo));
  auto tree = BRISEL_TRY(index_tree(repo));
  std::vector<Commit> parents;
  // An unborn branch yields an empty Commit and no error; the parent list then stays empty and a
  // root commit is made.
  if (Commit head = BRISEL_TRY(head_commit_or_none(repo))) parents.push_back(std::move(head));
  return create_commit(repo, "HEAD", *me, *me, message, *tree, parents);
}

RewriteResult<git_oid> amend_head_commit(git_repository& repo, const std::optional<std::string>& message) {
  // Must stay alive to the end: the author and the old id used below point into it.
  auto old = BRISEL_TRY(head_tip(repo));
  auto tree = BRISEL_TRY(index_tree(repo));
  std::vector<Commit> parents;
  // The parents of the old commit are taken over, not the old commit itself, so amending a merge
  // keeps both of its sides.
  for (unsigned i = 0; i < git_commit_parentcount(old.get()); ++i) {
    parents.push_back(BRISEL_TRY(make<git_commit>(git_commit_parent, old.get(), i)));
  }
  std::string text;
  if (message) {
    text = *message;
  } else {
    std::string_view raw = cstr_view(git_commit_message_raw(old.get()));
    if (is_valid_utf8(raw)) text = raw;
  }
  auto committer = BRISEL_TRY(make<git_signature>(git_signature_default, &repo));
  // No reference is named here because create_commit would expect the branch at the first parent,
  // while it stands at the commit being replaced. The move is made separately, with the old commit
  // as the expected value.
  git_oid id = BRISEL_TRY(create_commit(repo, std::nullopt, *git_commit_author(old.get()), *committer, text, *tree, parents));
  BRISEL_TRY(move_ref_for_commit(repo, "HEAD", id, text, *git_commit_id(old.get())));
  return id;
}

ConflictResult<git_oid> commit_merge_in_progress(git_repository& repo, std::string_view message) {
  // An index with unresolved conflicts cannot be written as a tree, so the call ends here with
  // HEAD and the merge state untouched.
  auto tree = BRISEL_TRY(index_tree(repo));
  // The id is copied by value, since the commit handle it points into does not outlive this
  // statement.
  const git_oid head_id = *git_commit_id(BRISEL_TRY(head_tip(repo)).get());
  std::vector<git_oid> heads;
  // A missing MERGE_HEAD is no error: the commit then has HEAD as its only parent.
  (void)git_repository_mergehead_foreach(
      &repo,
      [](const git_oid* id, void* payload) {
        // The id is copied because the pointer is good only during the callback; returning 0 keeps
        // the iteration going.
        static_cast<std::vector<git_oid>*>(payload)->push_back(*id);
        return 0;
      },
      &heads);
  auto me = BRISEL_TRY(make<git_signature>(git_signature_default, &repo));
  std::vector<Commit> parents;
  // HEAD comes first because create_commit checks the branch against the first parent.
  parents.push_back(BRISEL_TRY(lookup<git_commit>(repo, head_id)));
  for (const git_oid& id : heads) {
    if (auto commit = lookup<git_commit>(repo, id)) parents.push_back(std::move(*commit));
  }
  git_oid id = BRISEL_TRY(create_commit(repo, "HEAD", *me, *me, message, *tree, parents));
  // Cleared only once the commit stands; after an earlier failure the merge is still in progress
  // and can be concluded again.
  BRISEL_TRY(clear_operation_state(repo));
  return id;
}

// The commit commands run the hooks git runs for `git commit`: pre-commit, prepare-commit-msg and
// commit-msg before anything is written (any of them can refuse the commit), post-commit after.
Result<std::string> amend_head(git_repository& repo, std::optional<std::string> message) {
  (void)BRISEL_TRY(require_work_tree(repo));
  auto old = BRISEL_TRY(head_tip(repo));
  // Borrowed from `old`, which therefore has to live until the post-commit hook has run.
  const git_signature& author = *git_commit_author(old.get());
  BRISEL_TRY(run_pre_commit_hook(repo, author));
  std::optional<std::string> text = message;
  // With neither hook present and no message given, `text` stays empty and amend_head_commit takes
  // over the old message itself.
  if (hook_path(repo, "prepare-commit-msg") || hook_path(repo, "commit-msg")) {
    if (message) {
      text = BRISEL_TRY(run_message_hooks(repo, author, *message, "message"));
    } else {
      std::string_view raw = cstr_view(git_commit_message_raw(old.get()));
      text = BRISEL_TRY(run_message_hooks(repo, author, is_valid_utf8(raw) ? std::string(raw) : std::string(),
                                          "commit", oid_hex(*git_commit_id(old.get()))));
    }
  }
  auto id = BRISEL_TRY(rewrite_answer(amend_head_commit(repo, text)));
  // The commit is already made and HEAD moved, so nothing this hook does is turned into a failure.
  run_post_commit_hook(repo, author);
  return oid_hex(id);
}

Result<std::string> commit_merge(git_repository& repo, std::string message) {
  (void)BRISEL_TRY(require_work_tree(repo));
  auto me = BRISEL_TRY(make<git_signature>(git_signature_default, &repo));
  BRISEL_TRY(run_pre_commit_hook(repo, *me));
  // The hooks may rewrite the message; the text they hand back is the one committed.
  message = BRISEL_TRY(run_message_hooks(repo, *me, std::move(message), "message"));
  auto id = BRISEL_TRY(conflict_answer(commit_merge_in_progress(repo, message)));
  run_post_commit_hook(repo, *me);
  return oid_hex(id);
}

Result<std::optional<std::string>> merge_message(git_repository& repo) {
  GitBuf prepared;
  const int rc = git_repository_message(&prepared.buf, &repo);
  // No prepared message is an ordinary answer here, so libgit2's recorded error is cleared and not
  // left for a later caller to find.
  if (rc == GIT_ENOTFOUND) {
    git_error_clear();
    return std::nullopt;
  }
  BRISEL_GIT(rc);
  char comment = '#';
  if (auto config = make<git_config>(git_repository_config_snapshot, &repo)) {
    GitBuf value;
    // "auto" (git picks a character the message does not use) keeps the default.
    if (git_config_get_string_buf(&value.buf, config->get(), "core.commentChar") == 0 && value.view().size() == 1) {
      comment = value.view().front();
    }
    // An unset core.commentChar is recorded as an error too, although the default simply applies.
    git_error_clear();
  }
  const std::string raw(prepared.view());
  GitBuf cleaned;
  // The 1 asks for comment lines to be stripped: "Merge other\n\n# Conflicts:\n#\tf\n" becomes
  // "Merge other\n", and the loop below takes off the last line end.
  BRISEL_GIT(git_message_prettify(&cleaned.buf, raw.c_str(), 1, comment));
  std::string text = utf8_lossy(cleaned.view());
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

Result<void> check_commit_message(std::string_view message) {
  // Trims only to judge the message; the caller's text is unchanged, so commit trims it again
  // before the hooks see it.
  if (trim_end_white_space(trim_start_white_space(message)).empty()) return fail(std::string(kCommitNeedsMessage));
  return {};
}

Result<std::string> commit(git_repository& repo, std::string_view message) {
  // Comes before the work tree, identity and hooks, so a blank message runs no hook.
  BRISEL_TRY(check_commit_message(message));
  (void)BRISEL_TRY(require_work_tree(repo));
  auto me = BRISEL_TRY(make<git_signature>(git_signature_default, &repo));
  BRISEL_TRY(run_pre_commit_hook(repo, *me));
  const std::string text = BRISEL_TRY(
      run_message_hooks(repo, *me, std::string(trim_end_white_space(trim_start_white_space(message))), "message"));
  // What the hooks return is stored without another trim.
  auto id = BRISEL_TRY(commit_from_index(repo, text));
  run_post_commit_hook(repo, *me);
  return oid_hex(id);
}

}  // namespace brisel
