#include "core/branches/branches.h"

#include "core/base/c_string.h"
#include "core/base/file_io.h"
#include "core/base/git.h"
#include "core/base/text.h"
#include "core/branches/checkout.h"
#include "core/repo/head_move.h"
#include "core/repo/index_lock.h"
#include "core/repo/ref_names.h"
#include "core/repo/ref_update.h"
#include "core/repo/work_tree_journal.h"
#include "core/stacks/stacks.h"

namespace brisel {
namespace {

Result<Reference> local_branch(git_repository& repo, std::string_view name) {
  auto c_name = BRISEL_TRY(c_text(name));
  return make<git_reference>(git_branch_lookup, &repo, c_name.c_str(), GIT_BRANCH_LOCAL);
}

Result<Object> start_commit(git_repository& repo, const std::optional<std::string>& at) {
  if (at) {
    auto rev = BRISEL_TRY(c_text(*at));
    auto object = BRISEL_TRY(make<git_object>(git_revparse_single, &repo, rev.c_str()));
    return make<git_object>(git_object_peel, object.get(), GIT_OBJECT_COMMIT);
  }
  auto head = BRISEL_TRY(make<git_reference>(git_repository_head, &repo));
  return make<git_object>(git_reference_peel, head.get(), GIT_OBJECT_COMMIT);
}

// Where the trunk holds each branch's change, read once per batch and only when a squashed
// branch is asked for.
class SquashedTips {
 public:
  explicit SquashedTips(git_repository& repo) : repo_(repo) {}

  // Whether the trunk holds the change of the branch `name` at `tip`: squashed into one trunk
  // commit, or contained in the trunk.
  Result<bool> holds(std::string_view name, const git_oid& tip) {
    if (!stacks_) stacks_ = read_stacks(repo_, std::nullopt);
    if (!*stacks_) return fail(stacks_error_message(stacks_->error()));
    const StackBranch* branch = find_stack_branch(**stacks_, name);
    return branch != nullptr && git_oid_equal(&branch->tip, &tip) &&
           (branch->state == StackState::Squashed || branch->state == StackState::Landed);
  }

