// Which branch each local branch tracks and how far the two have drifted apart. Read-only.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/record.h"
#include "core/remotes/remote_error.h"

namespace brisel {

struct AheadBehindDto {
  size_t ahead = 0;   // commits on the branch that its upstream lacks
  size_t behind = 0;  // commits on the upstream that the branch lacks
};

template <>
struct Record<AheadBehindDto> {
  static constexpr std::string_view name = "AheadBehindDto";
  static constexpr auto fields = std::tuple{
      field("ahead", &AheadBehindDto::ahead),
      field("behind", &AheadBehindDto::behind)};
};

struct BranchTracking {
  std::string branch;
  std::optional<std::string> upstream;  // short name; none when nothing is configured
  size_t ahead = 0;
  size_t behind = 0;
  bool gone = false;  // configured, but the upstream cannot be resolved
};

template <>
struct Record<BranchTracking> {
  static constexpr std::string_view name = "TrackingDto";
  static constexpr auto fields = std::tuple{
      field("branch", &BranchTracking::branch),
      field("upstream", &BranchTracking::upstream),
      field("ahead", &BranchTracking::ahead),
      field("behind", &BranchTracking::behind),
      field("gone", &BranchTracking::gone)};
};

// The commit a reference (a branch, an upstream) peels to.
Result<git_oid> reference_commit_id(const git_reference& ref);

// None when the branch has no usable upstream; a branch that does not exist is an error.
RemoteResult<std::optional<AheadBehindDto>> read_tracking(git_repository& repo, std::string_view branch);

// Every local branch, sorted by name byte for byte.
RemoteResult<std::vector<BranchTracking>> read_all_tracking(git_repository& repo);

// The commands.
Result<std::optional<AheadBehindDto>> tracking(git_repository& repo, std::string_view branch);
Result<std::vector<BranchTracking>> tracking_all(git_repository& repo);

}  // namespace brisel
