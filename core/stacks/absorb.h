// Absorb: the uncommitted hunks of the work tree, each given by blame at HEAD to the commit of the
// current branch that last touched its lines, written as one "fixup! " commit per such commit on
// top of the branch, ready for an autosquash rebase. Hunks that cannot be given to one commit of
// the branch stay uncommitted, each with the reason.
#pragma once

#include <git2.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/outcome.h"
#include "core/base/record.h"
#include "core/base/result.h"

namespace brisel {

struct WorktreeHunk {
  std::string path;
  std::string header;
  std::vector<std::string> added_lines;  // bytes, each with its line end as the diff gives it
  uint32_t old_start = 0;
  uint32_t old_lines = 0;
};

struct AbsorbHunk {
  std::string path;
  std::string header;
  std::vector<std::string> added_lines;
  uint64_t added = 0;
  uint64_t removed = 0;
  uint32_t old_start = 0;
  uint32_t old_lines = 0;
};

enum class UnplacedReason { NewFile, OnTrunk, SpansCommits, NothingNextToIt };

std::string_view unplaced_reason_text(UnplacedReason reason);

struct UnplacedHunk {
  std::string path;
  std::string header;
  UnplacedReason reason = UnplacedReason::NewFile;
};

struct AbsorbTarget {
  git_oid commit{};
  std::string summary;
  std::vector<AbsorbHunk> hunks;
};

struct AbsorbPlan {
  std::vector<AbsorbTarget> targets;
  std::vector<UnplacedHunk> unplaced;
};

template <>
struct Words<UnplacedReason> {
  static constexpr std::string_view name = "UnplacedReason";
  static constexpr std::array values = {UnplacedReason::NewFile, UnplacedReason::OnTrunk, UnplacedReason::SpansCommits,
                                        UnplacedReason::NothingNextToIt};
  static constexpr auto text = &unplaced_reason_text;
};

template <>
struct Record<AbsorbHunk> {
  static constexpr std::string_view name = "AbsorbHunkDto";
  static constexpr auto fields = std::tuple{
      field("path", &AbsorbHunk::path),
      field("header", &AbsorbHunk::header),
      field("added", &AbsorbHunk::added),
      field("removed", &AbsorbHunk::removed)};
};

template <>
struct Record<UnplacedHunk> {
  static constexpr std::string_view name = "UnplacedHunkDto";
  static constexpr auto fields = std::tuple{
      field("path", &UnplacedHunk::path),
      field("header", &UnplacedHunk::header),
      field("reason", &UnplacedHunk::reason)};
};

template <>
struct Record<AbsorbTarget> {
  static constexpr std::string_view name = "AbsorbTargetDto";
  static constexpr auto fields = std::tuple{
      field("commit", &AbsorbTarget::commit),
      field("short", +[](const AbsorbTarget& t) { return oid_short(t.commit); }),
      field("summary", &AbsorbTarget::summary),
      field("hunks", &AbsorbTarget::hunks)};
};

template <>
struct Record<AbsorbPlan> {
  static constexpr std::string_view name = "AbsorbPlanDto";
  static constexpr auto fields = std::tuple{
      field("targets", &AbsorbPlan::targets),
      field("unplaced", &AbsorbPlan::unplaced)};
};

struct AbsorbError {
  enum class Kind { Git, NothingToAbsorb, NotOnBranch };
  Kind kind = Kind::Git;
  std::string message;  // Git

  AbsorbError() = default;
  AbsorbError(Error e) : kind(Kind::Git), message(std::move(e.message)) {}
  AbsorbError(Kind k) : kind(k) {}
};

std::string absorb_error_message(const AbsorbError& error);

template <typename T>
using AbsorbResult = Outcome<T, AbsorbError>;

// The hunks of `diff` (made without context lines), in diff order; binary files give none.
Result<std::vector<WorktreeHunk>> collect_worktree_hunks(git_diff& diff);

// The new content of a file: `lines` (HEAD's version, each with its line end) with `hunks`
// (sorted by old start) put in place of the lines they replace.
std::string apply_hunks_to_lines(const std::vector<std::string_view>& lines, const std::vector<const AbsorbHunk*>& hunks);

AbsorbResult<AbsorbPlan> plan_absorb(git_repository& repo, const git_oid& base);

// Writes the plan's fixup commits and moves the branch (or a detached HEAD) to the last one;
// answers their ids in the order written.
AbsorbResult<std::vector<git_oid>> apply_absorb(git_repository& repo, const AbsorbPlan& plan);

// Commands.
Result<AbsorbPlan> absorb_plan(git_repository& repo);
Result<uint64_t> absorb_apply(git_repository& repo);

}  // namespace brisel
