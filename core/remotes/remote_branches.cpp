#include "core/remotes/remote_branches.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/base/c_string.h"
#include "core/base/git.h"
#include "core/base/known_facts.h"
#include "core/repo/config_write.h"
#include "core/base/text.h"
#include "core/repo/ancestry.h"
#include "core/repo/fact_scope.h"
#include "core/repo/graph_walk.h"
#include "core/repo/ref_names.h"
#include "core/repo/trunk.h"
#include "core/stacks/patch_id.h"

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

// The trunk's history, read once per listing: the merged test becomes a look-up instead of one
// graph search per branch, a branch's merge base is found by walking only the branch's own
// commits, and the squash window of a branch that forked deeper than the window is read off one
// walk instead of a limited walk down to its fork point for every branch. The history comes from
// git's commit-graph file where there is one (parents without reading an object), else from the
// commit objects read straight from the object database; the windows take the order of
// libgit2's walk from the trunk tip, read only as far as a window reaches. Generation numbers
// (1 for a root, else one more than the highest parent's) tell when a trunk commit cannot be an
// ancestor of a fork point.
//
// What is learnt is kept between calls (core/base/known_facts.h): the history by the trunk tip, the
// files and patch id of each trunk commit by its id, so that a later listing after a branch moved
// reads only that branch, and one after the trunk moved diffs only the trunk's new commits.
class TrunkHistory {
 public:
  TrunkHistory(git_repository& repo, const git_oid& tip, const std::string& scope, const std::string& patch_scope,
               AttributeState& attributes)
      : repo_(repo), tip_(tip), scope_(scope), patch_scope_(patch_scope), attributes_(attributes) {
    const FactKey key = FactKey(scope, "trunk-history").id(tip);
    history_ = KnownFacts::shared().find<HistoryWalk>(key);
    if (history_ == nullptr) {
      const git_oid starts[] = {tip};
      if (auto walk = walk_history(&repo, starts, shallow_boundary(repo))) {
        const size_t bytes = walk->tables.size() * (sizeof(git_oid) + 32) + walk->tables.parent_list.size() * 8;
        // The texts of the rows are not needed here.
        walk->texts = {};
        walk->arena = {};
        history_ = KnownFacts::shared().keep(key, std::move(*walk), bytes);
      }
    }
    read_ = history_ != nullptr;
  }

  // Whether the history was read: what is worked out from it may be kept.
  bool read() const { return read_; }

  // The trunk tip is the commit or descends from it. An unreadable history holds nothing.
  bool contains(const git_oid& id) const { return number(id).has_value(); }

  // A single-parent trunk commit after the branch's merge base, among the first 300 of the walk
  // from the trunk tip that hides the merge base, carries the change of the whole branch.
  bool squashed(const git_oid& tip) {
    if (!read_) return false;  // a trunk that cannot be read is judged on nothing
    auto base = merge_base(tip);
    if (!base || git_oid_equal(&*base, &tip)) return false;
    auto branch_changes = changed_files(*base, tip);
    if (!branch_changes || branch_changes->empty()) return false;
    // A commit that changes other files than the branch does is not its squash, and one that
    // turns the same files from the same contents into the same contents is. The diffs and patch
    // ids, which read every changed file on both sides, are made only for the few in between.
    std::optional<std::optional<git_oid>> wanted;
    auto matches = [&](const git_oid& id) {
      const std::vector<FileChange>* changes = commit_changes(id);
      if (changes == nullptr || !same_paths(*changes, *branch_changes)) return false;
      if (*changes == *branch_changes) return true;
      if (!wanted) wanted = range_patch_id(repo_, *base, tip);
      if (!*wanted) return false;
      auto patch = commit_patch_id(id);
      return patch && git_oid_equal(&*patch, &**wanted);
    };
    std::optional<std::vector<git_oid>> window;
    if (auto at = number(*base)) {
      // Numbered on the first squash question only: a listing whose branches are all merged or
      // absent from the trunk never needs them.
      if (generation_.empty()) number_generations();
      window = window_above(*at);
      if (!window) window = hidden_walk_window(*at);
    }
    if (window) return std::any_of(window->begin(), window->end(), matches);
    return walk_window(*base, matches);
  }

 private:
  // One changed file: what a tree diff's change holds, bar the contents.
  struct FileChange {
    std::string path;
    git_oid from{}, to{};  // zero on the side that lacks the file
    uint32_t from_mode = 0, to_mode = 0;
    bool operator==(const FileChange& o) const {
      return path == o.path && git_oid_equal(&from, &o.from) && git_oid_equal(&to, &o.to) && from_mode == o.from_mode &&
             to_mode == o.to_mode;
    }
  };

