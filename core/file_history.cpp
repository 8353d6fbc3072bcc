#include "core/file_history.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/commit_facts.h"
#include "core/git.h"
#include "core/graph_walk.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/history.h"
#include "core/repo.h"
#include "core/text.h"

namespace brisel {
namespace {

// The history reachable from HEAD as the walk needs it: commits numbered, each one's tree and
// first parent (kNoCommit for none, or one that cannot be read), in walk order (children before
// parents, the newest ready commit first).
struct WalkedHistory {
  WalkTables tables;
  std::vector<git_oid> trees;
  std::vector<uint32_t> first;
  std::vector<uint32_t> order;
};

// A complete history, read straight from the object database: one read of each commit, its
// header parsed without libgit2's parser (which libgit2 is left to judge when the shape is
// unusual). Far quicker than libgit2's sorted walk, which parses every commit fully and sorts
// them before yielding the first.
Result<WalkedHistory> complete_walk(git_repository& repo, const git_oid& head) {
  WalkedHistory w;
  WalkTables& t = w.tables;
  git_odb* raw_odb = nullptr;
  BRISEL_GIT(git_repository_odb(&raw_odb, &repo));
  Odb odb(raw_odb);
  OidIndex index;
  index.insert(t.ids, head);
  t.parent_start.push_back(0);
  CommitHeader header;
  std::vector<git_oid> parents;
  for (uint32_t c = 0; c < t.ids.size(); ++c) {
    const git_oid id = t.ids[c];  // a copy: the list grows below
    git_oid tree{};
    int64_t time = 0;
    bool parsed = false;
    git_odb_object* raw = nullptr;
    if (git_odb_read(&raw, odb.get(), &id) == 0) {
      OdbObject object(raw);
      std::string_view data(static_cast<const char*>(git_odb_object_data(object.get())), git_odb_object_size(object.get()));
      parsed = git_odb_object_type(object.get()) == GIT_OBJECT_COMMIT && data.size() > 5 + GIT_OID_HEXSZ &&
               data.starts_with("tree ") && data[5 + GIT_OID_HEXSZ] == '\n' &&
               git_oid_fromstrn(&tree, data.data() + 5, GIT_OID_HEXSZ) == 0 && parse_commit_header(data, header);
      if (parsed) {
        parents.swap(header.parents);
        time = header.time;
      }
    }
    if (!parsed) {
      Commit commit = BRISEL_TRY(lookup<git_commit>(repo, id));
      parents.clear();
      for (unsigned i = 0, n = git_commit_parentcount(commit.get()); i < n; ++i) {
        parents.push_back(*git_commit_parent_id(commit.get(), i));
      }
      time = commit_time_seconds(commit.get());
      tree = *git_commit_tree_id(commit.get());
    }
    for (const git_oid& p : parents) t.parent_list.push_back(index.insert(t.ids, p).first);
    w.first.push_back(parents.empty() ? kNoCommit : t.parent_list[t.parent_start.back()]);
    t.parent_start.push_back(static_cast<uint32_t>(t.parent_list.size()));
    t.times.push_back(time);
    w.trees.push_back(tree);
  }
  w.order = topological_time_order(t);
  return w;
}

// A shallow history, which libgit2's walk cannot read: it fails on reaching a parent that was
// never fetched. Boundary commits end the walk as roots, as git reads them, even when a parent of
// theirs arrived along another path; parents that cannot be read are left out.
Result<WalkedHistory> shallow_walk(git_repository& repo, const git_oid& head, const OidSet& boundary) {
  WalkedHistory w;
  WalkTables& t = w.tables;
  OidMap<uint32_t> number;
  std::vector<Commit> commits;
  auto visit = [&](const git_oid& id) -> Result<uint32_t> {
    if (auto it = number.find(id); it != number.end()) return it->second;
    Commit commit = BRISEL_TRY(lookup<git_commit>(repo, id));
    const auto n = static_cast<uint32_t>(t.ids.size());
    number.emplace(id, n);
    t.ids.push_back(id);
    t.times.push_back(commit_time_seconds(commit.get()));
    w.trees.push_back(*git_commit_tree_id(commit.get()));
    commits.push_back(std::move(commit));
    return n;
  };
  BRISEL_TRY(visit(head));
  t.parent_start.push_back(0);
  for (uint32_t c = 0; c < t.ids.size(); ++c) {
    uint32_t first = kNoCommit;
    bool is_first = true;
    for (const git_oid& parent : commit_parents(*commits[c], boundary)) {
      auto p = visit(parent);
      if (p) t.parent_list.push_back(*p);
      if (is_first && p) first = *p;
      is_first = false;
    }
    w.first.push_back(first);
    t.parent_start.push_back(static_cast<uint32_t>(t.parent_list.size()));
    commits[c].reset();
  }
  w.order = topological_time_order(t);
  return w;
}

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

