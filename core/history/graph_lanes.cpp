// Display order and lanes: pure functions of the walk tables, so they run on hand-made histories
// in the tests as well as on real ones.
#include <algorithm>

#include "core/history/graph_lanes.h"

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
  const auto by_time = [&](uint32_t a, uint32_t b) { return walk.times[a] < walk.times[b]; };
  if (!walk.walk_order.empty()) {
    for (uint32_t c : walk.walk_order) {
      if (children[c] == 0) stack.push_back(c);
    }
  } else {
    // The walk order only breaks ties between tips of equal time: it is worked out (a sort of the
    // whole history) only when there are such ties.
    for (uint32_t c = 0; c < walk.size(); ++c) {
      if (children[c] == 0) stack.push_back(c);
    }
    std::sort(stack.begin(), stack.end(), by_time);
    if (std::adjacent_find(stack.begin(), stack.end(), [&](uint32_t a, uint32_t b) {
          return walk.times[a] == walk.times[b];
        }) != stack.end()) {
      std::vector<uint32_t> position(walk.size());
      const std::vector<uint32_t> order = topological_time_order(walk);
      for (uint32_t i = 0; i < order.size(); ++i) position[order[i]] = i;
      std::sort(stack.begin(), stack.end(), [&](uint32_t a, uint32_t b) { return position[a] < position[b]; });
    }
  }
  // Oldest tip at the bottom, so the newest one is shown first; equal times keep the walk order,
  // which puts the tip the walk yielded later on top.
  std::stable_sort(stack.begin(), stack.end(), by_time);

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
  const std::vector<uint32_t>& snapshot = placed.snapshot;
  const auto size = static_cast<uint32_t>(snapshot.size());
  const auto contains = [](const std::vector<uint32_t>& list, uint32_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
  };
  // Only the row's candidates and the extra lanes of the row above can bend; every other slot that
  // is not empty passes straight down. Between those few slots the runs are found by scanning.
  std::vector<uint32_t>& special = state.special;
  special.assign(placed.candidates.begin(), placed.candidates.end());
  for (uint32_t slot : state.previous_extra_lanes) {
    if (slot < size) special.push_back(slot);
  }
  std::sort(special.begin(), special.end());

  const size_t runs_start = straight.size();
  const auto add_straight = [&](uint32_t first, uint32_t end) {
    if (first >= end) return;
    if (straight.size() > runs_start && straight.back() == first) {
      straight.back() = end;  // the run goes on
    } else {
      straight.push_back(first);
      straight.push_back(end);
    }
  };
  const auto plain_slots = [&](uint32_t slot, uint32_t end) {
    while (slot < end) {
      while (slot < end && snapshot[slot] == kNoCommit) ++slot;
      uint32_t run_end = slot;
      while (run_end < end && snapshot[run_end] != kNoCommit) ++run_end;
      add_straight(slot, run_end);
      slot = run_end;
    }
  };

  // Above the trunk tip's row, slot 0 only holds the tip waiting to be reached: nothing to draw.
  uint32_t next = state.lane_zero_reserved ? 1 : 0;
  for (uint32_t slot : special) {
    if (slot < next) continue;  // slot 0 while reserved, or a slot listed twice
    plain_slots(next, slot);
    next = slot + 1;
    const uint32_t from = contains(state.previous_extra_lanes, slot) ? state.previous_lane : slot;
    uint32_t to;
    if (contains(placed.candidates, slot)) {
      to = placed.lane;
    } else if (snapshot[slot] != kNoCommit) {
      to = slot;
    } else {
      continue;
    }
    if (from != slot || to != slot) {
      bends.push_back({from, to, slot});
    } else {
      add_straight(slot, slot + 1);
    }
  }
  plain_slots(next, size);
}

void finish_row(LaneState& state, uint32_t commit, const Placement& placed) {
  if (state.trunk_in_rows && commit == state.trunk) state.lane_zero_reserved = false;
  state.previous_lane = placed.lane;
  state.previous_extra_lanes = placed.extra_lanes;
}

}  // namespace brisel
