#include "core/stacks/stacks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "core/base/git.h"
#include "core/base/known_facts.h"
#include "core/base/text.h"
#include "core/history/graph.h"
#include "core/repo/ancestry.h"
#include "core/repo/known_graph.h"
#include "core/repo/trunk.h"

namespace brisel {
namespace {

constexpr std::array<const char*, 4> kTrunkCandidates = {"main", "master", "trunk", "develop"};

// 300 trunk commits: the squash search window, which keeps a long trunk from making the view
// slow.
constexpr size_t kSquashWindow = 300;

bool same(const git_oid& a, const git_oid& b) { return git_oid_equal(&a, &b) != 0; }

StacksError git_failure_of(int rc) {
  const git_error* last = git_error_last();
  StacksError error;
  error.kind = StacksError::Kind::Git;
  error.message = git_error_text(rc);
  error.klass = last != nullptr ? last->klass : 0;
  error.code = rc;
  return error;
}

// The number of commits reachable from `local` and not from `upstream`.
std::optional<size_t> ahead(KnownGraph& graph, const git_oid& local, const git_oid& upstream) {
  size_t a = 0, b = 0;
  if (graph.ahead_behind(a, b, local, upstream) < 0) return std::nullopt;
  return a;
}

// What the branches' reflogs tell about two branches that diverged: the graph alone cannot say
// which of them came first, but a branch created at a commit the other once pointed at was made
// on top of it. A fresh clone's branches were each created at their own tips, and then the
// reflogs tell nothing.
class BranchBirths {
 public:
  explicit BranchBirths(git_repository& repo) : repo_(repo) {}

  // True when `child` was created at a commit `parent` once pointed at, and not the other way
  // round; false when it is the other way round; none when the reflogs cannot tell (one is
  // missing or cut short, or each branch was created where the other once stood).
  std::optional<bool> created_on(const std::string& child, const std::string& parent) {
    const Log& c = log_of(child);
    const Log& p = log_of(parent);
    if (!c.created_at || !p.created_at) return std::nullopt;
    const bool child_on_parent = p.pointed_at.contains(*c.created_at);
    const bool parent_on_child = c.pointed_at.contains(*p.created_at);
    if (child_on_parent == parent_on_child) return std::nullopt;
    return child_on_parent;
  }

 private:
  struct Log {
    std::optional<git_oid> created_at;  // none without a reflog that reaches back to the creation
    OidSet pointed_at;
  };

  const Log& log_of(const std::string& name) {
    auto [it, fresh] = logs_.try_emplace(name);
    if (!fresh) return it->second;
    Log& log = it->second;
    auto reflog = make<git_reflog>(git_reflog_read, &repo_, ("refs/heads/" + name).c_str());
    if (!reflog) {
      git_error_clear();
      return log;
    }
    const size_t count = git_reflog_entrycount(reflog->get());
    for (size_t i = 0; i < count; ++i) {
      const git_reflog_entry* entry = git_reflog_entry_byindex(reflog->get(), i);
      if (entry == nullptr) continue;
      for (const git_oid* id : {git_reflog_entry_id_old(entry), git_reflog_entry_id_new(entry)}) {
        if (id != nullptr && !git_oid_is_zero(id)) log.pointed_at.insert(*id);
      }
    }
    // The oldest entry is the creation when it starts from nothing; an expired or trimmed log
    // starts elsewhere and cannot tell where the branch began.
    if (count > 0) {
      const git_reflog_entry* oldest = git_reflog_entry_byindex(reflog->get(), count - 1);
      if (oldest != nullptr && git_oid_is_zero(git_reflog_entry_id_old(oldest))) {
        log.created_at = *git_reflog_entry_id_new(oldest);
      }
    }
    return log;
  }

