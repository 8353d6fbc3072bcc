// Conflicted files and their sides: which operation is in progress and what to call its two sides,
// the conflicted paths of the index with the kind of each conflict, one side's text, and resolving
// a file by taking a side whole or by accepting the work-tree file as it stands.
#pragma once

#include <git2.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/record.h"
#include "core/base/result.h"
#include "core/changes/conflict_error.h"

namespace brisel {

enum class RepoOperation { Merge, Rebase, CherryPick, Revert, ApplyPatch, None };

std::string_view operation_word(RepoOperation op);

// The operation in progress, from libgit2's repository state.
RepoOperation repo_operation(git_repository& repo);

// The kinds of conflict a conflicted file can have, as ConflictFileDto::kind holds them.
struct ConflictKind {
  static constexpr std::string_view name = "ConflictKind";
  static constexpr std::array<std::string_view, 4> words = {
      "both changed it", "both added it", "deleted here, changed there", "changed here, deleted there"};
};

struct ConflictFileDto {
  std::string path;
  std::string kind;  // one of ConflictKind::words
  bool has_base = false;
  bool has_ours = false;
  bool has_theirs = false;
};

struct ConflictsDto {
  std::string operation;
  std::string ours_label;
  std::string theirs_label;
  std::vector<ConflictFileDto> files;
};

template <>
struct Words<RepoOperation> {
  static constexpr std::string_view name = "RepoOperation";
  static constexpr std::array values = {RepoOperation::Merge, RepoOperation::Rebase, RepoOperation::CherryPick,
                                        RepoOperation::Revert, RepoOperation::ApplyPatch, RepoOperation::None};
  static constexpr auto text = &operation_word;
};

template <>
struct Record<ConflictFileDto> {
  static constexpr std::string_view name = "ConflictFileDto";
  static constexpr auto fields = std::tuple{
      field("path", &ConflictFileDto::path),
      field<ConflictKind>("kind", &ConflictFileDto::kind),
      field("hasBase", &ConflictFileDto::has_base),
      field("hasOurs", &ConflictFileDto::has_ours),
      field("hasTheirs", &ConflictFileDto::has_theirs)};
};

template <>
struct Record<ConflictsDto> {
  static constexpr std::string_view name = "ConflictsDto";
  static constexpr auto fields = std::tuple{
      field<RepoOperation>("operation", &ConflictsDto::operation),
      field("oursLabel", &ConflictsDto::ours_label),
      field("theirsLabel", &ConflictsDto::theirs_label),
      field("files", &ConflictsDto::files)};
};

// The conflicted paths of the index, sorted by their bytes.
Result<std::vector<ConflictFileDto>> read_conflicts(git_repository& repo);

// "base" and "theirs" name those sides; every other text names ours.
Side side_from_text(std::string_view text);

Result<ConflictsDto> conflicts(git_repository& repo);

// The text of one side of a conflicted file; none when the file has no conflict entry on that
// side or the side is binary.
Result<std::optional<std::string>> conflict_side(git_repository& repo, std::string_view file, std::string_view side);

// Takes one side whole (with its mode: an executable stays executable, a link stays a link), or
// with "worktree" the work-tree file as it stands, and stages it as the resolution.
Result<void> resolve_conflict(git_repository& repo, std::string_view file, std::string_view side);

// What a resolution writes into the work tree before it is staged.
struct Resolution {
  std::string bytes;
  uint32_t mode = GIT_FILEMODE_BLOB;  // a Git file mode: regular, executable or link
  bool make_parents = false;          // create the missing folders on the way
};
// Works out the resolution from the index as the lock holds it; none stages the file as it stands.
using ResolutionSource = std::function<Result<std::optional<Resolution>>(git_repository&, git_index&)>;

// Stages the resolution of a conflicted path, all under the index lock: the `content` is written
// into the work tree once the lock is held, and put back as it was if the index cannot be
// written; without it the work-tree file as it stands is staged.
Result<void> mark_resolved(git_repository& repo, std::string_view file, const ResolutionSource& content = {});

// Succeeds when `file` is a safe repository path that the index holds as conflicted.
Result<void> check_conflicted(git_repository& repo, std::string_view file);

// Puts `bytes` at `file` in the work tree without writing through a link: a new file is written
// beside it and renamed into place. `mode` is a Git file mode (regular, executable or link).
// With `make_parents` the missing folders on the way are created first.
Result<void> write_work_file(git_repository& repo, std::string_view file, std::string_view bytes, uint32_t mode,
                             bool make_parents);

}  // namespace brisel
