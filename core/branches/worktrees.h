// Linked worktrees: listed with the main work tree first, added for a branch (created at HEAD when
// it does not exist), removed with their directory after checks that the directory is really
// this repository's worktree and holds no work, and pruned when their directory is gone.
#pragma once

#include <git2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/record.h"
#include "core/base/result.h"

namespace brisel {

struct WorktreeDto {
  std::string name;
  std::string path;
  std::optional<std::string> branch;  // "HEAD" when detached
  bool is_main = false;
  bool is_current = false;
  bool missing = false;
};

template <>
struct Record<WorktreeDto> {
  static constexpr std::string_view name = "WorktreeDto";
  static constexpr auto fields = std::tuple{
      field("name", &WorktreeDto::name),
      field("path", &WorktreeDto::path),
      field("branch", &WorktreeDto::branch),
      field("isMain", &WorktreeDto::is_main),
      field("isCurrent", &WorktreeDto::is_current),
      field("missing", &WorktreeDto::missing)};
};

struct PruneCount {
  uint64_t count = 0;
};
// Written as the number alone.
template <>
struct Record<PruneCount> {
  static constexpr std::string_view name = "PruneCount";
  static constexpr auto value = &PruneCount::count;
};

Result<std::vector<WorktreeDto>> worktrees(git_repository& repo);

// `at` must be an absolute path that does not exist yet. Answers the new worktree's directory.
Result<std::string> add_worktree(git_repository& repo, std::string_view at, std::string_view branch);

Result<void> remove_worktree(git_repository& repo, std::string_view name, bool force);

Result<PruneCount> prune_worktrees(git_repository& repo);

// Another worktree of the repository whose HEAD is the local branch `branch`: its directory, or
// none. The worktree `repo` was opened in never counts; one whose directory is gone while its
// record remains does, as git refuses the branch until that record is pruned.
std::optional<std::string> worktree_holding(git_repository& repo, std::string_view branch);

// "{branch} is already checked out in {dir} — git allows a branch in one worktree at a time".
std::string branch_held_text(std::string_view branch, std::string_view dir);

// The worktree's name for a branch: ASCII letters, digits, "_" and "-" kept, every other
// character "-", and "-" trimmed from both ends.
std::string worktree_name_for(std::string_view branch);

}  // namespace brisel
