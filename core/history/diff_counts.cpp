#include "core/history/diff_counts.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/base/git.h"
#include "core/repo/graph_walk.h"
#include "core/store/index_file.h"
#include "core/store/pack_reader.h"

namespace brisel {
namespace {

// Below this many files the threads cost more than they save.
constexpr size_t kThreadedFrom = 8;

bool blob_mode(uint32_t mode) { return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE || mode == GIT_FILEMODE_LINK; }

// A side of a delta that a thread can read as bytes: a file or a link, or nothing.
bool readable_side(const git_diff_file& file, bool present) { return !present || blob_mode(file.mode); }

// libgit2's counts of one delta, through its own patch of the diff.
Result<LineCounts> libgit2_counts(git_diff& diff, size_t i) {
  git_patch* raw = nullptr;
  BRISEL_GIT(git_patch_from_diff(&raw, &diff, i));
  Patch patch(raw);
  LineCounts counts;
  if (patch == nullptr) return counts;  // a delta libgit2 hands no lines for
  size_t additions = 0, deletions = 0;
  BRISEL_GIT(git_patch_line_stats(nullptr, &additions, &deletions, patch.get()));
  counts.additions = additions;
  counts.deletions = deletions;
  return counts;
}

// The counts from the two sides' bytes: the quick count where it is certain, else libgit2's line
// diff of the buffers, which needs no repository and so runs on any thread.
std::optional<LineCounts> counts_of_bytes(std::string_view before, std::string_view after, const char* path) {
  if (auto quick = quick_line_counts(before, after)) return quick;
  const git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  git_patch* raw = nullptr;
  if (git_patch_from_buffers(&raw, before.data(), before.size(), path, after.data(), after.size(), path, &opts) < 0) {
    return std::nullopt;
  }
  Patch patch(raw);
  size_t additions = 0, deletions = 0;
  if (git_patch_line_stats(nullptr, &additions, &deletions, patch.get()) < 0) return std::nullopt;
  return LineCounts{additions, deletions};
}

bool canonical_mode(uint32_t mode) { return blob_mode(mode) || mode == GIT_FILEMODE_TREE; }

struct Entry {
  std::string name;
  uint32_t mode = 0;
  git_oid id{};
  bool tree() const { return mode == GIT_FILEMODE_TREE; }
};

// Tree order: a folder sorts as its name with "/" after it, so entries compare as the paths they
// lead to, which is the order libgit2's tree diff lists its changes in.
int tree_order(const Entry& a, const Entry& b) {
  const size_t n = std::min(a.name.size(), b.name.size());
  if (int c = std::memcmp(a.name.data(), b.name.data(), n); c != 0) return c;
  const unsigned char ca = a.name.size() > n ? static_cast<unsigned char>(a.name[n]) : (a.tree() ? '/' : 0);
  const unsigned char cb = b.name.size() > n ? static_cast<unsigned char>(b.name[n]) : (b.tree() ? '/' : 0);
  return int(ca) - int(cb);
}

// Walks two trees in step, listing the changed files as libgit2's tree diff does.
class TreeWalk {
 public:
  TreeWalk(git_odb* odb, const PackReader* packs) : reader_(odb, packs) {}

  bool compare(const git_oid* from, const git_oid* to, std::string& prefix, std::vector<TreeChange>& out) {
    std::vector<Entry> old_entries, new_entries;
    if ((from != nullptr && !read(*from, old_entries)) || (to != nullptr && !read(*to, new_entries))) return false;
    size_t i = 0, j = 0;
    while (i < old_entries.size() || j < new_entries.size()) {
      const Entry* a = i < old_entries.size() ? &old_entries[i] : nullptr;
      const Entry* b = j < new_entries.size() ? &new_entries[j] : nullptr;
      const int order = a == nullptr ? 1 : b == nullptr ? -1 : tree_order(*a, *b);
      if (order < 0) {
        if (!one_side(*a, true, prefix, out)) return false;
        ++i;
        continue;
      }
      if (order > 0) {
        if (!one_side(*b, false, prefix, out)) return false;
        ++j;
        continue;
      }
      ++i;
      ++j;
      if (a->mode == b->mode && git_oid_equal(&a->id, &b->id)) continue;
      const size_t length = prefix.size();
      prefix.append(a->name);
      bool ok = true;
      if (a->tree()) {
        prefix.push_back('/');
        ok = compare(&a->id, &b->id, prefix, out);
      } else if ((a->mode & 0170000) != (b->mode & 0170000)) {
        // A file turned into a link or back: a removal and an addition, as without type changes.
        out.push_back({prefix, GIT_DELTA_DELETED, a->id, {}, a->mode, 0, {}});
        out.push_back({prefix, GIT_DELTA_ADDED, {}, b->id, 0, b->mode, {}});
      } else {
        out.push_back({prefix, GIT_DELTA_MODIFIED, a->id, b->id, a->mode, b->mode, {}});
      }
      prefix.resize(length);
      if (!ok) return false;
    }
    return true;
  }

