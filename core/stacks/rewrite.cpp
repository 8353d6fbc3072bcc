#include "core/repo/objects.h"
#include "core/stacks/rewrite.h"

#include <algorithm>

#include "core/base/file_io.h"
#include "core/base/text.h"
#include "core/base/white_space.h"
#include "core/changes/commit.h"
#include "core/repo/commit_facts.h"
#include "core/repo/index_lock.h"
#include "core/repo/repo_state.h"
#include "core/stacks/stacks.h"

namespace brisel {
namespace {

// A plan holds at most this many steps. A longer branch is refused rather than rewritten from a
// plan that would silently leave its older commits out.
constexpr size_t kPlanLimit = 500;

constexpr std::string_view kNotOnBranch = "rewriting needs to be on a branch";

bool same(const git_oid& a, const git_oid& b) { return git_oid_equal(&a, &b) != 0; }

// HEAD's own commits above `base`, newest first, as libgit2's walk yields them; at most `limit`
// results are read (errors among them count and are skipped).
Result<std::vector<git_oid>> own_commits(git_repository& repo, const git_oid& head, const git_oid& base,
                                         size_t limit) {
  auto walk = BRISEL_TRY(make<git_revwalk>(git_revwalk_new, &repo));
  BRISEL_GIT(git_revwalk_push(walk.get(), &head));
  (void)git_revwalk_hide(walk.get(), &base);  // an unreadable base only makes the walk longer
  std::vector<git_oid> ids;
  for (size_t n = 0; n < limit; ++n) {
    git_oid id;
    int rc = git_revwalk_next(&id, walk.get());
    if (rc == GIT_ITEROVER) break;
    if (rc == 0) ids.push_back(id);
  }
  return ids;
}

// The commit's message as stored. A message that is not UTF-8 is kept byte for byte: a rewrite
// that emptied it would lose it.
std::string message_of(const git_commit& commit) { return std::string(cstr_view(git_commit_message(&commit))); }

std::string summary_of(git_commit& commit) { return commit_summary(&commit); }

// Refuses a branch whose own commits the rewrite could not carry whole: more than a plan holds,
// or a merge among them (a replay flattens it onto its first parent).
RewriteResult<std::vector<git_oid>> rewritable_range(git_repository& repo, const std::string& branch,
                                                     const git_oid& head, const git_oid& base) {
  auto ids = BRISEL_TRY(own_commits(repo, head, base, kPlanLimit + 1));
  if (ids.size() > kPlanLimit) return std::unexpected(RewriteError::of(RewriteError::Kind::TooLong));
  for (const git_oid& id : ids) {
    auto commit = BRISEL_TRY(lookup<git_commit>(repo, id));
    if (git_commit_parentcount(commit.get()) > 1) {
      return std::unexpected(RewriteError::of(RewriteError::Kind::HasMerges, branch, oid_short(id)));
    }
  }
  return ids;
}

RewriteResult<void> check_restacked(const BranchBase& where) {
  if (where.needs_restack) {
    return std::unexpected(RewriteError::of(RewriteError::Kind::NeedsRestack, where.name, where.parent.value_or("")));
  }
  return {};
}

RewriteResult<void> check_clean(git_repository& repo) {
  if (int state = git_repository_state(&repo); state != GIT_REPOSITORY_STATE_NONE) {
    return std::unexpected(RewriteError::busy(static_cast<git_repository_state_t>(state)));
  }
  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  opts.flags = 0;  // untracked and ignored files do not count
  auto status = BRISEL_TRY(make<git_status_list>(git_status_list_new, &repo, &opts));
  if (git_status_list_entrycount(status.get()) > 0) return std::unexpected(RewriteError::dirty());
  return {};
}

int record_in_the_way(git_checkout_notify_t, const char* path, const git_diff_file*, const git_diff_file*,
                      const git_diff_file*, void* payload) {
  if (path != nullptr) static_cast<std::vector<std::string>*>(payload)->push_back(utf8_lossy(path));
  return 0;
}

// A safe checkout of `to` over a work tree that matches `from`: a file edited meanwhile (say while
// a signing prompt was open) or an untracked file where `to` has one stops it before anything is
// written.
RewriteResult<void> checkout_between(git_repository& repo, const git_commit& from, const git_commit& to) {
  auto baseline = BRISEL_TRY(peel<git_tree>(from));
  auto target = BRISEL_TRY(lookup<git_object>(repo, *git_commit_tree_id(&to)));
  std::vector<std::string> blocked;
  git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
  opts.checkout_strategy = GIT_CHECKOUT_SAFE;
  opts.baseline = baseline.get();
  opts.notify_flags = GIT_CHECKOUT_NOTIFY_CONFLICT;
  opts.notify_cb = record_in_the_way;
  opts.notify_payload = &blocked;
  int rc = git_checkout_tree(&repo, target.get(), &opts);
  if (rc == GIT_ECONFLICT && !blocked.empty()) {
    std::sort(blocked.begin(), blocked.end());
    blocked.erase(std::unique(blocked.begin(), blocked.end()), blocked.end());
    std::string joined;
    for (const auto& p : blocked) joined += (joined.empty() ? "" : ", ") + p;
    return std::unexpected(RewriteError::of(RewriteError::Kind::InTheWay, {}, joined));
  }
  if (rc < 0) return std::unexpected(RewriteError(Error{with_write_advice(git_error_text(rc))}));
  return {};
}

// Moves the branch from `old_tip` to `new_tip`. With the branch checked out, the index and the
// work tree come first, under the index's lock: nothing moves unless they could.
RewriteResult<void> move_branch(git_repository& repo, const std::string& ref, const git_oid& old_tip,
                                const git_oid& new_tip, bool checked_out) {
  // A commit made on the branch meanwhile (the signing program may have kept us waiting) is never
  // dropped: the branch stays where it now is.
  const std::string moved = ref.substr(11) + " moved while it was being rewritten — it was left where it is; try again";
  auto still_there = [&] {
    auto now = make<git_reference>(git_reference_lookup, &repo, ref.c_str());
    return now && git_reference_target(now->get()) != nullptr && same(*git_reference_target(now->get()), old_tip);
  };
  auto move = [&]() -> Result<void> {
    auto made = make<git_reference>(git_reference_create_matching, &repo, ref.c_str(), &new_tip, 1, &old_tip, "rewrite");
    if (!made) return fail(still_there() ? made.error().message : moved);
    return {};
  };
  if (!still_there()) return std::unexpected(RewriteError(Error{moved}));
  if (!checked_out) {
    BRISEL_TRY(move());
    return {};
  }
  auto old_commit = BRISEL_TRY(lookup<git_commit>(repo, old_tip));
  auto new_commit = BRISEL_TRY(lookup<git_commit>(repo, new_tip));
  std::optional<RewriteError> failure;
  auto locked = with_index_locked(repo, [&](git_index&) -> Result<void> {
    if (auto out = checkout_between(repo, *old_commit, *new_commit); !out) {
      failure = out.error();
      return fail(rewrite_error_message(out.error()));
    }
    if (auto out = move(); !out) {
      // The branch moved meanwhile: the work tree goes back to where it still points; the index
      // is not written.
      (void)checkout_between(repo, *new_commit, *old_commit);
      return out;
    }
    return {};
  });
  if (failure) return std::unexpected(*failure);
  if (!locked) return std::unexpected(RewriteError(locked.error()));
  return {};
}

Result<std::vector<RewriteStep>> read_steps(const std::vector<RewriteStepInput>& inputs) {
  std::vector<RewriteStep> steps;
  steps.reserve(inputs.size());
  for (const RewriteStepInput& input : inputs) {
    RewriteStep step;
    BRISEL_GIT(git_oid_fromstrn(&step.commit, input.commit.data(), input.commit.size()));
    step.verb = rewrite_verb_of(input.verb);
    if (step.verb == RewriteVerb::Reword) step.message = input.message.value_or("");
    steps.push_back(std::move(step));
  }
  return steps;
}

Result<Commit> head_tip_commit(git_repository& repo) {
  auto head = BRISEL_TRY(make<git_reference>(git_repository_head, &repo));
  return peel<git_commit>(*head);
}

// The base failure as the rewrite commands word it.
std::string base_failure_text(const BaseFailure& failure) {
  return failure.not_on_branch ? std::string(kNotOnBranch) : failure.message;
}

}  // namespace

std::string_view rewrite_verb_text(RewriteVerb verb) {
  switch (verb) {
    case RewriteVerb::Pick: return "pick";
    case RewriteVerb::Reword: return "reword";
    case RewriteVerb::Drop: return "drop";
    case RewriteVerb::Fixup: return "fixup";
    case RewriteVerb::Squash: return "squash";
  }
  return "pick";
}

RewriteVerb rewrite_verb_of(std::string_view text) {
  if (text == "squash") return RewriteVerb::Squash;
  if (text == "reword") return RewriteVerb::Reword;
  if (text == "fixup") return RewriteVerb::Fixup;
  if (text == "drop") return RewriteVerb::Drop;
  return RewriteVerb::Pick;
}

std::expected<BranchBase, BaseFailure> branch_base(git_repository& repo) {
  auto stacks = read_stacks(repo, std::nullopt);
  if (!stacks) return std::unexpected(BaseFailure{false, stacks_error_message(stacks.error())});
  auto head = make<git_reference>(git_repository_head, &repo);
  if (!head) return std::unexpected(BaseFailure{true, {}});
  const std::string_view name = cstr_view(git_reference_shorthand(head->get()));
  if (!is_valid_utf8(name)) return std::unexpected(BaseFailure{true, {}});

  BranchBase where;
  where.name = std::string(name);
  std::string base_branch = stacks->trunk;
  if (const StackBranch* record = find_stack_branch(*stacks, name)) {
    if (record->parent) {
      base_branch = *record->parent;
      where.parent = record->parent;
    }
    where.needs_restack = record->state == StackState::NeedsRestack;
  }
  auto ref = make<git_reference>(git_branch_lookup, &repo, base_branch.c_str(), GIT_BRANCH_LOCAL);
  if (!ref) return std::unexpected(BaseFailure{false, ref.error().message});
  auto commit = peel<git_commit>(**ref);
  if (!commit) return std::unexpected(BaseFailure{false, commit.error().message});
  where.base = *git_commit_id(commit->get());
  return where;
}

std::expected<git_oid, BaseFailure> current_branch_base(git_repository& repo) {
  auto where = branch_base(repo);
  if (!where) return std::unexpected(where.error());
  return where->base;
}

RewriteResult<Tree> replay_commit_tree(git_repository& repo, git_commit& commit, const git_commit& onto) {
  Tree ancestor;  // none for a root commit: its whole tree is its change
  if (git_commit_parentcount(&commit) > 0) {
    auto parent = BRISEL_TRY(make<git_commit>(git_commit_parent, &commit, 0u));
    ancestor = BRISEL_TRY(peel<git_tree>(*parent));
  }
  auto ours = BRISEL_TRY(peel<git_tree>(onto));
  auto theirs = BRISEL_TRY(peel<git_tree>(commit));
  git_merge_options opts = GIT_MERGE_OPTIONS_INIT;
  auto index = BRISEL_TRY(make<git_index>(git_merge_trees, &repo, ancestor.get(), ours.get(), theirs.get(), &opts));
  if (git_index_has_conflicts(index.get())) {
    return std::unexpected(RewriteError::conflict(summary_of(commit), first_conflict_path(*index)));
  }
  git_oid tree_id;
  tree_id = BRISEL_TRY(write_index_tree(repo, *index));
  return lookup<git_tree>(repo, tree_id);
}

RewriteResult<git_oid> apply_rewrite(git_repository& repo, const std::string& branch, const git_oid& base,
                                     const std::vector<RewriteStep>& steps) {
  BRISEL_TRY(check_clean(repo));
  if (!steps.empty() && (steps.front().verb == RewriteVerb::Fixup || steps.front().verb == RewriteVerb::Squash)) {
    return std::unexpected(RewriteError::first_step_folds());
  }
  const std::string ref = "refs/heads/" + branch;
  auto branch_ref = BRISEL_TRY(make<git_reference>(git_reference_lookup, &repo, ref.c_str()));
  const git_oid old_tip = *git_commit_id(BRISEL_TRY(peel<git_commit>(*branch_ref)).get());
  BRISEL_TRY(rewritable_range(repo, branch, old_tip, base));
  // A plan lists the branch's commits up to the tip it was made at. A tip that no step names came
  // after the plan (a commit made meanwhile, here or in a terminal): the rewrite would leave it out
  // as if it had been dropped.
  if (!same(old_tip, base) &&
      std::none_of(steps.begin(), steps.end(), [&](const RewriteStep& step) { return same(step.commit, old_tip); })) {
    std::string newer = oid_short(old_tip);
    if (auto tip_commit = lookup<git_commit>(repo, old_tip)) newer += " (" + summary_of(**tip_commit) + ")";
    return std::unexpected(RewriteError::of(RewriteError::Kind::Stale, branch, newer));
  }

  auto committer = BRISEL_TRY(make<git_signature>(git_signature_default, &repo));
  Commit current = BRISEL_TRY(lookup<git_commit>(repo, base));
  std::optional<git_oid> last_made;
  for (const RewriteStep& step : steps) {
    auto commit = BRISEL_TRY(lookup<git_commit>(repo, step.commit));
    if (step.verb == RewriteVerb::Drop) continue;
    const bool folds = step.verb == RewriteVerb::Fixup || step.verb == RewriteVerb::Squash;
    if (folds && !last_made) return std::unexpected(RewriteError::first_step_folds());
    std::vector<Commit> parents;
    git_oid made;
    if (folds) {
      auto last = BRISEL_TRY(lookup<git_commit>(repo, *last_made));
      if (git_commit_parentcount(last.get()) > 0) {
        parents.push_back(BRISEL_TRY(make<git_commit>(git_commit_parent, last.get(), 0u)));
      }
      auto tree = BRISEL_TRY(replay_commit_tree(repo, *commit, *last));
      std::string message = message_of(*last);
      if (step.verb == RewriteVerb::Squash) {
        message = std::string(trim_end_white_space(message)) + "\n\n" +
                  std::string(trim_end_white_space(message_of(*commit)));
      }
      made = BRISEL_TRY(create_commit(repo, std::nullopt, *git_commit_author(last.get()), *committer, message, *tree,
                                      parents));
    } else {
      auto tree = BRISEL_TRY(replay_commit_tree(repo, *commit, *current));
      const std::string message = step.verb == RewriteVerb::Reword ? step.message : message_of(*commit);
      parents.push_back(std::move(current));
      made = BRISEL_TRY(create_commit(repo, std::nullopt, *git_commit_author(commit.get()), *committer, message, *tree,
                                      parents));
    }
    current = BRISEL_TRY(lookup<git_commit>(repo, made));
    last_made = made;
  }

  const git_oid new_tip = *git_commit_id(current.get());
  bool checked_out = false;
  if (auto head = make<git_reference>(git_repository_head, &repo)) {
    checked_out = cstr_view(git_reference_name(head->get())) == ref;
  }
  BRISEL_TRY(move_branch(repo, ref, old_tip, new_tip, checked_out));
  return new_tip;
}

Result<std::vector<RewriteStepDto>> rewrite_plan(git_repository& repo) {
  auto where = branch_base(repo);
  if (!where) return fail(base_failure_text(where.error()));
  auto head = BRISEL_TRY(head_tip_commit(repo));
  BRISEL_TRY(rewrite_answer(check_restacked(*where)));
  auto ids = BRISEL_TRY(rewrite_answer(rewritable_range(repo, where->name, *git_commit_id(head.get()), where->base)));
  std::vector<RewriteStepDto> plan;
  plan.reserve(ids.size());
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    RewriteStepDto step;
    step.commit = *it;
    if (auto commit = lookup<git_commit>(repo, *it)) {
      step.summary = summary_of(**commit);
      // An author name that is not UTF-8 shows as nothing rather than as a stand-in.
      const char* name = git_commit_author(commit->get())->name;
      if (is_valid_utf8(cstr_view(name))) step.author = cstr_view(name);
    }
    plan.push_back(std::move(step));
  }
  return plan;
}

Result<std::string> rewrite_apply(git_repository& repo, const std::vector<RewriteStepInput>& inputs) {
  auto where = branch_base(repo);
  if (!where) return fail(base_failure_text(where.error()));
  auto head = make<git_reference>(git_repository_head, &repo);
  if (!head || !git_reference_is_branch(head->get())) return fail(std::string(kNotOnBranch));
  const std::string_view branch = cstr_view(git_reference_shorthand(head->get()));
  if (!is_valid_utf8(branch)) return fail(std::string(kNotOnBranch));
  auto steps = BRISEL_TRY(read_steps(inputs));
  BRISEL_TRY(rewrite_answer(check_restacked(*where)));
  auto tip = BRISEL_TRY(rewrite_answer(apply_rewrite(repo, std::string(branch), where->base, steps)));
  return oid_hex(tip);
}

}  // namespace brisel