  git_repository& repo_;
  std::unordered_map<std::string, Log> logs_;
};

// Strategy 1 candidates may be narrowed by the caller to those that can pass it at all.
using CandidateFilter = std::function<bool(size_t)>;
// How far a fork point stands above the trunk: ahead(m, trunk tip), or a cheaper way to the same
// number.
using HeightFn = std::function<std::optional<size_t>(const git_oid&)>;
// The merge base of candidate j's tip and the branch's tip when it is known without asking the
// graph (one tip is among the other's own commits, so it is the other's ancestor).
using KnownBaseFn = std::function<std::optional<git_oid>(size_t)>;

std::optional<ParentChoice> find_parent_among(KnownGraph& graph, ChangeCache& cache, BranchBirths& births,
                                              const BranchTips& tips, const std::string& trunk,
                                              const git_oid& trunk_tip, const std::string& name, const git_oid& b,
                                              const CandidateFilter& may_fork_above_trunk,
                                              const std::vector<size_t>& order, const HeightFn& height_of,
                                              const KnownBaseFn& known_base) {
  auto candidate = [&](size_t i) {
    const auto& [k_name, k] = tips[i];
    return k_name != name && k_name != trunk && !same(k, b);
  };
  // A branch the reflogs show was made on this one is its child, never its parent.
  auto made_on_this = [&](size_t i) { return births.created_on(tips[i].first, name) == true; };

  // The commit graph: the candidate whose fork point with the branch stands highest above the
  // trunk, an exact one (its tip below the branch's) before an inexact one at the same height.
  {
    struct Best {
      size_t index;
      size_t height;
      bool exact;
    };
    std::optional<Best> best;
    for (size_t i : order) {
      if (!candidate(i)) continue;
      if (may_fork_above_trunk && !may_fork_above_trunk(i)) continue;
      const git_oid& k = tips[i].second;
      git_oid m;
      if (auto known = known_base ? known_base(i) : std::nullopt) {
        m = *known;
      } else if (graph.merge_base(m, k, b) < 0) {
        continue;
      }
      auto height = height_of ? height_of(m) : ahead(graph, m, trunk_tip);
      if (!height || *height == 0) continue;
      if (same(m, b)) continue;
      const bool exact = same(m, k);
      if (exact) {
        if (!best || *height > best->height || (*height == best->height && !best->exact)) best = Best{i, *height, true};
      } else {
        // Diverged: the reflogs tell which was made on the other where they can; otherwise the
        // one with fewer commits since the fork is taken for the parent.
        const std::optional<bool> made_on_k = births.created_on(name, tips[i].first);
        if (made_on_k == false) continue;
        if (!made_on_k) {
          auto k_own = ahead(graph, k, m);
          if (!k_own) continue;
          auto b_own = ahead(graph, b, m);
          if (!b_own) continue;
          if (*k_own >= *b_own) continue;
        }
        if (!best || *height > best->height) best = Best{i, *height, false};
      }
    }
    if (best) return ParentChoice{tips[best->index].first, best->exact};
  }

  // Patch ids: a parent rebased elsewhere, each of whose commits has a copy in the branch.
  auto own_ids = commit_patch_ids(cache, b, trunk_tip);
  if (own_ids && !own_ids->empty()) {
    std::optional<size_t> best;
    size_t best_count = 0;
    for (size_t i : order) {
      if (!candidate(i)) continue;
      auto k_ids = commit_patch_ids(cache, tips[i].second, trunk_tip);
      if (!k_ids || k_ids->empty() || k_ids->size() >= own_ids->size()) continue;
      const bool qualifies = std::all_of(k_ids->begin(), k_ids->end(), [&](const CommitPatchId& k) {
        return std::any_of(own_ids->begin(), own_ids->end(), [&](const CommitPatchId& o) {
          return same(k.patch_id, o.patch_id) && !same(k.commit, o.commit);
        });
      });
      if (qualifies && (!best || k_ids->size() > best_count) && !made_on_this(i)) {
        best = i;
        best_count = k_ids->size();
      }
    }
    if (best) return ParentChoice{tips[*best].first, false};
  }

  // Changed files: a parent amended in content, whose commits touch the same files in the same
  // order as the branch's oldest commits.
  auto own_sets = commit_path_sets(cache, b, trunk_tip);
  if (!own_sets || own_sets->size() < 2) return std::nullopt;
  std::optional<size_t> best;
  size_t best_count = 0;
  for (size_t i : order) {
    if (!candidate(i)) continue;
    auto k_sets = commit_path_sets(cache, tips[i].second, trunk_tip);
    if (!k_sets || k_sets->empty() || k_sets->size() >= own_sets->size()) continue;
    bool qualifies = true;
    for (size_t j = 0; j < k_sets->size() && qualifies; ++j) {
      qualifies = (*k_sets)[j].paths == (*own_sets)[j].paths && !same((*k_sets)[j].commit, (*own_sets)[j].commit);
    }
    if (qualifies && (!best || k_sets->size() > best_count) && !made_on_this(i)) {
      best = i;
      best_count = k_sets->size();
    }
  }
  if (best) return ParentChoice{tips[*best].first, false};
  return std::nullopt;
}

// The trunk's newest commits in the walk's order, read once for every branch's squash search.
class TrunkStream {
 public:
  TrunkStream(git_repository& repo, const git_oid& tip) : repo_(repo), tip_(tip) {}
  // The commit at `index` of the walk, or none past its end or on a failure.
  const git_oid* at(size_t index) {
    while (seen_.size() <= index && !done_) {
      if (!walk_) {
        auto walk = make<git_revwalk>(git_revwalk_new, &repo_);
        if (!walk || git_revwalk_push(walk->get(), &tip_) < 0) {
          done_ = true;
          break;
        }
        walk_ = std::move(*walk);
      }
      git_oid id;
      if (git_revwalk_next(&id, walk_.get()) != 0) {
        done_ = true;
        break;
      }
      seen_.push_back(id);
    }
    return index < seen_.size() ? &seen_[index] : nullptr;
  }

