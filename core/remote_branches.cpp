#include "core/remote_branches.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/c_string.h"
#include "core/git.h"
#include "core/patch_id.h"
#include "core/text.h"
#include "core/trunk.h"

namespace brisel {
namespace {

// The configured remotes with their fetch refspecs, read once per listing. A remote-tracking
// branch belongs to the remote whose fetch refspec maps onto it, which is how libgit2 names a
// branch's remote; splitting at the first "/" would read "team/fork/topic" as remote "team".
class RemoteNames {
 public:
  explicit RemoteNames(git_repository& repo) {
    StrArray names;
    if (git_remote_list(&names.array, &repo) < 0) return;
    for (size_t i = 0; i < names.array.count; ++i) {
      auto remote = make<git_remote>(git_remote_lookup, &repo, names.array.strings[i]);
      if (remote) remotes_.push_back(std::move(*remote));
    }
  }

  // The remote of the branch `full_ref` whose short name is `short_name`. Where several remotes
  // map onto it ("team" and "team/fork"), the longest name that begins the short name wins; where
  // none does (a remote since removed), the part before the first "/".
  std::optional<std::pair<std::string, std::string>> split(const char* full_ref, std::string_view short_name) const {
    std::string_view best;
    for (const auto& remote : remotes_) {
      std::string_view rname = cstr_view(git_remote_name(remote.get()));
      if (rname.size() <= best.size() || !maps_onto(remote.get(), full_ref)) continue;
      if (short_name.size() > rname.size() && short_name.starts_with(rname) && short_name[rname.size()] == '/') best = rname;
    }
    if (best.empty()) {
      size_t slash = short_name.find('/');
      if (slash == std::string_view::npos) return std::nullopt;
      best = short_name.substr(0, slash);
    }
    return std::pair{std::string(best), std::string(short_name.substr(best.size() + 1))};
  }

 private:
  static bool maps_onto(git_remote* remote, const char* full_ref) {
    for (size_t i = 0, n = git_remote_refspec_count(remote); i < n; ++i) {
      const git_refspec* spec = git_remote_get_refspec(remote, i);
      if (git_refspec_direction(spec) == GIT_DIRECTION_FETCH && git_refspec_dst_matches(spec, full_ref)) return true;
    }
    return false;
  }

  std::vector<Remote> remotes_;
};

Result<std::unordered_set<std::string>> local_branch_names(git_repository& repo) {
  auto it = BRISEL_TRY(make<git_branch_iterator>(git_branch_iterator_new, &repo, GIT_BRANCH_LOCAL));
  std::unordered_set<std::string> names;
  git_reference* raw = nullptr;
  git_branch_t kind;
  while (git_branch_next(&raw, &kind, it.get()) == 0) {
    Reference ref(raw);
    const char* name = nullptr;
    if (git_branch_name(&name, ref.get()) == 0 && is_valid_utf8(cstr_view(name))) names.emplace(name);
  }
  return names;
}

std::optional<git_oid> peeled_tip(git_reference* ref) {
  auto commit = make<git_object>(git_reference_peel, ref, GIT_OBJECT_COMMIT);
  if (!commit) return std::nullopt;
  return *git_object_id(commit->get());
}

struct OidHash {
  size_t operator()(const git_oid& id) const noexcept {
    size_t h = 0;
    for (size_t i = 0; i < sizeof(h); ++i) h = (h << 8) | id.id[i];
    return h;
  }
};
struct OidEqual {
  bool operator()(const git_oid& a, const git_oid& b) const noexcept { return git_oid_equal(&a, &b) != 0; }
};

// The trunk's history, walked once per listing: the merged test becomes a look-up instead of one
// graph search per branch, a branch's merge base is found by walking only the branch's own
// commits, and the squash window of a branch that forked deeper than the window is read off the
// one walk instead of a limited walk down to its fork point for every branch. Generation numbers
// (1 for a root, else one more than the highest parent's) tell when a trunk commit cannot be an
// ancestor of a fork point.
class TrunkHistory {
 public:
  TrunkHistory(git_repository& repo, const git_oid& tip) : repo_(repo), tip_(tip), changes_(repo) {
    auto walk = make<git_revwalk>(git_revwalk_new, &repo);
    if (!walk || git_revwalk_push(walk->get(), &tip) < 0) return;
    git_oid id;
    for (int rc, failed = 0; (rc = git_revwalk_next(&id, walk->get())) != GIT_ITEROVER;) {
      if (rc < 0) {
        if (++failed > kSquashSearchWindow) break;
        continue;
      }
      index_.emplace(id, order_.size());
      order_.push_back(id);
    }
  }

