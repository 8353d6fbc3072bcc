#include "core/file_history.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "core/commit_facts.h"
#include "core/git.h"
#include "core/graph_walk.h"
#include "core/paths.h"
#include "core/history.h"
#include "core/repo.h"

namespace brisel {
namespace {

// The order of a shallow history, which libgit2's walk cannot produce: it fails on reaching a
// parent that was never fetched. Boundary commits end the walk as roots, as git reads them, even
// when a parent of theirs arrived along another path; parents that cannot be read are left out.
Result<std::vector<git_oid>> shallow_walk_order(git_repository& repo, const OidSet& boundary) {
  git_oid head;
  BRISEL_GIT(git_reference_name_to_id(&head, &repo, "HEAD"));
  WalkTables t;
  OidMap<uint32_t> number;
  std::vector<Commit> commits;
  auto visit = [&](const git_oid& id) -> Result<uint32_t> {
    if (auto it = number.find(id); it != number.end()) return it->second;
    Commit commit = BRISEL_TRY(lookup<git_commit>(repo, id));
    const auto n = static_cast<uint32_t>(t.ids.size());
    number.emplace(id, n);
    t.ids.push_back(id);
    t.times.push_back(commit_time_seconds(commit.get()));
    commits.push_back(std::move(commit));
    return n;
  };
  BRISEL_TRY(visit(head));
  t.parent_start.push_back(0);
  for (uint32_t c = 0; c < t.ids.size(); ++c) {
    for (const git_oid& parent : commit_parents(*commits[c], boundary)) {
      if (auto p = visit(parent)) t.parent_list.push_back(*p);
    }
    t.parent_start.push_back(static_cast<uint32_t>(t.parent_list.size()));
    commits[c].reset();
  }
  std::vector<git_oid> order;
  order.reserve(t.size());
  for (uint32_t c : topological_time_order(t)) order.push_back(t.ids[c]);
  return order;
}

// Commits in walk order: children before parents, the newest ready commit first. A complete
// history is read straight from the object database (the walk of the commit graph, far quicker
// than libgit2's sorted walk); a shallow one as computed above.
class CommitOrder {
 public:
  Result<void> start(git_repository* repo) {
    // The shallow file lives in the common directory, which libgit2's own test misses from a
    // linked worktree.
    boundary_ = shallow_boundary(*repo);
    if (!boundary_.empty()) {
      order_ = BRISEL_TRY(shallow_walk_order(*repo, boundary_));
      return {};
    }
    git_oid head;
    BRISEL_GIT(git_reference_name_to_id(&head, repo, "HEAD"));
    HistoryWalk walk = BRISEL_TRY(walk_history(repo, std::span<const git_oid>(&head, 1), boundary_));
    order_.reserve(walk.tables.walk_order.size());
    for (uint32_t c : walk.tables.walk_order) order_.push_back(walk.tables.ids[c]);
    return {};
  }

  // The next commit; false at the end.
  bool next(git_oid& out) {
    if (at_ == order_.size()) return false;
    out = order_[at_++];
    return true;
  }

  // True for a boundary commit of a shallow history: it has no parents.
  bool is_boundary(const git_oid& id) const { return boundary_.contains(id); }

 private:
  std::vector<git_oid> order_;
  OidSet boundary_;
  size_t at_ = 0;
};

// For a plain path (no pattern characters, no negation, no empty or dot components) the
// pathspec selects exactly the tree entry at that path and what lies beneath it, so two trees
// with the same entry there (or none) cannot differ under it.
bool is_plain_path(std::string_view spec) {
  if (spec.empty() || spec.front() == '!' || spec.front() == '/' || spec.back() == '/') return false;
  if (spec.find_first_of("*?[\\") != std::string_view::npos) return false;
  size_t pos = 0;
  while (pos <= spec.size()) {
    size_t slash = spec.find('/', pos);
    std::string_view part = spec.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return true;
}

bool ignores_case(git_repository* repo) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) < 0) return false;
  Config config(raw);
  int value = 0;
  return git_config_get_bool(&value, config.get(), "core.ignorecase") == 0 && value != 0;
}

