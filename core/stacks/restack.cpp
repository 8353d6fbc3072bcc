#include "core/repo/objects.h"
#include "core/stacks/restack.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/base/file_io.h"
#include "core/base/git.h"
#include "core/base/text.h"
#include "core/changes/commit.h"
#include "core/changes/rewrite_error.h"
#include "core/changes/stash.h"
#include "core/repo/ancestry.h"
#include "core/repo/index_lock.h"
#include "core/repo/ref_update.h"
#include "core/repo/repo_state.h"
#include "core/repo/work_tree_journal.h"
#include "core/stacks/patch_id.h"

namespace brisel {
namespace {

bool same(const git_oid& a, const git_oid& b) { return git_oid_equal(&a, &b) != 0; }

RestackError error_of(RestackError::Kind kind) {
  RestackError e;
  e.kind = kind;
  return e;
}

Result<git_oid> local_branch_tip(git_repository& repo, const std::string& name) {
  if (name.find('\0') != std::string::npos) return fail("'" + name + "' is not a valid branch name");
  auto branch = BRISEL_TRY(make<git_reference>(git_branch_lookup, &repo, name.c_str(), GIT_BRANCH_LOCAL));
  auto commit = BRISEL_TRY(make<git_object>(git_reference_peel, branch.get(), GIT_OBJECT_COMMIT));
  return *git_object_id(commit.get());
}

// The symbolic target of HEAD in `repo`, or empty when HEAD is detached or cannot be read.
std::string head_branch_ref(git_repository& repo) {
  auto head = make<git_reference>(git_reference_lookup, &repo, "HEAD");
  if (!head || git_reference_type(head->get()) != GIT_REFERENCE_SYMBOLIC) return {};
  return std::string(cstr_view(git_reference_symbolic_target(head->get())));
}

// The path of another worktree that has `ref` checked out, or none. Moving the branch under it
// would make that worktree show the restack reversed as its uncommitted changes.
std::optional<std::string> checked_out_elsewhere(git_repository& repo, const std::string& ref) {
  const std::string self(cstr_view(git_repository_path(&repo)));
  StrArray names;
  if (git_worktree_list(&names.array, &repo) == 0) {
    for (size_t i = 0; i < names.array.count; ++i) {
      auto worktree = make<git_worktree>(git_worktree_lookup, &repo, names.array.strings[i]);
      if (!worktree || git_worktree_validate(worktree->get()) != 0) continue;
      auto other = make<git_repository>(git_repository_open_from_worktree, worktree->get());
      if (!other || cstr_view(git_repository_path(other->get())) == self) continue;
      if (head_branch_ref(**other) == ref) return std::string(cstr_view(git_worktree_path(worktree->get())));
    }
  }
  if (git_repository_is_worktree(&repo) == 1) {
    auto main = make<git_repository>(git_repository_open, git_repository_commondir(&repo));
    if (main && git_repository_is_bare(main->get()) == 0 && head_branch_ref(**main) == ref) {
      return std::string(cstr_view(git_repository_workdir(main->get())));
    }
  }
  return std::nullopt;
}

// The commits reachable from `tip` and not from `hidden`, parents before children.
Result<std::vector<git_oid>> commits_between(git_repository& repo, const git_oid& tip, const git_oid& hidden) {
  return walk_commits(repo, tip, &hidden, GIT_SORT_TOPOLOGICAL | GIT_SORT_REVERSE);
}

// Whether `id` was once part of the branch `ref`: reachable from a tip its reflog records. A
// commit of the parent that was amended since has no patch-id copy in it, but it stood there.
bool once_in_branch(git_repository& repo, const std::string& ref, const git_oid& id) {
  auto log = make<git_reflog>(git_reflog_read, &repo, ref.c_str());
  if (!log) return false;
  const size_t n = git_reflog_entrycount(log->get());
  for (size_t i = 0; i < n; ++i) {
    const git_reflog_entry* entry = git_reflog_entry_byindex(log->get(), i);
    const git_oid* was = git_reflog_entry_id_new(entry);
    if (same(*was, id) || git_graph_descendant_of(&repo, was, &id) == 1) return true;
  }
  return false;
}

// A restack point above the merge base leaves out the commits between them; that is right only
// for the parent's own commits, which come back with the parent's tip. The restack point is found
// partly by equal changed-file lists, which can take one of the branch's own commits for the
// parent's: a commit there that has no copy (by patch id) in the parent and was never part of it
// is the branch's own work, and the restack is refused rather than drop it.
RestackResult<void> check_nothing_left_out(git_repository& repo, const std::string& branch, const std::string& parent,
                                           const git_oid& from, const git_oid& b, const git_oid& p) {
  git_oid base;
  if (git_merge_base(&base, &repo, &b, &p) < 0) return {};
  auto skipped = BRISEL_TRY(commits_between(repo, from, base));
  if (skipped.empty()) return {};
  auto parents_own = BRISEL_TRY(commits_between(repo, p, base));
  ChangeCache cache(repo);
  for (const git_oid& id : skipped) {
    if (cache.shape(id) != 1) continue;
    const auto* paths = cache.commit_paths(id);
    auto patch = cache.commit_patch_id(id);
    if (!patch) continue;  // an empty change leaves nothing out
    bool twin = std::any_of(parents_own.begin(), parents_own.end(), [&](const git_oid& q) {
      if (same(q, id)) return true;
      const auto* q_paths = cache.commit_paths(q);
      if (q_paths == nullptr || *q_paths != *paths) return false;
      auto q_patch = cache.commit_patch_id(q);
      return q_patch && same(*q_patch, *patch);
    });
    if (!twin && !once_in_branch(repo, "refs/heads/" + parent, id)) {
      RestackError e = error_of(RestackError::Kind::WouldDrop);
      e.branch = branch;
      e.where = parent;
      auto commit = lookup<git_commit>(repo, id);
      e.commit = oid_short(id);
      if (commit) e.commit += " (" + utf8_lossy(cstr_view(git_commit_summary(commit->get()))) + ")";
      return std::unexpected(e);
    }
  }
  return {};
}

// Replays `commits` (oldest first) onto `onto` without touching the work tree, the index or any
// reference; answers the last commit written. A commit whose change `onto` already holds is
// dropped, as a rebase drops it.
RestackResult<git_oid> replay(git_repository& repo, const std::vector<git_oid>& commits, const git_oid& onto) {
  auto committer = BRISEL_TRY(make<git_signature>(git_signature_default, &repo));
  git_oid t = onto;
  for (const git_oid& id : commits) {
    auto commit = BRISEL_TRY(lookup<git_commit>(repo, id));
    // A rebase replays no merge commits; their sides are replayed on their own.
    if (git_commit_parentcount(commit.get()) > 1) continue;
    auto theirs = BRISEL_TRY(peel<git_tree>(*commit));
    Tree ancestor;
    if (git_commit_parentcount(commit.get()) == 1) {
      auto parent = BRISEL_TRY(make<git_commit>(git_commit_parent, commit.get(), 0u));
      ancestor = BRISEL_TRY(peel<git_tree>(*parent));
    }
    auto current = BRISEL_TRY(lookup<git_commit>(repo, t));
    auto ours = BRISEL_TRY(peel<git_tree>(*current));
    git_merge_options opts = GIT_MERGE_OPTIONS_INIT;
    auto index = BRISEL_TRY(make<git_index>(git_merge_trees, &repo, ancestor.get(), ours.get(), theirs.get(), &opts));
    if (git_index_has_conflicts(index.get())) {
      RestackError e = error_of(RestackError::Kind::Conflict);
      e.path = first_conflict_path(*index);
      return std::unexpected(e);
    }
    git_oid tree_id;
    tree_id = BRISEL_TRY(write_index_tree(repo, *index));
    if (same(tree_id, *git_tree_id(ours.get()))) continue;  // already applied
    auto tree = BRISEL_TRY(lookup<git_tree>(repo, tree_id));
    std::vector<Commit> parents;
    parents.push_back(std::move(current));
    t = BRISEL_TRY(create_commit(repo, std::nullopt, *git_commit_author(commit.get()), *committer,
                                 cstr_view(git_commit_message(commit.get())), *tree, parents));
  }
  return t;
}

// A safe checkout of the new tip's tree over a work tree that matches the old tip's, through
// `journal`: a file edited meanwhile or an untracked file in the way stops it before it writes.
Result<void> checkout_restacked(git_repository& repo, const git_oid& old_tip, const git_oid& new_tip,
                                WorkTreeJournal& journal) {
  auto old_commit = BRISEL_TRY(lookup<git_commit>(repo, old_tip));
  auto old_tree = BRISEL_TRY(peel<git_tree>(*old_commit));
  auto new_commit = BRISEL_TRY(lookup<git_commit>(repo, new_tip));
  auto new_tree = BRISEL_TRY(peel<git_tree>(*new_commit));
  BRISEL_TRY(journal.save_changes_between(old_tree.get(), new_tree.get()));
  git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
  opts.checkout_strategy = GIT_CHECKOUT_SAFE;
  opts.baseline = old_tree.get();
  journal.watch(opts);
  if (int rc = git_checkout_tree(&repo, as_object(*new_tree), &opts); rc < 0) {
    return fail(with_write_advice(git_error_text(rc)));
  }
  return {};
}

// What a restack will do, worked out without changing anything: the branch's reference, its tip
// now and the tip the replay made (the same when there is nothing to do).
struct Replayed {
  std::string ref;
  git_oid old_tip{};
  git_oid new_tip{};
  bool current = false;  // checked out here
};

Result<std::optional<git_oid>> parse_from(const std::optional<std::string>& from) {
  if (!from) return std::optional<git_oid>();
  git_oid id;
  BRISEL_GIT(git_oid_fromstrn(&id, from->data(), from->size()));
  return std::optional<git_oid>(id);
}

}  // namespace

std::string restack_error_message(const RestackError& error) {
  switch (error.kind) {
    case RestackError::Kind::Git: return error.message;
    case RestackError::Kind::Busy:
      return "the repository is in the middle of something else (" + std::string(repository_state_name(error.state)) +
             ") — finish or abort that first";
    case RestackError::Kind::Dirty: return "there are uncommitted changes — commit or stash them before restacking";
    case RestackError::Kind::Conflict:
      if (error.path) return "restack stopped on a conflict in " + *error.path + " — nothing was changed";
      return "restack stopped on a conflict — nothing was changed";
    case RestackError::Kind::CheckedOutElsewhere:
      return error.branch + " is checked out in the worktree at " + error.where + " — restack it there";
    case RestackError::Kind::WouldDrop:
      return "restacking from that point would drop " + error.commit + ", which " + error.where +
             " does not contain — nothing was changed";
  }
  return error.message;
}

namespace {

RestackResult<Replayed> replay_branch(git_repository& repo, const std::string& branch, const std::string& parent,
                                      const std::optional<git_oid>& from, bool changes_allowed) {
  if (int state = git_repository_state(&repo); state != GIT_REPOSITORY_STATE_NONE) {
    RestackError e = error_of(RestackError::Kind::Busy);
    e.state = static_cast<git_repository_state_t>(state);
    return std::unexpected(e);
  }
  if (!changes_allowed) {
    git_status_options opts = GIT_STATUS_OPTIONS_INIT;
    auto status = BRISEL_TRY(make<git_status_list>(git_status_list_new, &repo, &opts));
    if (git_status_list_entrycount(status.get()) > 0) return std::unexpected(error_of(RestackError::Kind::Dirty));
  }
  Replayed out;
  out.ref = "refs/heads/" + branch;
  const git_oid b = BRISEL_TRY(local_branch_tip(repo, branch));
  const git_oid p = BRISEL_TRY(local_branch_tip(repo, parent));
  out.old_tip = out.new_tip = b;
  out.current = head_branch_ref(repo) == out.ref;
  if (same(b, p)) return out;
  int contains = git_graph_descendant_of(&repo, &b, &p);
  if (contains < 0) BRISEL_GIT(contains);
  if (contains == 1) return out;

  if (auto where = checked_out_elsewhere(repo, out.ref)) {
    RestackError e = error_of(RestackError::Kind::CheckedOutElsewhere);
    e.branch = branch;
    e.where = *where;
    return std::unexpected(e);
  }

  git_oid upstream;
  if (from) {
    upstream = *from;
    auto checked = check_nothing_left_out(repo, branch, parent, *from, b, p);
    if (!checked) return std::unexpected(checked.error());
  } else {
    BRISEL_GIT(git_merge_base(&upstream, &repo, &b, &p));
  }
  auto commits = BRISEL_TRY(commits_between(repo, b, upstream));
  out.new_tip = BRISEL_TRY(replay(repo, commits, p));
  return out;
}

// The branch's reference locked and held at its old tip, HEAD with it when the branch is checked
// out here (so that a switch meanwhile is seen).
Result<RefUpdate> lock_branch(git_repository& repo, const Replayed& replayed) {
  std::vector<std::string> names{replayed.ref};
  if (replayed.current) names.emplace_back("HEAD");
  RefUpdate update = BRISEL_TRY(RefUpdate::lock(repo, names));
  BRISEL_TRY(update.expect(replayed.ref, RefValue::of(replayed.old_tip)));
  if (replayed.current) BRISEL_TRY(update.expect("HEAD", RefValue::to(replayed.ref)));
  return update;
}

std::string restack_log(const std::string& parent) { return "restack: onto " + parent; }

}  // namespace

RestackResult<git_oid> restack_branch(git_repository& repo, const std::string& branch, const std::string& parent,
                                      const std::optional<git_oid>& from) {
  const Replayed replayed = BRISEL_TRY(replay_branch(repo, branch, parent, from, false));
  if (same(replayed.old_tip, replayed.new_tip)) return replayed.new_tip;
  // The branch checked out here gets the new tip in its work tree first, under the index's lock;
  // nothing moves unless the work tree, the index and the reference all can.
  std::optional<IndexLock> lock;
  if (replayed.current) lock = BRISEL_TRY(IndexLock::take(repo));
  RefUpdate update = BRISEL_TRY(lock_branch(repo, replayed));
  WorkTreeJournal journal(repo);
  auto undo = [&](Error failure) -> RestackResult<git_oid> {
    return std::unexpected(RestackError(after_putting_back(journal, std::move(failure))));
  };
  if (replayed.current) {
    if (auto done = checkout_restacked(repo, replayed.old_tip, replayed.new_tip, journal); !done) return undo(done.error());
    if (auto written = lock->write(); !written) return undo(written.error());
  }
  update.set_target(replayed.ref, replayed.new_tip, restack_log(parent));
  if (auto moved = update.commit(); !moved) return undo(moved.error());
  if (lock) BRISEL_TRY(lock->commit());
  return replayed.new_tip;
}

RestackResult<RestackOutcome> restack_with_stash(git_repository& repo, const std::string& branch,
                                                 const std::string& parent, const std::optional<git_oid>& from) {
  // Worked out first: a restack that cannot be done is refused before anything is stashed.
  const Replayed replayed = BRISEL_TRY(replay_branch(repo, branch, parent, from, true));
  IndexLock lock = BRISEL_TRY(IndexLock::take(repo));
  std::optional<RefUpdate> update;
  if (!same(replayed.old_tip, replayed.new_tip)) update = BRISEL_TRY(lock_branch(repo, replayed));

  WorkTreeJournal journal(repo);
  const std::string message = "Brisel: restacking " + branch + " onto " + parent;
  const git_oid stash = BRISEL_TRY(push_stash(repo, lock, journal, message));
  bool moved = false;
  auto undo = [&](Error failure) -> RestackResult<RestackOutcome> {
    if (moved) update->undo("restack: put back, " + failure.message);
    if (auto back = journal.put_back(); !back) {
      failure.message += " — your changes are safe in the stash \"" + message + "\"";
    } else {
      (void)drop_stash(repo, stash);
    }
    return std::unexpected(RestackError(std::move(failure)));
  };
  if (update && replayed.current) {
    if (auto done = checkout_restacked(repo, replayed.old_tip, replayed.new_tip, journal); !done) return undo(done.error());
  }
  if (auto written = lock.write(); !written) return undo(written.error());
  // The branch moves before the changes come back: libgit2 applies a stash only onto an index
  // that matches HEAD.
  if (update) {
    update->set_target(replayed.ref, replayed.new_tip, restack_log(parent));
    if (auto done = update->commit(); !done) return undo(done.error());
    moved = true;
  }
  auto back = reapply_stash(repo, lock, journal, stash, false);
  if (!back) return undo(back.error());
  if (auto done = lock.commit(); !done) return undo(done.error());
  if (*back) (void)drop_stash(repo, stash);
  return RestackOutcome{replayed.new_tip, !*back};
}

Result<RestackDto> restack(git_repository& repo, std::string branch, std::string parent, std::optional<std::string> from) {
  auto start = BRISEL_TRY(parse_from(from));
  auto tip = restack_branch(repo, branch, parent, start);
  if (tip) return RestackDto{*tip, false};
  if (tip.error().kind == RestackError::Kind::Dirty) return RestackDto{std::nullopt, true};
  return fail(restack_error_message(tip.error()));
}

Result<RestackStashingDto> restack_stashing(git_repository& repo, std::string branch, std::string parent,
                                            std::optional<std::string> from) {
  auto start = BRISEL_TRY(parse_from(from));
  auto outcome = restack_with_stash(repo, branch, parent, start);
  if (!outcome) return fail(restack_error_message(outcome.error()));
  return RestackStashingDto{outcome->tip, outcome->in_stash};
}

}  // namespace brisel
