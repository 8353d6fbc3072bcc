#include "core/history/file_history.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/git.h"
#include "core/base/paths.h"
#include "core/base/text.h"
#include "core/history/diff_counts.h"
#include "core/history/line_counts.h"
#include "core/repo/ancestry.h"
#include "core/repo/commit_facts.h"
#include "core/repo/graph_order.h"
#include "core/repo/graph_walk.h"
#include "core/repo/repo.h"
#include "core/store/commit_graph_file.h"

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
// Packed commits are read through `packs` when there is one: the threads read trees and blobs
// through it, and the pack pages it maps would otherwise be held twice, once in libgit2's windows.
Result<WalkedHistory> complete_walk(git_repository& repo, const git_oid& head, const PackReader* packs) {
  WalkedHistory w;
  WalkTables& t = w.tables;
  git_odb* raw_odb = nullptr;
  BRISEL_GIT(git_repository_odb(&raw_odb, &repo));
  Odb odb(raw_odb);
  ObjectReader reader(odb.get(), packs);
  RawObject object;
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
    if (reader.read(id, object)) {
      const std::string_view data = object.view();
      parsed = object.type == GIT_OBJECT_COMMIT && data.size() > 5 + GIT_OID_HEXSZ &&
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

// The components of the path when its tree entries can be compared before any diff; none for a
// pattern, or where names ignore case: every commit is diffed.
std::optional<std::vector<std::string>> probe_parts(git_repository& repo, const std::string& path) {
  if (!is_plain_path(path) || ignores_case(&repo)) return std::nullopt;
  std::vector<std::string> parts;
  for (size_t pos = 0;;) {
    const size_t slash = path.find('/', pos);
    parts.push_back(path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos));
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  return parts;
}

// What every thread of one history reads the same way; fixed before the walk starts.
struct Settings {
  std::string path;                                // the pathspec
  std::optional<std::vector<std::string>> parts;   // see probe_parts
  bool from_bytes = false;                         // see plain_diff_attributes
  std::unique_ptr<PackReader> packs;
  std::string location;                            // where a thread opens its own repository
};

// Objects as one thread reads them: packed ones through the shared pack reader, the rest through
// a repository of the thread's own (libgit2's handles are not shared between threads), opened the
// first time one is needed: most histories are read from their packs alone.
class ThreadObjects {
 public:
  ThreadObjects(const Settings& settings, git_repository* own)
      : trees_(nullptr, settings.packs.get()), others_(nullptr, settings.packs.get()), location_(settings.location),
        own_(own) {}

  // Trees and the rest are read with delta bases of their own: judging and counting take turns
  // on a thread, and neither should push the other's bases out.
  bool read(const git_oid& id, RawObject& out, bool tree = false) {
    if ((tree ? trees_ : others_).read(id, out)) return true;
    if (!rest_ && !opened_once_) {
      opened_once_ = true;  // a repository that cannot be opened is not tried again for each object
      auto repo = repository();
      git_odb* raw = nullptr;
      if (!repo || git_repository_odb(&raw, *repo) < 0) return false;
      odb_.reset(raw);
      rest_.emplace(odb_.get());
    }
    return rest_ && rest_->read(id, out);
  }

  // The thread's repository: the caller's own on the calling thread.
  Result<git_repository*> repository() {
    if (own_ == nullptr) {
      opened_ = BRISEL_TRY(open_repo(location_));
      own_ = opened_.get();
    }
    return own_;
  }

 private:
  ObjectReader trees_, others_;
  const std::string& location_;
  git_repository* own_;
  Repository opened_;
  Odb odb_;
  std::optional<ObjectReader> rest_;
  bool opened_once_ = false;
};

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
  PathProbe(const std::vector<std::string>& parts, ThreadObjects& objects)
      : parts_(parts), objects_(objects), known_(parts.size()) {}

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
    if (!objects_.read(tree, object_, true) || object_.type != GIT_OBJECT_TREE) return {};
    const auto* p = static_cast<const unsigned char*>(object_.data);
    const auto* end = p + object_.size;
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

  const std::vector<std::string>& parts_;
  ThreadObjects& objects_;
  RawObject object_;
  std::vector<OidMap<EntryFacts>> known_;  // by depth: tree id -> entry at the rest of the path
};

// One commit of the walk as its judgement needs it.
struct Candidate {
  git_oid commit{};
  git_oid tree{};
  git_oid parent_tree{};
  bool root = false;  // no first parent, or one that cannot be read: compared with the empty tree
};

// Whether a commit changed the path, as far as its tree entries tell.
enum class Verdict : uint8_t {
  unchanged,
  blobs,  // a file (or a link) changed, added or removed: its lines are counted from the two blobs
  diff,   // anything else (a directory, a file turned into a link, a pattern): libgit2's tree diff
};

struct Judged {
  Verdict verdict = Verdict::diff;
  EntryFacts before, after;
};

// A kept commit: one whose tree differs from its first parent's at the path.
struct Kept {
  git_oid commit{};
  // Set when the path holds a file (or a link) or nothing on each side: the lines are counted from
  // the two blobs on a thread. Otherwise the counts come from libgit2's tree diff at once.
  std::optional<std::pair<EntryFacts, EntryFacts>> blobs;
  uint64_t additions = 0;
  uint64_t deletions = 0;
  // The texts of the entry, when a thread read them from a commit of the usual shape; else
  // libgit2 reads them at the end.
  bool texts = false;
  std::string summary;
  std::string author;
  int64_t time = 0;
};

// What one thread keeps between the jobs it runs: its reader, its tree entries and the blobs it
// read last (a run of neighbouring entries mostly shares one blob with its neighbour).
class Worker {
 public:
  Worker(const Settings& settings, git_repository* own)
      : settings_(settings), objects_(settings, own) {
    if (settings.parts) probe_.emplace(*settings.parts, objects_);
  }

  Judged judge(const Candidate& c) {
    if (!c.root && git_oid_equal(&c.parent_tree, &c.tree)) return {Verdict::unchanged};
    if (!probe_) return {Verdict::diff};
    const EntryFacts before = probe_->at(c.root ? nullptr : &c.parent_tree);
    const EntryFacts after = probe_->at(&c.tree);
    if (before.same_as(after)) return {Verdict::unchanged};
    // Not a file turned into a link or back: libgit2 counts that as a removal and an addition.
    const bool known = before.presence != Presence::unknown && after.presence != Presence::unknown;
    const bool blobs = known && (before.is_blob() || before.presence == Presence::absent) &&
                       (after.is_blob() || after.presence == Presence::absent) &&
                       (before.presence == Presence::absent || after.presence == Presence::absent ||
                        (before.mode == 0120000) == (after.mode == 0120000));
    return {blobs ? Verdict::blobs : Verdict::diff, before, after};
  }

  // The lines the kept commit added and removed in the path, as libgit2's diff statistics count
  // them.
  Result<void> count(Kept& k) {
    const EntryFacts& before = k.blobs->first;
    const EntryFacts& after = k.blobs->second;
    if (before.presence == Presence::found && git_oid_equal(&before.id, &after.id)) return {};  // the mode alone
    Loaded* old_side = nullptr;
    Loaded* new_side = nullptr;
    if (before.presence == Presence::found) old_side = BRISEL_TRY(load(before.id));
    if (after.presence == Presence::found) new_side = BRISEL_TRY(load(after.id));
    const std::string& path = settings_.path;
    const bool from_bytes = settings_.from_bytes;
    if (from_bytes) {
      const std::string_view old_bytes = old_side ? std::string_view(old_side->bytes) : std::string_view();
      const std::string_view new_bytes = new_side ? std::string_view(new_side->bytes) : std::string_view();
      if (std::optional<LineCounts> quick = quick_line_counts(old_bytes, new_bytes)) {
        k.additions = quick->additions;
        k.deletions = quick->deletions;
        return {};
      }
    }
    const git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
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
  }

  // The entry's summary, author and time from a commit of the usual shape, as libgit2 reads
  // them; anything else is left to libgit2.
  void read_texts(Kept& k) {
    if (!objects_.read(k.commit, commit_) || commit_.type != GIT_OBJECT_COMMIT ||
        !parse_commit_header(commit_.view(), header_)) {
      return;
    }
    std::string_view name, email;
    split_signature(header_.author, name, email);
    k.summary = message_summary(header_.message);
    if (!is_valid_utf8(k.summary)) k.summary.clear();
    k.author = is_valid_utf8(name) ? std::string(name) : std::string("unknown");
    k.time = header_.time;
    k.texts = true;
  }

 private:
  struct Loaded {
    git_oid id{};
    std::string bytes;  // when the diff is made from the bytes
    Blob blob;          // else
    uint64_t used = 0;  // 0: empty
  };

  // The least recently used blob makes way, never the one just handed out for the old side.
  Result<Loaded*> load(const git_oid& id) {
    for (Loaded& l : loaded_) {
      if (l.used != 0 && git_oid_equal(&l.id, &id)) {
        l.used = ++clock_;
        return &l;
      }
    }
    Loaded& l = *std::min_element(loaded_.begin(), loaded_.end(),
                                  [](const Loaded& a, const Loaded& b) { return a.used < b.used; });
    l = Loaded{id, {}, {}, ++clock_};
    if (settings_.from_bytes && objects_.read(id, blob_) && blob_.type == GIT_OBJECT_BLOB) {
      l.bytes.assign(blob_.view());
      return &l;
    }
    git_repository* repo = BRISEL_TRY(objects_.repository());
    l.blob = BRISEL_TRY(lookup<git_blob>(*repo, id));
    if (settings_.from_bytes) {
      l.bytes.assign(static_cast<const char*>(git_blob_rawcontent(l.blob.get())), git_blob_rawsize(l.blob.get()));
    }
    return &l;
  }

  const Settings& settings_;
  ThreadObjects objects_;
  std::optional<PathProbe> probe_;
  std::array<Loaded, 3> loaded_;
  uint64_t clock_ = 0;
  RawObject blob_, commit_;
  CommitHeader header_;
};

// A piece of work for the threads.
struct Job {
  virtual ~Job() = default;
  virtual void run(Worker& worker) = 0;
  std::atomic<bool> done{false};
};

// A stretch of the walk, judged on a thread; cut short once the walk has all it needs.
struct JudgeBatch : Job {
  explicit JudgeBatch(std::shared_ptr<const std::atomic<bool>> flag) : enough(std::move(flag)) {}
  std::shared_ptr<const std::atomic<bool>> enough;
  std::vector<Candidate> commits;
  std::vector<Judged> judged;
  void run(Worker& worker) override {
    judged.reserve(commits.size());
    for (const Candidate& c : commits) {
      if (*enough) return;
      judged.push_back(worker.judge(c));
    }
  }
};

// A run of neighbouring kept commits, counted and their texts read on a thread.
struct CountRun : Job {
  std::vector<Kept> kept;
  std::optional<Error> failure;
  void run(Worker& worker) override {
    for (Kept& k : kept) {
      if (k.blobs) {
        if (auto counted = worker.count(k); !counted) {
          failure = counted.error();
          return;
        }
      }
      worker.read_texts(k);
    }
  }
};

// Threads beside the walking one, each with its own Worker. Judging comes before counting: the
// walk waits for judgements, while counts are only wanted at the end, so while the walk runs some
// threads are kept from counting, free to judge. With no threads every job runs on the calling
// thread as it is handed in.
class Pool {
 public:
  Pool(unsigned threads, const Settings& settings, Worker& caller)
      : caller_(caller), counters_(threads - std::min(2u, threads / 2)) {
    for (unsigned t = 0; t < threads; ++t) {
      threads_.emplace_back([this, &settings] {
        Worker worker(settings, nullptr);
        std::unique_lock<std::mutex> lock(lock_);
        for (;;) {
          work_.wait(lock, [&] { return closing_ || has_work(); });
          if (closing_) return;
          run_one(lock, worker);
        }
      });
    }
  }
  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(lock_);
      closing_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  unsigned threads() const { return static_cast<unsigned>(threads_.size()); }

  void submit(std::shared_ptr<Job> job, bool urgent) {
    if (threads_.empty()) {
      job->run(caller_);
      job->done = true;
      return;
    }
    {
      std::lock_guard<std::mutex> lock(lock_);
      (urgent ? urgent_ : later_).push_back(std::move(job));
    }
    work_.notify_one();
  }

  // Waits for `job`; the calling thread runs queued judging meanwhile, and with `counts` (once the
  // walk is over) counting too.
  void wait(const Job& job, bool counts) {
    std::unique_lock<std::mutex> lock(lock_);
    while (!job.done) {
      if (!urgent_.empty() || (counts && !later_.empty())) {
        run_one(lock, caller_);
      } else {
        done_.wait(lock);
      }
    }
  }

  // The walk is over: every thread may count.
  void count_freely() {
    {
      std::lock_guard<std::mutex> lock(lock_);
      counters_ = threads();
    }
    work_.notify_all();
  }

  // The judging not yet begun is not needed.
  void drop_judging() {
    std::lock_guard<std::mutex> lock(lock_);
    urgent_.clear();
  }

 private:
  // Whether a thread of the pool may take a job: counting only while a counting place is free.
  bool has_work() const { return !urgent_.empty() || (!later_.empty() && counting_ < counters_); }

  // Runs the first queued job that the thread may take; `lock` is held before and after.
  void run_one(std::unique_lock<std::mutex>& lock, Worker& worker) {
    const bool urgent = !urgent_.empty();
    std::deque<std::shared_ptr<Job>>& queue = urgent ? urgent_ : later_;
    std::shared_ptr<Job> job = std::move(queue.front());
    queue.pop_front();
    if (!urgent) ++counting_;
    lock.unlock();
    job->run(worker);
    lock.lock();
    if (!urgent) --counting_;
    job->done = true;
    done_.notify_all();
    if (!urgent) work_.notify_one();  // a counting place is free again
  }

  Worker& caller_;
  std::mutex lock_;
  std::condition_variable work_, done_;
  std::deque<std::shared_ptr<Job>> urgent_, later_;
  unsigned counting_ = 0;
  unsigned counters_;  // threads that may count at once
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

// The next commit of a walk: commit, end, or abandon (the walk cannot go on as it began, and the
// history is walked again without git's commit-graph file).
enum class Next { commit, end, abandon };
using Source = std::function<Result<Next>(Candidate&)>;

// Commits judged per job: small enough that the last judgements follow the walk closely, large
// enough that handing them over costs little.
constexpr size_t kJudgeBatch = 32;
// Kept commits per counting job, whose blobs mostly follow on from each other, so each blob is
// read about once.
constexpr size_t kCountRun = 8;

// The kept commits of the walk `source`, at most `limit`, counted and (mostly) with their texts;
// none when the walk abandons before the limit is reached. The walk runs on the calling thread
// ahead of the judging (a few batches at most) and the counting, which the pool's threads do
// meanwhile; the commits are taken in walk order, so the answer is the one a walk that judged
// each commit in turn would give, errors included.
Result<std::optional<std::vector<Kept>>> collect(git_repository& repo, Pool& pool, const Source& source,
                                                 const git_diff_options& opts, uint64_t limit) {
  // Enough to keep every thread judging while the walk waits for the oldest batch.
  const size_t ahead = size_t{pool.threads()} + 2;
  std::deque<std::shared_ptr<JudgeBatch>> judging;
  // Shared with the batches, which may outlive this call on a thread.
  const auto enough = std::make_shared<std::atomic<bool>>(false);
  auto batch = std::make_shared<JudgeBatch>(enough);
  std::vector<std::shared_ptr<CountRun>> runs;
  auto run = std::make_shared<CountRun>();
  uint64_t kept = 0;
  auto hand_out_run = [&] {
    if (run->kept.empty()) return;
    runs.push_back(run);
    pool.submit(std::move(run), false);
    run = std::make_shared<CountRun>();
  };
  auto keep = [&](Kept k) {
    run->kept.push_back(std::move(k));
    ++kept;
    if (run->kept.size() == kCountRun) hand_out_run();
  };
  // Takes a judged batch in walk order; a commit that needs libgit2's diff is diffed here.
  auto take = [&](const JudgeBatch& b) -> Result<void> {
    for (size_t i = 0; i < b.commits.size() && kept < limit; ++i) {
      const Candidate& c = b.commits[i];
      const Judged& j = b.judged[i];
      if (j.verdict == Verdict::unchanged) continue;
      if (j.verdict == Verdict::blobs) {
        keep({c.commit, std::pair{j.before, j.after}});
        continue;
      }
      Tree tree = BRISEL_TRY(lookup<git_tree>(repo, c.tree));
      Tree parent_tree;
      if (!c.root) parent_tree = BRISEL_TRY(lookup<git_tree>(repo, c.parent_tree));
      Diff diff = BRISEL_TRY(make<git_diff>(git_diff_tree_to_tree, &repo, parent_tree.get(), tree.get(), &opts));
      DiffStats stats = BRISEL_TRY(make<git_diff_stats>(git_diff_get_stats, diff.get()));
      if (git_diff_stats_files_changed(stats.get()) == 0) continue;
      keep({c.commit, std::nullopt, git_diff_stats_insertions(stats.get()), git_diff_stats_deletions(stats.get())});
    }
    return {};
  };
  auto hand_out_batch = [&] {
    if (batch->commits.empty()) return;
    judging.push_back(batch);
    pool.submit(std::move(batch), true);
    batch = std::make_shared<JudgeBatch>(enough);
  };

  // The walk's last step, taken only after every commit before it: the limit may be reached first.
  Result<Next> last = Next::end;
  while (kept < limit) {
    if (!judging.empty() && (judging.front()->done || judging.size() >= ahead)) {
      pool.wait(*judging.front(), false);
      BRISEL_TRY(take(*judging.front()));
      judging.pop_front();
      continue;
    }
    Candidate c;
    Result<Next> next = source(c);
    if (!next || *next != Next::commit) {
      last = std::move(next);
      break;
    }
    batch->commits.push_back(c);
    if (batch->commits.size() == kJudgeBatch) hand_out_batch();
  }
  if (kept < limit) hand_out_batch();
  pool.count_freely();
  for (; !judging.empty() && kept < limit; judging.pop_front()) {
    pool.wait(*judging.front(), false);
    BRISEL_TRY(take(*judging.front()));
  }
  if (kept < limit) {
    if (!last) return std::unexpected(std::move(last).error());
    if (*last == Next::abandon) return std::nullopt;
  }
  *enough = true;
  pool.drop_judging();
  hand_out_run();
  std::vector<Kept> out;
  out.reserve(kept);
  for (const auto& r : runs) {
    pool.wait(*r, true);
    if (r->failure) return std::unexpected(std::move(*r->failure));
    std::move(r->kept.begin(), r->kept.end(), std::back_inserter(out));
  }
  return out;
}

}  // namespace

Result<std::vector<HistoryEntryDto>> file_history(git_repository& repo, std::string_view file,
                                                  std::optional<uint64_t> limit) {
  // The walk has a thread of its own; the rest share the others, up to eight in all.
  const unsigned threads = std::min(8u, std::max(1u, std::thread::hardware_concurrency())) - 1;
  return file_history_on_threads(repo, file, limit, threads);
}

Result<std::vector<HistoryEntryDto>> file_history_on_threads(git_repository& repo, std::string_view file,
                                                             std::optional<uint64_t> limit_arg, unsigned threads) {
  const uint64_t limit = limit_arg.value_or(kDefaultHistoryLimit);
  std::string spec = BRISEL_TRY(file_argument(file));
  Settings settings;
  settings.parts = probe_parts(repo, spec);

  git_oid head;
  BRISEL_GIT(git_reference_name_to_id(&head, &repo, "HEAD"));
  if (limit == 0) return std::vector<HistoryEntryDto>{};
  char* specs[] = {spec.data()};
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  opts.pathspec = {specs, 1};
  // A backslash is a byte of a name here, where a pattern would read it as an escape: git finds
  // such a file by its literal name, which libgit2's matching never tries for a pattern.
  if (spec.find('\\') != std::string::npos) opts.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;

  settings.path = spec;
  settings.from_bytes = plain_diff_attributes(repo, spec);
  const std::string objects = std::string(cstr_view(git_repository_commondir(&repo))) + "objects";
  // Packed objects are read by our own reader, which (unlike libgit2's) reads on all threads at once.
  settings.packs = PackReader::open(objects);
  const char* workdir = git_repository_workdir(&repo);
  settings.location = workdir != nullptr ? workdir : git_repository_path(&repo);
  Worker caller(settings, &repo);

  // The shallow file lives in the common directory, which libgit2's own test misses from a
  // linked worktree.
  const OidSet boundary = shallow_boundary(repo);
  std::optional<std::vector<Kept>> kept;
  // git's commit-graph file lets the walk stop at the limit instead of reading the whole history
  // first. A shallow history is walked without it, as git does.
  if (boundary.empty()) {
    if (auto graph = CommitGraphFile::open(objects, CommitGraphFile::Check::later)) {
      // The file's checksum is checked beside the walk; until it has matched, nothing read from
      // the file counts.
      bool checksum_matches = false;
      std::thread checksum([&] { checksum_matches = graph->checksums_match(); });
      auto walked = [&]() -> Result<std::optional<std::vector<Kept>>> {
        git_odb* raw_odb = nullptr;
        BRISEL_GIT(git_repository_odb(&raw_odb, &repo));
        Odb odb(raw_odb);
        GraphOrder order(repo, *graph, odb.get(), head);
        Pool pool(threads, settings, caller);
        return collect(repo, pool, [&](Candidate& c) -> Result<Next> {
          uint32_t n = 0;
          const GraphOrder::Step step = BRISEL_TRY(order.next(n));
          if (step != GraphOrder::Step::commit) return step == GraphOrder::Step::end ? Next::end : Next::abandon;
          const uint32_t first = order.first_parent(n);
          c.commit = order.id(n);
          c.tree = order.tree(n);
          c.root = first == kNoCommit;
          if (!c.root) c.parent_tree = order.tree(first);
          return Next::commit;
        }, opts, limit);
      }();
      checksum.join();
      if (checksum_matches) {
        if (!walked) return std::unexpected(std::move(walked).error());
        kept = std::move(*walked);
      }
    }
  }
  if (!kept) {
    const WalkedHistory walk = boundary.empty() ? BRISEL_TRY(complete_walk(repo, head, settings.packs.get()))
                                                : BRISEL_TRY(shallow_walk(repo, head, boundary));
    Pool pool(threads, settings, caller);
    size_t at = 0;
    kept = BRISEL_TRY(collect(repo, pool, [&](Candidate& c) -> Result<Next> {
      if (at == walk.order.size()) return Next::end;
      const uint32_t n = walk.order[at++];
      const uint32_t first = walk.first[n];
      c.commit = walk.tables.ids[n];
      c.tree = walk.trees[n];
      c.root = first == kNoCommit;
      if (!c.root) c.parent_tree = walk.trees[first];
      return Next::commit;
    }, opts, limit));
  }

  std::vector<HistoryEntryDto> entries;
  entries.reserve(kept->size());
  for (Kept& k : *kept) {
    HistoryEntryDto e;
    e.commit = oid_hex(k.commit);
    e.short_id = e.commit.substr(0, 7);
    if (k.texts) {
      e.summary = std::move(k.summary);
      e.author = std::move(k.author);
      e.time = k.time;
    } else {
      Commit commit = BRISEL_TRY(lookup<git_commit>(repo, k.commit));
      e.summary = commit_summary(commit.get());
      e.author = commit_author_name(commit.get());
      e.time = commit_time_seconds(commit.get());
    }
    e.additions = k.additions;
    e.deletions = k.deletions;
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace brisel