enum class Presence { found, absent, unknown };

struct EntryFacts {
  Presence presence = Presence::unknown;
  git_oid id{};
  uint32_t mode = 0;
  bool same_as(const EntryFacts& other) const {
    if (presence == Presence::unknown || presence != other.presence) return false;
    return presence == Presence::absent || (mode == other.mode && git_oid_equal(&id, &other.id));
  }
};

// Tells cheaply whether a commit leaves a plain path alone, so that the walk can pass over most
// commits of a long history without a tree-to-tree diff. Most commits differ from their parent
// only elsewhere: their root trees differ, but the entry of the path's first component does not.
// That entry is read from the raw root tree and remembered per tree (each root tree serves as the
// old side once and the new side once). Anything it cannot tell ends in the full diff.
class PathProbe {
 public:
  PathProbe(git_repository* repo, std::string path) : repo_(repo), path_(std::move(path)) {
    enabled_ = is_plain_path(path_) && !ignores_case(repo);
    first_ = path_.substr(0, path_.find('/'));
    git_odb* raw = nullptr;
    if (enabled_ && git_repository_odb(&raw, repo) < 0) enabled_ = false;
    odb_.reset(raw);
  }

  // True when the trees are certain to hold the same at the path; no old tree means none.
  bool unchanged(const git_oid* old_tree, const git_oid& new_tree) {
    if (!enabled_) return false;
    if (old_tree != nullptr && git_oid_equal(old_tree, &new_tree)) return true;
    EntryFacts before = old_tree != nullptr ? top_entry(*old_tree) : EntryFacts{Presence::absent};
    EntryFacts after = top_entry(new_tree);
    if (before.same_as(after)) return true;
    if (first_.size() == path_.size() || before.presence == Presence::unknown ||
        after.presence == Presence::unknown) {
      return false;
    }
    return full_entry(old_tree).same_as(full_entry(&new_tree));
  }

 private:
  EntryFacts top_entry(const git_oid& tree) {
    if (auto it = top_.find(tree); it != top_.end()) return it->second;
    EntryFacts facts = scan_tree(tree);
    top_.emplace(tree, facts);
    return facts;
  }

  // The entry named first_ in the raw tree object (entries: "<octal mode> <name>\0<20-byte id>").
  EntryFacts scan_tree(const git_oid& tree) {
    git_odb_object* raw = nullptr;
    if (git_odb_read(&raw, odb_.get(), &tree) < 0) return {};
    OdbObject object(raw);
    if (git_odb_object_type(object.get()) != GIT_OBJECT_TREE) return {};
    const auto* p = static_cast<const unsigned char*>(git_odb_object_data(object.get()));
    const auto* end = p + git_odb_object_size(object.get());
    while (p < end) {
      uint32_t mode = 0;
      for (; p < end && *p >= '0' && *p <= '7'; ++p) mode = mode * 8 + (*p - '0');
      if (p == end || *p != ' ') return {};
      const auto* name = ++p;
      const auto* nul = static_cast<const unsigned char*>(std::memchr(name, 0, end - name));
      if (nul == nullptr || end - nul < 1 + GIT_OID_RAWSZ) return {};
      if (std::string_view(reinterpret_cast<const char*>(name), nul - name) == first_) {
        EntryFacts facts{Presence::found, {}, mode};
        git_oid_fromraw(&facts.id, nul + 1);
        return facts;
      }
      p = nul + 1 + GIT_OID_RAWSZ;
    }
    return {Presence::absent};
  }

  EntryFacts full_entry(const git_oid* tree_id) {
    if (tree_id == nullptr) return {Presence::absent};
    git_tree* raw = nullptr;
    if (git_tree_lookup(&raw, repo_, tree_id) < 0) return {};
    Tree tree(raw);
    git_tree_entry* entry_raw = nullptr;
    int rc = git_tree_entry_bypath(&entry_raw, tree.get(), path_.c_str());
    TreeEntry entry(entry_raw);
    if (rc == GIT_ENOTFOUND) return {Presence::absent};
    if (rc < 0) return {};
    return {Presence::found, *git_tree_entry_id(entry.get()), static_cast<uint32_t>(git_tree_entry_filemode(entry.get()))};
  }

