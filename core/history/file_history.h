// The history of one file (or, by the pathspec rules, one directory): the commits reachable from
// HEAD whose tree differs from their first parent's at that path, in topological and time order,
// with the lines each added and removed there. Renames are not followed.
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

// The length of a history asked for without a limit: what the history panel shows at once.
inline constexpr uint64_t kDefaultHistoryLimit = 200;

struct HistoryEntryDto {
  std::string commit;
  std::string short_id;
  std::string summary;
  std::string author;
  int64_t time = 0;
  uint64_t additions = 0;
  uint64_t deletions = 0;
};

template <>
struct Record<HistoryEntryDto> {
  static constexpr std::string_view name = "HistoryEntryDto";
  static constexpr auto fields = std::tuple{
      field("commit", &HistoryEntryDto::commit),
      field("short", &HistoryEntryDto::short_id),
      field("summary", &HistoryEntryDto::summary),
      field("author", &HistoryEntryDto::author),
      field("time", &HistoryEntryDto::time),
      field("additions", &HistoryEntryDto::additions),
      field("deletions", &HistoryEntryDto::deletions)};
};

// At most `limit` commits (none: kDefaultHistoryLimit) that changed `file`, newest first. In a
// shallow repository the walk stops at the boundary: a boundary commit counts as a root, so it
// adds the whole file.
Result<std::vector<HistoryEntryDto>> file_history(git_repository& repo, std::string_view file,
                                                  std::optional<uint64_t> limit);

// The same answer with the path checks, line counts and texts on `threads` threads beside the
// walk (0: all of it on the calling thread, one commit after another).
Result<std::vector<HistoryEntryDto>> file_history_on_threads(git_repository& repo, std::string_view file,
                                                             std::optional<uint64_t> limit, unsigned threads);

}  // namespace brisel
