// Display order and lanes: pure functions of the walk tables, so they run on hand-made histories
// in the tests as well as on real ones.
#include <algorithm>

#include "core/graph_lanes.h"

namespace brisel {
namespace {

// The lowest empty slot, appended when every slot is taken; its run starts at 0.
uint32_t claim_free_slot(LaneState& state) {
  auto it = std::find(state.lanes.begin(), state.lanes.end(), kNoCommit);
  auto slot = static_cast<uint32_t>(it - state.lanes.begin());
  if (it == state.lanes.end()) state.lanes.push_back(kNoCommit);
  if (state.runs.size() < state.lanes.size()) state.runs.resize(state.lanes.size(), 0);
  state.runs[slot] = 0;
  return slot;
}

}  // namespace

std::vector<uint32_t> graph_row_order(const WalkTables& walk, uint64_t limit) {
  std::vector<uint32_t> order;
  if (limit == 0) return order;
  std::vector<uint32_t> children(walk.size(), 0);  // walked commits that name it, not yet shown
  for (uint32_t p : walk.parent_list) ++children[p];

  std::vector<uint32_t> stack;  // the top is the back
  for (uint32_t c : walk.walk_order) {
    if (children[c] == 0) stack.push_back(c);
  }
  // Oldest tip at the bottom, so the newest one is shown first; equal times keep the walk order,
  // which puts the tip the walk yielded later on top.
  std::stable_sort(stack.begin(), stack.end(),
                   [&](uint32_t a, uint32_t b) { return walk.times[a] < walk.times[b]; });

  order.reserve(static_cast<size_t>(std::min<uint64_t>(limit, walk.size())));
  while (!stack.empty()) {
    uint32_t c = stack.back();
    stack.pop_back();
    order.push_back(c);
    if (order.size() == limit) break;
    for (uint32_t p : walk.parents(c)) {
      if (--children[p] == 0) stack.push_back(p);
    }
  }
  return order;
}

LaneState lane_setup(std::optional<uint32_t> trunk, std::span<const uint32_t> display_order) {
  LaneState state;
  if (trunk && std::find(display_order.begin(), display_order.end(), *trunk) != display_order.end()) {
    state.trunk = *trunk;
    state.lanes = {*trunk};
    state.runs = {0};
    state.trunk_in_rows = true;
    state.lane_zero_reserved = true;
  }
  return state;
}

void assign_lane(LaneState& state, uint32_t commit, std::span<const uint32_t> parents, Placement& out) {
  std::vector<uint32_t>& lanes = state.lanes;
  out.candidates.clear();
  out.extra_lanes.clear();
  for (uint32_t slot = 0; slot < lanes.size(); ++slot) {
    if (lanes[slot] == commit) out.candidates.push_back(slot);
  }
  out.snapshot = lanes;

  uint32_t lane;
  if (out.candidates.empty()) {
    lane = claim_free_slot(state);
  } else if (state.trunk_in_rows && out.candidates.front() == 0) {
    lane = 0;  // the trunk's line keeps the left edge, also below the trunk tip
  } else {
    lane = out.candidates.front();  // the longest run keeps the line straight; ties: lowest slot
    for (uint32_t slot : out.candidates) {
      if (state.runs[slot] > state.runs[lane]) lane = slot;
    }
  }
  for (uint32_t slot : out.candidates) {
    if (slot == lane) continue;
    lanes[slot] = kNoCommit;
    state.runs[slot] = 0;
  }
  lanes[lane] = parents.empty() ? kNoCommit : parents.front();
  for (size_t i = 1; i < parents.size(); ++i) {
    uint32_t slot = claim_free_slot(state);
    lanes[slot] = parents[i];
    out.extra_lanes.push_back(slot);
  }
  ++state.runs[lane];

  // Neither the occupied slots nor the lane can outnumber the slots: count only when they might.
  if (lanes.size() > state.lane_count) {
    auto occupied = static_cast<uint32_t>(lanes.size() - std::count(lanes.begin(), lanes.end(), kNoCommit));
    state.lane_count = std::max({state.lane_count, occupied, lane + 1});
  }
  out.lane = lane;
}

void connect_rows(const LaneState& state, const Placement& placed, std::vector<uint32_t>& straight,
                  std::vector<GraphEdge>& bends) {
  // Most slots of a wide graph pass straight down; only the row's candidates and the extra lanes
  // of the row above can bend. They are marked so the loop over the slots tests one byte.
  constexpr uint8_t kCandidate = 1, kExtra = 2;
  std::vector<uint8_t>& marks = state.marks;
  marks.assign(placed.snapshot.size(), 0);
  for (uint32_t slot : placed.candidates) marks[slot] |= kCandidate;
  for (uint32_t slot : state.previous_extra_lanes) {
    if (slot < marks.size()) marks[slot] |= kExtra;
  }
  const size_t runs_start = straight.size();
  const uint32_t first = state.lane_zero_reserved ? 1 : 0;  // above the trunk tip, slot 0 only waits for it
  for (uint32_t slot = first; slot < placed.snapshot.size(); ++slot) {
    const uint8_t mark = marks[slot];
    if (mark == 0) {
      if (placed.snapshot[slot] == kNoCommit) continue;
      if (straight.size() > runs_start && straight.back() == slot) {
        straight.back() = slot + 1;  // the run goes on
      } else {
        straight.push_back(slot);
        straight.push_back(slot + 1);
      }
      continue;
    }
    const uint32_t from = (mark & kExtra) != 0 ? state.previous_lane : slot;
    uint32_t to;
    if ((mark & kCandidate) != 0) {
      to = placed.lane;
    } else if (placed.snapshot[slot] != kNoCommit) {
      to = slot;
    } else {
      continue;
    }
    if (from != slot || to != slot) {
      bends.push_back({from, to, slot});
    } else if (straight.size() > runs_start && straight.back() == slot) {
      straight.back() = slot + 1;
    } else {
      straight.push_back(slot);
      straight.push_back(slot + 1);
    }
  }
}

void finish_row(LaneState& state, uint32_t commit, const Placement& placed) {
  if (state.trunk_in_rows && commit == state.trunk) state.lane_zero_reserved = false;
  state.previous_lane = placed.lane;
  state.previous_extra_lanes = placed.extra_lanes;
}

}  // namespace brisel
