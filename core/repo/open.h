// Opening a repository for a tab (where its work tree is, what to call it, what HEAD is), where
// HEAD stands (branch, or detached commit and the branches that contain it), and the commit a
// revision expression names.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/record.h"
#include "core/base/result.h"

namespace brisel {

struct OpenedRepoDto {
  std::string path;                // the work tree with a trailing slash; a bare repository's path as given
  std::string name;                // the last component of `path`
  std::optional<std::string> head; // HEAD's short name ("HEAD" when detached); none when unresolvable
  bool detached = false;
};

template <>
struct Record<OpenedRepoDto> {
  static constexpr std::string_view name = "OpenedRepoDto";
  static constexpr auto fields = std::tuple{
      field("path", &OpenedRepoDto::path),
      field("name", &OpenedRepoDto::name),
      field("head", &OpenedRepoDto::head),
      field("detached", &OpenedRepoDto::detached)};
};

struct HeadDescriptionDto {
  bool detached = false;
  std::optional<std::string> branch;    // none when detached or when the name is not UTF-8
  std::string commit;
  std::string summary;
  std::vector<std::string> on_branches; // detached only: local branches at or past HEAD, byte order
};

template <>
struct Record<HeadDescriptionDto> {
  static constexpr std::string_view name = "HeadDescriptionDto";
  static constexpr auto fields = std::tuple{
      field("detached", &HeadDescriptionDto::detached),
      field("branch", &HeadDescriptionDto::branch),
      field("commit", &HeadDescriptionDto::commit),
      field("summary", &HeadDescriptionDto::summary),
      field("onBranches", &HeadDescriptionDto::on_branches)};
};

// The last normal component of `path` (a trailing slash does not count); `path` itself when it
// ends in none (a root, a trailing "..").
std::string path_display_name(std::string_view path);

// Opens the repository found from `path` for a tab.
Result<OpenedRepoDto> open_repository(std::string_view path);

// Where HEAD stands; none when HEAD cannot be resolved (an unborn branch among others).
Result<std::optional<HeadDescriptionDto>> head_description(git_repository& repo);

// The commit `rev` names, as 40 hex digits; none when it names no commit or does not parse.
std::optional<std::string> resolve_revision(git_repository& repo, std::string_view rev);

}  // namespace brisel
