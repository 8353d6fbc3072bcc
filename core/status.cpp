#include "core/status.h"

#include <dirent.h>
#include <fcntl.h>
#include <git2/sys/repository.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "core/repo.h"
#include "core/text.h"

namespace brisel {
namespace {

std::optional<StatusKind> staged_kind(unsigned flags) {
  if (flags & GIT_STATUS_INDEX_NEW) return StatusKind::added;
  if (flags & GIT_STATUS_INDEX_MODIFIED) return StatusKind::modified;
  if (flags & GIT_STATUS_INDEX_DELETED) return StatusKind::deleted;
  if (flags & GIT_STATUS_INDEX_RENAMED) return StatusKind::renamed;
  if (flags & GIT_STATUS_INDEX_TYPECHANGE) return StatusKind::typechange;
  return std::nullopt;
}

std::optional<StatusKind> unstaged_kind(unsigned flags) {
  if (flags & GIT_STATUS_WT_NEW) return StatusKind::untracked;
  if (flags & GIT_STATUS_WT_MODIFIED) return StatusKind::modified;
  if (flags & GIT_STATUS_WT_DELETED) return StatusKind::deleted;
  if (flags & GIT_STATUS_WT_RENAMED) return StatusKind::renamed;
  if (flags & GIT_STATUS_WT_TYPECHANGE) return StatusKind::typechange;
  return std::nullopt;
}

}  // namespace

std::string_view status_kind_text(StatusKind kind) {
  switch (kind) {
    case StatusKind::added: return "added";
    case StatusKind::modified: return "modified";
    case StatusKind::deleted: return "deleted";
    case StatusKind::renamed: return "renamed";
    case StatusKind::typechange: return "typechange";
    case StatusKind::untracked: return "untracked";
    case StatusKind::conflicted: return "conflicted";
  }
  return "";
}

void write_json(JsonWriter& w, const StatusEntry& entry) {
  w.begin_object();
  w.field("path", entry.path);
  w.key("staged");
  entry.staged ? w.value(status_kind_text(*entry.staged)) : w.null();
  w.key("unstaged");
  entry.unstaged ? w.value(status_kind_text(*entry.unstaged)) : w.null();
  w.field("conflicted", entry.staged == StatusKind::conflicted || entry.unstaged == StatusKind::conflicted);
  w.end_object();
}

std::string_view status_entry_path(const git_status_entry& entry) {
  if (entry.head_to_index != nullptr) return cstr_view(entry.head_to_index->old_file.path);
  if (entry.index_to_workdir != nullptr) return cstr_view(entry.index_to_workdir->old_file.path);
  return {};
}

namespace {

constexpr unsigned kStatusFlags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
                                  GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX | GIT_STATUS_OPT_RENAMES_INDEX_TO_WORKDIR;
// Below this many index entries one thread answers sooner than several start.
constexpr size_t kSplitFromEntries = 4000;
constexpr unsigned kMaxThreads = 8;

// A status entry, and the paths it involves when it could be one side of a rename.
struct Found {
  StatusEntry entry;
  std::vector<std::string> rename_paths;
};

bool may_pair(unsigned flags) {
  return flags & (GIT_STATUS_INDEX_NEW | GIT_STATUS_INDEX_DELETED | GIT_STATUS_INDEX_RENAMED | GIT_STATUS_WT_NEW |
                  GIT_STATUS_WT_DELETED | GIT_STATUS_WT_RENAMED);
}

void collect(git_status_list* list, std::vector<Found>& out) {
  const size_t count = git_status_list_entrycount(list);
  for (size_t i = 0; i < count; ++i) {
    const git_status_entry* e = git_status_byindex(list, i);
    if (e == nullptr) continue;
    const unsigned flags = e->status;
    Found found;
    if (may_pair(flags)) {
      for (const git_diff_delta* d : {e->head_to_index, e->index_to_workdir}) {
        if (d == nullptr) continue;
        for (const char* path : {d->old_file.path, d->new_file.path}) {
          if (path != nullptr) found.rename_paths.emplace_back(path);
        }
      }
    }
    std::string_view path = status_entry_path(*e);
    if (path.empty() || !is_valid_utf8(path)) continue;
    StatusEntry entry{std::string(path), staged_kind(flags), std::nullopt};
    if (flags & GIT_STATUS_CONFLICTED) {
      entry.staged = entry.unstaged = StatusKind::conflicted;
    } else {
      entry.unstaged = unstaged_kind(flags);
    }
    if (!entry.staged && !entry.unstaged) continue;
    found.entry = std::move(entry);
    out.push_back(std::move(found));
  }
}

std::vector<StatusEntry> sorted(std::vector<StatusEntry> entries) {
  // std::string compares through char_traits<char>, i.e. memcmp: unsigned bytes, prefix first.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const StatusEntry& a, const StatusEntry& b) { return a.path < b.path; });
  return entries;
}

// The whole status in one libgit2 read.
Result<std::vector<StatusEntry>> status_in_one_read(git_repository& repo) {
  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  opts.flags = kStatusFlags;
  StatusList list = BRISEL_TRY(make<git_status_list>(git_status_list_new, &repo, &opts));
  std::vector<Found> found;
  collect(list.get(), found);
  std::vector<StatusEntry> entries;
  entries.reserve(found.size());
  for (Found& f : found) entries.push_back(std::move(f.entry));
  return sorted(std::move(entries));
}

// What tells whether the index file changed since it was loaded: a new index is written to a new
// file and renamed over the old one, so the inode changes with every write; size, time and the
// trailing checksum cover a file rewritten in place. The settings that shape the loaded index
// count too.
struct IndexStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};
  unsigned char checksum[20] = {};
  int caps = 0;
  bool operator==(const IndexStamp& o) const {
    return device == o.device && inode == o.inode && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec &&
           std::memcmp(checksum, o.checksum, sizeof checksum) == 0 && caps == o.caps;
  }
};

