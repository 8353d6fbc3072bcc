// Remote-tracking branches as the branch panel lists them: each with its tip, whether a local
// branch of that name exists, whether it is the remote's default branch, and whether it has
// landed on the trunk (merged, or squashed into one trunk commit); and starting a local branch
// that tracks one.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/record.h"
#include "core/base/result.h"

namespace brisel {

enum class RemoteLanded { No, Merged, Squashed };

std::string_view landed_text(RemoteLanded landed);

struct RemoteBranchDto {
  std::string remote;  // the remote's name (which may itself hold "/")
  std::string name;    // the branch's name on that remote
  std::string full;    // remote "/" name, as libgit2 names the branch
  git_oid tip{};
  bool has_local = false;
  bool is_head = false;  // the remote's symbolic HEAD
  RemoteLanded landed = RemoteLanded::No;
};

template <>
struct Words<RemoteLanded> {
  static constexpr std::string_view name = "RemoteLanded";
  static constexpr std::array values = {RemoteLanded::No, RemoteLanded::Merged, RemoteLanded::Squashed};
  static constexpr auto text = &landed_text;
};

template <>
struct Record<RemoteBranchDto> {
  static constexpr std::string_view name = "RemoteBranchDto";
  static constexpr auto fields = std::tuple{
      field("remote", &RemoteBranchDto::remote),
      field("name", &RemoteBranchDto::name),
      field("full", &RemoteBranchDto::full),
      field("tip", &RemoteBranchDto::tip),
      field("hasLocal", &RemoteBranchDto::has_local),
      field("isHead", &RemoteBranchDto::is_head),
      field("landed", &RemoteBranchDto::landed)};
};

// How many trunk commits, newest first, the squash test looks at per branch.
inline constexpr int kSquashSearchWindow = 300;

// Every remote-tracking branch, by remote then name in byte order.
Result<std::vector<RemoteBranchDto>> remote_branches(git_repository& repo);

// Creates the local branch `local` (or `name`) at the tip of `remote`/`name`, with that branch
// as its upstream; answers the local branch's name.
Result<std::string> track_remote_branch(git_repository& repo, std::string_view remote, std::string_view name,
                                        const std::optional<std::string>& local);

}  // namespace brisel
