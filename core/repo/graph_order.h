// The commits reachable from a tip in the order of topological_time_order, made as they are asked
// for from git's commit-graph file: parents, times, root trees and generation numbers come from
// the file without reading a commit object, and the walk reads only as deep as the commits it
// hands out. A commit's children all have greater generation numbers, so once every commit still
// unread has a number no greater than a commit's own, that commit's count of children is complete
// and it can be handed out in the same turn as in the walk that reads everything first. Commits
// made after the file was written (not in it) are read from their objects before anything is
// handed out: only such commits lead to them.
#pragma once

#include <git2.h>

#include <cstdint>
#include <queue>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/repo/ancestry.h"
#include "core/repo/graph_walk.h"
#include "core/store/commit_graph_file.h"

namespace brisel {

class GraphOrder {
 public:
  enum class Step { commit, end, abandon };

  // The history of `tip`. `graph` and `odb` (the repository's) must outlive the walk.
  GraphOrder(git_repository& repo, const CommitGraphFile& graph, git_odb* odb, const git_oid& tip);

  // The next commit's number; abandon when the file contradicts itself (generation numbers that
  // do not grow from parent to child, a damaged entry), and the caller walks without it.
  Result<Step> next(uint32_t& out);

  const git_oid& id(uint32_t c) const { return ids_[c]; }
  const git_oid& tree(uint32_t c) const { return nodes_[c].tree; }
  // The first parent's number, kNoCommit for a root.
  uint32_t first_parent(uint32_t c) const {
    return nodes_[c].parent_count == 0 ? kNoCommit : parents_[nodes_[c].parents_at];
  }

 private:
  static constexpr uint32_t kNotInFile = UINT32_MAX;  // read before every commit of the file

  struct Node {
    git_oid tree{};
    int64_t time = 0;
    uint32_t generation = kNotInFile;
    uint32_t position = kNoCommit;
    uint32_t pending = 0;  // children read and not yet handed out
    uint32_t parents_at = 0;
    uint32_t parent_count = 0;
    bool explored = false;
  };
  struct Ready {
    int64_t time;
    uint64_t seq;
    uint32_t commit;
  };
  struct Later {  // the heap's top is the newest, first ready: as topological_time_order
    bool operator()(const Ready& a, const Ready& b) const { return a.time != b.time ? a.time < b.time : a.seq > b.seq; }
  };

  uint32_t number_of(const git_oid& id);
  uint32_t number_at(uint32_t position);
  uint32_t add_listed(uint32_t n, uint32_t position);
  Result<void> explore_above(uint32_t generation);
  Result<void> explore(uint32_t c);
  Result<void> read_unlisted(uint32_t c);

  git_repository& repo_;
  const CommitGraphFile& graph_;
  git_oid tip_;
  ObjectReader reader_;
  std::vector<git_oid> ids_;
  OidIndex index_;
  std::vector<Node> nodes_;
  std::vector<uint32_t> parents_;
  std::vector<uint32_t> commit_at_;  // position in the file -> commit number
  std::priority_queue<std::pair<uint32_t, uint32_t>> unread_;  // (generation, commit), highest first
  std::priority_queue<Ready, std::vector<Ready>, Later> ready_;
  uint64_t seq_ = 0;
  bool started_ = false;
  bool broken_ = false;
  std::vector<uint32_t> scratch_, positions_;
  CommitHeader header_;
};

}  // namespace brisel
