// The commit graph of the history view: every commit reachable from the local branches, the
// remote-tracking branches and the tags, in display order, each row with its reference labels,
// the lane of its dot and the line segments that join it to the next row.
//
// The work runs in four steps: the reference labels, the walk that reads every reachable commit
// once (core/graph_walk.cpp), the display order and lanes (core/graph_lanes.cpp), and the rows,
// built only for the commits shown.
#pragma once

#include <git2.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

struct OidHash {
  size_t operator()(const git_oid& id) const noexcept {
    size_t h;  // ids are hashes already: their first bytes are spread well
    std::memcpy(&h, id.id, sizeof h);
    return h;
  }
};
struct OidEqual {
  bool operator()(const git_oid& a, const git_oid& b) const noexcept { return git_oid_equal(&a, &b) != 0; }
};

// Commit id to the labels of the references that peel to it, each list sorted head, branch, tag,
// remote and by name (bytes) within a kind.
using LabelTable = std::unordered_map<git_oid, std::vector<RefLabel>, OidHash, OidEqual>;

// Reads every reference once. `current_branch` is the short name of the branch HEAD is on.
Result<LabelTable> ref_labels_by_commit(git_repository* repo, const std::optional<std::string>& current_branch);

// The short name of the local branch HEAD points to; none when HEAD is unborn, broken, detached,
// or its name is not valid UTF-8.
std::optional<std::string> current_branch_name(git_repository* repo);

// ---- Walk tables and display order -----------------------------------------------------------

// The history as the walk read it. Commits are numbered densely; parents are numbers too.
struct WalkTables {
  std::vector<git_oid> ids;            // commit number -> id
  std::vector<uint32_t> parent_start;  // parents of c: parent_list[parent_start[c] .. parent_start[c + 1])
  std::vector<uint32_t> parent_list;   // in parent order, first parent first
  std::vector<int64_t> times;          // committer time, seconds
  std::vector<uint32_t> walk_order;    // commit numbers in topological and time order

  size_t size() const { return times.size(); }
  std::span<const uint32_t> parents(uint32_t c) const {
    return {parent_list.data() + parent_start[c], parent_list.data() + parent_start[c + 1]};
  }
};

// The display order: at most `limit` commit numbers. The newest tip first; a commit only after
// all of its children; of the parents that become ready at one commit, the last one first.
std::vector<uint32_t> graph_row_order(const WalkTables& walk, uint64_t limit);

// ---- Lanes and connections -------------------------------------------------------------------

inline constexpr uint32_t kNoCommit = UINT32_MAX;  // an empty lane slot

struct GraphEdge {
  uint32_t from = 0;  // lane at the upper row where the segment starts
  uint32_t to = 0;    // lane at the lower row where it ends
  uint32_t lane = 0;  // the slot it belongs to (its colour)
  bool operator==(const GraphEdge&) const = default;
};
using GraphEdgeDto = GraphEdge;

// Lane state of one pass over the rows. Slots hold the commit number they wait for.
struct LaneState {
  std::vector<uint32_t> lanes;
  std::vector<uint32_t> runs;  // rows placed in each slot since it was last claimed or freed
  uint32_t trunk = kNoCommit;
  bool trunk_in_rows = false;
  bool lane_zero_reserved = false;
  uint32_t lane_count = 0;
  uint32_t previous_lane = 0;
  std::vector<uint32_t> previous_extra_lanes;
};

// What placing one row yields for the connection step. Reused from row to row.
struct Placement {
  uint32_t lane = 0;
  std::vector<uint32_t> candidates;   // slots that waited for the commit, ascending
  std::vector<uint32_t> snapshot;     // the slots before the row changed them
  std::vector<uint32_t> extra_lanes;  // slots claimed for the second and later parents
};

// Set-up: lane 0 waits for the trunk tip from the top when it is among the rows.
LaneState lane_setup(std::optional<uint32_t> trunk, std::span<const uint32_t> display_order);

// The lane step for the next row: fills `out` and updates the lane count.
void assign_lane(LaneState& state, uint32_t commit, std::span<const uint32_t> parents, Placement& out);

// The connections of the row above the one just placed.
std::vector<GraphEdge> connect_rows(const LaneState& state, const Placement& placed);

// Closes the row just placed (after its connections above were made).
void finish_row(LaneState& state, uint32_t commit, const Placement& placed);

// ---- Rows ------------------------------------------------------------------------------------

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
  std::vector<GraphEdgeDto> connections;
  std::vector<RefLabelDto> refs;
};

struct CommitGraphDto {
  std::vector<GraphRowDto> rows;
  uint32_t lane_count = 1;
  uint64_t took_ms = 0;
};

// The answer rows, in the same order (the texts move over).
std::vector<GraphRowDto> collect_graph_rows(std::vector<GraphRow> rows);

void write_json(JsonWriter& w, const GraphEdge& edge);
void write_json(JsonWriter& w, const RefLabelDto& label);
void write_json(JsonWriter& w, const GraphRowDto& row);
// The answer's text, written straight into one buffer: it can run to a hundred megabytes.
std::string answer_text(const CommitGraphDto& graph);

// Builds the graph with `limit` rows at most (none: the default) and answers it with the
// milliseconds the work took.
Result<CommitGraphDto> commit_graph(git_repository& repo, std::optional<uint64_t> limit);

}  // namespace brisel
