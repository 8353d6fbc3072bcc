// Local branches: creating one (and switching to it), deleting one without orphaning commits
// unless asked to, renaming one, and deleting in one batch the branches the stack view found
// finished.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/record.h"
#include "core/base/result.h"

namespace brisel {

// A branch the stack view found finished: landed on the trunk, by a squash when `squashed`.
struct FinishedDto {
  std::string name;
  std::optional<std::string> landed_in;  // the trunk commit it landed in, as the view reported it
  bool squashed = false;
};

template <>
struct Record<FinishedDto> {
  static constexpr std::string_view name = "FinishedDto";
  static constexpr auto fields = std::tuple{
      field("name", &FinishedDto::name),
      field("landedIn", &FinishedDto::landed_in),
      field("squashed", &FinishedDto::squashed)};
};

// A finished branch that could not be deleted, and why.
struct NotDeletedDto {
  std::string name;
  std::string why;
};

template <>
struct Record<NotDeletedDto> {
  static constexpr std::string_view name = "NotDeletedDto";
  static constexpr auto fields = std::tuple{
      field("name", &NotDeletedDto::name),
      field("why", &NotDeletedDto::why)};
};

inline constexpr std::string_view kOnThatBranch = "that is the branch you are on — switch somewhere else first";
inline constexpr std::string_view kNotMerged =
    "that branch is not merged into the one you are on — deleting it would orphan its commits";

// Whether HEAD's commit is `tip` or descends from it; false when HEAD has no commit or the test
// fails.
bool head_contains(git_repository& repo, const git_oid& tip);

// Creates the local branch `name` at the commit `at` names (HEAD's commit when none), never
// replacing one; with `switch_to` it then switches to it. A blocked switch keeps the new branch and
// answers "could not switch to {}: {} is in the way".
Result<void> create_branch(git_repository& repo, std::string_view name, const std::optional<std::string>& at,
                           bool switch_to);

// Deletes the local branch `name`: never the branch HEAD is on, and unless `force` only one whose
// tip HEAD contains.
Result<void> delete_branch(git_repository& repo, std::string_view name, bool force);

Result<void> rename_branch(git_repository& repo, std::string_view from, std::string_view to);

inline constexpr std::string_view kSquashedBranchMoved =
    "that branch has commits that did not land on the trunk — deleting it would orphan them";

// Deletes the finished branches in the given order and answers those it could not delete. A
// branch that landed by a squash is deleted even though HEAD does not contain it, but only while
// its tip is still the one whose change the trunk holds; a landed branch only when HEAD contains
// it. One failure does not stop the rest.
std::vector<NotDeletedDto> delete_finished(git_repository& repo, const std::vector<FinishedDto>& branches);

}  // namespace brisel