  static bool same_paths(const std::vector<FileChange>& a, const std::vector<FileChange>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const FileChange& x, const FileChange& y) { return x.path == y.path; });
  }

  // The files that differ between the commits `from` and `to`, by path: the entries whose id or
  // mode differ, through the subtrees that differ, and every file under a tree that only one side
  // has. The same paths as a tree diff's changes, found without making the diff.
  std::optional<std::vector<FileChange>> changed_files(const git_oid& from, const git_oid& to) {
    auto from_commit = lookup<git_commit>(repo_, from);
    auto to_commit = lookup<git_commit>(repo_, to);
    if (!from_commit || !to_commit) return std::nullopt;
    std::vector<FileChange> changes;
    std::string prefix;
    if (!compare_trees(git_commit_tree_id(from_commit->get()), git_commit_tree_id(to_commit->get()), prefix, changes)) {
      return std::nullopt;
    }
    std::sort(changes.begin(), changes.end(), [](const FileChange& a, const FileChange& b) {
      return a.path != b.path ? a.path < b.path : std::memcmp(&a.from, &b.from, sizeof a.from) < 0;
    });
    return changes;
  }

  bool compare_trees(const git_oid* from_id, const git_oid* to_id, std::string& prefix, std::vector<FileChange>& out) {
    auto from = lookup<git_tree>(repo_, *from_id);
    auto to = lookup<git_tree>(repo_, *to_id);
    if (!from || !to) return false;
    const size_t from_count = git_tree_entrycount(from->get()), to_count = git_tree_entrycount(to->get());
    for (size_t i = 0, j = 0; i < from_count || j < to_count;) {
      const git_tree_entry* a = i < from_count ? git_tree_entry_byindex(from->get(), i) : nullptr;
      const git_tree_entry* b = j < to_count ? git_tree_entry_byindex(to->get(), j) : nullptr;
      // In tree order a tree sorts as its name with "/" after it: a file and a tree of one name
      // are two changes, as in a diff.
      const int order = a == nullptr ? 1 : b == nullptr ? -1 : git_tree_entry_cmp(a, b);
      const size_t length = prefix.size();
      bool ok = true;
      if (order < 0) {
        ok = list_files(a, true, prefix, out);
        ++i;
      } else if (order > 0) {
        ok = list_files(b, false, prefix, out);
        ++j;
      } else {
        const bool same = git_oid_equal(git_tree_entry_id(a), git_tree_entry_id(b)) &&
                          git_tree_entry_filemode(a) == git_tree_entry_filemode(b);
        if (!same) {
          prefix.append(git_tree_entry_name(a));
          if (git_tree_entry_type(a) == GIT_OBJECT_TREE) {
            prefix.push_back('/');
            ok = compare_trees(git_tree_entry_id(a), git_tree_entry_id(b), prefix, out);
          } else {
            out.push_back({prefix, *git_tree_entry_id(a), *git_tree_entry_id(b), uint32_t(git_tree_entry_filemode(a)),
                           uint32_t(git_tree_entry_filemode(b))});
          }
          prefix.resize(length);
        }
        ++i;
        ++j;
      }
      if (!ok) return false;
    }
    return true;
  }

  // Every file under `entry`, which only the old side (`old_side`) or only the new side has.
  bool list_files(const git_tree_entry* entry, bool old_side, std::string& prefix, std::vector<FileChange>& out) {
    const size_t length = prefix.size();
    prefix.append(git_tree_entry_name(entry));
    bool ok = true;
    if (git_tree_entry_type(entry) == GIT_OBJECT_TREE) {
      prefix.push_back('/');
      auto tree = lookup<git_tree>(repo_, *git_tree_entry_id(entry));
      ok = tree.has_value();
      for (size_t i = 0, n = ok ? git_tree_entrycount(tree->get()) : 0; i < n && ok; ++i) {
        ok = list_files(git_tree_entry_byindex(tree->get(), i), old_side, prefix, out);
      }
    } else {
      FileChange change{prefix, {}, {}, 0, 0};
      (old_side ? change.from : change.to) = *git_tree_entry_id(entry);
      (old_side ? change.from_mode : change.to_mode) = uint32_t(git_tree_entry_filemode(entry));
      out.push_back(std::move(change));
    }
    prefix.resize(length);
    return ok;
  }

  // The files a single-parent trunk commit changes against its parent; none for other commits
  // and ones that cannot be read. Remembered: the same commits recur in every branch's window.
  const std::vector<FileChange>* commit_changes(const git_oid& id) {
    auto [it, fresh] = commit_changes_.try_emplace(id);
    if (fresh) {
      const FactKey key = FactKey(scope_, "commit-files").id(id);
      it->second = KnownFacts::shared().find<std::optional<std::vector<FileChange>>>(key);
      if (it->second == nullptr) {
        // Kept only when the commit could be read: one missing now may be fetched later.
        auto commit = lookup<git_commit>(repo_, id);
        if (!commit) return nullptr;
        std::optional<std::vector<FileChange>> changes;
        if (git_commit_parentcount(commit->get()) == 1) changes = changed_files(*git_commit_parent_id(commit->get(), 0), id);
        size_t bytes = 0;
        if (changes) for (const FileChange& c : *changes) bytes += sizeof c + c.path.size();
        it->second = KnownFacts::shared().keep(key, std::move(changes), bytes);
      }
    }
    return it->second && *it->second ? &**it->second : nullptr;
  }

  // The patch id of a single-parent commit against its parent; remembered like its paths.
  std::optional<git_oid> commit_patch_id(const git_oid& id) {
    auto [it, fresh] = commit_patch_ids_.try_emplace(id);
    if (!fresh) {
      note_attribute_folders(it->second.folders);
      return it->second.value;
    }
    const FactKey key = FactKey(patch_scope_, "commit-patch-id").id(id);
    AttributeFolders seen;
    if (auto known = find_checked<std::optional<git_oid>>(key, attributes_)) {
      it->second = {*known, seen.folders(), {}};
      return *known;
    }
    auto commit = lookup<git_commit>(repo_, id);
    if (!commit) {
      commit_patch_ids_.erase(it);
      return std::nullopt;
    }
    const size_t unsettled = unsettled_patch_ids();
    std::optional<git_oid> patch;
    if (git_commit_parentcount(commit->get()) == 1) patch = range_patch_id(repo_, *git_commit_parent_id(commit->get(), 0), id);
    it->second = {patch, seen.folders(), {}};
    if (unsettled_patch_ids() == unsettled) keep_checked(key, patch, seen, attributes_);
    return patch;
  }

  std::optional<uint32_t> number(const git_oid& id) const {
    if (!read_) return std::nullopt;
    return history_->index.find(history_->tables.ids, id);
  }

  // Generations and children over the walk's commit numbers, with one pass over the parent lists.
  void number_generations() {
    const WalkTables& t = history_->tables;
    const size_t n = t.size();
    generation_.assign(n, 0);
    child_start_.assign(n + 1, 0);
    for (uint32_t parent : t.parent_list) ++child_start_[parent + 1];
    for (size_t c = 0; c < n; ++c) child_start_[c + 1] += child_start_[c];
    child_list_.resize(t.parent_list.size());
    std::vector<uint32_t> filled(child_start_.begin(), child_start_.end() - 1);
    for (uint32_t c = 0; c < n; ++c) {
      for (uint32_t parent : t.parents(c)) child_list_[filled[parent]++] = c;
    }
    // Depth-first, without recursion: a long history would overflow the stack.
    std::vector<std::pair<uint32_t, uint32_t>> stack;
    for (uint32_t start = 0; start < n; ++start) {
      if (generation_[start] != 0) continue;
      stack.push_back({start, 0});
      while (!stack.empty()) {
        auto& [at, next] = stack.back();
        auto parents = t.parents(at);
        if (next < parents.size()) {
          uint32_t parent = parents[next++];
          if (generation_[parent] == 0) stack.push_back({parent, 0});
          continue;
        }
        uint32_t generation = 1;
        for (uint32_t parent : parents) generation = std::max(generation, generation_[parent] + 1);
        generation_[at] = generation;
        stack.pop_back();
      }
    }
  }

  // The `i`th commit of libgit2's walk from the trunk tip (its default order, newest first), read
  // as far as asked; none past the end. An unreadable commit is passed over; a walk that keeps
  // failing ends.
  std::optional<uint32_t> walked(size_t i) {
    if (!walk_started_) {
      walk_started_ = true;
      if (auto walk = make<git_revwalk>(git_revwalk_new, &repo_); walk && git_revwalk_push(walk->get(), &tip_) == 0) {
        walk_ = std::move(*walk);
      }
    }
    while (order_.size() <= i && walk_) {
      git_oid id;
      int rc = git_revwalk_next(&id, walk_.get());
      if (rc == GIT_ITEROVER) {
        walk_ended_ = true;
        break;
      }
      if (rc < 0) {
        if (++walk_failures_ > kSquashSearchWindow) break;
        continue;
      }
      // The walk and the history read the same commits; one the history lacks cannot be judged.
      auto n = number(id);
      if (!n) break;
      order_.push_back(*n);
    }
    if (i < order_.size()) return order_[i];
    return std::nullopt;
  }

  // The merge base of a branch tip with the trunk: where the branch's own commits meet the trunk's
  // history. A branch that meets it at several places leaves the choice to libgit2.
  std::optional<git_oid> merge_base(const git_oid& tip) {
    std::vector<git_oid> pending{tip};
    OidSet seen{tip};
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
        if (seen.insert(parent).second) pending.push_back(parent);
      }
    }
    if (!several) return meeting;
    git_oid base;
    if (git_merge_base(&base, &repo_, &tip, &tip_) < 0) return std::nullopt;
    return base;
  }

  // The first 300 commits of the walk that hides `base`, read off the one walk while none of them
  // is an ancestor of `base` (a deep fork); none otherwise. A commit whose generation exceeds the
  // base's is no ancestor of it; for the others (a long-lived branch merged in keeps low
  // generations on recent commits) the commit's descendants are looked at.
  std::optional<std::vector<git_oid>> window_above(uint32_t base) {
    const uint32_t base_generation = generation_[base];
    std::vector<git_oid> window;
    for (size_t i = 0; window.size() < size_t(kSquashSearchWindow); ++i) {
      auto at = walked(i);
      if (!at || *at == base) return std::nullopt;
      if (generation_[*at] <= base_generation && descendants(*at).contains(base)) return std::nullopt;
      window.push_back(history_->tables.ids[*at]);
    }
    return window;
  }

  // The first 300 commits of libgit2's walk from the trunk tip that hides `base`, made on the
  // history's tables instead of commit objects, step for step as libgit2 makes it: a list kept
  // newest first (equal times in the order they came), the hidden side marked as far as its
  // commits have been reached, and the walk ended five steps after only hidden commits are left.
  std::vector<git_oid> hidden_walk_window(uint32_t base) {
    const WalkTables& t = history_->tables;
    std::unordered_map<uint32_t, uint8_t> flags;
    std::set<std::tuple<int64_t, uint64_t, uint32_t>> list;  // (-time, arrival, commit)
    uint64_t arrivals = 0;
    const auto insert = [&](uint32_t c) { list.emplace(-t.times[c], arrivals++, c); };
    std::vector<uint32_t> marking;
    const auto mark_parents_hidden = [&](uint32_t c) {
      marking.assign(t.parents(c).begin(), t.parents(c).end());
      while (!marking.empty()) {
        uint32_t next = marking.back();
        marking.pop_back();
        uint8_t& f = flags[next];
        if (f & kHidden) continue;
        f |= kHidden;
        // Parents are known only of commits that have been reached.
        if (f & kParsed) marking.insert(marking.end(), t.parents(next).begin(), t.parents(next).end());
      }
    };
    const auto add_parents = [&](uint32_t c) {
      uint8_t& f = flags[c];
      if (f & kAdded) return;
      f |= kAdded;
      const bool hidden = f & kHidden;
      for (uint32_t p : t.parents(c)) {
        uint8_t& pf = flags[p];
        pf |= kParsed;
        if (hidden) {
          pf |= kHidden | kSeen;
          mark_parents_hidden(p);
          insert(p);  // again when it was there already, as libgit2 does
        } else if (!(pf & kSeen)) {
          pf |= kSeen;
          insert(p);
        }
      }
    };
    const uint32_t tip = 0;  // the history's first commit is the trunk tip
    if (base == tip) return {};
    flags[base] |= kHidden | kParsed | kSeen;
    mark_parents_hidden(base);
    flags[tip] |= kParsed | kSeen;
    // The tip is taken first whatever its time; the list is in time order from then on.
    std::vector<uint32_t> kept;
    int64_t time = INT64_MAX;
    int slop = kSlop;
    bool first = true;
    while (first || !list.empty()) {
      uint32_t c;
      if (first) {
        c = tip;
        first = false;
        insert(base);
      } else {
        c = std::get<2>(*list.begin());
        list.erase(list.begin());
      }
      add_parents(c);
      time = std::min(time, t.times[c]);
      if (flags[c] & kHidden) {
        mark_parents_hidden(c);
        slop = still_interesting(list, flags, time, slop);
        if (slop != 0) continue;
        break;
      }
      time = t.times[c];
      kept.push_back(c);
    }
    std::vector<git_oid> window;
    for (uint32_t c : kept) {
      if (window.size() == size_t(kSquashSearchWindow)) break;
      if (!(flags[c] & kHidden)) window.push_back(t.ids[c]);
    }
    return window;
  }

  // libgit2's walk goes on for five steps after only hidden commits are left.
  static constexpr int kSlop = 5;
  static constexpr uint8_t kSeen = 1, kAdded = 2, kHidden = 4, kParsed = 8;

  static int still_interesting(const std::set<std::tuple<int64_t, uint64_t, uint32_t>>& list,
                               std::unordered_map<uint32_t, uint8_t>& flags, int64_t time, int slop) {
    if (list.empty()) return 0;
    const int64_t head = -std::get<0>(*list.begin());
    if (time <= head) return kSlop;
    for (const auto& [negative_time, arrival, c] : list) {
      if (!(flags[c] & kHidden) || -negative_time > time) return kSlop;
    }
    return slop - 1;
  }

  // The trunk commits that descend from commit `at`, itself included; remembered, since the same
  // recent commits are asked about for every branch.
  const std::unordered_set<uint32_t>& descendants(uint32_t at) {
    auto [it, fresh] = descendants_.try_emplace(at);
    if (!fresh) return it->second;
    std::unordered_set<uint32_t>& found = it->second;
    std::vector<uint32_t> pending{at};
    found.insert(at);
    while (!pending.empty()) {
      uint32_t next = pending.back();
      pending.pop_back();
      for (uint32_t k = child_start_[next]; k < child_start_[next + 1]; ++k) {
        if (found.insert(child_list_[k]).second) pending.push_back(child_list_[k]);
      }
    }
    return found;
  }

  // The walk itself, where the history could not be read in full.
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
  const std::string& scope_;        // for what the objects alone decide
  const std::string& patch_scope_;  // for patch ids
  AttributeState& attributes_;     // what the patch ids read of the work tree's attribute files
  std::shared_ptr<const HistoryWalk> history_;
  bool read_ = false;
  // The prefix of libgit2's walk read so far, as commit numbers.
  std::vector<uint32_t> order_;
  Revwalk walk_;
  bool walk_started_ = false;
  bool walk_ended_ = false;
  int walk_failures_ = 0;
  std::vector<uint32_t> generation_;
  std::vector<uint32_t> child_start_;  // children of c: child_list_[child_start_[c] .. child_start_[c + 1])
  std::vector<uint32_t> child_list_;
  std::unordered_map<uint32_t, std::unordered_set<uint32_t>> descendants_;
  // This call's look-ups of the kept files of a commit, which every branch's window asks again.
  OidMap<std::shared_ptr<const std::optional<std::vector<FileChange>>>> commit_changes_;
  OidMap<AttributeChecked<std::optional<git_oid>>> commit_patch_ids_;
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
    // Whether a branch landed depends on the trunk tip and the branch tip alone: a listing in
    // which neither moved answers from what the last one learnt, without reading the trunk.
    const std::string scope = fact_scope(repo);
    const std::string patch_scope = patch_id_scope(repo);
    AttributeState attributes(repo);
    std::optional<TrunkHistory> history;
    for (auto& dto : out) {
      const FactKey key =
          FactKey(patch_scope, dto.is_head ? "remote-head-landed" : "remote-landed").id(*trunk).id(dto.tip);
      if (auto landed = find_checked<RemoteLanded>(key, attributes)) {
        dto.landed = *landed;
        continue;
      }
      if (!history) history.emplace(repo, *trunk, scope, patch_scope, attributes);
      const size_t unsettled = unsettled_patch_ids();
      AttributeFolders seen;
      if (history->contains(dto.tip)) {
        dto.landed = RemoteLanded::Merged;
      } else if (!dto.is_head && history->squashed(dto.tip)) {
        dto.landed = RemoteLanded::Squashed;
      }
      if (history->read() && unsettled_patch_ids() == unsettled) keep_checked(key, dto.landed, seen, attributes);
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
  BRISEL_TRY(check_branch_name(local_name));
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
  // Both values or neither, whoever else writes the file meanwhile; and no branch without them.
  auto tracking = change_config_together(*config, [&]() -> Result<void> {
    BRISEL_GIT(git_config_set_string(config.get(), ("branch." + local_name + ".remote").c_str(), remote_name.c_str()));
    BRISEL_GIT(git_config_set_string(config.get(), ("branch." + local_name + ".merge").c_str(), merge.c_str()));
    return {};
  });
  if (!tracking) {
    (void)git_branch_delete(branch.get());
    return std::unexpected(tracking.error());
  }
  return local_name;
}

}  // namespace brisel
