// A commit's details for the commit panel (ids, message, author, parents, the files it changed
// against its first parent with line counts, and its notes), and the changed files between two
// revisions for the compare view. Both list a diff's files with per-file line counts.
#pragma once

#include <git2.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/record.h"
#include "core/base/result.h"
#include "core/history/notes.h"

namespace brisel {

// The status word of a changed file: "added", "deleted", "modified", "renamed", "copied"; any
// other delta status reads "modified".
std::string_view change_status_text(git_delta_t status);

// One changed file: its path (the new side's, else the old side's), status word and the counts
// of its added and removed lines (0 and 0 for a binary file).
template <>
struct Words<git_delta_t> {
  static constexpr std::string_view name = "ChangeStatus";
  static constexpr std::array values = {GIT_DELTA_ADDED, GIT_DELTA_DELETED, GIT_DELTA_MODIFIED, GIT_DELTA_RENAMED,
                                        GIT_DELTA_COPIED};
  static constexpr auto text = &change_status_text;
};

struct ChangedFileDto {
  std::string path;
  std::string status;
  uint64_t additions = 0;
  uint64_t deletions = 0;
};

template <>
struct Record<ChangedFileDto> {
  static constexpr std::string_view name = "ChangedFileDto";
  static constexpr auto fields = std::tuple{
      field("path", &ChangedFileDto::path),
      field<git_delta_t>("status", &ChangedFileDto::status),
      field("additions", &ChangedFileDto::additions),
      field("deletions", &ChangedFileDto::deletions)};
};

struct CommitDetailDto {
  std::string id;
  std::string short_id;
  std::string summary;
  std::string body;
  std::string author;
  std::string email;
  int64_t time = 0;
  std::vector<std::string> parents;
  std::vector<ChangedFileDto> files;
  uint64_t additions = 0;
  uint64_t deletions = 0;
  std::vector<NoteDto> notes;
};

template <>
struct Record<CommitDetailDto> {
  static constexpr std::string_view name = "CommitDetailDto";
  static constexpr auto fields = std::tuple{
      field("id", &CommitDetailDto::id),
      field("short", &CommitDetailDto::short_id),
      field("summary", &CommitDetailDto::summary),
      field("body", &CommitDetailDto::body),
      field("author", &CommitDetailDto::author),
      field("email", &CommitDetailDto::email),
      field("time", &CommitDetailDto::time),
      field("parents", &CommitDetailDto::parents),
      field("files", &CommitDetailDto::files),
      field("additions", &CommitDetailDto::additions),
      field("deletions", &CommitDetailDto::deletions),
      field("notes", &CommitDetailDto::notes)};
};

// The files of `diff` in its order, each with its own line counts. Lines are counted per delta:
// a path whose type changed appears as a deletion and an addition, each with its own counts.
Result<std::vector<ChangedFileDto>> changed_files(git_diff* diff);

// The body of a commit message: the text after its first paragraph (the lines the summary joins)
// without its leading white space; "" for a message of one paragraph.
std::string message_body(std::string_view message);

// The details of commit `id` (hexadecimal, or exactly "HEAD").
Result<CommitDetailDto> commit_detail(git_repository& repo, std::string_view id);

// The files that differ from revision `from` to revision `to`; both must lead to commits.
Result<std::vector<ChangedFileDto>> compare(git_repository& repo, std::string_view from, std::string_view to);

}  // namespace brisel
