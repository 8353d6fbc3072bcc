// Moving the work tree and HEAD: switching to a local branch with a safe checkout (answering the
// paths whose local changes stand in the way instead of overwriting them), the same switch with
// the local changes carried through a stash, and visiting any commit with a detached HEAD.
#pragma once

#include <git2.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/base/record.h"
#include "core/base/result.h"

namespace brisel {

// A branch switch either happened, or the safe checkout refused and nothing changed: `blocked`
// holds the paths in the way, in byte order, each once.
struct CheckoutOutcome {
  bool switched = false;
  std::vector<std::string> blocked;
};

struct CheckoutDto {
  std::vector<std::string> blocked;  // empty when the switch was made
};

struct StashedCheckoutDto {
  bool in_stash = false;  // the carried changes could not come back and wait in stash@{0}
};

template <>
struct Record<CheckoutDto> {
  static constexpr std::string_view name = "CheckoutDto";
  static constexpr auto fields = std::tuple{
      field("blocked", &CheckoutDto::blocked)};
};

template <>
struct Record<StashedCheckoutDto> {
  static constexpr std::string_view name = "StashedCheckoutDto";
  static constexpr auto fields = std::tuple{
      field("inStash", &StashedCheckoutDto::in_stash)};
};

// "could not switch to {}: {} is in the way", the paths joined by ", ".
std::string blocked_switch_text(std::string_view branch, const std::vector<std::string>& paths);

// Switches the work tree, the index and HEAD to the local branch `branch`. The argument must be a
// branch name: a revision such as "main~1" is refused before anything changes.
Result<CheckoutOutcome> checkout_branch(git_repository& repo, std::string_view branch);

Result<CheckoutDto> checkout(git_repository& repo, std::string_view branch);

// The switch with the local changes (untracked files included) carried through a stash with the
// message "Brisel: switching to {}". Changes that do not come back cleanly on the branch stay in
// that stash (`in_stash`). When the switch itself fails, the work tree is put back as it was and
// the stash goes again; should that fail too, the error says where the changes are.
Result<StashedCheckoutDto> checkout_stashing(git_repository& repo, std::string_view branch);

// Visits the commit `rev` names with a detached HEAD; refused while a tracked file has staged or
// unstaged changes. An untracked file where the commit has a file is never overwritten.
Result<void> checkout_commit(git_repository& repo, std::string_view rev);

}  // namespace brisel
