// The display order and lanes of the commit graph: which commit each row shows, in which lane its
// dot stands and the line segments that join it to the next row. Used by core/history/graph.cpp only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/history/graph.h"
#include "core/repo/ancestry.h"

namespace brisel {

// The display order: at most `limit` commit numbers. The newest tip first; a commit only after
// all of its children; of the parents that become ready at one commit, the last one first.
std::vector<uint32_t> graph_row_order(const WalkTables& walk, uint64_t limit);

// ---- Lanes and connections -------------------------------------------------------------------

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
  mutable std::vector<uint32_t> special;  // scratch of connect_rows, kept to spare an allocation a row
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

// The connections of the row above the one just placed, in their compact form: the runs of
// lanes that go straight down are appended to `straight`, every other segment to `bends`.
void connect_rows(const LaneState& state, const Placement& placed, std::vector<uint32_t>& straight,
                  std::vector<GraphEdge>& bends);

// Closes the row just placed (after its connections above were made).
void finish_row(LaneState& state, uint32_t commit, const Placement& placed);

}  // namespace brisel
