// Branch stacks read out of the commit graph: the trunk and every local branch with the branch it
// stands on, its own commits, where a restack would start, and whether it has landed on the trunk
// (merged, fast-forwarded or squashed). Git records no such relation, so everything is inferred
// afresh on every call, from the graph first and from patch ids and changed files after a rewrite;
// where two branches diverged, their reflogs tell which was made on the other.
#pragma once

#include <git2.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/record.h"
#include "core/base/result.h"
#include "core/stacks/patch_id.h"

namespace brisel {

enum class StackState { Current, NeedsRestack, Squashed, Landed };

std::string_view stack_state_text(StackState state);

struct StackBranch {
  std::string name;
  std::optional<std::string> parent;
  uint64_t commits_ahead = 0;
  git_oid tip{};
  std::optional<git_oid> rebase_from;
  bool is_trunk = false;
  std::optional<git_oid> landed_in;
  StackState state = StackState::Current;
};

struct Stacks {
  std::string trunk;
  std::vector<StackBranch> branches;  // the trunk first, then by the bytes of their names
};

struct StacksError {
  enum class Kind { NoTrunk, Git } kind = Kind::Git;
  std::string message;  // libgit2's message (Git only)
  int klass = 0;
  int code = -1;
};

// The error's text: the no-trunk text, or libgit2's message with its class and code.
std::string stacks_error_message(const StacksError& error);

// The local branch table, name to tip, in the bytes order of the names: the order in which
// parent candidates are examined, so that ties are settled the same way on every call.
using BranchTips = std::vector<std::pair<std::string, git_oid>>;

struct ParentChoice {
  std::string parent;
  bool exact = false;
};

// The branch that `name` (tip `tip`) stands on, or none; never fails.
std::optional<ParentChoice> find_parent(git_repository& repo, ChangeCache& cache, const BranchTips& tips,
                                        const std::string& trunk, const git_oid& trunk_tip,
                                        const std::string& name, const git_oid& tip);

// The last commit of the branch that still belongs to its parent, or none; never fails.
std::optional<git_oid> restack_point(git_repository& repo, ChangeCache& cache, const git_oid& tip,
                                     const git_oid& parent_tip, const git_oid& trunk_tip);

// The stacks, with `trunk` as the trunk when given; otherwise the branch that brisel.trunk names,
// else the first of main, master, trunk, develop.
std::expected<Stacks, StacksError> read_stacks(git_repository& repo, const std::optional<std::string>& trunk);

const StackBranch* find_stack_branch(const Stacks& stacks, std::string_view name);

// The command: the stack view of the repository.
struct StacksDto {
  Stacks stacks;
};
Result<StacksDto> stacks(git_repository& repo, const std::optional<std::string>& trunk);

template <>
struct Words<StackState> {
  static constexpr std::string_view name = "StackState";
  static constexpr std::array values = {StackState::Current, StackState::NeedsRestack, StackState::Landed,
                                        StackState::Squashed};
  static constexpr auto text = &stack_state_text;
};

template <>
struct Record<StackBranch> {
  static constexpr std::string_view name = "StackBranchDto";
  static constexpr auto fields = std::tuple{
      field("name", &StackBranch::name),
      field("tip", &StackBranch::tip),
      field("parent", &StackBranch::parent),
      field("commitsAhead", &StackBranch::commits_ahead),
      field("rebaseFrom", &StackBranch::rebase_from),
      field("state", &StackBranch::state),
      field("isTrunk", &StackBranch::is_trunk),
      field("landedIn", &StackBranch::landed_in)};
};

template <>
struct Record<StacksDto> {
  static constexpr std::string_view name = "StacksDto";
  static constexpr auto fields = std::tuple{
      field("trunk", +[](const StacksDto& d) -> const std::string& { return d.stacks.trunk; }),
      field("branches", +[](const StacksDto& d) -> const std::vector<StackBranch>& { return d.stacks.branches; })};
};

}  // namespace brisel
