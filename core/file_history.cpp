#include "core/file_history.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "core/commit_facts.h"
#include "core/commit_graph_file.h"
#include "core/git.h"
#include "core/graph_order.h"
#include "core/graph_walk.h"
#include "core/paths.h"
#include "core/history.h"
#include "core/line_counts.h"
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

// What a tree holds at the path: an entry (its mode and id), nothing, or unknown (a tree that could
// not be read as expected, which libgit2's diff then judges).
struct EntryFacts {
  Presence presence = Presence::unknown;
  git_oid id{};
  uint32_t mode = 0;
  bool same_as(const EntryFacts& other) const {
    if (presence == Presence::unknown || presence != other.presence) return false;
    return presence == Presence::absent || (mode == other.mode && git_oid_equal(&id, &other.id));
  }
  // A file or a symbolic link, whose change is one diff of two blobs.
  bool is_blob() const { return presence == Presence::found && (mode == 0100644 || mode == 0100755 || mode == 0120000); }
};

// Reads the entry at a plain path from raw tree objects, remembering it per tree id at every depth,
// so that the walk can pass over most commits of a long history without a tree-to-tree diff: most
// commits differ from their parent only elsewhere, and a subtree left alone is recognised by its
// id without being read again.
class PathProbe {
 public:
  PathProbe(git_repository* repo, const std::string& path) {
    enabled_ = is_plain_path(path) && !ignores_case(repo);
    git_odb* raw = nullptr;
    if (enabled_ && git_repository_odb(&raw, repo) < 0) enabled_ = false;
    odb_.reset(raw);
    if (!enabled_) return;
    reader_.emplace(odb_.get());
    for (size_t pos = 0;;) {
      const size_t slash = path.find('/', pos);
      parts_.push_back(path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos));
      if (slash == std::string::npos) break;
      pos = slash + 1;
    }
    known_.resize(parts_.size());
  }

  // False for a pattern, or where names ignore case: every commit is diffed.
  bool enabled() const { return enabled_; }

  // The entry at the path in the tree `root` (none: the empty tree).
  EntryFacts at(const git_oid* root) {
    if (root == nullptr) return {Presence::absent};
    return at_depth(0, *root);
  }

 private:
  EntryFacts at_depth(size_t depth, const git_oid& tree) {
    if (auto it = known_[depth].find(tree); it != known_[depth].end()) return it->second;
    EntryFacts facts = scan_tree(tree, parts_[depth]);
    if (facts.presence == Presence::found && depth + 1 < parts_.size()) {
      facts = facts.mode == 040000 ? at_depth(depth + 1, facts.id) : EntryFacts{Presence::absent};
    }
    known_[depth].emplace(tree, facts);
    return facts;
  }

  // The entry named `name` in the raw tree object (entries: "<octal mode> <name>\0<20-byte id>").
  EntryFacts scan_tree(const git_oid& tree, std::string_view name) {
    RawObject object;
    if (!reader_->read(tree, object) || object.type != GIT_OBJECT_TREE) return {};
    const auto* p = static_cast<const unsigned char*>(object.data);
    const auto* end = p + object.size;
    while (p < end) {
      uint32_t mode = 0;
      for (; p < end && *p >= '0' && *p <= '7'; ++p) mode = mode * 8 + (*p - '0');
      if (p == end || *p != ' ') return {};
      const auto* entry_name = ++p;
      const auto* nul = static_cast<const unsigned char*>(std::memchr(entry_name, 0, end - entry_name));
      if (nul == nullptr || end - nul < 1 + GIT_OID_RAWSZ) return {};
      if (std::string_view(reinterpret_cast<const char*>(entry_name), nul - entry_name) == name) {
        EntryFacts facts{Presence::found, {}, mode};
        git_oid_fromraw(&facts.id, nul + 1);
        return facts;
      }
      p = nul + 1 + GIT_OID_RAWSZ;
    }
    return {Presence::absent};
  }

  bool enabled_ = false;
  std::vector<std::string> parts_;
  Odb odb_;
  std::optional<ObjectReader> reader_;
  std::vector<OidMap<EntryFacts>> known_;  // by depth: tree id -> entry at the rest of the path
};