 private:
  bool one_side(const Entry& e, bool old_side, std::string& prefix, std::vector<TreeChange>& out) {
    const size_t length = prefix.size();
    prefix.append(e.name);
    bool ok = true;
    if (e.tree()) {
      prefix.push_back('/');
      ok = old_side ? compare(&e.id, nullptr, prefix, out) : compare(nullptr, &e.id, prefix, out);
    } else if (old_side) {
      out.push_back({prefix, GIT_DELTA_DELETED, e.id, {}, e.mode, 0, {}});
    } else {
      out.push_back({prefix, GIT_DELTA_ADDED, {}, e.id, 0, e.mode, {}});
    }
    prefix.resize(length);
    return ok;
  }

  // The entries of a raw tree object ("<octal mode> <name>\0<20-byte id>" each); false for anything
  // that is not a tree of the usual shape.
  bool read(const git_oid& id, std::vector<Entry>& entries) {
    if (!reader_.read(id, object_) || object_.type != GIT_OBJECT_TREE) return false;
    const auto* p = static_cast<const unsigned char*>(object_.data);
    const auto* end = p + object_.size;
    while (p < end) {
      Entry e;
      for (; p < end && *p >= '0' && *p <= '7'; ++p) e.mode = e.mode * 8 + (*p - '0');
      if (p == end || *p != ' ' || !canonical_mode(e.mode)) return false;
      const auto* name = ++p;
      const auto* nul = static_cast<const unsigned char*>(std::memchr(name, 0, end - name));
      if (nul == nullptr || nul == name || end - nul < 1 + GIT_OID_RAWSZ) return false;
      e.name.assign(reinterpret_cast<const char*>(name), nul - name);
      git_oid_fromraw(&e.id, nul + 1);
      p = nul + 1 + GIT_OID_RAWSZ;
      // Entries out of order are left to libgit2, which sorts what it reads.
      if (!entries.empty() && tree_order(entries.back(), e) >= 0) return false;
      entries.push_back(std::move(e));
    }
    return true;
  }