  git_repository* repo_;
  std::string path_;
  std::string first_;
  bool enabled_ = false;
  Odb odb_;
  OidMap<EntryFacts> top_;
};

// The first parent, none when it cannot be found (a root commit, or the boundary of a shallow
// history): the commit is then compared with nothing.
Commit first_parent(git_commit* commit) {
  git_commit* raw = nullptr;
  if (git_commit_parent(&raw, commit, 0) < 0) return nullptr;
  return Commit(raw);
}

Result<Tree> tree_of(git_commit* commit) {
  git_tree* tree = nullptr;
  int rc = git_commit_tree(&tree, commit);
  if (rc < 0) return std::unexpected(git_failure(rc));
  return Tree(tree);
}

}  // namespace

void write_json(JsonWriter& w, const HistoryEntryDto& e) {
  w.begin_object();
  w.field("commit", e.commit);
  w.field("short", e.short_id);
  w.field("summary", e.summary);
  w.field("author", e.author);
  w.field("time", e.time);
  w.field("additions", e.additions);
  w.field("deletions", e.deletions);
  w.end_object();
}

Result<std::vector<HistoryEntryDto>> file_history(git_repository& repo, std::string_view file,
                                                  std::optional<uint64_t> limit_arg) {
  const uint64_t limit = limit_arg.value_or(kDefaultHistoryLimit);
  std::string spec = BRISEL_TRY(file_argument(file));
  PathProbe probe(&repo, spec);

  CommitOrder walk;
  if (auto started = walk.start(&repo); !started) return std::unexpected(started.error());

  char* specs[] = {spec.data()};
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  opts.pathspec = {specs, 1};
  // A backslash is a byte of a name here, where a pattern would read it as an escape: git finds
  // such a file by its literal name, which libgit2's matching never tries for a pattern.
  if (spec.find('\\') != std::string::npos) opts.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;

  std::vector<HistoryEntryDto> entries;
  git_oid id;
  while (entries.size() < limit && walk.next(id)) {
    git_commit* commit_raw = nullptr;
    int rc = git_commit_lookup(&commit_raw, &repo, &id);
    if (rc < 0) return std::unexpected(git_failure(rc));
    Commit commit(commit_raw);
    Commit parent = walk.is_boundary(id) ? nullptr : first_parent(commit.get());
    if (probe.unchanged(parent ? git_commit_tree_id(parent.get()) : nullptr, *git_commit_tree_id(commit.get()))) {
      continue;
    }
    auto tree = tree_of(commit.get());
    if (!tree) return std::unexpected(tree.error());
    Tree parent_tree;
    if (parent) {
      auto read = tree_of(parent.get());
      if (!read) return std::unexpected(read.error());
      parent_tree = std::move(*read);
    }

    git_diff* diff_raw = nullptr;
    rc = git_diff_tree_to_tree(&diff_raw, &repo, parent_tree.get(), tree->get(), &opts);
    Diff diff(diff_raw);
    if (rc < 0) return std::unexpected(git_failure(rc));
    git_diff_stats* stats_raw = nullptr;
    rc = git_diff_get_stats(&stats_raw, diff.get());
    DiffStats stats(stats_raw);
    if (rc < 0) return std::unexpected(git_failure(rc));
    if (git_diff_stats_files_changed(stats.get()) == 0) continue;

    HistoryEntryDto e;
    e.commit = oid_hex(id);
    e.short_id = e.commit.substr(0, 7);
    e.summary = commit_summary(commit.get());
    e.author = commit_author_name(commit.get());
    e.time = commit_time_seconds(commit.get());
    e.additions = git_diff_stats_insertions(stats.get());
    e.deletions = git_diff_stats_deletions(stats.get());
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace brisel