  // False for a pattern, or where names ignore case: every commit is diffed.
  bool enabled() const { return enabled_; }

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

// True when git keeps a commit-graph file (or a chain of them) for the repository's objects.
bool has_commit_graph_file(git_repository& repo) {
  const std::string info = std::string(cstr_view(git_repository_commondir(&repo))) + "objects/info/";
  struct stat st {};
  return ::stat((info + "commit-graph").c_str(), &st) == 0 ||
         ::stat((info + "commit-graphs/commit-graph-chain").c_str(), &st) == 0;
}

// The commits that may have changed a plain path, in walk order, as `git rev-list --date-order
// --full-history` streams them: every commit that differs from a parent there (a merge that
// matches its first parent too, which the caller passes over), in the same order as the walk above
// (children first, the newest ready commit first, ties in the order they became ready). git
// reads its commit-graph file where there is one and then yields the first commits without
// walking the whole history, so a short history of a busy file costs what it shows.
class GitCandidates {
 public:
  static std::unique_ptr<GitCandidates> start(git_repository& repo, const git_oid& head, const std::string& path) {
    ProcessSpec spec;
    const char* workdir = git_repository_workdir(&repo);
    spec.cwd = workdir != nullptr ? workdir : git_repository_path(&repo);
    spec.argv = {"git", "--no-replace-objects", "--literal-pathspecs", "--git-dir=" + std::string(git_repository_path(&repo)),
                 "rev-list", "--date-order", "--full-history", oid_hex(head), "--", path};
    auto child = ChildProcess::start(spec);
    if (!child) return nullptr;
    std::unique_ptr<GitCandidates> out(new GitCandidates());
    out->child_ = std::move(*child);
    return out;
  }

  // The next commit; false at the end of the list or when git's list is no answer (failed().)
  bool next(git_oid& out) {
    for (;;) {
      if (const size_t nl = pending_.find('\n', at_); nl != std::string::npos) {
        std::string_view line(pending_.data() + at_, nl - at_);
        at_ = nl + 1;
        if (line.size() != GIT_OID_HEXSZ || git_oid_fromstrn(&out, line.data(), GIT_OID_HEXSZ) < 0) {
          failed_ = true;
          return false;
        }
        return true;
      }
      pending_.erase(0, at_);
      at_ = 0;
      char buffer[16384];
      const long r = child_->read(buffer, sizeof buffer);
      if (r <= 0) {
        failed_ = r < 0 || !pending_.empty() || child_->finish().exit_code != 0;
        return false;
      }
      pending_.append(buffer, static_cast<size_t>(r));
    }
  }

  bool failed() const { return failed_; }

  // Enough was read: git is ended rather than left to walk to its next line.
  ~GitCandidates() { child_->stop(); }

 private:
  GitCandidates() = default;
  std::unique_ptr<ChildProcess> child_;
  std::string pending_;
  size_t at_ = 0;
  bool failed_ = false;
};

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