 private:
  git_repository& repo_;
  std::optional<std::expected<Stacks, StacksError>> stacks_;
};

// A squashed branch is deleted with force, since HEAD does not contain its commits; so the
// deletion first makes sure that the trunk still holds the change of the tip it deletes. A
// branch that gained commits after it was found finished is kept. The reference is deleted only
// if it still points at the tip that was checked.
Result<void> delete_squashed_branch(git_repository& repo, std::string_view name, SquashedTips& squashed) {
  auto branch = BRISEL_TRY(local_branch(repo, name));
  if (git_branch_is_head(branch.get()) == 1) return fail(std::string(kOnThatBranch));
  auto tip = BRISEL_TRY(make<git_object>(git_reference_peel, branch.get(), GIT_OBJECT_COMMIT));
  if (!BRISEL_TRY(squashed.holds(name, *git_object_id(tip.get())))) return fail(std::string(kSquashedBranchMoved));
  BRISEL_GIT(git_branch_delete(branch.get()));
  return {};
}

// The HEADs of the repository's other worktrees that named a renamed branch name the new one, as
// git's rename leaves them.
void follow_in_other_worktrees(git_repository& repo, const std::string& old_ref, const std::string& new_ref) {
  const std::string self(cstr_view(git_repository_path(&repo)));
  std::vector<Repository> others;
  if (auto main = make<git_repository>(git_repository_open, git_repository_commondir(&repo))) others.push_back(std::move(*main));
  StrArray names;
  if (git_worktree_list(&names.array, &repo) == 0) {
    for (size_t i = 0; i < names.array.count; ++i) {
      auto worktree = make<git_worktree>(git_worktree_lookup, &repo, names.array.strings[i]);
      if (!worktree) continue;
      if (auto opened = make<git_repository>(git_repository_open_from_worktree, worktree->get())) others.push_back(std::move(*opened));
    }
  }
  for (Repository& other : others) {
    if (cstr_view(git_repository_path(other.get())) == self) continue;
    auto head = read_ref(*other, "HEAD");
    if (!head || head->symbolic != old_ref) continue;
    git_reference* raw = nullptr;
    (void)git_reference_symbolic_create_matching(&raw, other.get(), "HEAD", new_ref.c_str(), 1, old_ref.c_str(),
                                                 ("Branch: renamed " + old_ref + " to " + new_ref).c_str());
    git_reference_free(raw);
  }
}

}  // namespace

bool head_contains(git_repository& repo, const git_oid& tip) {
  auto head = make<git_reference>(git_repository_head, &repo);
  if (!head) return false;
  auto commit = make<git_object>(git_reference_peel, head->get(), GIT_OBJECT_COMMIT);
  if (!commit) return false;
  const git_oid* at = git_object_id(commit->get());
  return git_oid_equal(at, &tip) || git_graph_descendant_of(&repo, at, &tip) == 1;
}

Result<void> create_branch(git_repository& repo, std::string_view name, const std::optional<std::string>& at,
                           bool switch_to) {
  auto c_name = BRISEL_TRY(c_text(name));
  BRISEL_TRY(check_branch_name(name));
  auto start = BRISEL_TRY(start_commit(repo, at));
  auto commit = BRISEL_TRY(lookup<git_commit>(repo, *git_object_id(start.get())));
  const std::string ref_name = "refs/heads/" + c_name;
  auto create = [&]() -> Result<void> {
    if (auto made = make<git_reference>(git_branch_create, &repo, c_name.c_str(), commit.get(), 0); !made) {
      remove_empty_reflog(repo, ref_name);
      return std::unexpected(Error{with_write_advice(made.error().message)});
    }
    return {};
  };
  if (!switch_to) return create();

  // The index and HEAD are locked before the branch is made: when the switch cannot even start,
  // nothing has changed. A switch that local changes block keeps the branch it made, as the
  // branch list shows it.
  IndexLock lock = BRISEL_TRY(IndexLock::take(repo));
  RefUpdate update = BRISEL_TRY(RefUpdate::lock(repo, {"HEAD"}));
  const RefValue head = BRISEL_TRY(read_ref(repo, "HEAD"));
  if (BRISEL_TRY(read_ref(repo, ref_name)).id || BRISEL_TRY(read_ref(repo, ref_name)).symbolic) return create();
  WorkTreeJournal journal(repo);
  auto blocked = checkout_over_head(repo, *commit, journal);
  if (!blocked) return std::unexpected(after_putting_back(journal, blocked.error()));
  if (!blocked->empty()) {
    BRISEL_TRY(create());
    return fail(blocked_switch_text(name, *blocked));
  }
  if (auto written = lock.write(); !written) return std::unexpected(after_putting_back(journal, written.error()));
  if (auto made = create(); !made) return std::unexpected(after_putting_back(journal, made.error()));
  update.set_symbolic("HEAD", ref_name, checkout_reflog(head, ref_name));
  if (auto moved = update.commit(); !moved) {
    if (auto branch = local_branch(repo, name)) (void)git_branch_delete(branch->get());
    return std::unexpected(after_putting_back(journal, moved.error()));
  }
  return lock.commit();
}

Result<void> delete_branch(git_repository& repo, std::string_view name, bool force) {
  auto branch = BRISEL_TRY(local_branch(repo, name));
  if (git_branch_is_head(branch.get()) == 1) return fail(std::string(kOnThatBranch));
  if (!force) {
    auto tip = BRISEL_TRY(make<git_object>(git_reference_peel, branch.get(), GIT_OBJECT_COMMIT));
    if (!head_contains(repo, *git_object_id(tip.get()))) return fail(std::string(kNotMerged));
  }
  BRISEL_GIT(git_branch_delete(branch.get()));
  return {};
}

Result<void> rename_branch(git_repository& repo, std::string_view from, std::string_view to) {
  auto branch = BRISEL_TRY(local_branch(repo, from));
  auto c_to = BRISEL_TRY(c_text(to));
  BRISEL_TRY(check_branch_name(to));
  const std::string old_ref(git_reference_name(branch.get()));
  const std::string new_ref = "refs/heads/" + c_to;
  if (old_ref == new_ref) return {};
  auto tip = BRISEL_TRY(peel<git_commit>(*branch));
  const git_oid at = *git_commit_id(tip.get());

  // libgit2's rename deletes the old reference before it writes the new one and loses the failure
  // to point HEAD at it: on a full disk the branch was renamed and HEAD left on a name that no
  // longer exists. Here the new reference (with the old one's reflog copied) and HEAD are written
  // while both names are held, and the old one goes last; a failure puts back what was written.
  const RefValue head = BRISEL_TRY(read_ref(repo, "HEAD"));
  const bool on_it = head.symbolic == old_ref;
  std::vector<std::string> names{old_ref, new_ref};
  if (on_it) names.emplace_back("HEAD");
  RefUpdate update = BRISEL_TRY(RefUpdate::lock(repo, names));
  BRISEL_TRY(update.expect(old_ref, RefValue::of(at)));
  if (!update.expect(new_ref, RefValue::none())) return fail("a branch named '" + c_to + "' already exists");
  if (on_it) BRISEL_TRY(update.expect("HEAD", head));

  const std::string message = "Branch: renamed " + old_ref + " to " + new_ref;
  // Who the reflog names, as libgit2 names them when no identity is configured.
  auto me = make<git_signature>(git_signature_default, &repo);
  if (!me) me = BRISEL_TRY(make<git_signature>(git_signature_now, "unknown", "unknown"));
  git_reflog* raw = nullptr;
  BRISEL_GIT(git_reflog_read(&raw, &repo, new_ref.c_str()));
  Reflog copied(raw);
  if (git_reflog* old_raw = nullptr; git_reflog_read(&old_raw, &repo, old_ref.c_str()) == 0) {
    Reflog old_log(old_raw);
    for (size_t n = git_reflog_entrycount(old_log.get()); n-- > 0;) {
      const git_reflog_entry* entry = git_reflog_entry_byindex(old_log.get(), n);
      BRISEL_GIT(git_reflog_append(copied.get(), git_reflog_entry_id_new(entry), git_reflog_entry_committer(entry),
                                   git_reflog_entry_message(entry)));
    }
  }
  BRISEL_GIT(git_reflog_append(copied.get(), &at, me->get(), message.c_str()));
  update.set_reflog(new_ref, copied.release());
  update.set_target(new_ref, at, message);
  if (on_it) update.set_symbolic("HEAD", new_ref, message);
  update.remove(old_ref);
  BRISEL_TRY(update.commit());
  (void)git_reflog_delete(&repo, old_ref.c_str());
  follow_in_other_worktrees(repo, old_ref, new_ref);
  return {};
}

std::vector<NotDeletedDto> delete_finished(git_repository& repo, const std::vector<FinishedDto>& branches) {
  SquashedTips squashed(repo);
  std::vector<NotDeletedDto> not_deleted;
  for (const FinishedDto& finished : branches) {
    auto done = finished.squashed ? delete_squashed_branch(repo, finished.name, squashed)
                                  : delete_branch(repo, finished.name, false);
    if (!done) not_deleted.push_back({finished.name, done.error().message});
  }
  return not_deleted;
}

}  // namespace brisel
