#include "core/branches/merge.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <span>
#include <vector>

#include "core/base/git.h"
#include "core/base/paths.h"
#include "core/base/text.h"
#include "core/repo/head_move.h"
#include "core/branches/conflicts.h"
#include "core/changes/commit.h"
#include "core/changes/conflict_error.h"
#include "core/changes/undo.h"
#include "core/repo/revisions.h"
#include "core/repo/index_lock.h"
#include "core/repo/repo_state.h"
#include "core/repo/objects.h"
#include "core/repo/tree_paths.h"
#include "core/store/index_file.h"

namespace brisel {
namespace {

Result<Commit> commit_of(git_repository& repo, const git_oid& id) { return lookup<git_commit>(repo, id); }

Result<Commit> commit_for_rev(git_repository& repo, std::string_view rev) {
  auto object = BRISEL_TRY(make<git_object>(git_revparse_single, &repo, std::string(rev).c_str()));
  auto peeled = BRISEL_TRY(peel<git_commit>(*object));
  return peeled;
}

Result<Commit> head_commit_of(git_repository& repo) {
  auto head = BRISEL_TRY(make<git_reference>(git_repository_head, &repo));
  auto object = BRISEL_TRY(make<git_object>(git_reference_peel, head.get(), GIT_OBJECT_COMMIT));
  return commit_of(repo, *git_object_id(object.get()));
}

// The outcome of an apply step, read from the index it wrote while the lock was still held, so
// that a large index is not read again: whether it conflicted, else its tree.
struct Applied {
  bool conflicted = false;
  Result<git_oid> tree = git_oid{};
};

Applied applied_outcome(git_index& index) {
  Applied out;
  out.conflicted = git_index_has_conflicts(&index) != 0;
  if (!out.conflicted) {
    // A failure here is answered after the lock: the index and work tree the step wrote stay.
    out.tree = write_index_tree(*git_index_owner(&index), index);
  }
  return out;
}

// A commit of `tree_id` on HEAD with the default signature as author and committer. HEAD's
// branch moves only while it still points at the first parent.
Result<git_oid> commit_tree_on_head(git_repository& repo, const git_oid& tree_id, const std::string& message,
                                    std::span<const git_commit* const> parents) {
  auto tree = BRISEL_TRY(lookup<git_tree>(repo, tree_id));
  auto signature = BRISEL_TRY(make<git_signature>(git_signature_default, &repo));
  return create_commit(repo, "HEAD", *signature, *signature, message, *tree, parents);
}

Result<bool> index_has_conflicts(git_repository& repo) {
  auto index = BRISEL_TRY(make<git_index>(git_repository_index, &repo));
  return git_index_has_conflicts(index.get()) != 0;
}

Result<std::string> fast_forward(git_repository& repo, const git_commit& ours, const git_commit& theirs) {
  if (git_repository_head_detached(&repo) == 1) return fail("HEAD is detached");
  auto head = BRISEL_TRY(make<git_reference>(git_repository_head, &repo));
  const std::string refname = git_reference_name(head.get());
  if (!git_reference_is_branch(head.get()) || !is_valid_utf8(refname)) return fail("HEAD is detached");
  BRISEL_TRY(fast_forward_head(repo, refname, *git_commit_id(&ours), *git_commit_id(&theirs), "merge: fast-forward"));
  return std::string("fast-forward");
}

Result<Reference> merge_source(git_repository& repo, const std::string& name) {
  auto local = make<git_reference>(git_branch_lookup, &repo, name.c_str(), GIT_BRANCH_LOCAL);
  if (local) return local;
  return make<git_reference>(git_branch_lookup, &repo, name.c_str(), GIT_BRANCH_REMOTE);
}

// What a merge of `theirs` into HEAD over `base` can change: the paths where either side differs
// from the base. Elsewhere all three agree, the merged result is HEAD's, and the checkout that
// writes it has nothing to do, so it need not look at those files (on a large work tree, a stat
// of every one). Empty when every path may change (then nothing is restricted).
Result<std::vector<std::string>> paths_a_merge_can_change(git_repository& repo, const git_tree* base,
                                                           const git_tree* ours, const git_tree* theirs) {
  std::set<std::string> paths;
  BRISEL_TRY(add_paths_between(repo, base, ours, paths));
  BRISEL_TRY(add_paths_between(repo, base, theirs, paths));
  return std::vector<std::string>(paths.begin(), paths.end());
}

// A checkout limited to `paths` taken literally (a name with '*' in it is no pattern), or the
// default checkout when `paths` is empty.
struct LimitedCheckout {
  std::vector<char*> list;
  git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;