  // The trunk tip is the commit or descends from it.
  bool contains(const git_oid& id) const { return index_.contains(id); }

  // A single-parent trunk commit after the branch's merge base, among the first 300 of the walk
  // from the trunk tip that hides the merge base, carries the change of the whole branch.
  bool squashed(const git_oid& tip) {
    auto base = merge_base(tip);
    if (!base || git_oid_equal(&*base, &tip)) return false;
    auto wanted = range_patch_id(repo_, *base, tip);
    if (!wanted) return false;
    auto matches = [&](const git_oid& id) {
      auto patch = changes_.commit_patch_id(id);
      return patch && git_oid_equal(&*patch, &*wanted);
    };
    if (auto window = window_above(*base)) return std::any_of(window->begin(), window->end(), matches);
    return walk_window(*base, matches);
  }

 private:
  struct Node {
    std::vector<size_t> parents;   // indexes of the parents in the walk
    std::vector<size_t> children;  // indexes of the children in the walk
    uint32_t generation = 0;
  };

  void number_generations() {
    nodes_.resize(order_.size());
    for (size_t i = 0; i < order_.size(); ++i) {
      auto commit = lookup<git_commit>(repo_, order_[i]);
      if (!commit) continue;
      for (unsigned p = 0, n = git_commit_parentcount(commit->get()); p < n; ++p) {
        auto it = index_.find(*git_commit_parent_id(commit->get(), p));
        if (it != index_.end()) {
          nodes_[i].parents.push_back(it->second);
          nodes_[it->second].children.push_back(i);
        }
      }
    }
    // Depth-first, without recursion: a long history would overflow the stack.
    std::vector<std::pair<size_t, size_t>> stack;
    for (size_t start = 0; start < nodes_.size(); ++start) {
      if (nodes_[start].generation != 0) continue;
      stack.push_back({start, 0});
      while (!stack.empty()) {
        auto& [at, next] = stack.back();
        Node& node = nodes_[at];
        if (next < node.parents.size()) {
          size_t parent = node.parents[next++];
          if (nodes_[parent].generation == 0) stack.push_back({parent, 0});
          continue;
        }
        uint32_t generation = 1;
        for (size_t parent : node.parents) generation = std::max(generation, nodes_[parent].generation + 1);
        node.generation = generation;
        stack.pop_back();
      }
    }
  }

  // The merge base of a branch tip with the trunk: where the branch's own commits meet the trunk's
  // history. A branch that meets it at several places leaves the choice to libgit2.
  std::optional<git_oid> merge_base(const git_oid& tip) {
    std::vector<git_oid> pending{tip};
    std::unordered_map<git_oid, bool, OidHash, OidEqual> seen{{tip, true}};
    std::optional<git_oid> meeting;
    bool several = false;
    while (!pending.empty()) {
      git_oid id = pending.back();
      pending.pop_back();
      if (contains(id)) {
        if (meeting && !git_oid_equal(&*meeting, &id)) several = true;
        meeting = id;
        continue;
      }
      auto commit = lookup<git_commit>(repo_, id);
      if (!commit) continue;
      for (unsigned p = 0, n = git_commit_parentcount(commit->get()); p < n; ++p) {
        const git_oid& parent = *git_commit_parent_id(commit->get(), p);
        if (seen.emplace(parent, true).second) pending.push_back(parent);
      }
    }
    if (!several) return meeting;
    git_oid base;
    if (git_merge_base(&base, &repo_, &tip, &tip_) < 0) return std::nullopt;
    return base;
  }