 private:
  git_repository& repo_;
  git_oid tip_;
  Revwalk walk_;
  std::vector<git_oid> seen_;
  bool done_ = false;
};

// The trunk commit that carries the whole change from `base` to `tip` as one single-parent commit,
// among the trunk's 300 newest commits above `base`; none when there is no such commit or the
// evidence cannot be read.
std::optional<git_oid> squashed_into(KnownGraph& graph, ChangeCache& cache, TrunkStream& trunk,
                                     const git_oid& base, const git_oid& tip) {
  git_repository& repo = graph.repo();
  auto base_commit = lookup<git_commit>(repo, base);
  auto tip_commit = lookup<git_commit>(repo, tip);
  if (!base_commit || !tip_commit) return std::nullopt;
  auto base_tree = peel<git_tree>(**base_commit);
  auto tip_tree = peel<git_tree>(**tip_commit);
  if (!base_tree || !tip_tree) return std::nullopt;
  auto diff = change_diff(repo, base_tree->get(), tip_tree->get());
  if (!diff) return std::nullopt;
  // A branch whose commits cancel out (a change and its revert) has nothing that could have
  // landed; it must not match an empty commit on the trunk.
  const size_t deltas = git_diff_num_deltas(diff->get());
  if (deltas == 0) return std::nullopt;
  std::vector<std::string> paths;
  for (size_t i = 0; i < deltas; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff->get(), i);
    const char* path = delta->new_file.path != nullptr ? delta->new_file.path : delta->old_file.path;
    if (path != nullptr) paths.push_back(utf8_lossy(path));
  }
  std::sort(paths.begin(), paths.end());

