// Blame of one file as committed at HEAD: runs of consecutive lines that the same commit last
// changed, with that commit's facts and the lines' texts. A read: nothing changes.
#pragma once

#include <git2.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/record.h"
#include "core/base/result.h"

namespace brisel {

// One run of lines. `start` and `end` (inclusive) count from 1 in the file at HEAD; `lines` are
// those lines of HEAD's version of the file, as bytes without their line ends (the JSON writer
// decodes them lossily).
struct BlameChunkDto {
  std::string commit;
  std::string short_id;
  std::string author;   // "unknown" when the commit cannot be read or the name is not UTF-8
  int64_t time = 0;     // 0 when the commit cannot be read
  std::string summary;  // "" when the commit cannot be read
  uint64_t start = 0;
  uint64_t end = 0;
  std::vector<std::string> lines;
};

template <>
struct Record<BlameChunkDto> {
  static constexpr std::string_view name = "BlameChunkDto";
  static constexpr auto fields = std::tuple{
      field("commit", &BlameChunkDto::commit),
      field("short", &BlameChunkDto::short_id),
      field("author", &BlameChunkDto::author),
      field("time", &BlameChunkDto::time),
      field("summary", &BlameChunkDto::summary),
      field("start", &BlameChunkDto::start),
      field("end", &BlameChunkDto::end),
      field("lines", &BlameChunkDto::lines)};
};

// `file` as a repository path (backslashes become slashes), or the refusal for an empty,
// absolute, prefixed, "."- or ".."-led path, one with a `..` or `.git` component, or one holding
// a NUL character.
Result<std::string> blame_repo_path(std::string_view file);

// `text` cut at line feeds, a carriage return before a line feed dropped with it; a final line
// feed starts no further line.
std::vector<std::string_view> split_blame_lines(std::string_view text);

// The lines are blamed by the git program (`git blame --porcelain` of HEAD's commit), which is
// many times faster than libgit2 on long histories; by libgit2 when git cannot be run.
Result<std::vector<BlameChunkDto>> blame(git_repository& repo, std::string_view file);

// The same answer from libgit2's blame alone, for comparing the two.
Result<std::vector<BlameChunkDto>> blame_by_libgit2(git_repository& repo, std::string_view file);

}  // namespace brisel