  // The first 300 commits of the walk that hides `base`, read off the one walk while none of them
  // is an ancestor of `base` (a deep fork); none otherwise, and the walk itself decides. A commit
  // whose generation exceeds the base's is no ancestor of it; for the others (a long-lived branch
  // merged in keeps low generations on recent commits) the commit's descendants are looked at.
  std::optional<std::vector<git_oid>> window_above(const git_oid& base) {
    auto it = index_.find(base);
    if (it == index_.end()) return std::nullopt;
    const size_t base_index = it->second;
    // Numbered on the first squash question only: a listing whose branches are all merged or
    // absent from the trunk never reads the trunk's commits a second time.
    if (nodes_.empty()) number_generations();
    const uint32_t base_generation = nodes_[base_index].generation;
    std::vector<git_oid> window;
    for (size_t i = 0; i < order_.size() && window.size() < size_t(kSquashSearchWindow); ++i) {
      if (i == base_index) return std::nullopt;
      if (nodes_[i].generation <= base_generation && descendants(i).contains(base_index)) return std::nullopt;
      window.push_back(order_[i]);
    }
    return window;
  }

  // The trunk commits that descend from the commit at `at`, itself included; remembered, since
  // the same recent commits are asked about for every branch.
  const std::unordered_set<size_t>& descendants(size_t at) {
    auto [it, fresh] = descendants_.try_emplace(at);
    if (!fresh) return it->second;
    std::unordered_set<size_t>& found = it->second;
    std::vector<size_t> pending{at};
    found.insert(at);
    while (!pending.empty()) {
      size_t next = pending.back();
      pending.pop_back();
      for (size_t child : nodes_[next].children) {
        if (found.insert(child).second) pending.push_back(child);
      }
    }
    return found;
  }

  // The walk itself, for a merge base close to the trunk tip, where it is short.
  template <typename Match>
  bool walk_window(const git_oid& base, Match matches) {
    auto walk = make<git_revwalk>(git_revwalk_new, &repo_);
    if (!walk || git_revwalk_push(walk->get(), &tip_) < 0) return false;
    (void)git_revwalk_hide(walk->get(), &base);  // a failed hide only makes the walk longer
    git_oid id;
    // An unreadable commit does not count towards the window; a walk that keeps failing still ends.
    for (int seen = 0, failed = 0; seen < kSquashSearchWindow && failed < kSquashSearchWindow;) {
      int rc = git_revwalk_next(&id, walk->get());
      if (rc == GIT_ITEROVER) break;
      if (rc < 0) {
        ++failed;
        continue;
      }
      ++seen;
      if (matches(id)) return true;
    }
    return false;
  }

