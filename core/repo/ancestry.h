// Ancestry as every history answer reads it: object-id sets, the boundary of a shallow clone, the
// parents of a commit (none for a boundary commit, as git reads it), the one topological walk
// order shared by the graph, file history, blame, commit details and the head description, and
// libgit2's walk for the ranges of stacks and restacks.
#pragma once

#include <git2.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/result.h"

namespace brisel {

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
using OidSet = std::unordered_set<git_oid, OidHash, OidEqual>;
template <typename V>
using OidMap = std::unordered_map<git_oid, V, OidHash, OidEqual>;

// The boundary commits of a shallow clone (their parents were never fetched), read from the
// `shallow` file of the common directory; empty for a complete repository. libgit2 1.5.1 looks in
// a linked worktree's own directory and would call a worktree of a shallow clone complete.
OidSet shallow_boundary(git_repository& repo);

// The parents of `commit` in order; none for a boundary commit, which is a root as git reads it.
std::vector<git_oid> commit_parents(const git_commit& commit, const OidSet& boundary);

// No commit number: an empty slot of a table or lane.
inline constexpr uint32_t kNoCommit = UINT32_MAX;

// A history as a walk read it. Commits are numbered densely; parents are numbers too.
struct WalkTables {
  std::vector<git_oid> ids;            // commit number -> id
  std::vector<uint32_t> parent_start;  // parents of c: parent_list[parent_start[c] .. parent_start[c + 1])
  std::vector<uint32_t> parent_list;   // in parent order, first parent first
  std::vector<int64_t> times;          // committer time, seconds
  std::vector<uint32_t> walk_order;    // commit numbers in topological and time order (may be left empty)
  size_t size() const { return times.size(); }
  std::span<const uint32_t> parents(uint32_t c) const {
    return {parent_list.data() + parent_start[c], parent_list.data() + parent_start[c + 1]};
  }
};

// The walk order: children before parents; of the commits that are ready, the newest first, and
// among equal times the one that became ready first. Tips become ready in commit-number order.
std::vector<uint32_t> topological_time_order(const WalkTables& walk);

// Every commit of a walk from `tip` hiding `hidden` (when given), in the order `sorting` asks.
Result<std::vector<git_oid>> walk_commits(git_repository& repo, const git_oid& tip, const git_oid* hidden,
                                          unsigned sorting = GIT_SORT_NONE);

}  // namespace brisel