// A kept commit: one whose tree differs from its first parent's at the path.
struct Kept {
  git_oid commit{};
  // Set when the path holds a file (or a link) or nothing on each side: the lines are counted from
  // the two blobs, after the walk. Otherwise the counts come from libgit2's tree diff at once.
  std::optional<std::pair<EntryFacts, EntryFacts>> blobs;
  uint64_t additions = 0;
  uint64_t deletions = 0;
};

// True when the attributes give the path no diff setting, in any of the places libgit2 may read
// them from: then a blob's diff is libgit2's automatic one, binary only by its content, and can be
// made from the bytes alone.
bool plain_diff_attributes(git_repository& repo, const std::string& path) {
  for (uint32_t flags : {GIT_ATTR_CHECK_FILE_THEN_INDEX, GIT_ATTR_CHECK_INDEX_THEN_FILE,
                         GIT_ATTR_CHECK_FILE_THEN_INDEX | GIT_ATTR_CHECK_INCLUDE_HEAD}) {
    const char* value = nullptr;
    if (git_attr_get(&value, &repo, flags, path.c_str(), "diff") < 0) return false;
    if (git_attr_value(value) != GIT_ATTR_VALUE_UNSPECIFIED) return false;
  }
  return true;
}

// Counts the lines each kept commit added and removed in the path, as libgit2's diff statistics
// count them, on several threads: each thread opens the repository for itself (libgit2's handles
// are not shared between threads) and takes runs of neighbouring entries, whose blobs mostly
// follow on from each other, so each blob is read about once.
Result<void> count_lines(git_repository& repo, const std::string& path, std::vector<Kept*>& work) {
  if (work.empty()) return {};
  const bool from_bytes = plain_diff_attributes(repo, path);
  constexpr size_t kRun = 8;
  const size_t runs = (work.size() + kRun - 1) / kRun;
  const size_t threads = std::min<size_t>({runs, std::max(1u, std::thread::hardware_concurrency()), 8});
  const char* workdir = git_repository_workdir(&repo);
  const std::string location = workdir != nullptr ? workdir : git_repository_path(&repo);

  // Packed blobs are read by our own reader, which (unlike libgit2's) reads on all threads at once.
  const std::unique_ptr<PackReader> packs = PackReader::open(std::string(git_repository_commondir(&repo)) + "objects");

  std::atomic<size_t> next_run{0};
  std::mutex failure_lock;
  std::optional<Error> failure;
  auto worker = [&](git_repository* own) {
    auto fail_with = [&](Error e) {
      std::lock_guard<std::mutex> lock(failure_lock);
      if (!failure) failure = std::move(e);
      next_run = runs;
    };
    Repository opened;
    if (own == nullptr) {
      auto r = open_repo(location);
      if (!r) return;  // the calling thread, which has the repository open, does the work
      opened = std::move(*r);
      own = opened.get();
    }
    git_odb* raw_odb = nullptr;
    if (int rc = git_repository_odb(&raw_odb, own); rc < 0) return fail_with(git_failure(rc));
    Odb odb(raw_odb);
    ObjectReader reader(odb.get(), packs.get());
    // The blobs read last: a run's entries mostly share one blob with their neighbour.
    struct Loaded {
      git_oid id{};
      std::string bytes;  // when the diff is made from the bytes
      Blob blob;          // else
      uint64_t used = 0;  // 0: empty
    };
    std::array<Loaded, 3> loaded;
    uint64_t clock = 0;
    // The least recently used blob makes way, never the one just handed out for the old side.
    auto load = [&](const git_oid& id) -> Result<Loaded*> {
      for (Loaded& l : loaded) {
        if (l.used != 0 && git_oid_equal(&l.id, &id)) {
          l.used = ++clock;
          return &l;
        }
      }
      Loaded& l = *std::min_element(loaded.begin(), loaded.end(),
                                    [](const Loaded& a, const Loaded& b) { return a.used < b.used; });
      l = Loaded{id, {}, {}, ++clock};
      RawObject object;
      if (from_bytes && reader.read(id, object) && object.type == GIT_OBJECT_BLOB) {
        l.bytes.assign(object.view());
        return &l;
      }
      l.blob = BRISEL_TRY(lookup<git_blob>(*own, id));
      if (from_bytes) {
        l.bytes.assign(static_cast<const char*>(git_blob_rawcontent(l.blob.get())), git_blob_rawsize(l.blob.get()));
      }
      return &l;
    };
    const git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
    auto count = [&](Kept& k) -> Result<void> {
      const EntryFacts& before = k.blobs->first;
      const EntryFacts& after = k.blobs->second;
      if (before.presence == Presence::found && git_oid_equal(&before.id, &after.id)) return {};  // the mode alone
      Loaded* old_side = nullptr;
      Loaded* new_side = nullptr;
      if (before.presence == Presence::found) old_side = BRISEL_TRY(load(before.id));
      if (after.presence == Presence::found) new_side = BRISEL_TRY(load(after.id));
      if (from_bytes) {
        const std::string_view old_bytes = old_side ? std::string_view(old_side->bytes) : std::string_view();
        const std::string_view new_bytes = new_side ? std::string_view(new_side->bytes) : std::string_view();
        if (std::optional<LineCounts> quick = quick_line_counts(old_bytes, new_bytes)) {
          k.additions = quick->additions;
          k.deletions = quick->deletions;
          return {};
        }
      }
      git_patch* raw_patch = nullptr;
      int rc = 0;
      if (from_bytes) {
        rc = git_patch_from_buffers(&raw_patch, old_side ? old_side->bytes.data() : nullptr,
                                    old_side ? old_side->bytes.size() : 0, path.c_str(),
                                    new_side ? new_side->bytes.data() : nullptr, new_side ? new_side->bytes.size() : 0,
                                    path.c_str(), &opts);
      } else {
        // libgit2's own blobs: the path's attributes choose the diff, as in the tree diff.
        rc = git_patch_from_blobs(&raw_patch, old_side ? old_side->blob.get() : nullptr, path.c_str(),
                                  new_side ? new_side->blob.get() : nullptr, path.c_str(), &opts);
      }
      Patch patch(raw_patch);
      if (rc < 0) return std::unexpected(git_failure(rc));
      size_t additions = 0, deletions = 0;
      BRISEL_GIT(git_patch_line_stats(nullptr, &additions, &deletions, patch.get()));
      k.additions = additions;
      k.deletions = deletions;
      return {};
    };
    for (size_t run; (run = next_run++) < runs;) {
      for (size_t i = run * kRun; i < std::min(work.size(), (run + 1) * kRun); ++i) {
        if (auto counted = count(*work[i]); !counted) return fail_with(counted.error());
      }
    }
  };
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(worker, nullptr);
  worker(&repo);
  for (std::thread& t : pool) t.join();
  if (failure) return std::unexpected(std::move(*failure));
  return {};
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

  git_oid head;
  BRISEL_GIT(git_reference_name_to_id(&head, &repo, "HEAD"));
  if (limit == 0) return std::vector<HistoryEntryDto>{};
  char* specs[] = {spec.data()};
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  opts.pathspec = {specs, 1};
  // A backslash is a byte of a name here, where a pattern would read it as an escape: git finds
  // such a file by its literal name, which libgit2's matching never tries for a pattern.
  if (spec.find('\\') != std::string::npos) opts.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;

  std::vector<Kept> kept;
  // Keeps the commit when its tree differs from its first parent's (none: the empty tree) under
  // the path.
  auto consider = [&](const git_oid& id, const git_oid& tree_id, const git_oid* parent_tree_id) -> Result<void> {
    if (parent_tree_id != nullptr && git_oid_equal(parent_tree_id, &tree_id)) return {};
    // Most commits leave the path alone: its entries are compared before any diff.
    if (probe.enabled()) {
      const EntryFacts before = probe.at(parent_tree_id);
      const EntryFacts after = probe.at(&tree_id);
      if (before.same_as(after)) return {};
      // A file changed, added or removed (not turned into a link or back: libgit2 counts that as a
      // removal and an addition): its lines are counted later, from the two blobs.
      const bool known = before.presence != Presence::unknown && after.presence != Presence::unknown;
      const bool blobs = known && (before.is_blob() || before.presence == Presence::absent) &&
                         (after.is_blob() || after.presence == Presence::absent) &&
                         (before.presence == Presence::absent || after.presence == Presence::absent ||
                          (before.mode == 0120000) == (after.mode == 0120000));
      if (blobs) {
        kept.push_back({id, std::pair{before, after}});
        return {};
      }
    }
    Tree tree = BRISEL_TRY(lookup<git_tree>(repo, tree_id));
    Tree parent_tree;
    if (parent_tree_id != nullptr) parent_tree = BRISEL_TRY(lookup<git_tree>(repo, *parent_tree_id));
    Diff diff = BRISEL_TRY(make<git_diff>(git_diff_tree_to_tree, &repo, parent_tree.get(), tree.get(), &opts));
    DiffStats stats = BRISEL_TRY(make<git_diff_stats>(git_diff_get_stats, diff.get()));
    if (git_diff_stats_files_changed(stats.get()) == 0) return {};
    kept.push_back({id, std::nullopt, git_diff_stats_insertions(stats.get()), git_diff_stats_deletions(stats.get())});
    return {};
  };

  // The shallow file lives in the common directory, which libgit2's own test misses from a
  // linked worktree.
  const OidSet boundary = shallow_boundary(repo);
  bool walked = false;
  // git's commit-graph file lets the walk stop at the limit instead of reading the whole history
  // first. A shallow history is walked without it, as git does.
  if (boundary.empty()) {
    if (auto graph = CommitGraphFile::open(std::string(cstr_view(git_repository_commondir(&repo))) + "objects")) {
      git_odb* raw_odb = nullptr;
      BRISEL_GIT(git_repository_odb(&raw_odb, &repo));
      Odb odb(raw_odb);
      GraphOrder order(repo, *graph, odb.get(), head);
      for (;;) {
        if (kept.size() >= limit) {
          walked = true;
          break;
        }
        uint32_t c = 0;
        const GraphOrder::Step step = BRISEL_TRY(order.next(c));
        if (step == GraphOrder::Step::abandon) break;
        if (step == GraphOrder::Step::end) {
          walked = true;
          break;
        }
        const uint32_t first = order.first_parent(c);
        BRISEL_TRY(consider(order.id(c), order.tree(c), first == kNoCommit ? nullptr : &order.tree(first)));
      }
      if (!walked) kept.clear();
    }
  }
  if (!walked) {
    WalkedHistory walk = boundary.empty() ? BRISEL_TRY(complete_walk(repo, head))
                                          : BRISEL_TRY(shallow_walk(repo, head, boundary));
    for (uint32_t c : walk.order) {
      if (kept.size() >= limit) break;
      const uint32_t first = walk.first[c];
      BRISEL_TRY(consider(walk.tables.ids[c], walk.trees[c], first == kNoCommit ? nullptr : &walk.trees[first]));
    }
  }

  std::vector<Kept*> to_count;
  for (Kept& k : kept) {
    if (k.blobs) to_count.push_back(&k);
  }
  BRISEL_TRY(count_lines(repo, spec, to_count));

  std::vector<HistoryEntryDto> entries;
  entries.reserve(kept.size());
  for (const Kept& k : kept) {
    Commit commit = BRISEL_TRY(lookup<git_commit>(repo, k.commit));
    HistoryEntryDto e;
    e.commit = oid_hex(k.commit);
    e.short_id = e.commit.substr(0, 7);
    e.summary = commit_summary(commit.get());
    e.author = commit_author_name(commit.get());
    e.time = commit_time_seconds(commit.get());
    e.additions = k.additions;
    e.deletions = k.deletions;
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace brisel