std::optional<IndexStamp> stamp_of(const std::string& path, int caps) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  IndexStamp stamp;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 32 &&
            ::pread(fd, stamp.checksum, sizeof stamp.checksum, st.st_size - 20) == 20;
  ::close(fd);
  if (!ok) return std::nullopt;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.mtime = st.st_mtim;
  stamp.ctime = st.st_ctim;
  stamp.caps = caps;
  return stamp;
}

bool config_bool(git_config* config, const char* name, bool fallback) {
  int value = 0;
  return git_config_get_bool(&value, config, name) == 0 ? value != 0 : fallback;
}

// The index capabilities libgit2 derives from a repository's settings; -1 when case is ignored,
// which makes libgit2 re-sort a shared index as it reads: that case is read in one thread.
int index_caps(git_repository& repo) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, &repo) < 0) return -1;
  Config config(raw);
  if (config_bool(config.get(), "core.ignorecase", false)) return -1;
  int caps = 0;
  if (!config_bool(config.get(), "core.filemode", true)) caps |= GIT_INDEX_CAPABILITY_NO_FILEMODE;
  if (!config_bool(config.get(), "core.symlinks", true)) caps |= GIT_INDEX_CAPABILITY_NO_SYMLINKS;
  return caps;
}

using SharedIndex = std::shared_ptr<git_index>;

// The loaded index, kept between calls while its file is unchanged: loading a large index is a
// good part of a status read, and the changes view reads the status again and again.
class IndexCache {
 public:
  // Never destroyed: freeing a large index entry by entry would only delay the end of the process.
  static IndexCache& instance() {
    static auto* cache = new IndexCache;
    return *cache;
  }

  SharedIndex get(const std::string& path, const IndexStamp& stamp) {
    std::lock_guard lock(mutex_);
    for (const Kept& k : kept_) {
      if (k.path == path && k.stamp == stamp) return k.index;
    }
    return nullptr;
  }