  std::optional<std::optional<git_oid>> whole;  // the branch's patch id, once it is needed
  for (size_t i = 0; i < kSquashWindow; ++i) {
    const git_oid* x = trunk.at(i);
    // The trunk's walk is shared by every branch, so it is not cut at this branch's fork point;
    // it stops there instead.
    if (x == nullptr || same(*x, base)) break;
    // Equal patch ids need equal changed paths; the paths come from a tree diff alone, so only
    // the few commits that touch the same files have their blobs read.
    const auto* x_paths = cache.commit_paths(*x);
    if (x_paths == nullptr || *x_paths != paths) continue;
    if (!whole) whole = diff_patch_id(repo, **diff);
    if (!*whole) return std::nullopt;
    auto x_id = cache.commit_patch_id(*x);
    if (!x_id || !same(*x_id, **whole)) continue;
    // A commit below the fork point was there before the branch began.
    if (graph.descendant_of(base, *x) == 1) continue;
    return *x;
  }
  return std::nullopt;
}

// Commits reachable from `tip`: the own commits of a branch that shares no history with its base.
Result<uint64_t> count_history(git_repository& repo, const git_oid& tip) {
  auto ids = BRISEL_TRY(walk_commits(repo, tip, nullptr));
  return ids.size();
}

std::string_view class_name(int klass) {
  static constexpr std::array<const char*, 35> kNames = {
      nullptr,      "NoMemory",  "Os",       "Invalid",    "Reference", "Zlib",   "Repository",
      "Config",     "Regex",     "Odb",      "Index",      "Object",    "Net",    "Tag",
      "Tree",       "Indexer",   "Ssl",      "Submodule",  "Thread",    "Stash",  "Checkout",
      "FetchHead",  "Merge",     "Ssh",      "Filter",     "Revert",    "Callback", "CherryPick",
      "Describe",   "Rebase",    "Filesystem", "Patch",    "Worktree",  "Sha1",   "Http"};
  if (klass < 1 || klass >= static_cast<int>(kNames.size())) return {};
  return kNames[klass];
}

std::string_view code_name(int code) {
  static constexpr std::pair<int, const char*> kNames[] = {
      {-3, "NotFound"},       {-4, "Exists"},          {-5, "Ambiguous"},      {-6, "BufSize"},
      {-7, "User"},           {-8, "BareRepo"},        {-9, "UnbornBranch"},   {-10, "Unmerged"},
      {-11, "NotFastForward"}, {-12, "InvalidSpec"},   {-13, "Conflict"},      {-14, "Locked"},
      {-15, "Modified"},      {-16, "Auth"},           {-17, "Certificate"},   {-18, "Applied"},
      {-19, "Peel"},          {-20, "Eof"},            {-21, "Invalid"},       {-22, "Uncommitted"},
      {-33, "HashsumMismatch"}, {-34, "IndexDirty"},   {-35, "ApplyFail"},     {-36, "Owner"},
      {-37, "Timeout"}};
  for (const auto& [number, name] : kNames) {
    if (number == code) return name;
  }
  return {};
}

}  // namespace

std::string_view stack_state_text(StackState state) {
  switch (state) {
    case StackState::Current: return "current";
    case StackState::NeedsRestack: return "needs-restack";
    case StackState::Squashed: return "squashed";
    case StackState::Landed: return "landed";
  }
  return "current";
}

std::string stacks_error_message(const StacksError& error) {
  if (error.kind == StacksError::Kind::NoTrunk) {
    std::string text = "no trunk branch found — looked for ";
    for (size_t i = 0; i < kTrunkCandidates.size(); ++i) {
      if (i > 0) text += ", ";
      text += kTrunkCandidates[i];
    }
    return text;
  }
  std::string text = error.message;
  if (auto name = class_name(error.klass); !name.empty()) {
    text += "; class=" + std::string(name) + " (" + std::to_string(error.klass) + ")";
  }
  if (auto name = code_name(error.code); !name.empty()) {
    text += "; code=" + std::string(name) + " (" + std::to_string(error.code) + ")";
  }
  return text;
}

