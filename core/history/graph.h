// The commit graph of the history view: every commit reachable from the local branches, the
// remote-tracking branches and the tags, in display order, each row with its reference labels,
// the lane of its dot and the line segments that join it to the next row.
//
// The work runs in four steps: the reference labels, the walk that reads every reachable commit
// once (core/repo/graph_walk.h), the display order and lanes (core/history/graph_lanes.h), and the rows, built
// only for the commits shown.
#pragma once

#include <git2.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/record.h"
#include "core/base/result.h"
#include "core/repo/ancestry.h"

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

template <>
struct Words<RefKind> {
  static constexpr std::string_view name = "RefKind";
  static constexpr std::array values = {RefKind::head, RefKind::branch, RefKind::tag, RefKind::remote};
  static constexpr auto text = &ref_kind_text;
};

template <>
struct Record<RefLabel> {
  static constexpr std::string_view name = "RefLabelDto";
  static constexpr auto fields = std::tuple{field("name", &RefLabel::name), field("kind", &RefLabel::kind)};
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

// The page expands a row's compact connections into these.
template <>
struct Record<GraphEdge> {
  static constexpr std::string_view name = "GraphEdgeDto";
  static constexpr auto fields =
      std::tuple{field("from", &GraphEdge::from), field("to", &GraphEdge::to), field("lane", &GraphEdge::lane)};
};

// A row's connections are kept compact, as the page receives them: nearly all segments run
// straight down (from = to = lane), and a row of a large history crosses hundreds of lanes.
struct GraphRow {
  uint64_t texts = 0;  // the summary, author and email, one after the other in CommitGraph::texts
  uint32_t summary_size = 0;
  uint32_t author_size = 0;
  uint32_t email_size = 0;
  const std::vector<RefLabel>* refs = nullptr;  // into the graph's label table; none: no labels
  int64_t time = 0;
  uint32_t lane = 0;
  git_oid id{};
  uint32_t straight_end = 0;  // this row's pieces end here in CommitGraph::straight and ::bends
  uint32_t bends_end = 0;
};

struct CommitGraph {
  std::vector<GraphRow> rows;
  // Per row, ascending: half-open runs [first, end) of lanes whose segment goes straight down,
  // as pairs of numbers; and every other segment.
  std::vector<uint32_t> straight;
  std::vector<GraphEdge> bends;
  LabelTable labels;
  std::string texts;
  uint32_t lane_count = 0;  // 0 when there are no rows

  std::string_view summary(const GraphRow& row) const { return std::string_view(texts).substr(row.texts, row.summary_size); }
  std::string_view author(const GraphRow& row) const {
    return std::string_view(texts).substr(row.texts + row.summary_size, row.author_size);
  }
  std::string_view email(const GraphRow& row) const {
    return std::string_view(texts).substr(row.texts + row.summary_size + row.author_size, row.email_size);
  }

  std::span<const uint32_t> straight_of(size_t row) const;
  std::span<const GraphEdge> bends_of(size_t row) const;
};

// The connections of a row in full, ascending by lane, from its compact form.
std::vector<GraphEdge> expand_connections(std::span<const uint32_t> straight, std::span<const GraphEdge> bends);

// `use_commit_graph_file` false reads every commit from the object database, as a check of the
// file's reader.
Result<CommitGraph> build_commit_graph(git_repository* repo, uint64_t limit, bool use_commit_graph_file = true);

// ---- Answer ----------------------------------------------------------------------------------

// How the answer lists connections: in full ("connections", a list of {from, to, lane}), or, for
// the page, as "straight" (the runs, flattened: first, end, first, end...) and "bends" (the other
// segments, flattened: from, to, lane, from, to, lane...).
enum class ConnectionForm : uint8_t { full, runs };

struct CommitGraphDto {
  CommitGraph graph;
  uint32_t lane_count = 1;
  uint64_t took_ms = 0;
  ConnectionForm form = ConnectionForm::full;
};

// The answer as the page asks for it (the compact connections), for the page's types: the
// answer itself is written by hand below, straight into one buffer.
template <>
struct Record<GraphRow> {
  static constexpr std::string_view name = "GraphRowDto";
  static constexpr bool written_by_hand = true;
  static constexpr auto fields = std::tuple{
      shape<git_oid>("id"),
      shape<std::string>("short"),
      shape<std::string>("summary"),
      shape<std::string>("author"),
      shape<std::string>("email"),
      shape<int64_t>("time"),
      shape<uint32_t>("lane"),
      shape<std::vector<uint32_t>>("straight"),
      shape<std::vector<uint32_t>>("bends"),
      shape<std::vector<RefLabel>>("refs")};
};

template <>
struct Record<CommitGraphDto> {
  static constexpr std::string_view name = "CommitGraphDto";
  static constexpr bool written_by_hand = true;
  static constexpr auto fields = std::tuple{
      shape<std::vector<GraphRow>>("rows"), shape<uint32_t>("laneCount"), shape<uint64_t>("tookMs")};
};

// The answer's text, written straight into one buffer of the exact size: it can run to hundreds
// of megabytes.
std::string answer_text(const CommitGraphDto& graph);

// The same text in pieces of about a megabyte, for a caller that passes them on as they come.
void write_answer(const CommitGraphDto& graph, const std::function<void(std::string_view)>& sink);

// Builds the graph with `limit` rows at most (none: the default) and answers it with the
// milliseconds the work took. `connections`: none for the full form, "runs" for the compact one.
Result<CommitGraphDto> commit_graph(git_repository& repo, std::optional<uint64_t> limit,
                                    const std::optional<std::string>& connections);

}  // namespace brisel