  void put(const std::string& path, const IndexStamp& stamp, SharedIndex index) {
    std::lock_guard lock(mutex_);
    std::erase_if(kept_, [&](const Kept& k) { return k.path == path; });
    if (kept_.size() >= kKept) kept_.erase(kept_.begin());
    kept_.push_back({path, stamp, std::move(index)});
  }

 private:
  static constexpr size_t kKept = 4;
  struct Kept {
    std::string path;
    IndexStamp stamp;
    SharedIndex index;
  };
  std::mutex mutex_;
  std::vector<Kept> kept_;
};

Result<SharedIndex> load_index(const std::string& path, int caps) {
  git_index* raw = nullptr;
  if (int rc = git_index_open(&raw, path.c_str()); rc < 0) return std::unexpected(git_failure(rc));
  SharedIndex index(raw, git_index_free);
  if (int rc = git_index_set_caps(index.get(), caps); rc < 0) return std::unexpected(git_failure(rc));
  return index;
}

// The names at the top of the work tree, its index and HEAD's tree, each with a rough cost.
std::map<std::string, size_t> top_level_names(git_repository& repo, git_index* index, const std::string& workdir) {
  std::map<std::string, size_t> names;
  const size_t count = git_index_entrycount(index);
  for (size_t i = 0; i < count; ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    if (e == nullptr || e->path == nullptr) continue;
    std::string_view path(e->path);
    ++names[std::string(path.substr(0, path.find('/')))];
  }
  if (DIR* dir = ::opendir(workdir.c_str())) {
    while (const dirent* d = ::readdir(dir)) {
      std::string_view name(d->d_name);
      if (name == "." || name == ".." || name == ".git") continue;
      ++names[std::string(name)];
    }
    ::closedir(dir);
  }
  git_oid head;
  if (git_reference_name_to_id(&head, &repo, "HEAD") == 0) {
    if (auto commit = lookup<git_commit>(repo, head)) {
      if (auto tree = peel<git_tree>(**commit)) {
        for (size_t i = 0; i < git_tree_entrycount(tree->get()); ++i) {
          ++names[std::string(cstr_view(git_tree_entry_name(git_tree_entry_byindex(tree->get(), i))))];
        }
      }
    }
  }
  return names;
}

// A libgit2 status read of the named paths (a name covers what lies beneath it) in a repository
// of its own that reads the shared index as it is.
struct Worker {
  Repository repo;
  std::vector<std::string> paths;
  std::vector<Found> found;
  int rc = 0;

  void run() {
    std::vector<char*> specs;
    specs.reserve(paths.size());
    for (std::string& p : paths) specs.push_back(p.data());
    git_status_options opts = GIT_STATUS_OPTIONS_INIT;
    opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
    opts.flags = kStatusFlags | GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH | GIT_STATUS_OPT_NO_REFRESH;
    opts.pathspec = {specs.data(), specs.size()};
    git_status_list* raw = nullptr;
    rc = git_status_list_new(&raw, repo.get(), &opts);
    StatusList list(raw);
    if (rc == 0) collect(list.get(), found);
  }
};

}  // namespace

