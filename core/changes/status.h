// The working-tree status: every path whose HEAD, index and work-tree versions differ, with one
// kind for its staged side and one for its unstaged side. The changes view is built from it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/git.h"
#include "core/base/record.h"
#include "core/base/result.h"

namespace brisel {

enum class StatusKind { added, modified, deleted, renamed, typechange, untracked, conflicted };

std::string_view status_kind_text(StatusKind kind);

struct StatusEntry {
  std::string path;
  std::optional<StatusKind> staged;
  std::optional<StatusKind> unstaged;
};

template <>
struct Words<StatusKind> {
  static constexpr std::string_view name = "StatusKind";
  static constexpr std::array values = {StatusKind::added, StatusKind::modified, StatusKind::deleted,
                                        StatusKind::renamed, StatusKind::typechange, StatusKind::untracked,
                                        StatusKind::conflicted};
  static constexpr auto text = &status_kind_text;
};

template <>
struct Record<StatusEntry> {
  static constexpr std::string_view name = "StatusEntryDto";
  static constexpr auto fields = std::tuple{
      field("path", &StatusEntry::path),
      field("staged", &StatusEntry::staged),
      field("unstaged", &StatusEntry::unstaged),
      field("conflicted", +[](const StatusEntry& e) {
        return e.staged == StatusKind::conflicted || e.unstaged == StatusKind::conflicted;
      })};
};

// One libgit2 status read (untracked files listed one by one, renames detected on both sides,
// ignored files left out), classified and sorted by the bytes of the path. A rename is listed
// under the name it had before. An entry only meant to be added (`git add -N`) is listed as git
// lists it: nothing staged, an addition in the work tree (a deletion once the file is gone).
//
// The answer is that of one libgit2 read, reached the fastest way the repository allows: from
// our own reading of the index file (below), else split over threads, else in one read. What was
// read from the index file stays loaded between calls while the file is unchanged.
Result<std::vector<StatusEntry>> working_tree(git_repository& repo);

// The same answer from our own reading of the index file: the unchanged paths told apart on up to
// `threads` threads (when the index holds at least `split_from` entries) by their cached file
// data, their content where libgit2 would read it, and the cache tree; only new, deleted, staged
// and other unusual paths are read by libgit2. Nothing when the index or the repository is of a
// kind that reading does not take (a split or sparse index, case ignored, file modes or links not
// trusted, no commit yet, ...) and the caller reads it another way.
std::optional<std::vector<StatusEntry>> working_tree_from_index_file(git_repository& repo, unsigned threads,
                                                                    size_t split_from);

// The same answer read by libgit2 on `threads` threads, split by the names at the top of the tree,
// each thread with a repository of its own sharing one loaded index (kept between calls while
// its file is unchanged), when the index holds at least `split_from` entries;
// nothing when it cannot be read that way (a bare repository, no index file, case ignored, a
// failure), and the caller reads it in one go.
std::optional<std::vector<StatusEntry>> working_tree_on_threads(git_repository& repo, unsigned threads,
                                                                size_t split_from);

// The same answer from one libgit2 read of the whole tree, for comparing the two.
Result<std::vector<StatusEntry>> working_tree_in_one_read(git_repository& repo);

// The path a status entry is listed under: the old side of its HEAD-to-index change when it has
// one, else the old side of its index-to-work-tree change. Empty when neither is there.
std::string_view status_entry_path(const git_status_entry& entry);

}  // namespace brisel