  explicit LimitedCheckout(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    list.reserve(paths.size());
    for (const std::string& path : paths) list.push_back(const_cast<char*>(path.c_str()));
    options.checkout_strategy |= GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
    options.paths.strings = list.data();
    options.paths.count = list.size();
  }
};

Result<Tree> parent_tree(git_commit& commit, unsigned n) {
  auto parent = BRISEL_TRY(make<git_commit>(git_commit_parent, &commit, n));
  return peel<git_tree>(*parent);
}

// Applies `commit` (or its inverse) to index and work tree, then commits it unless it conflicted.
Result<bool> apply_and_commit(git_repository& repo, std::string_view rev, bool reverting) {
  auto commit = BRISEL_TRY(commit_for_rev(repo, rev));
  auto head = BRISEL_TRY(head_commit_of(repo));
  // A pick merges the commit into HEAD over its parent; a revert merges the parent over the
  // commit. A commit of several parents is left to libgit2, which asks which one is meant.
  std::vector<std::string> paths;
  if (git_commit_parentcount(commit.get()) <= 1) {
    Tree changed = BRISEL_TRY(peel<git_tree>(*commit));
    Tree before;
    if (git_commit_parentcount(commit.get()) == 1) before = BRISEL_TRY(parent_tree(*commit, 0));
    Tree ours = BRISEL_TRY(peel<git_tree>(*head));
    // A root commit's parent is the empty tree.
    if (reverting) {
      paths = BRISEL_TRY(paths_a_merge_can_change(repo, changed.get(), ours.get(), before.get()));
    } else {
      paths = BRISEL_TRY(paths_a_merge_can_change(repo, before.get(), ours.get(), changed.get()));
    }
  }
  LimitedCheckout checkout(paths);
  Applied applied;
  BRISEL_TRY(with_index_locked(repo, [&](git_index& index) -> Result<void> {
    if (reverting) {
      git_revert_options options = GIT_REVERT_OPTIONS_INIT;
      options.checkout_opts = checkout.options;
      BRISEL_GIT(git_revert(&repo, commit.get(), &options));
    } else {
      git_cherrypick_options options = GIT_CHERRYPICK_OPTIONS_INIT;
      options.checkout_opts = checkout.options;
      BRISEL_GIT(git_cherrypick(&repo, commit.get(), &options));
    }
    applied = applied_outcome(index);
    return {};
  }));
  if (applied.conflicted) return false;
  const git_oid tree_id = BRISEL_TRY(std::move(applied.tree));
  if (git_oid_equal(&tree_id, git_commit_tree_id(head.get()))) {
    // Nothing to commit: the index is HEAD's, so only the operation's state is left to clear.
    BRISEL_TRY(clear_operation_state(repo));
    const std::string id = oid_short(*git_commit_id(commit.get()));
    return fail(reverting ? "the changes of " + id + " are already undone here — reverting it would make an empty commit"
                          : "the changes of " + id + " are already here — picking it would make an empty commit");
  }
  const std::string message = reverting ? revert_message(*commit) : cherry_pick_message(*commit);
  const git_commit* parents[] = {head.get()};
  BRISEL_TRY(commit_tree_on_head(repo, tree_id, message, parents));
  BRISEL_TRY(clear_operation_state(repo));
  return true;
}

// Whether the entries [from, to) of `index` are all merged (no stage of a conflict among them).
bool all_merged(git_index& index, size_t from, size_t to) {
  for (size_t k = from; k < to; ++k) {
    if (GIT_INDEX_ENTRY_STAGE(git_index_get_byindex(&index, k)) != 0) return false;
  }
  return true;
}

// Walks the entries [lo, hi) of `index`, all beneath `base` ("" or a folder with a trailing slash),
// against the tree `tree_id` of that folder, adding every path where they differ: a file in one and
// not the other, another id or mode, a conflict. Both are in the same order (a folder's entries
// sort as its name with a slash), so one pass over each does it. A folder the index file's cache
// tree holds as still valid with the tree's own id is passed over unread: its entries are that
// tree's, as git's status trusts too. Without a cache (`cached` null) every folder is read.
Result<void> add_index_differences(git_repository& repo, git_index& index, const IndexFile* cached, const git_oid& tree_id,
                                   const std::string& base, size_t lo, size_t hi, std::set<std::string>& paths) {
  auto tree = BRISEL_TRY(lookup<git_tree>(repo, tree_id));
  // The name (a folder's with a slash) that the entry at `i` lies under, below `base`.
  auto component = [&](size_t i) {
    std::string_view rest = cstr_view(git_index_get_byindex(&index, i)->path).substr(base.size());
    const size_t slash = rest.find('/');
    return slash == std::string_view::npos ? rest : rest.substr(0, slash + 1);
  };
  auto past = [&](size_t i, std::string_view key) {
    while (i < hi && component(i) == key) ++i;
    return i;
  };
  // Every index entry in [from, to) differs (HEAD has nothing there).
  auto index_only = [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) paths.insert(git_index_get_byindex(&index, k)->path);
  };
  std::string key;
  size_t i = lo;
  const size_t count = git_tree_entrycount(tree.get());
  for (size_t t = 0; t < count; ++t) {
    const git_tree_entry* te = git_tree_entry_byindex(tree.get(), t);
    const bool subtree = git_tree_entry_type(te) == GIT_OBJECT_TREE;
    key.assign(cstr_view(git_tree_entry_name(te)));
    if (subtree) key += '/';
    while (i < hi && component(i) < key) {
      const size_t j = past(i, component(i));
      index_only(i, j);
      i = j;
    }
    const size_t j = past(i, key);
    if (subtree) {
      const git_oid* valid = nullptr;
      if (cached != nullptr && i < j) valid = cached->valid_tree(base + key.substr(0, key.size() - 1));
      if (valid != nullptr && git_oid_equal(valid, git_tree_entry_id(te)) && all_merged(index, i, j)) {
        // Nothing under this folder differs.
      } else if (i == j) {
        // The index has nothing of this folder: every file HEAD has in it differs.
        auto sub = BRISEL_TRY(lookup<git_tree>(repo, *git_tree_entry_id(te)));
        std::set<std::string> inside;
        BRISEL_TRY(add_paths_between(repo, sub.get(), nullptr, inside));
        for (const std::string& p : inside) paths.insert(base + key + p);
      } else {
        BRISEL_TRY(add_index_differences(repo, index, cached, *git_tree_entry_id(te), base + key, i, j, paths));
      }
    } else {
      const git_index_entry* e = i < j ? git_index_get_byindex(&index, i) : nullptr;
      if (e == nullptr || j - i != 1 || GIT_INDEX_ENTRY_STAGE(e) != 0 ||
          e->mode != static_cast<uint32_t>(git_tree_entry_filemode_raw(te)) || !git_oid_equal(&e->id, git_tree_entry_id(te))) {
        paths.insert(base + key);
        index_only(i, j);  // every stage of a conflict
      }
    }
    i = j;
  }
  index_only(i, hi);
  return {};
}

// Paths the operation changed: every conflicted path and every path where the index differs
// from HEAD (the operation starts from a clean index, so those differences are its own). The
// index is walked beside HEAD's tree; an index sorted without regard to case is not in the tree's
// order, and libgit2's diff compares them then.
Result<std::vector<std::string>> changed_paths(git_repository& repo, git_index& index, git_tree& head_tree) {
  std::set<std::string> paths;
  if ((git_index_caps(&index) & GIT_INDEX_CAPABILITY_IGNORE_CASE) == 0) {
    // The file the index was just read from, for its cache tree: reading it again is far quicker
    // than reading every folder of HEAD. One that differs from what was read is not used.
    std::unique_ptr<IndexFile> cached;
    if (const char* file = git_index_path(&index); file != nullptr) cached = IndexFile::read(file);
    if (cached && cached->entries().size() != git_index_entrycount(&index)) cached.reset();
    BRISEL_TRY(add_index_differences(repo, index, cached.get(), *git_tree_id(&head_tree), "", 0, git_index_entrycount(&index), paths));
    return std::vector<std::string>(paths.begin(), paths.end());
  }
  const size_t count = git_index_entrycount(&index);
  for (size_t i = 0; i < count; ++i) {
    const git_index_entry* entry = git_index_get_byindex(&index, i);
    if (entry != nullptr && GIT_INDEX_ENTRY_STAGE(entry) != 0) paths.insert(entry->path);
  }
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  auto diff = BRISEL_TRY(make<git_diff>(git_diff_tree_to_index, &repo, &head_tree, &index, &opts));
  const size_t deltas = git_diff_num_deltas(diff.get());
  for (size_t i = 0; i < deltas; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    if (delta->old_file.path) paths.insert(delta->old_file.path);
    if (delta->new_file.path) paths.insert(delta->new_file.path);
  }
  return std::vector<std::string>(paths.begin(), paths.end());
}

// Puts index and work tree back to HEAD for `paths` only, which hold every conflicted path.
Result<void> restore_paths(git_repository& repo, git_index& index, git_commit& head,
                           const std::vector<std::string>& paths) {
  auto tree = BRISEL_TRY(make<git_tree>(git_commit_tree, &head));
  std::vector<const std::string*> added;  // by the operation: HEAD has nothing there
  // Every conflicted path is among `paths`, so all stages go, in one pass over the index rather
  // than one per path (each removal moves every later entry of a large index).
  BRISEL_GIT(git_index_conflict_cleanup(&index));
  for (const std::string& path : paths) {
    git_tree_entry* raw = nullptr;
    int rc = git_tree_entry_bypath(&raw, tree.get(), path.c_str());
    TreeEntry entry(raw);
    if (rc < 0 && rc != GIT_ENOTFOUND) BRISEL_GIT(rc);
    if (entry && git_tree_entry_type(entry.get()) != GIT_OBJECT_TREE) {
      git_index_entry restored{};
      restored.mode = git_tree_entry_filemode(entry.get());
      restored.id = *git_tree_entry_id(entry.get());
      restored.path = path.c_str();
      BRISEL_GIT(git_index_add(&index, &restored));
    } else {
      rc = git_index_remove_bypath(&index, path.c_str());
      if (rc < 0 && rc != GIT_ENOTFOUND) BRISEL_GIT(rc);
      added.push_back(&path);
    }
  }
  if (paths.empty() || git_repository_workdir(&repo) == nullptr) return {};
  // Files the operation added go; libgit2 never lets an operation write over an untracked file,
  // so they are its own. A file beyond a linked folder is not in the work tree and is left alone.
  const std::string workdir = git_repository_workdir(&repo);
  for (const std::string* path : added) {
    struct stat st;
    const std::string full = workdir + *path;
    if (!beyond_symlink(workdir, *path) && ::lstat(full.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
        ::unlink(full.c_str()) == 0) {
      // As git does, the folders the file leaves empty go with it; one holding anything stays.
      for (size_t slash = path->rfind('/'); slash != std::string::npos && slash > 0; slash = path->rfind('/', slash - 1)) {
        if (::rmdir((workdir + path->substr(0, slash)).c_str()) != 0) break;
      }
    }
  }
  // The index now holds HEAD's entries for these paths; the forced checkout brings their files
  // back. Other paths are not in the list and keep whatever the user has in them.
  std::vector<char*> list;
  list.reserve(paths.size());
  for (const std::string& path : paths) list.push_back(const_cast<char*>(path.c_str()));
  git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
  // The index is written once, by the lock that holds it, not by the checkout as well.
  opts.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH | GIT_CHECKOUT_DONT_WRITE_INDEX;
  opts.paths.strings = list.data();
  opts.paths.count = list.size();
  auto target = BRISEL_TRY(lookup<git_object>(repo, *git_commit_id(&head)));
  BRISEL_GIT(git_checkout_tree(&repo, target.get(), &opts));
  return {};
}

}  // namespace

std::string cherry_pick_message(git_commit& commit) {
  const std::string_view message = cstr_view(git_commit_message(&commit));
  return is_valid_utf8(message) ? std::string(message) : std::string("cherry-pick");
}

std::string revert_message(git_commit& commit) {
  std::string_view summary = cstr_view(git_commit_summary(&commit));
  if (git_commit_summary(&commit) == nullptr || !is_valid_utf8(summary)) summary = "commit";
  return "Revert \"" + std::string(summary) + "\"\n\nThis reverts commit " + oid_hex(*git_commit_id(&commit)) + ".";
}

Result<std::string> merge(git_repository& repo, std::string_view branch) {
  const std::string name(branch);
  auto source = BRISEL_TRY(merge_source(repo, name));
  auto theirs_object = BRISEL_TRY(make<git_object>(git_reference_peel, source.get(), GIT_OBJECT_COMMIT));
  auto theirs = BRISEL_TRY(commit_of(repo, *git_object_id(theirs_object.get())));
  auto ours = BRISEL_TRY(head_commit_of(repo));
  const git_oid* ours_id = git_commit_id(ours.get());
  const git_oid* theirs_id = git_commit_id(theirs.get());
  if (git_oid_equal(ours_id, theirs_id) || git_graph_descendant_of(&repo, ours_id, theirs_id) == 1) {
    return std::string("already-up-to-date");
  }
  if (git_graph_descendant_of(&repo, theirs_id, ours_id) == 1) return fast_forward(repo, *ours, *theirs);

  // Taken through the branch, so that the message prepared for a merge that stops (MERGE_MSG, the
  // one offered when it is committed) names it as git does: "Merge branch 'topic'".
  auto annotated = BRISEL_TRY(make<git_annotated_commit>(git_annotated_commit_from_ref, &repo, source.get()));
  if (!git_oid_equal(git_annotated_commit_id(annotated.get()), theirs_id)) {
    return fail(name + " moved while it was being merged — nothing was changed; try again");
  }
  const git_annotated_commit* heads[] = {annotated.get()};
  git_merge_analysis_t analysis;
  git_merge_preference_t preference;
  BRISEL_GIT(git_merge_analysis(&analysis, &preference, &repo, heads, 1));
  if ((analysis & GIT_MERGE_ANALYSIS_UP_TO_DATE) != 0) return std::string("already-up-to-date");
  // Over one merge base, only the paths where a side moved from it can change. Over several,
  // libgit2 merges the bases first into one that exists nowhere, and the checkout looks at all.
  std::vector<std::string> paths;
  git_oidarray bases{};
  if (git_merge_bases(&bases, &repo, ours_id, theirs_id) == 0) {
    const bool one = bases.count == 1;
    const git_oid base_id = one ? bases.ids[0] : git_oid{};
    git_oidarray_dispose(&bases);
    if (one) {
      auto base = BRISEL_TRY(lookup<git_commit>(repo, base_id));
      Tree base_tree = BRISEL_TRY(peel<git_tree>(*base));
      Tree ours_tree = BRISEL_TRY(peel<git_tree>(*ours));
      Tree theirs_tree = BRISEL_TRY(peel<git_tree>(*theirs));
      paths = BRISEL_TRY(paths_a_merge_can_change(repo, base_tree.get(), ours_tree.get(), theirs_tree.get()));
    }
  }
  LimitedCheckout checkout(paths);
  Applied applied;
  BRISEL_TRY(with_index_locked(repo, [&](git_index& index) -> Result<void> {
    BRISEL_GIT(git_merge(&repo, heads, 1, nullptr, paths.empty() ? nullptr : &checkout.options));
    applied = applied_outcome(index);
    return {};
  }));
  if (applied.conflicted) return std::string("conflicted");
  const git_oid tree_id = BRISEL_TRY(std::move(applied.tree));
  const git_commit* parents[] = {ours.get(), theirs.get()};
  BRISEL_TRY(commit_tree_on_head(repo, tree_id, "Merge " + name, parents));
  BRISEL_TRY(clear_operation_state(repo));
  return std::string("merged");
}

Result<bool> cherry_pick(git_repository& repo, std::string_view rev) { return apply_and_commit(repo, rev, false); }

Result<bool> revert(git_repository& repo, std::string_view rev) { return apply_and_commit(repo, rev, true); }

Result<void> reset_to(git_repository& repo, std::string_view rev, std::string_view mode) {
  auto commit = BRISEL_TRY(commit_for_rev(repo, rev));
  git_reset_t type;
  if (mode == "soft") {
    type = GIT_RESET_SOFT;
  } else if (mode == "mixed") {
    type = GIT_RESET_MIXED;
  } else if (mode == "hard") {
    type = GIT_RESET_HARD;
  } else {
    return fail(std::string(mode) + " is not a kind of reset — soft, mixed or hard");
  }
  if (type == GIT_RESET_SOFT) {
    // libgit2's refusal, which reset_head_to leaves to its caller.
    if (git_repository_state(&repo) == GIT_REPOSITORY_STATE_MERGE || BRISEL_TRY(index_has_conflicts(repo))) {
      return fail("Failed to reset to the given target (soft) in the middle of a merge");
    }
  } else if (git_repository_is_bare(&repo) == 1) {
    return fail(std::string("cannot reset ") + (type == GIT_RESET_MIXED ? "mixed" : "hard") +
                ". This operation is not allowed against bare repositories.");
  }
  // HEAD moves only from the commit it was at when the reset was asked for.
  Commit head = BRISEL_TRY(head_commit_or_none(repo));
  std::optional<git_oid> tip;
  if (head) tip = *git_commit_id(head.get());
  return reset_head_to(repo, *commit, type, tip);
}

Result<void> abort_operation(git_repository& repo) {
  const RepoOperation op = repo_operation(repo);
  // Only without an operation do the index's conflicts decide; a large index is read once then.
  if (op == RepoOperation::None && !BRISEL_TRY(index_has_conflicts(repo))) return std::unexpected(as_error(ConflictError::nothing_in_progress()));
  if (op == RepoOperation::Rebase) {
    git_rebase* raw = nullptr;
    int rc = git_rebase_open(&raw, &repo, nullptr);
    Owned<git_rebase> rebase(raw);
    // A rebase libgit2 cannot open (an interactive one, one of `git am`) is reported, not
    // "aborted" by a reset that would leave its state behind and throw the user's work away.
    if (rc < 0) return std::unexpected(as_error(ConflictError::rebase_unreadable(git_error_text(rc))));
    BRISEL_GIT(git_rebase_abort(rebase.get()));
    return clear_operation_state(repo);
  }
  auto head = BRISEL_TRY(head_commit_of(repo));
  auto tree = BRISEL_TRY(make<git_tree>(git_commit_tree, head.get()));
  const auto restore = [&](git_index& index) -> Result<void> {
    auto paths = BRISEL_TRY(changed_paths(repo, index, *tree));
    return restore_paths(repo, index, *head, paths);
  };
  BRISEL_TRY(with_index_locked(repo, restore));
  if (op != RepoOperation::None) BRISEL_TRY(clear_operation_state(repo));
  return {};
}

}  // namespace brisel
