// The diff of one file as hunks of lines: the staged or unstaged changes of a working-tree path,
// or one path between two revisions. The same records are what hunk and line staging work
// against: a hunk is found again by its header and a line by its position in the hunk's list
// (context and end-of-file marker lines included), so header normalisation, hunk delimiting and
// line order here are binding for staging too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/git.h"
#include "core/base/record.h"
#include "core/base/result.h"

namespace brisel {

// One line of a hunk. `origin` is one of ' ', '+', '-', '=', '>', '<' (the last three: the
// end-of-file newline markers). `content` holds the line's bytes without trailing line feeds (a
// carriage return stays); the JSON writer decodes it lossily, staging can use it byte for byte.
// A diff line's origin: libgit2's origin characters, and "=", ">" and "<" for the end-of-file
// newline notes.
struct DiffOrigin {
  static constexpr std::string_view name = "DiffOrigin";
  static constexpr std::array<std::string_view, 6> words = {"+", "-", " ", "=", ">", "<"};
};

struct DiffLineDto {
  char origin = ' ';
  std::optional<uint32_t> old_line;  // 1-based; absent when the line is not in the old side
  std::optional<uint32_t> new_line;  // 1-based; absent when the line is not in the new side
  std::string content;
};

// One hunk: its header, decoded to UTF-8 (U+FFFD for invalid bytes) with trailing white space
// and line end removed, and its lines in diff order. The ranges are those of the first libgit2
// hunk gathered under this header; they are not part of the JSON answer.
struct HunkDto {
  std::string header;
  std::vector<DiffLineDto> lines;
  int old_start = 0;
  int old_lines = 0;
  int new_start = 0;
  int new_lines = 0;
};

// One file's diff: the requested path exactly as given, the hunks in diff order (none for a
// binary file or a file without changes) and whether libgit2 judged the file binary.
struct FileDiffDto {
  std::string path;
  std::vector<HunkDto> hunks;
  bool binary = false;
};

template <>
struct Record<DiffLineDto> {
  static constexpr std::string_view name = "DiffLineDto";
  static constexpr auto fields = std::tuple{
      field<DiffOrigin>("origin", &DiffLineDto::origin),
      field("oldLine", &DiffLineDto::old_line),
      field("newLine", &DiffLineDto::new_line),
      field("content", &DiffLineDto::content)};
};

template <>
struct Record<HunkDto> {
  static constexpr std::string_view name = "HunkDto";
  static constexpr auto fields = std::tuple{
      field("header", &HunkDto::header),
      field("lines", &HunkDto::lines)};
};

template <>
struct Record<FileDiffDto> {
  static constexpr std::string_view name = "FileDiffDto";
  static constexpr auto fields = std::tuple{
      field("path", &FileDiffDto::path),
      field("hunks", &FileDiffDto::hunks),
      field("binary", &FileDiffDto::binary)};
};

// The empty tree's id: libgit2 knows it without it being stored; the page sends it as "from"
// for a root commit.
inline constexpr std::string_view kEmptyTreeId = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

// A hunk header as records carry it: decoded lossily, trailing Unicode white space removed
// (leading characters kept). Staging compares headers after the same normalisation.
std::string normalise_hunk_header(std::string_view header_bytes);

// The libgit2 diff of one path of the working tree: HEAD's tree (none when HEAD has no commit or
// cannot be peeled) to the index when `staged`, else the index to the work tree with untracked
// files and their content. Pathspec pattern matching is off, so a name holding `*`, `?` or `[`
// selects that path only (or everything beneath it when it names a directory).
Result<Diff> working_file_diff(git_repository* repo, std::string_view file, bool staged);

// Walks `diff` into the records of one file; `path` is answered unchanged.
Result<FileDiffDto> build_file_diff(git_diff* diff, std::string_view path);

// The staged or unstaged diff of `file`.
Result<FileDiffDto> file_diff(git_repository& repo, std::string_view file, bool staged);

// The diff of `file` from the tree of revision `from` to the tree of revision `to`; each
// revision may name a commit, an annotated tag of one, or a tree.
Result<FileDiffDto> compare_file(git_repository& repo, std::string_view from, std::string_view to,
                                 std::string_view file);

}  // namespace brisel