  ObjectReader reader_;
  RawObject object_;
};

// Counts the changes marked in `by_bytes` on threads from their blobs' bytes; the ones counted are
// marked 2. Blobs not in a pack are left, as are texts the threads cannot count.
template <typename Sides>
void count_on_threads(const PackReader& packs, size_t n, std::vector<uint8_t>& by_bytes, size_t marked,
                      std::vector<LineCounts>& counts, Sides sides) {
  std::atomic<size_t> next{0};
  const auto work = [&] {
    ObjectReader reader(nullptr, &packs);
    RawObject old_side, new_side;
    for (size_t i; (i = next.fetch_add(1)) < n;) {
      if (by_bytes[i] != 1) continue;
      const auto [old_id, new_id, path] = sides(i);
      if (old_id != nullptr && new_id != nullptr && git_oid_equal(old_id, new_id)) {
        counts[i] = {};  // the mode alone changed
        by_bytes[i] = 2;
        continue;
      }
      if (old_id != nullptr && (!reader.read(*old_id, old_side) || old_side.type != GIT_OBJECT_BLOB)) continue;
      if (new_id != nullptr && (!reader.read(*new_id, new_side) || new_side.type != GIT_OBJECT_BLOB)) continue;
      const std::string_view before = old_id != nullptr ? old_side.view() : std::string_view();
      const std::string_view after = new_id != nullptr ? new_side.view() : std::string_view();
      if (auto c = counts_of_bytes(before, after, path)) {
        counts[i] = *c;
        by_bytes[i] = 2;
      }
    }
  };
  const unsigned threads = std::min<unsigned>(8, std::max(1u, std::thread::hardware_concurrency()));
  const unsigned helpers = static_cast<unsigned>(std::min<size_t>(threads, marked / kThreadedFrom + 1)) - 1;
  std::vector<std::thread> pool;
  pool.reserve(helpers);
  for (unsigned t = 0; t < helpers; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Whether paths are plain to the diff machinery (plain_diff_attributes), asked of many paths at once.
// Where no attribute file can apply to a path's folder (none of the repository's, the user's or the
// system's, and no .gitattributes in the folder or above it, in the work tree or the index), the
// path is plain without asking libgit2, which would look at every one of those files for each path;
// elsewhere libgit2 is asked.
class DiffAttributes {
 public:
  explicit DiffAttributes(git_repository& repo) : repo_(repo) {
    any_global_ = !global_attribute_files(repo).empty();
    if (const char* workdir = git_repository_workdir(&repo)) workdir_ = workdir;
  }

  bool plain(const std::string& path) {
    if (any_global_ || !folders_plain(path)) return plain_diff_attributes(repo_, path);
    return true;
  }

 private:
  // No .gitattributes in the path's folder or above it.
  bool folders_plain(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    if (auto it = folders_.find(folder); it != folders_.end()) return it->second;
    bool plain = folder.empty() || folders_plain(folder);
    if (plain) {
      const std::string file = folder.empty() ? ".gitattributes" : folder + "/.gitattributes";
      plain = !(!workdir_.empty() && file_exists(workdir_ + file)) && !in_index(file);
    }
    folders_.emplace(folder, plain);
    return plain;
  }

  bool in_index(const std::string& file) {
    if (!index_read_) {
      index_read_ = true;
      // Our reader passes over the file keeping only the attribute files' names; libgit2 is left
      // the forms it does not take. A repository without an index reads no attributes from one.
      bool scanned = false;
      if (git_repository_is_bare(&repo_) == 0) {
        GitBuf path;
        if (git_repository_item_path(&path.buf, &repo_, GIT_REPOSITORY_ITEM_INDEX) == 0) {
          scanned = IndexFile::scan(std::string(path.view()), [&](std::string_view entry, unsigned stage) {
            if (stage == 0 && (entry == ".gitattributes" || entry.ends_with("/.gitattributes"))) {
              attribute_files_.emplace(entry);
            }
          });
        }
      }
      git_index* raw = nullptr;
      if (!scanned) {
        attribute_files_.clear();
        if (git_repository_index(&raw, &repo_) == 0) index_.reset(raw);
      }
    }
    if (index_ == nullptr) return attribute_files_.contains(file);
    return git_index_get_bypath(index_.get(), file.c_str(), 0) != nullptr;
  }

  git_repository& repo_;
  bool any_global_ = false;
  std::string workdir_;
  std::unordered_map<std::string, bool> folders_;
  bool index_read_ = false;
  std::unordered_set<std::string> attribute_files_;  // the index's, at stage 0
  Index index_;
};

std::unique_ptr<PackReader> open_packs(git_repository& repo) {
  return PackReader::open(std::string(git_repository_commondir(&repo)) + "objects");
}

}  // namespace

std::vector<std::string> global_attribute_files(git_repository& repo) {
  std::vector<std::string> candidates{std::string(git_repository_commondir(&repo)) + "info/attributes"};
  std::string user_file;
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, &repo) == 0) {
    Config config(raw);
    GitBuf buf;
    if (git_config_get_path(&buf.buf, config.get(), "core.attributesfile") == 0) user_file.assign(buf.view());
  }
  // libgit2's own search paths: the folder of the user's git settings, and the system's folder.
  const auto in_search_path = [&](int level, const char* name) {
    GitBuf path;
    if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, &path.buf) != 0) return;
    const std::string_view list = path.view();
    for (size_t start = 0; start <= list.size();) {
      size_t end = list.find(':', start);
      if (end == std::string_view::npos) end = list.size();
      if (end > start) candidates.push_back(std::string(list.substr(start, end - start)) + "/" + name);
      start = end + 1;
    }
  };
  if (!user_file.empty()) {
    candidates.push_back(user_file);
  } else {
    in_search_path(GIT_CONFIG_LEVEL_XDG, "attributes");
  }
  in_search_path(GIT_CONFIG_LEVEL_SYSTEM, "gitattributes");
  std::vector<std::string> found;
  for (std::string& c : candidates) {
    if (file_exists(c)) found.push_back(std::move(c));
  }
  return found;
}

bool plain_diff_attributes(git_repository& repo, const std::string& path) {
  for (uint32_t flags : {GIT_ATTR_CHECK_FILE_THEN_INDEX, GIT_ATTR_CHECK_INDEX_THEN_FILE,
                         GIT_ATTR_CHECK_FILE_THEN_INDEX | GIT_ATTR_CHECK_INCLUDE_HEAD}) {
    const char* value = nullptr;
    if (git_attr_get(&value, &repo, flags, path.c_str(), "diff") < 0) return false;
    if (git_attr_value(value) != GIT_ATTR_VALUE_UNSPECIFIED) return false;
  }
  return true;
}

