// Rewriting the current branch's own commits: the plan lists them oldest first as pick steps, the
// apply replays an edited list of steps (pick, reword, drop, fixup, squash) onto the branch's base
// in memory and moves the branch only once every step has succeeded. A rewrite that fails changes
// nothing; the old commits stay in the object database and in the branch's reflog.
#pragma once

#include <git2.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/git.h"
#include "core/base/record.h"
#include "core/base/result.h"
#include "core/changes/rewrite_error.h"

namespace brisel {

enum class RewriteVerb { Pick, Reword, Drop, Fixup, Squash };

std::string_view rewrite_verb_text(RewriteVerb verb);
// The verb of a step's text, compared exactly; anything unknown is a pick.
RewriteVerb rewrite_verb_of(std::string_view text);

struct RewriteStep {
  RewriteVerb verb = RewriteVerb::Pick;
  git_oid commit{};
  std::string message;  // reword only
};

// One element of rewrite_apply's `steps`, as the page sends it.
struct RewriteStepInput {
  std::string verb;
  std::string commit;
  std::optional<std::string> message;
};

struct RewriteStepDto {
  RewriteVerb verb = RewriteVerb::Pick;
  git_oid commit{};
  std::string summary;
  std::string author;
};

template <>
struct Words<RewriteVerb> {
  static constexpr std::string_view name = "RewriteVerb";
  static constexpr std::array values = {RewriteVerb::Pick, RewriteVerb::Reword, RewriteVerb::Drop, RewriteVerb::Fixup,
                                        RewriteVerb::Squash};
  static constexpr auto text = &rewrite_verb_text;
};

template <>
struct Record<RewriteStepInput> {
  static constexpr std::string_view name = "RewriteStepInput";
  static constexpr auto fields = std::tuple{
      field<RewriteVerb>("verb", &RewriteStepInput::verb),
      field("commit", &RewriteStepInput::commit),
      field("message", &RewriteStepInput::message)};
};

template <>
struct Record<RewriteStepDto> {
  static constexpr std::string_view name = "RewriteStepDto";
  static constexpr auto fields = std::tuple{
      field("verb", &RewriteStepDto::verb),
      field("commit", &RewriteStepDto::commit),
      field("short", +[](const RewriteStepDto& s) { return oid_short(s.commit); }),
      field("summary", &RewriteStepDto::summary),
      field("author", &RewriteStepDto::author)};
};

// Why the base below the current branch could not be found. A HEAD that cannot be read is worded
// by each caller ("rewriting needs to be on a branch", "absorb needs to be on a branch").
struct BaseFailure {
  bool not_on_branch = false;
  std::string message;  // the stacks text or libgit2's message
};

// The current branch's base as the rewrite and absorb see it, with what the stack view says of
// the branch.
struct BranchBase {
  git_oid base{};
  std::string name;                   // HEAD's short name ("HEAD" when detached)
  std::optional<std::string> parent;  // the stack parent, when the branch has one
  bool needs_restack = false;
};

std::expected<BranchBase, BaseFailure> branch_base(git_repository& repo);

// The commit below the current branch's own commits: its stack parent's tip, else the trunk's.
std::expected<git_oid, BaseFailure> current_branch_base(git_repository& repo);

// The tree that `commit`'s change (against its first parent) gives on top of `onto`.
RewriteResult<Tree> replay_commit_tree(git_repository& repo, git_commit& commit, const git_commit& onto);

// Replays `steps` onto `base` and moves refs/heads/`branch` to the result: only while it still
// points where it pointed when the rewrite began, and, with the branch checked out, only once a
// safe checkout has brought the index and the work tree to the new tip.
RewriteResult<git_oid> apply_rewrite(git_repository& repo, const std::string& branch, const git_oid& base,
                                     const std::vector<RewriteStep>& steps);

// Commands.
Result<std::vector<RewriteStepDto>> rewrite_plan(git_repository& repo);
Result<std::string> rewrite_apply(git_repository& repo, const std::vector<RewriteStepInput>& steps);

}  // namespace brisel