std::optional<std::vector<StatusEntry>> working_tree_on_threads(git_repository& repo, unsigned threads,
                                                                size_t split_from) {
  const char* workdir_c = git_repository_workdir(&repo);
  if (workdir_c == nullptr || threads < 2) return std::nullopt;
  const std::string workdir(workdir_c);
  const int caps = index_caps(repo);
  if (caps < 0) return std::nullopt;
  const std::string index_path = std::string(git_repository_path(&repo)) + "index";
  auto stamp = stamp_of(index_path, caps);
  // An index entry takes at least 62 bytes on disk: a smaller file holds too few to split, and is
  // not loaded twice.
  if (!stamp || static_cast<uint64_t>(stamp->size) / 62 < split_from) return std::nullopt;
  SharedIndex index = IndexCache::instance().get(index_path, *stamp);
  const bool fresh = index == nullptr;
  if (fresh) {
    auto loaded = load_index(index_path, caps);
    if (!loaded) return std::nullopt;
    index = std::move(*loaded);
  }
  if (git_index_entrycount(index.get()) < split_from) {
    if (fresh) IndexCache::instance().put(index_path, *stamp, index);
    return std::nullopt;
  }

  // Names to threads, the costliest first, each to the least loaded.
  std::map<std::string, size_t> names = top_level_names(repo, index.get(), workdir);
  std::vector<std::pair<size_t, std::string>> by_cost;
  by_cost.reserve(names.size());
  for (auto& [name, cost] : names) by_cost.emplace_back(cost, name);
  std::stable_sort(by_cost.begin(), by_cost.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  threads = std::min<unsigned>(threads, static_cast<unsigned>(by_cost.size()));
  if (threads < 2) return std::nullopt;
  std::vector<Worker> workers(threads + 1);  // the last reads the paths of possible renames again
  std::vector<size_t> load(threads, 0);
  for (auto& [cost, name] : by_cost) {
    const size_t least = std::min_element(load.begin(), load.end()) - load.begin();
    load[least] += cost;
    workers[least].paths.push_back(std::move(name));
  }
  // Each thread has a repository of its own; the index is shared and only read.
  for (Worker& w : workers) {
    auto opened = open_repo(workdir);
    if (!opened || cstr_view(git_repository_path(opened->get())) != cstr_view(git_repository_path(&repo))) {
      return std::nullopt;
    }
    w.repo = std::move(*opened);
    if (git_repository_set_index(w.repo.get(), index.get()) < 0) return std::nullopt;
  }
  {
    std::vector<std::thread> running;
    running.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) running.emplace_back([&w = workers[t]] { w.run(); });
    for (std::thread& t : running) t.join();
  }
  for (unsigned t = 0; t < threads; ++t) {
    if (workers[t].rc < 0) return std::nullopt;
  }
  if (fresh) IndexCache::instance().put(index_path, *stamp, index);

  // A rename pairs a deletion with an addition anywhere in the tree. When such changes were seen
  // by more than one thread, all of them are read again together, so that they pair up as in one
  // read of the whole tree; the answer for every other path stands.
  std::set<std::string> rename_paths;
  unsigned holders = 0;
  for (unsigned t = 0; t < threads; ++t) {
    bool holds = false;
    for (const Found& f : workers[t].found) {
      holds = holds || !f.rename_paths.empty();
      rename_paths.insert(f.rename_paths.begin(), f.rename_paths.end());
    }
    holders += holds ? 1 : 0;
  }
  std::vector<StatusEntry> entries;
  if (holders < 2) {
    for (unsigned t = 0; t < threads; ++t) {
      for (Found& f : workers[t].found) entries.push_back(std::move(f.entry));
    }
    return sorted(std::move(entries));
  }
  Worker& again = workers[threads];
  again.paths.assign(rename_paths.begin(), rename_paths.end());
  again.run();
  if (again.rc < 0) return std::nullopt;
  auto involved = [&](const Found& f) {
    if (rename_paths.contains(f.entry.path)) return true;
    return std::any_of(f.rename_paths.begin(), f.rename_paths.end(),
                       [&](const std::string& p) { return rename_paths.contains(p); });
  };
  for (unsigned t = 0; t < threads; ++t) {
    for (Found& f : workers[t].found) {
      if (!involved(f)) entries.push_back(std::move(f.entry));
    }
  }
  for (Found& f : again.found) entries.push_back(std::move(f.entry));
  return sorted(std::move(entries));
}

Result<std::vector<StatusEntry>> working_tree(git_repository& repo) {
  const unsigned threads = std::min(kMaxThreads, std::thread::hardware_concurrency());
  if (auto split = working_tree_on_threads(repo, threads, kSplitFromEntries)) return std::move(*split);
  return status_in_one_read(repo);
}

Result<std::vector<StatusEntry>> working_tree_in_one_read(git_repository& repo) { return status_in_one_read(repo); }

}  // namespace brisel
