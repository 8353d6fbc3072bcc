/*
 * Hands out a tip's history one commit per call, reading only as far ahead as the order demands.
 * unread_ picks what to read by generation number and ready_ what to hand out by time. next() pops
 * a ready commit, reads down to the level of each parent and queues the parents left without
 * pending children. A commit's number indexes ids_ and nodes_ alike, so both must grow together.
 * Once broken_ is set, later calls keep answering abandon.
 */
#include "core/repo/graph_order.h"

#include "core/base/git.h"
#include "core/repo/commit_facts.h"

namespace brisel {

GraphOrder::GraphOrder(git_repository& repo, const CommitGraphFile& graph, git_odb* odb, const git_oid& tip)
    : repo_(repo), graph_(graph), tip_(tip), reader_(odb), commit_at_(graph.size(), kNoCommit) {}

Result<GraphOrder::Step> GraphOrder::next(uint32_t& out) {
  if (!started_) {
    started_ = true;
    const uint32_t tip = number_of(tip_);
    BRISEL_TRY(explore_above(kNotInFile - 1));
    // The tip needs no check of pending: whatever was reached from it is an ancestor and cannot be
    // its child.
    ready_.push({nodes_[tip].time, seq_++, tip});
  }
  if (broken_) return Step::abandon;
  if (ready_.empty()) return Step::end;
  const uint32_t c = ready_.top().commit;
  ready_.pop();
  if (!nodes_[c].explored) BRISEL_TRY(explore(c));
  for (uint32_t i = 0; i < nodes_[c].parent_count && !broken_; ++i) {
    const uint32_t p = parents_[nodes_[c].parents_at + i];
    // Children of p have higher generations, so reading above its level completes its count. With
    // p at 4, c at 5 and another child still unread at 7, that child is read first, pending
    // becomes 2, and p waits at 1. Reading can grow and move nodes_, so hold numbers across it,
    // not references.
    BRISEL_TRY(explore_above(nodes_[p].generation));
    if (--nodes_[p].pending == 0) ready_.push({nodes_[p].time, seq_++, p});
  }
  if (broken_) return Step::abandon;
  out = c;
  return Step::commit;
}

uint32_t GraphOrder::number_of(const git_oid& id) {
  auto [n, inserted] = index_.insert(ids_, id);
  if (inserted) {
    const std::optional<uint32_t> position = graph_.find(id);
    if (position) return add_listed(n, *position);
    nodes_.emplace_back();
    unread_.emplace(kNotInFile, n);
  }
  return n;
}

uint32_t GraphOrder::number_at(uint32_t position) {
  if (commit_at_[position] != kNoCommit) return commit_at_[position];
  git_oid id;
  graph_.id(position, id);
  auto [n, inserted] = index_.insert(ids_, id);
  if (inserted) return add_listed(n, position);
  commit_at_[position] = n;  // a file that lists an id twice
  return n;
}

uint32_t GraphOrder::add_listed(uint32_t n, uint32_t position) {
  commit_at_[position] = n;
  Node node;
  node.position = position;
  node.generation = graph_.generation(position);
  graph_.tree(position, node.tree);
  // git keeps 34 bits of a date and 0 for one it could not read: outside the plain range the
  // object tells the time, as the walk without the file reads it.
  if (!graph_.read(position, node.time, scratch_)) broken_ = true;
  if (node.time <= 0 || node.time >= (int64_t{1} << 33)) {
    git_commit* raw = nullptr;
    if (git_commit_lookup(&raw, &repo_, &ids_[n]) < 0) {
      broken_ = true;  // the walk without the file reports it
    } else {
      Commit commit(raw);
      node.time = commit_time_seconds(commit.get());
    }
  }
  // Added even when broken_ was just set, because index_ has already given out n and callers look
  // up nodes_[n].
  nodes_.push_back(node);
  unread_.emplace(node.generation, n);
  return n;
}

// Reads every commit still unread whose generation number is above `generation`.
Result<void> GraphOrder::explore_above(uint32_t generation) {
  while (!broken_ && !unread_.empty() && unread_.top().first > generation) {
    const uint32_t c = unread_.top().second;
    unread_.pop();
    if (!nodes_[c].explored) BRISEL_TRY(explore(c));
  }
  return {};
}

// Reads a commit's parents, counting it as a child of each.
Result<void> GraphOrder::explore(uint32_t c) {
  nodes_[c].explored = true;
  const auto at = static_cast<uint32_t>(parents_.size());
  if (nodes_[c].position != kNoCommit) {
    int64_t time = 0;
    if (!graph_.read(nodes_[c].position, time, positions_)) {
      broken_ = true;
      return {};
    }
    // number_at can lead to add_listed, which overwrites scratch_; positions_ is a separate list
    // so that this loop keeps its entries.
    for (uint32_t position : positions_) {
      const uint32_t p = number_at(position);
      // Equal numbers are a contradiction too: explore_above stops at the parent's own level and
      // could leave such a child uncounted. A file with only zeros fails at the first parent link,
      // as 0 >= 0.
      if (nodes_[p].generation >= nodes_[c].generation) broken_ = true;
      parents_.push_back(p);
    }
  } else {
    BRISEL_TRY(read_unlisted(c));
  }
  nodes_[c].parents_at = at;
  nodes_[c].parent_count = static_cast<uint32_t>(parents_.size()) - at;
  for (uint32_t i = at; i < parents_.size(); ++i) ++nodes_[parents_[i]].pending;
  return {};
}

// A commit the file does not list: its tree, time and parents from its object.
Result<void> GraphOrder::read_unlisted(uint32_t c) {
  const git_oid id = ids_[c];
  RawObject object;
  std::string_view data;
  if (reader_.read(id, object) && object.type == GIT_OBJECT_COMMIT) data = object.view();
  git_oid tree{};
  // "tree " takes 5 bytes and the hex id 40, so the newline must sit at index 45. Whatever does
  // not fit goes to libgit2 below, whose failure becomes the answer.
  if (data.size() > 5 + GIT_OID_HEXSZ && data.starts_with("tree ") && data[5 + GIT_OID_HEXSZ] == '\n' &&
      git_oid_fromstrn(&tree, data.data() + 5, GIT_OID_HEXSZ) == 0 && parse_commit_header(data, header_)) {
    nodes_[c].tree = tree;
    nodes_[c].time = header_.time;
    for (const git_oid& parent : header_.parents) parents_.push_back(number_of(parent));
    return {};
  }
  Commit commit = BRISEL_TRY(lookup<git_commit>(repo_, id));
  nodes_[c].tree = *git_commit_tree_id(commit.get());
  nodes_[c].time = commit_time_seconds(commit.get());
  for (unsigned i = 0, n = git_commit_parentcount(commit.get()); i < n; ++i) {
    parents_.push_back(number_of(*git_commit_parent_id(commit.get(), i)));
  }
  return {};
}

}  // namespace brisel
