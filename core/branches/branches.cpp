#include "core/branches/branches.h"

#include "core/base/c_string.h"
#include "core/base/git.h"
#include "core/branches/checkout.h"
#include "core/repo/ref_names.h"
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

}  // namespace

void write_json(JsonWriter& w, const NotDeletedDto& dto) {
  w.begin_object();
  w.field("name", dto.name);
  w.field("why", dto.why);
  w.end_object();
}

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
  auto branch = BRISEL_TRY(make<git_reference>(git_branch_create, &repo, c_name.c_str(), commit.get(), 0));
  if (!switch_to) return {};
  auto outcome = BRISEL_TRY(checkout_branch(repo, name));
  if (!outcome.switched) return fail(blocked_switch_text(name, outcome.blocked));
  return {};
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
  auto moved = BRISEL_TRY(make<git_reference>(git_branch_move, branch.get(), c_to.c_str(), 0));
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