  git_repository& repo_;
  git_oid tip_;
  ChangeCache changes_;
  std::vector<git_oid> order_;  // the walk from the trunk tip, in libgit2's default order
  std::unordered_map<git_oid, size_t, OidHash, OidEqual> index_;
  std::vector<Node> nodes_;
  std::unordered_map<size_t, std::unordered_set<size_t>> descendants_;
};


// The reference on the remote that its fetch refspec maps onto `tracking_ref`
// ("refs/remotes/origin/topic" -> "refs/heads/topic"): the branch's merge setting.
Result<std::string> upstream_merge_ref(git_repository& repo, const std::string& remote_name, const char* tracking_ref) {
  auto remote = BRISEL_TRY(make<git_remote>(git_remote_lookup, &repo, remote_name.c_str()));
  for (size_t i = 0, n = git_remote_refspec_count(remote.get()); i < n; ++i) {
    const git_refspec* spec = git_remote_get_refspec(remote.get(), i);
    if (git_refspec_direction(spec) != GIT_DIRECTION_FETCH || !git_refspec_dst_matches(spec, tracking_ref)) continue;
    GitBuf merge;
    BRISEL_GIT(git_refspec_rtransform(&merge.buf, spec, tracking_ref));
    return std::string(merge.view());
  }
  return fail("no fetch refspec of " + remote_name + " maps onto " + std::string(tracking_ref));
}

}  // namespace

std::string_view landed_text(RemoteLanded landed) {
  switch (landed) {
    case RemoteLanded::Merged: return "merged";
    case RemoteLanded::Squashed: return "squashed";
    case RemoteLanded::No: break;
  }
  return "no";
}

void write_json(JsonWriter& w, const RemoteBranchDto& dto) {
  w.begin_object();
  w.field("remote", dto.remote);
  w.field("name", dto.name);
  w.field("full", dto.full);
  w.field("tip", oid_hex(dto.tip));
  w.field("hasLocal", dto.has_local);
  w.field("isHead", dto.is_head);
  w.field("landed", landed_text(dto.landed));
  w.end_object();
}

Result<std::vector<RemoteBranchDto>> remote_branches(git_repository& repo) {
  auto locals = BRISEL_TRY(local_branch_names(repo));
  auto it = BRISEL_TRY(make<git_branch_iterator>(git_branch_iterator_new, &repo, GIT_BRANCH_REMOTE));
  RemoteNames remotes(repo);
  std::vector<RemoteBranchDto> out;
  git_reference* raw = nullptr;
  git_branch_t kind;
  while (git_branch_next(&raw, &kind, it.get()) == 0) {
    Reference ref(raw);
    const char* short_name = nullptr;
    if (git_branch_name(&short_name, ref.get()) < 0 || !is_valid_utf8(cstr_view(short_name))) continue;
    auto split = remotes.split(git_reference_name(ref.get()), short_name);
    if (!split) continue;
    auto tip = peeled_tip(ref.get());
    if (!tip) continue;
    RemoteBranchDto dto{split->first, split->second, short_name, *tip, false, false, RemoteLanded::No};
    dto.has_local = locals.contains(dto.name);
    dto.is_head = dto.name == "HEAD";
    out.push_back(std::move(dto));
  }

  if (auto trunk = trunk_tip(&repo)) {
    TrunkHistory history(repo, *trunk);
    for (auto& dto : out) {
      if (history.contains(dto.tip)) {
        dto.landed = RemoteLanded::Merged;
      } else if (!dto.is_head && history.squashed(dto.tip)) {
        dto.landed = RemoteLanded::Squashed;
      }
    }
  }
  std::sort(out.begin(), out.end(), [](const RemoteBranchDto& a, const RemoteBranchDto& b) {
    return a.remote != b.remote ? a.remote < b.remote : a.name < b.name;
  });
  return out;
}

Result<std::string> track_remote_branch(git_repository& repo, std::string_view remote, std::string_view name,
                                        const std::optional<std::string>& local) {
  auto local_name = BRISEL_TRY(c_text(local ? std::string_view(*local) : name));
  auto remote_name = BRISEL_TRY(c_text(remote));
  auto upstream = BRISEL_TRY(c_text(remote_name + "/" + std::string(name)));
  auto tracked = BRISEL_TRY(make<git_reference>(git_branch_lookup, &repo, upstream.c_str(), GIT_BRANCH_REMOTE));
  auto tip = BRISEL_TRY(make<git_object>(git_reference_peel, tracked.get(), GIT_OBJECT_COMMIT));
  auto commit = BRISEL_TRY(lookup<git_commit>(repo, *git_object_id(tip.get())));
  // The upstream is written for the remote the caller named. libgit2's own setter asks which
  // remote maps onto the branch and gives up when two do ("team" and "team/fork"), after the
  // branch was made.
  auto merge = BRISEL_TRY(upstream_merge_ref(repo, remote_name, git_reference_name(tracked.get())));
  auto branch = BRISEL_TRY(make<git_reference>(git_branch_create, &repo, local_name.c_str(), commit.get(), 0));
  auto config = BRISEL_TRY(make<git_config>(git_repository_config, &repo));
  BRISEL_GIT(git_config_set_string(config.get(), ("branch." + local_name + ".remote").c_str(), remote_name.c_str()));
  BRISEL_GIT(git_config_set_string(config.get(), ("branch." + local_name + ".merge").c_str(), merge.c_str()));
  return local_name;
}

}  // namespace brisel
