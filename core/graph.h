// The commit graph of the history view: every commit reachable from the local branches, the
// remote-tracking branches and the tags, in display order, each row with its reference labels,
// the lane of its dot and the line segments that join it to the next row.
//
// The work runs in four steps: the reference labels, the walk that reads every reachable commit
// once (core/graph_walk.h), the display order and lanes (core/graph_lanes.h), and the rows, built
// only for the commits shown.
#pragma once

#include <git2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/history.h"
#include "core/json_writer.h"
#include "core/result.h"

namespace brisel {

// 50 000 rows: what the history view asks for when it reloads a repository.
inline constexpr uint64_t kDefaultGraphLimit = 50000;

// ---- Reference labels ----------------------------------------------------------------------

enum class RefKind : uint8_t { branch = 0, remote = 1, tag = 2, head = 3 };

// "branch", "remote", "tag" or "head".
std::string_view ref_kind_text(RefKind kind);

struct RefLabel {
  std::string name;  // the short name: main, origin/main, release-2
  RefKind kind = RefKind::branch;
};

// Commit id to the labels of the references that peel to it, each list sorted head, branch, tag,
// remote and by name (bytes) within a kind.
using LabelTable = OidMap<std::vector<RefLabel>>;

// The short name of the local branch HEAD points to; none when HEAD is unborn, broken, detached,
// or its name is not valid UTF-8.
std::optional<std::string> current_branch_name(git_repository* repo);

// ---- Rows ------------------------------------------------------------------------------------

// One line segment between a row and the next.
struct GraphEdge {
  uint32_t from = 0;  // lane at the upper row where the segment starts
  uint32_t to = 0;    // lane at the lower row where it ends
  uint32_t lane = 0;  // the slot it belongs to (its colour)
  bool operator==(const GraphEdge&) const = default;
};

struct GraphRow {
  std::string summary;
  std::string author;
  std::string email;
  std::vector<GraphEdge> connections;
  std::vector<RefLabel> refs;
  int64_t time = 0;
  uint32_t lane = 0;
  git_oid id{};
};

struct CommitGraph {
  std::vector<GraphRow> rows;
  uint32_t lane_count = 0;  // 0 when there are no rows
};

Result<CommitGraph> build_commit_graph(git_repository* repo, uint64_t limit);

// ---- Answer records --------------------------------------------------------------------------

struct RefLabelDto {
  std::string name;
  std::string_view kind;
};

struct GraphRowDto {
  std::string id;
  std::string short_id;
  std::string summary;
  std::string author;
  std::string email;
  int64_t time = 0;
  uint32_t lane = 0;
  std::vector<GraphEdge> connections;
  std::vector<RefLabelDto> refs;
};

struct CommitGraphDto {
  std::vector<GraphRowDto> rows;
  uint32_t lane_count = 1;
  uint64_t took_ms = 0;
};

// The answer rows, in the same order (the texts move over).
std::vector<GraphRowDto> collect_graph_rows(std::vector<GraphRow> rows);

// The answer's text, written straight into one buffer: it can run to a hundred megabytes.
std::string answer_text(const CommitGraphDto& graph);

// Builds the graph with `limit` rows at most (none: the default) and answers it with the
// milliseconds the work took.
Result<CommitGraphDto> commit_graph(git_repository& repo, std::optional<uint64_t> limit);

}  // namespace brisel