Result<std::vector<LineCounts>> diff_line_counts(git_repository& repo, git_diff& diff) {
  const size_t n = git_diff_num_deltas(&diff);
  std::vector<LineCounts> counts(n);
  // Which deltas the threads may count from bytes: a file or link (or nothing) on each side, and a
  // path whose diff libgit2 makes from the content alone.
  std::vector<uint8_t> by_bytes(n, 0);
  size_t marked = 0;
  DiffAttributes attributes(repo);
  for (size_t i = 0; i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(&diff, i);
    const bool has_old = d->status != GIT_DELTA_ADDED && d->status != GIT_DELTA_UNTRACKED;
    const bool has_new = d->status != GIT_DELTA_DELETED;
    if (!readable_side(d->old_file, has_old) || !readable_side(d->new_file, has_new)) continue;
    if (!attributes.plain(d->new_file.path != nullptr ? d->new_file.path : d->old_file.path)) continue;
    by_bytes[i] = 1;
    ++marked;
  }
  if (marked >= kThreadedFrom) {
    if (auto packs = open_packs(repo)) {
      count_on_threads(*packs, n, by_bytes, marked, counts, [&](size_t i) {
        const git_diff_delta* d = git_diff_get_delta(&diff, i);
        return std::tuple<const git_oid*, const git_oid*, const char*>(
            d->status != GIT_DELTA_ADDED ? &d->old_file.id : nullptr,
            d->status != GIT_DELTA_DELETED ? &d->new_file.id : nullptr, d->new_file.path);
      });
    }
  }
  for (size_t i = 0; i < n; ++i) {
    if (by_bytes[i] == 2) continue;
    counts[i] = BRISEL_TRY(libgit2_counts(diff, i));
  }
  return counts;
}

std::optional<std::vector<TreeChange>> tree_changes(git_repository& repo, const git_oid* from, const git_oid& to) {
  auto packs = open_packs(repo);
  git_odb* raw_odb = nullptr;
  if (git_repository_odb(&raw_odb, &repo) < 0) return std::nullopt;
  Odb odb(raw_odb);
  std::vector<TreeChange> changes;
  {
    TreeWalk walk(odb.get(), packs.get());
    std::string prefix;
    if (!walk.compare(from, &to, prefix, changes)) return std::nullopt;
  }
  const size_t n = changes.size();
  std::vector<uint8_t> by_bytes(n, 0);
  DiffAttributes attributes(repo);
  for (size_t i = 0; i < n; ++i) {
    if (!attributes.plain(changes[i].path)) return std::nullopt;
    by_bytes[i] = 1;
  }
  std::vector<LineCounts> counts(n);
  const auto sides = [&](size_t i) {
    const TreeChange& c = changes[i];
    return std::tuple<const git_oid*, const git_oid*, const char*>(
        c.status != GIT_DELTA_ADDED ? &c.old_id : nullptr, c.status != GIT_DELTA_DELETED ? &c.new_id : nullptr,
        c.path.c_str());
  };
  if (packs != nullptr && n >= kThreadedFrom) count_on_threads(*packs, n, by_bytes, n, counts, sides);
  // What the threads left (few files, loose blobs, texts only libgit2 counts): here, from the bytes.
  ObjectReader reader(odb.get(), packs.get());
  RawObject old_side, new_side;
  for (size_t i = 0; i < n; ++i) {
    if (by_bytes[i] != 2) {
      const auto [old_id, new_id, path] = sides(i);
      if (old_id != nullptr && new_id != nullptr && git_oid_equal(old_id, new_id)) {
        counts[i] = {};
      } else {
        if (old_id != nullptr && (!reader.read(*old_id, old_side) || old_side.type != GIT_OBJECT_BLOB)) return std::nullopt;
        if (new_id != nullptr && (!reader.read(*new_id, new_side) || new_side.type != GIT_OBJECT_BLOB)) return std::nullopt;
        auto c = counts_of_bytes(old_id != nullptr ? old_side.view() : std::string_view(),
                                 new_id != nullptr ? new_side.view() : std::string_view(), path);
        if (!c) return std::nullopt;
        counts[i] = *c;
      }
    }
    changes[i].counts = counts[i];
  }
  return changes;
}

}  // namespace brisel
