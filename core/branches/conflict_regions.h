// Conflict regions: a conflicted work-tree file split at its conflict markers into settled text
// and hunks (ours, theirs and, where the file has one, the base), so that it can be resolved
// region by region and written back whole.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/record.h"
#include "core/base/result.h"

namespace brisel {

struct FileRegion {
  bool hunk = false;
  std::vector<std::string> lines;  // settled
  std::vector<std::string> ours;
  std::vector<std::string> theirs;
  std::optional<std::vector<std::string>> base;  // absent: no base section; empty: an empty one
  // "\r\n" when the file's lines end so, else "\n": the page writes the resolution back with it.
  std::string line_ending = "\n";
  // Whether the file's last line ends with a line end: a resolution keeps a missing one missing.
  bool final_newline = true;
};

// A region is written as "settled" or as a "hunk", with the file's line ending and final newline
// on every region.
template <>
struct Record<FileRegion> {
  static constexpr std::string_view name = "RegionDto";
  static constexpr std::string_view tag = "kind";
  static constexpr auto forms = std::tuple{
      form("settled", +[](const FileRegion& r) { return !r.hunk; }, field("lines", &FileRegion::lines)),
      form("hunk", +[](const FileRegion& r) { return r.hunk; }, field("ours", &FileRegion::ours),
           field("theirs", &FileRegion::theirs), field("base", &FileRegion::base))};
  static constexpr auto fields = std::tuple{
      field("lineEnding", &FileRegion::line_ending),
      field("finalNewline", &FileRegion::final_newline)};
};

// Git's default conflict-marker size.
inline constexpr size_t kDefaultMarkerSize = 7;

// Splits `text` into regions. A marker line is exactly `marker_size` marker characters followed by
// white space or the line's end (as git reads them), so a longer run of "=" is text. Markers out
// of order, a file that ends inside a conflict and a file without any conflict give none.
std::optional<std::vector<FileRegion>> split_regions(std::string_view text, size_t marker_size = kDefaultMarkerSize);

// The regions of the conflicted work-tree file `file`; none when it cannot be split.
Result<std::optional<std::vector<FileRegion>>> conflict_regions(git_repository& repo, std::string_view file);

// Writes `content` exactly as given to the conflicted file and stages it as the resolution.
Result<void> resolve_regions(git_repository& repo, std::string_view file, std::string_view content);

}  // namespace brisel