std::optional<ParentChoice> find_parent(git_repository& repo, ChangeCache& cache, const BranchTips& tips,
                                        const std::string& trunk, const git_oid& trunk_tip,
                                        const std::string& name, const git_oid& tip) {
  std::vector<size_t> order(tips.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  KnownGraph graph(repo);
  BranchBirths births(repo);
  return find_parent_among(graph, cache, births, tips, trunk, trunk_tip, name, tip, nullptr, order, nullptr, nullptr);
}

namespace {

std::optional<git_oid> restack_point_given(ChangeCache& cache, const git_oid& b,
                                           const git_oid& p, const git_oid& trunk_tip, bool contains_parent) {
  if (contains_parent) return p;
  auto own_sets = commit_path_sets(cache, b, trunk_tip);
  if (!own_sets) return std::nullopt;
  auto parent_sets = commit_path_sets(cache, p, trunk_tip);
  if (!parent_sets) return std::nullopt;
  auto own_ids = commit_patch_ids(cache, b, trunk_tip).value_or(std::vector<CommitPatchId>{});
  auto parent_ids = commit_patch_ids(cache, p, trunk_tip).value_or(std::vector<CommitPatchId>{});
  auto patch_of = [](const std::vector<CommitPatchId>& list, const git_oid& commit) -> const git_oid* {
    for (const auto& entry : list) {
      if (same(entry.commit, commit)) return &entry.patch_id;
    }
    return nullptr;
  };
  std::optional<git_oid> point;
  for (size_t i = 0; i < own_sets->size() && i < parent_sets->size(); ++i) {
    const auto& mine = (*own_sets)[i];
    const auto& theirs = (*parent_sets)[i];
    bool match = same(mine.commit, theirs.commit);
    if (!match) {
      const git_oid* a = patch_of(own_ids, mine.commit);
      const git_oid* c = patch_of(parent_ids, theirs.commit);
      match = a != nullptr && c != nullptr && same(*a, *c);
    }
    if (!match) match = mine.paths == theirs.paths;
    if (!match) break;
    point = mine.commit;
  }
  return point;
}

}  // namespace

std::optional<git_oid> restack_point(git_repository& repo, ChangeCache& cache, const git_oid& b,
                                     const git_oid& p, const git_oid& trunk_tip) {
  KnownGraph graph(repo);
  return restack_point_given(cache, b, p, trunk_tip, graph.descendant_of(b, p) == 1);
}

std::expected<Stacks, StacksError> read_stacks(git_repository& repo, const std::optional<std::string>& trunk_name) {
  // The branch table.
  BranchTips tips;
  {
    git_branch_iterator* raw_it = nullptr;
    if (int rc = git_branch_iterator_new(&raw_it, &repo, GIT_BRANCH_LOCAL); rc < 0) return std::unexpected(git_failure_of(rc));
    BranchIterator it(raw_it);
    while (true) {
      git_reference* raw_ref = nullptr;
      git_branch_t type;
      int rc = git_branch_next(&raw_ref, &type, it.get());
      Reference ref(raw_ref);
      if (rc == GIT_ITEROVER) break;
      if (rc < 0) return std::unexpected(git_failure_of(rc));
      const char* name = nullptr;
      if (int nrc = git_branch_name(&name, ref.get()); nrc < 0) return std::unexpected(git_failure_of(nrc));
      if (!is_valid_utf8(cstr_view(name))) continue;
      git_object* raw_obj = nullptr;
      if (int prc = git_reference_peel(&raw_obj, ref.get(), GIT_OBJECT_COMMIT); prc < 0) {
        return std::unexpected(git_failure_of(prc));
      }
      Object commit(raw_obj);
      tips.emplace_back(name, *git_object_id(commit.get()));
    }
  }
  std::sort(tips.begin(), tips.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  auto find_tip = [&](const std::string& name) -> const git_oid* {
    auto it = std::lower_bound(tips.begin(), tips.end(), name, [](const auto& e, const std::string& n) { return e.first < n; });
    return it != tips.end() && it->first == name ? &it->second : nullptr;
  };

  // The trunk: the one asked for, else the configured one (as the graph's trunk reads it), else
  // the usual names.
  std::string trunk;
  if (trunk_name) {
    if (find_tip(*trunk_name) == nullptr) return std::unexpected(StacksError{StacksError::Kind::NoTrunk});
    trunk = *trunk_name;
  } else {
    if (auto configured = configured_trunk(&repo); configured && find_tip(*configured) != nullptr) {
      trunk = *configured;
    } else {
      for (const char* candidate : kTrunkCandidates) {
        if (find_tip(candidate) != nullptr) {
          trunk = candidate;
          break;
        }
      }
    }
    if (trunk.empty()) return std::unexpected(StacksError{StacksError::Kind::NoTrunk});
  }
  const git_oid trunk_tip = *find_tip(trunk);
  // Every graph question below depends on the ids asked about alone; a refresh in which no tip
  // moved answers from what the last one learnt.
  KnownGraph graph(repo);
  KnownFacts& known = KnownFacts::shared();

  // Each branch's commits that the trunk does not hold (a superset where the walk's cut-off is
  // generous). Two branches can fork above the trunk only where these sets meet, so the graph
  // search asks libgit2 about those pairs alone instead of about every pair.
  std::unordered_map<git_oid, std::vector<uint32_t>, OidHash, OidEqual> owners;
  std::vector<std::vector<git_oid>> own(tips.size());
  std::vector<bool> own_read(tips.size(), false);
  for (size_t i = 0; i < tips.size(); ++i) {
    if (tips[i].first == trunk) continue;
    const FactKey key = FactKey(graph.scope(), "own-commits").id(tips[i].second).id(trunk_tip);
    if (auto kept = known.find<std::vector<git_oid>>(key)) {
      own[i] = *kept;
    } else {
      auto ids = walk_commits(repo, tips[i].second, &trunk_tip);
      if (!ids) continue;  // no narrowing for this branch: every candidate is asked about
      own[i] = std::move(*ids);
      known.keep(key, own[i], own[i].size() * sizeof(git_oid));
    }
    own_read[i] = true;
    for (const git_oid& id : own[i]) owners[id].push_back(static_cast<uint32_t>(i));
  }

  auto owns = [&](size_t i, const git_oid& id) {
    auto it = owners.find(id);
    return it != owners.end() && std::find(it->second.begin(), it->second.end(), i) != it->second.end();
  };
  // The number of branch i's own commits that `from` reaches: ahead(from, trunk tip) for a
  // commit among them, since everything it reaches off the trunk is the branch's too.
  auto own_reach = [&](size_t i, const git_oid& from) -> std::optional<size_t> {
    std::unordered_map<git_oid, bool, OidHash, OidEqual> seen;
    std::vector<git_oid> todo{from};
    seen[from] = true;
    while (!todo.empty()) {
      git_oid id = todo.back();
      todo.pop_back();
      auto commit = lookup<git_commit>(repo, id);
      if (!commit) return std::nullopt;
      for (unsigned n = 0; n < git_commit_parentcount(commit->get()); ++n) {
        const git_oid* parent = git_commit_parent_id(commit->get(), n);
        if (parent == nullptr || !owns(i, *parent) || seen.count(*parent) != 0) continue;
        seen[*parent] = true;
        todo.push_back(*parent);
      }
    }
    return seen.size();
  };
  auto index_of = [&](const std::string& name) -> size_t {
    auto it = std::lower_bound(tips.begin(), tips.end(), name, [](const auto& e, const std::string& n) { return e.first < n; });
    return static_cast<size_t>(it - tips.begin());
  };

  // Candidates are examined with the most commits above the trunk first, then by name: where two
  // tie (a restacked branch and the parent it was restacked onto, both forking from the same old
  // commit), the one higher in the stack is the nearer parent.
  std::vector<size_t> order(tips.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return own[x].size() > own[y].size(); });

  ChangeCache cache(repo);
  BranchBirths births(repo);
  // The own-commit walk is the range helpers' walk without its window: the same results first.
  for (size_t i = 0; i < tips.size(); ++i) {
    if (own_read[i]) cache.seed_window(tips[i].second, trunk_tip, own[i]);
  }
  TrunkStream trunk_stream(repo, trunk_tip);
  Stacks result;
  result.trunk = trunk;
  StackBranch trunk_record;
  trunk_record.name = trunk;
  trunk_record.tip = trunk_tip;
  trunk_record.is_trunk = true;
  result.branches.push_back(trunk_record);

  for (size_t i = 0; i < tips.size(); ++i) {
    const auto& [name, b] = tips[i];
    if (name == trunk) continue;
    std::vector<bool> shares(tips.size(), false);
    for (const git_oid& id : own[i]) {
      for (uint32_t j : owners[id]) shares[j] = true;
    }
    CandidateFilter filter;
    HeightFn height;
    if (own_read[i]) {
      filter = [&](size_t j) { return shares[j] || !own_read[j]; };
      // A fork point that is none of the branch's own commits is on the trunk (height 0); one that
      // is stands as high as the own commits it reaches, counted without walking the trunk.
      height = [&](const git_oid& m) -> std::optional<size_t> {
        if (!owns(i, m)) return 0;
        return own_reach(i, m);
      };
    }
    KnownBaseFn known_base;
    if (own_read[i]) {
      known_base = [&](size_t j) -> std::optional<git_oid> {
        if (owns(j, b)) return b;
        if (owns(i, tips[j].second)) return tips[j].second;
        return std::nullopt;
      };
    }
    auto choice =
        find_parent_among(graph, cache, births, tips, trunk, trunk_tip, name, b, filter, order, height, known_base);

    StackBranch record;
    record.name = name;
    record.tip = b;
    if (choice) record.parent = choice->parent;
    // One merge base with the trunk answers the landed test (the trunk contains the branch when
    // it is the branch's tip), the squash search's fork point and the count of a branch without
    // a parent: each of them would otherwise walk the trunk down to the fork point again.
    git_oid fork;
    int fork_rc = GIT_ENOTFOUND;
    if (same(b, trunk_tip)) {
      record.state = StackState::Landed;
    } else {
      fork_rc = graph.merge_base(fork, b, trunk_tip);
      if (fork_rc < 0 && fork_rc != GIT_ENOTFOUND) return std::unexpected(git_failure_of(fork_rc));
      if (fork_rc == 0 && same(fork, b)) {
        record.state = StackState::Landed;
      } else {
        std::optional<git_oid> landed;
        if (fork_rc == 0) {
          const FactKey key = FactKey(cache.scope(), "squashed-into").id(trunk_tip).id(fork).id(b);
          if (auto kept = find_checked<std::optional<git_oid>>(key, cache.attributes())) {
            landed = *kept;
          } else {
            const size_t unsettled = unsettled_patch_ids();
            AttributeFolders seen;
            landed = squashed_into(graph, cache, trunk_stream, fork, b);
            if (unsettled_patch_ids() == unsettled) keep_checked(key, landed, seen, cache.attributes());
          }
        }
        if (landed) {
          record.state = StackState::Squashed;
          record.landed_in = landed;
        } else if (choice) {
          record.state = choice->exact ? StackState::Current : StackState::NeedsRestack;
        }
      }
    }

    std::optional<size_t> parent_index;
    if (choice) parent_index = index_of(choice->parent);
    git_oid m2;
    int rc;
    if (!choice) {
      rc = same(b, trunk_tip) ? 0 : fork_rc;
      m2 = same(b, trunk_tip) ? b : fork;
    } else {
      rc = graph.merge_base(m2, tips[*parent_index].second, b);
    }
    if (rc == GIT_ENOTFOUND) {
      // A branch with no history in common with its base (gh-pages, say) has every commit of
      // its own; it must not take the whole view down with it.
      auto count = count_history(repo, b);
      if (!count) return std::unexpected(StacksError{StacksError::Kind::Git, count.error().message});
      record.commits_ahead = *count;
    } else if (rc < 0) {
      return std::unexpected(git_failure_of(rc));
    } else {
      size_t a = 0, behind = 0;
      if (int arc = graph.ahead_behind(a, behind, b, m2); arc < 0) return std::unexpected(git_failure_of(arc));
      record.commits_ahead = a;
    }
    if (choice) {
      const git_oid& p = tips[*parent_index].second;
      // The branch holds its parent's tip when that is one of its own commits; a parent with own
      // commits of its own that the branch lacks is not in it; only a parent on the trunk needs
      // the graph asked.
      bool contains;
      if (own_read[i] && owns(i, p)) {
        contains = true;
      } else if (own_read[i] && own_read[*parent_index] && !own[*parent_index].empty()) {
        contains = false;
      } else {
        contains = graph.descendant_of(b, p) == 1;
      }
      record.rebase_from = restack_point_given(cache, b, p, trunk_tip, contains);
    }
    result.branches.push_back(std::move(record));
  }
  return result;
}

const StackBranch* find_stack_branch(const Stacks& stacks, std::string_view name) {
  for (const auto& branch : stacks.branches) {
    if (branch.name == name) return &branch;
  }
  return nullptr;
}

Result<StacksDto> stacks(git_repository& repo, const std::optional<std::string>& trunk) {
  auto read = read_stacks(repo, trunk);
  if (!read) return fail(stacks_error_message(read.error()));
  return StacksDto{std::move(*read)};
}

}  // namespace brisel