  git_oid head;
  BRISEL_GIT(git_reference_name_to_id(&head, &repo, "HEAD"));
  if (limit == 0) return std::vector<HistoryEntryDto>{};
  char* specs[] = {spec.data()};
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  opts.pathspec = {specs, 1};
  // A backslash is a byte of a name here, where a pattern would read it as an escape: git finds
  // such a file by its literal name, which libgit2's matching never tries for a pattern.
  if (spec.find('\\') != std::string::npos) opts.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;

  std::vector<HistoryEntryDto> entries;
  // Adds the commit when its tree differs from its first parent's (none: the empty tree) under the
  // path.
  auto consider = [&](const git_oid& id, const git_oid& tree_id, const git_oid* parent_tree_id) -> Result<void> {
    // Most commits leave the path alone: their tree entries there are compared before any diff.
    if (probe.unchanged(parent_tree_id, tree_id)) return {};
    Commit commit = BRISEL_TRY(lookup<git_commit>(repo, id));
    Tree tree = BRISEL_TRY(lookup<git_tree>(repo, tree_id));
    Tree parent_tree;
    if (parent_tree_id != nullptr) parent_tree = BRISEL_TRY(lookup<git_tree>(repo, *parent_tree_id));

    git_diff* diff_raw = nullptr;
    int rc = git_diff_tree_to_tree(&diff_raw, &repo, parent_tree.get(), tree.get(), &opts);
    Diff diff(diff_raw);
    if (rc < 0) return std::unexpected(git_failure(rc));
    git_diff_stats* stats_raw = nullptr;
    rc = git_diff_get_stats(&stats_raw, diff.get());
    DiffStats stats(stats_raw);
    if (rc < 0) return std::unexpected(git_failure(rc));
    if (git_diff_stats_files_changed(stats.get()) == 0) return {};

    HistoryEntryDto e;
    e.commit = oid_hex(id);
    e.short_id = e.commit.substr(0, 7);
    e.summary = commit_summary(commit.get());
    e.author = commit_author_name(commit.get());
    e.time = commit_time_seconds(commit.get());
    e.additions = git_diff_stats_insertions(stats.get());
    e.deletions = git_diff_stats_deletions(stats.get());
    entries.push_back(std::move(e));
    return {};
  };

  // The shallow file lives in the common directory, which libgit2's own test misses from a
  // linked worktree.
  const OidSet boundary = shallow_boundary(repo);
  // git's list needs a plain path (its pathspecs and libgit2's agree on nothing else) in a
  // complete history, and pays only where git has its commit-graph file: without one git walks the
  // whole history first too, more slowly than the walk below. Any failure of git's falls back to
  // that walk.
  if (boundary.empty() && probe.enabled() && has_commit_graph_file(repo)) {
    if (auto candidates = GitCandidates::start(repo, head, spec)) {
      for (git_oid id; entries.size() < limit && candidates->next(id);) {
        Commit commit = BRISEL_TRY(lookup<git_commit>(repo, id));
        std::optional<git_oid> parent_tree;
        if (git_commit_parentcount(commit.get()) > 0) {
          Commit parent = BRISEL_TRY(lookup<git_commit>(repo, *git_commit_parent_id(commit.get(), 0)));
          parent_tree = *git_commit_tree_id(parent.get());
        }
        BRISEL_TRY(consider(id, *git_commit_tree_id(commit.get()), parent_tree ? &*parent_tree : nullptr));
      }
      if (!candidates->failed()) return entries;
      entries.clear();
    }
  }

  WalkedHistory walk = boundary.empty() ? BRISEL_TRY(complete_walk(repo, head))
                                        : BRISEL_TRY(shallow_walk(repo, head, boundary));
  for (uint32_t c : walk.order) {
    if (entries.size() >= limit) break;
    const uint32_t first = walk.first[c];
    BRISEL_TRY(consider(walk.tables.ids[c], walk.trees[c], first == kNoCommit ? nullptr : &walk.trees[first]));
  }
  return entries;
}

}  // namespace brisel
