#include "core/changes/status.h"

#include <dirent.h>
#include <fcntl.h>
#include <git2/sys/repository.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>

#include "core/base/file_io.h"
#include "core/base/sha1.h"
#include "core/base/text.h"
#include "core/repo/repo.h"
#include "core/repo/revisions.h"
#include "core/store/index_file.h"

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

bool config_bool_of(git_repository& repo, const char* name, bool fallback) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, &repo) < 0) {
    git_error_clear();
    return fallback;
  }
  Config config(raw);
  return config_bool(config.get(), name, fallback);
}

// Whether a file's id is the hash of its bytes as far as the settings and the attribute files
// outside the work tree go: no line-end conversion set, no attribute file of the system, the user
// or the repository. Any doubt answers no.
bool no_filters_configured(git_repository& repo) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, &repo) < 0) {
    git_error_clear();
    return false;
  }
  Config config(raw);
  git_config_entry* entry = nullptr;
  if (git_config_get_entry(&entry, config.get(), "core.attributesFile") == 0) {
    git_config_entry_free(entry);
    return false;
  }
  git_error_clear();
  if (git_config_get_entry(&entry, config.get(), "core.autocrlf") == 0) {
    git_config_entry_free(entry);
    int value = 0;
    if (git_config_get_bool(&value, config.get(), "core.autocrlf") != 0 || value != 0) {
      git_error_clear();
      return false;
    }
  }
  git_error_clear();
  std::vector<std::string> files = {std::string(cstr_view(git_repository_commondir(&repo))) + "info/attributes",
                                    "/etc/gitattributes"};
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg != '\0') {
    files.push_back(std::string(xdg) + "/git/attributes");
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    files.push_back(std::string(home) + "/.config/git/attributes");
  }
  struct stat st {};
  for (const std::string& f : files) {
    if (::stat(f.c_str(), &st) == 0 || errno != ENOENT) return false;
  }
  return true;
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

// What was read from an index file, kept between calls while the file is unchanged: loading a
// large index is a good part of a status read, and the changes view reads the status again and
// again.
template <typename Loaded>
class IndexCache {
 public:
  // Never destroyed: freeing a large index entry by entry would only delay the end of the process.
  static IndexCache& instance() {
    static auto* cache = new IndexCache;
    return *cache;
  }

  std::shared_ptr<Loaded> get(const std::string& path, const IndexStamp& stamp) {
    std::lock_guard lock(mutex_);
    for (const Kept& k : kept_) {
      if (k.path == path && k.stamp == stamp) return k.index;
    }
    return nullptr;
  }

  void put(const std::string& path, const IndexStamp& stamp, std::shared_ptr<Loaded> index) {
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
    std::shared_ptr<Loaded> index;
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
  git_status_show_t show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;

  void run() {
    std::vector<char*> specs;
    specs.reserve(paths.size());
    for (std::string& p : paths) specs.push_back(p.data());
    git_status_options opts = GIT_STATUS_OPTIONS_INIT;
    opts.show = show;
    opts.flags = kStatusFlags | GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH | GIT_STATUS_OPT_NO_REFRESH;
    opts.pathspec = {specs.data(), specs.size()};
    git_status_list* raw = nullptr;
    rc = git_status_list_new(&raw, repo.get(), &opts);
    StatusList list(raw);
    if (rc == 0) collect(list.get(), found);
  }
};

// ---- The read from our own index reader ----------------------------------------------------
//
// Most paths of a large work tree are unchanged, and telling that is cheap: the file data cached
// in the index matches the file's, and the cache tree (or HEAD's tree, read where the cache tree
// was made invalid) holds the entry's id. Where libgit2 would read a file's content to tell, the
// threads read it the same way; new files the ignore rules keep out are dropped. What is left —
// a deleted, conflicted or staged path, a submodule, an entry with a flag we do not judge, a
// change of kind, a new directory, a directory that is not one any more — is put on a list of
// paths, and libgit2 reads the status of those paths alone, against an in-memory index holding
// just their entries. A new file is untracked, unless a deletion in the work tree may pair with it
// as a rename: once any tracked path is on the list, every new file goes on it too, so that the
// renames pair up as in one read of the whole tree. A file only modified is never part of a rename.

constexpr uint32_t kModeFile = 0100644, kModeExecutable = 0100755, kModeLink = 0120000, kModeGitlink = 0160000;

// Entries whose work-tree side we leave to libgit2 without looking.
bool judged_by_library(const IndexFileEntry& e) {
  if (e.stage() != 0 || (e.flags & 0x8000) != 0 || e.extended != 0) return true;
  if (e.mode != kModeFile && e.mode != kModeExecutable && e.mode != kModeLink) return true;
  return git_oid_is_zero(&e.id);
}

// The library's test for a file whose cached data matches: it reads the file when the time given
// (the file's modification time) is not older than the index file, but only when it loaded the
// index from its file.
bool library_reads_as_racy(int32_t seconds, uint32_t nanoseconds, const timespec& index_written) {
  const auto written = static_cast<int32_t>(index_written.tv_sec);
  if ((git_libgit2_features() & GIT_FEATURE_NSEC) == 0) return written <= seconds;
  return written < seconds || (written == seconds && static_cast<uint32_t>(index_written.tv_nsec) <= nanoseconds);
}

uint32_t mode_of(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return (st.st_mode & S_IXUSR) ? kModeExecutable : kModeFile;
  return S_ISLNK(st.st_mode) ? kModeLink : 0;
}

// How libgit2 compares a tracked file with its cached data, and so what we do with it.
enum class Verdict {
  clean,     // unchanged
  modified,  // changed, certainly
  read,      // the content tells: hashed as libgit2 hashes it
  library,   // left to libgit2 (a change of kind, a link to read, ...)
};

struct Compare {
  bool trust_ctime = true;
  bool nanoseconds = true;
  timespec index_written{};
  // No setting and no attribute file outside the work tree names a filter: a file's id is then
  // the hash of its bytes, unless a work-tree folder holds an attribute file (seen on the way).
  bool bytes_are_content = false;
};

// libgit2's steps, in its order: a change of kind; a changed mode or size (certain, unless the
// cached size was zero); then any other cached field, or a file not older than the index, which
// makes it read the file.
Verdict judge(const IndexFileEntry& e, const struct stat& st, const Compare& c) {
  const uint32_t mode = mode_of(st);
  if (mode == 0 || (mode == kModeLink) != (e.mode == kModeLink)) return Verdict::library;
  if (mode != e.mode) return Verdict::modified;
  const auto size = static_cast<uint32_t>(st.st_size);
  if (size != e.size) return e.size == 0 ? Verdict::read : Verdict::modified;
  const auto mtime_s = static_cast<int32_t>(st.st_mtim.tv_sec);
  const auto mtime_ns = c.nanoseconds ? static_cast<uint32_t>(st.st_mtim.tv_nsec) : 0u;
  const bool differs =
      mtime_s != static_cast<int32_t>(e.mtime_s) || (c.nanoseconds && mtime_ns != e.mtime_ns) ||
      (c.trust_ctime && (static_cast<uint32_t>(st.st_ctim.tv_sec) != e.ctime_s ||
                         (c.nanoseconds && static_cast<uint32_t>(st.st_ctim.tv_nsec) != e.ctime_ns))) ||
      static_cast<uint32_t>(st.st_ino) != e.ino || st.st_uid != e.uid || st.st_gid != e.gid;
  if (differs || library_reads_as_racy(mtime_s, mtime_ns, c.index_written)) return Verdict::read;
  return Verdict::clean;
}

// What one pass over the work tree or the trees left to libgit2.
struct Leftover {
  std::vector<uint32_t> modified;  // entries certainly modified in the work tree
  std::vector<std::string> paths;  // each covers what lies beneath it
  // Entries told by the hash of their bytes, which stands only if no attribute file was seen.
  std::vector<uint32_t> bytes_modified, bytes_clean;
  // New files and links not ignored: untracked, unless a deletion in the work tree (which only a
  // tracked path left to libgit2 can be) may pair with one as a rename.
  std::vector<std::string> untracked;
  bool tracked_left = false;
  bool attributes = false;  // a folder holds an attribute file
  bool gitlink = false;
  bool failed = false;
};

// The id of a file's bytes as a blob; nothing when it cannot be read whole.
std::optional<git_oid> hashed_bytes(int dir_fd, const char* name) {
  const FileDescriptor fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  Sha1 hash;
  const std::string header = "blob " + std::to_string(st.st_size) + std::string(1, '\0');
  hash.update(header.data(), header.size());
  char buffer[65536];
  off_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    total += n;
    hash.update(buffer, static_cast<size_t>(n));
  }
  // A file that grew or shrank while read is left to libgit2.
  if (total != st.st_size) return std::nullopt;
  unsigned char digest[kSha1Size];
  hash.finish(digest);
  git_oid id;
  std::memcpy(id.id, digest, GIT_OID_RAWSZ);
  return id;
}

// Puts the entry at `position` of our index into a libgit2 index as it is, or without its
// modification time.
bool add_entry(git_index& to, const IndexFile& index, size_t position, std::string& path, bool drop_mtime) {
  const IndexFileEntry& e = index.entries()[position];
  path.assign(index.path_of(e));
  git_index_entry entry{};
  entry.ctime = {static_cast<int32_t>(e.ctime_s), e.ctime_ns};
  entry.mtime = {static_cast<int32_t>(e.mtime_s), e.mtime_ns};
  if (drop_mtime) entry.mtime = {0, 0};
  entry.dev = e.dev;
  entry.ino = e.ino;
  entry.mode = e.mode;
  entry.uid = e.uid;
  entry.gid = e.gid;
  entry.file_size = e.size;
  entry.id = e.id;
  entry.flags = e.flags & ~GIT_INDEX_ENTRY_NAMEMASK;
  entry.flags_extended = e.extended;
  entry.path = path.c_str();
  return git_index_add(&to, &entry) == 0;
}

// A thread's own repository, opened when the thread first has to hash a file or look up the
// ignore rules. Its index is an in-memory one that holds the attribute files the index holds and
// the entries of the files hashed: what the filters look up in the index (so that libgit2 does not
// load the whole index file once more in each thread).
class ThreadRepository {
 public:
  ThreadRepository(git_repository& main, const IndexFile& index, const std::vector<uint32_t>& attributes, int caps)
      : main_(main), index_(index), attributes_(attributes), caps_(caps) {}

  git_repository* get() {
    if (repo_ == nullptr && !failed_) failed_ = !open();
    return failed_ ? nullptr : repo_.get();
  }

  // The repository, its index holding the entry at `position`.
  git_repository* with_entry(uint32_t position) {
    if (get() == nullptr) return nullptr;
    if (!add_entry(*memory_, index_, position, path_, false)) return nullptr;
    return repo_.get();
  }

 private:
  bool open() {
    auto opened = open_repo(cstr_view(git_repository_workdir(&main_)));
    if (!opened || cstr_view(git_repository_path(opened->get())) != cstr_view(git_repository_path(&main_))) {
      return false;
    }
    git_index* raw = nullptr;
    if (git_index_new(&raw) < 0) return false;
    memory_.reset(raw);
    if (git_index_set_caps(memory_.get(), caps_) < 0) return false;
    for (uint32_t position : attributes_) {
      if (!add_entry(*memory_, index_, position, path_, false)) return false;
    }
    if (git_repository_set_index(opened->get(), memory_.get()) < 0) return false;
    repo_ = std::move(*opened);
    return true;
  }

  git_repository& main_;
  const IndexFile& index_;
  const std::vector<uint32_t>& attributes_;
  int caps_;
  Repository repo_;
  Index memory_;
  std::string path_;
  bool failed_ = false;
};

// A file's id as libgit2 computes it for a status: its content through the filters its
// attributes name.
std::optional<git_oid> hashed(ThreadRepository& repo, uint32_t position, const std::string& workdir,
                              const std::string& path) {
  git_repository* r = repo.with_entry(position);
  if (r == nullptr) return std::nullopt;
  git_oid id;
  const std::string full = workdir + path;
  if (git_repository_hashfile(&id, r, full.c_str(), GIT_OBJECT_BLOB, path.c_str()) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  return id;
}

bool ignored(ThreadRepository& repo, const std::string& path) {
  git_repository* r = repo.get();
  int result = 0;
  if (r == nullptr || git_ignore_path_is_ignored(&result, r, path.c_str()) != 0) {
    git_error_clear();
    return false;
  }
  return result == 1;
}

std::string joined(std::string_view dir, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  if (!dir.empty()) {
    path.append(dir);
    path += '/';
  }
  path.append(name);
  return path;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// One directory of the index against the same directory on disk: its tracked files checked (and
// read where their content tells), its ignored files dropped, its other new names and missing
// ones left over. Directories beneath are checked on their own.
void check_directory(const IndexFile& index, const IndexDirectory& dir, const std::string& workdir,
                     const Compare& compare, ThreadRepository& repo, Leftover& out) {
  // A tracked path left to libgit2.
  auto leave = [&](std::string path) {
    out.tracked_left = true;
    out.paths.push_back(std::move(path));
  };
  const std::string where = workdir + dir.path;
  const int opened = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (opened < 0) {
    if (dir.path.empty()) {
      out.failed = true;
    } else {
      leave(dir.path);  // no longer a directory: libgit2 tells what it is now
    }
    return;
  }
  // The listing owns the descriptor once it is made.
  const std::unique_ptr<DIR, DirCloser> listing(::fdopendir(opened));
  if (listing == nullptr) {
    const FileDescriptor unused(opened);
    out.failed = true;
    return;
  }
  const int fd = ::dirfd(listing.get());
  std::vector<char> seen_file(dir.files.size(), 0), seen_dir(dir.subdirectories.size(), 0);
  const auto& entries = index.entries();
  while (const dirent* d = ::readdir(listing.get())) {
    const std::string_view name(d->d_name);
    if (name == "." || name == "..") continue;
    if (name == ".gitattributes") out.attributes = true;
    if (name == ".git") {
      // At the top it is the repository itself; further down it makes the directory a repository
      // of its own, which libgit2 judges.
      if (!dir.path.empty()) leave(dir.path);
      continue;
    }
    auto file = std::lower_bound(dir.files.begin(), dir.files.end(), name,
                                 [](const auto& f, std::string_view n) { return f.first < n; });
    if (file != dir.files.end() && file->first == name) {
      const size_t first = static_cast<size_t>(file - dir.files.begin());
      size_t last = first;
      while (last < dir.files.size() && dir.files[last].first == name) seen_file[last++] = 1;
      const uint32_t position = file->second;
      const IndexFileEntry& e = entries[position];
      struct stat st {};
      const bool also_directory = std::binary_search(dir.subdirectories.begin(), dir.subdirectories.end(), name);
      if (last - first > 1 || also_directory || judged_by_library(e) ||
          ::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (e.mode == kModeGitlink) out.gitlink = true;
        leave(joined(dir.path, name));
        continue;
      }
      Verdict verdict = judge(e, st, compare);
      if (verdict == Verdict::read && e.mode != kModeLink && compare.bytes_are_content) {
        if (auto id = hashed_bytes(fd, d->d_name)) {
          (git_oid_equal(&*id, &e.id) ? out.bytes_clean : out.bytes_modified).push_back(position);
          continue;
        }
      }
      if (verdict == Verdict::read) {
        verdict = Verdict::library;
        if (e.mode != kModeLink) {
          if (auto id = hashed(repo, position, workdir, joined(dir.path, name))) {
            verdict = git_oid_equal(&*id, &e.id) ? Verdict::clean : Verdict::modified;
          }
        }
      }
      if (verdict == Verdict::modified) out.modified.push_back(position);
      if (verdict == Verdict::library) leave(joined(dir.path, name));
      continue;
    }
    auto sub = std::lower_bound(dir.subdirectories.begin(), dir.subdirectories.end(), name);
    if (sub != dir.subdirectories.end() && *sub == name) {
      seen_dir[static_cast<size_t>(sub - dir.subdirectories.begin())] = 1;
      bool directory = d->d_type == DT_DIR;
      if (d->d_type == DT_UNKNOWN) {
        struct stat st {};
        directory = ::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      if (!directory) leave(joined(dir.path, name));
      continue;
    }
    // New here: a file or link the ignore rules do not keep out is untracked, or the new side of
    // a rename; a directory may hold either, or be a repository; anything else libgit2 judges.
    unsigned char type = d->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_DIR;
      }
    }
    std::string path = joined(dir.path, name);
    if (type != DT_REG && type != DT_LNK) {
      out.paths.push_back(std::move(path));
    } else if (!ignored(repo, path)) {
      out.untracked.push_back(std::move(path));
    }
  }
  for (size_t i = 0; i < dir.files.size(); ++i) {
    if (seen_file[i]) continue;
    if (entries[dir.files[i].second].mode == kModeGitlink) out.gitlink = true;
    leave(joined(dir.path, dir.files[i].first));
  }
  for (size_t i = 0; i < dir.subdirectories.size(); ++i) {
    if (!seen_dir[i]) leave(joined(dir.path, dir.subdirectories[i]));
  }
}

// The entries in [lo, hi), all beneath `dir`, against HEAD's tree `tree_id` of that directory:
// a subtree the cache tree holds with the same id is skipped whole.
void check_tree(git_repository& repo, const IndexFile& index, const std::string& dir, const git_oid& tree_id,
                size_t lo, size_t hi, Leftover& out) {
  if (const git_oid* valid = index.valid_tree(dir); valid != nullptr && git_oid_equal(valid, &tree_id)) return;
  auto tree = lookup<git_tree>(repo, tree_id);
  if (!tree) {
    out.failed = true;
    return;
  }
  const std::string base = dir.empty() ? std::string() : dir + "/";
  const auto& entries = index.entries();
  // The name (a directory's with a slash) that the entry at `i` lies under, below `dir`; git's
  // tree order is the order of these.
  auto component = [&](size_t i) {
    std::string_view rest = index.path_of(entries[i]).substr(base.size());
    const size_t slash = rest.find('/');
    return slash == std::string_view::npos ? rest : rest.substr(0, slash + 1);
  };
  auto past = [&](size_t i, std::string_view key) {
    while (i < hi && component(i) == key) ++i;
    return i;
  };
  auto leave = [&](std::string_view key) {
    if (key.ends_with('/')) key.remove_suffix(1);
    out.paths.push_back(base + std::string(key));
  };
  size_t i = lo;
  std::string key;
  const size_t count = git_tree_entrycount(tree->get());
  for (size_t t = 0; t < count; ++t) {
    const git_tree_entry* te = git_tree_entry_byindex(tree->get(), t);
    const bool subtree = git_tree_entry_type(te) == GIT_OBJECT_TREE;
    key.assign(cstr_view(git_tree_entry_name(te)));
    if (subtree) key += '/';
    while (i < hi && component(i) < key) {  // in the index only
      const std::string_view c = component(i);
      leave(c);
      i = past(i, c);
    }
    const size_t j = past(i, key);
    if (i == j) {  // in HEAD only
      leave(key);
    } else if (subtree) {
      check_tree(repo, index, base + key.substr(0, key.size() - 1), *git_tree_entry_id(te), i, j, out);
    } else {
      const IndexFileEntry& e = entries[i];
      if (j - i != 1 || e.stage() != 0 || e.mode != static_cast<uint32_t>(git_tree_entry_filemode_raw(te)) ||
          !git_oid_equal(&e.id, git_tree_entry_id(te))) {
        leave(key);
      }
    }
    i = j;
    if (out.failed) return;
  }
  while (i < hi) {
    const std::string_view c = component(i);
    leave(c);
    i = past(i, c);
  }
}

// HEAD's tree id; nothing on an unborn branch or a HEAD that cannot be read (libgit2 then answers
// or fails as it does).
std::optional<git_oid> head_tree_id(git_repository& repo) {
  git_oid head;
  if (git_reference_name_to_id(&head, &repo, "HEAD") != 0) return std::nullopt;
  auto commit = lookup<git_commit>(repo, head);
  if (!commit) return std::nullopt;
  return *git_commit_tree_id(commit->get());
}

// The paths left over, sorted, once each, none beneath another.
std::vector<std::string> covering(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  std::unordered_set<std::string_view> all(paths.begin(), paths.end());
  std::vector<std::string> kept;
  kept.reserve(paths.size());
  for (const std::string& p : paths) {
    bool beneath = false;
    for (size_t slash = p.find('/'); slash != std::string::npos && !beneath; slash = p.find('/', slash + 1)) {
      beneath = all.contains(std::string_view(p).substr(0, slash));
    }
    if (!beneath) kept.push_back(p);
  }
  return kept;
}

// libgit2's status of `paths` (each covering what lies beneath it), reading an in-memory index that
// holds the entries of those paths as the index file holds them. An in-memory index has no time
// of writing, so the entries libgit2 would take for racy lose their modification time: their
// files are then read, as when libgit2 loads the index file. Nothing when more than `most` paths
// and entries are to be read: libgit2 reads them faster on several threads. With `workdir_only`
// (HEAD and the index hold the same everywhere) HEAD's trees are not read at all.
std::optional<std::vector<StatusEntry>> status_of_paths(git_repository& repo, const IndexFile& index,
                                                        const std::vector<std::string>& paths, int caps,
                                                        size_t most, bool workdir_only) {
  git_index* raw = nullptr;
  if (git_index_new(&raw) < 0) return std::nullopt;
  Index memory(raw);
  if (git_index_set_caps(memory.get(), caps) < 0) return std::nullopt;
  const auto& entries = index.entries();
  std::string path;
  auto add = [&](size_t position) {
    return add_entry(*memory, index, position, path, library_reads_as_racy(static_cast<int32_t>(entries[position].mtime_s),
                                                                            entries[position].mtime_ns, index.written()));
  };
  std::vector<size_t> covered;
  for (const std::string& p : paths) {
    for (size_t i = index.lower_bound(p); i < entries.size() && index.path_of(i) == p; ++i) covered.push_back(i);
    const std::string under = p + "/";
    for (size_t i = index.lower_bound(under); i < entries.size() && index.path_of(i).starts_with(under); ++i) {
      covered.push_back(i);
    }
  }
  if (covered.size() + paths.size() > most) return std::nullopt;
  for (size_t i : covered) {
    if (!add(i)) return std::nullopt;
  }
  const char* workdir = git_repository_workdir(&repo);
  auto opened = open_repo(workdir);
  if (!opened || cstr_view(git_repository_path(opened->get())) != cstr_view(git_repository_path(&repo))) {
    return std::nullopt;
  }
  if (git_repository_set_index(opened->get(), memory.get()) < 0) return std::nullopt;
  Worker reader{std::move(*opened), paths, {}, 0,
                workdir_only ? GIT_STATUS_SHOW_WORKDIR_ONLY : GIT_STATUS_SHOW_INDEX_AND_WORKDIR};
  reader.run();
  if (reader.rc < 0) return std::nullopt;
  std::vector<StatusEntry> out;
  out.reserve(reader.found.size());
  for (Found& f : reader.found) out.push_back(std::move(f.entry));
  return sorted(std::move(out));
}

// The index file's version; 0 when it cannot be read. Entries meant to be added (git add -N)
// carry an extended flag, which only version 3 and later hold.
uint32_t index_version(git_repository& repo) {
  const std::string path = std::string(cstr_view(git_repository_path(&repo))) + "index";
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  unsigned char header[8];
  if (!fd || ::pread(fd.get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return 0;
  return (uint32_t{header[4]} << 24) | (uint32_t{header[5]} << 16) | (uint32_t{header[6]} << 8) | header[7];
}

// An entry only meant to be added (`git add -N`) is a placeholder in the index, not a staged
// file: libgit2 reports it as a staged addition, git as an addition in the work tree that is not
// staged yet (a deletion when the file is gone), and commits leave it out.
std::vector<StatusEntry> with_intent_to_add(git_repository& repo, std::vector<StatusEntry> entries) {
  const bool staged_added = std::any_of(entries.begin(), entries.end(),
                                        [](const StatusEntry& e) { return e.staged == StatusKind::added; });
  if (!staged_added || index_version(repo) < 3) return entries;
  git_index* raw = nullptr;
  if (git_repository_index(&raw, &repo) < 0) {
    git_error_clear();
    return entries;
  }
  const Index index(raw);
  for (StatusEntry& e : entries) {
    if (e.staged != StatusKind::added) continue;
    const git_index_entry* found = git_index_get_bypath(index.get(), e.path.c_str(), 0);
    if (found == nullptr || (found->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) == 0) continue;
    e.staged.reset();
    e.unstaged = e.unstaged == StatusKind::deleted ? StatusKind::deleted : StatusKind::added;
  }
  return entries;
}

}  // namespace

static std::optional<std::vector<StatusEntry>> read_from_index_file(git_repository& repo, unsigned threads,
                                                                   size_t split_from) {
  const char* workdir_c = git_repository_workdir(&repo);
  if (workdir_c == nullptr) return std::nullopt;
  const std::string workdir(workdir_c);
  const int caps = index_caps(repo);
  if (caps != 0) return std::nullopt;  // case ignored, or file modes or links not trusted
  const std::string index_path = std::string(git_repository_path(&repo)) + "index";
  auto stamp = stamp_of(index_path, caps);
  if (!stamp) return std::nullopt;
  std::shared_ptr<const IndexFile> index = IndexCache<const IndexFile>::instance().get(index_path, *stamp);
  if (index == nullptr) {
    index = IndexFile::read(index_path);
    if (index == nullptr) return std::nullopt;
    IndexCache<const IndexFile>::instance().put(index_path, *stamp, index);
  }
  const auto head = head_tree_id(repo);
  if (!head) return std::nullopt;

  // The work tree, directory by directory, on the threads; HEAD against the index meanwhile here.
  const auto& dirs = index->directories();
  if (index->entries().size() < split_from) threads = 1;
  threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(dirs.size())));
  std::vector<Leftover> found(threads + 1);
  std::atomic<size_t> next{0};
  Compare compare;
  compare.trust_ctime = config_bool_of(repo, "core.trustctime", true);
  compare.nanoseconds = (git_libgit2_features() & GIT_FEATURE_NSEC) != 0;
  compare.index_written = index->written();
  std::vector<uint32_t> attributes;
  for (size_t i = 0; i < index->entries().size(); ++i) {
    const std::string_view path = index->path_of(i);
    if (path == ".gitattributes" || path.ends_with("/.gitattributes")) attributes.push_back(static_cast<uint32_t>(i));
  }
  compare.bytes_are_content = attributes.empty() && no_filters_configured(repo);
  auto check_directories = [&](Leftover& out) {
    ThreadRepository own(repo, *index, attributes, caps);
    for (size_t d; (d = next.fetch_add(1, std::memory_order_relaxed)) < dirs.size();) {
      check_directory(*index, dirs[d], workdir, compare, own, out);
    }
  };
  {
    std::vector<std::thread> running;
    for (unsigned t = 1; t < threads; ++t) running.emplace_back([&, t] { check_directories(found[t]); });
    check_tree(repo, *index, std::string(), *head, 0, index->entries().size(), found[threads]);
    check_directories(found[0]);
    for (std::thread& t : running) t.join();
  }
  std::vector<std::string> paths;
  std::vector<uint32_t> modified;
  bool gitlink = false;
  const bool attributes_seen = std::any_of(found.begin(), found.end(), [](const Leftover& f) { return f.attributes; });
  const bool tracked_left = std::any_of(found.begin(), found.end(), [](const Leftover& f) { return f.tracked_left; });
  std::vector<std::string> untracked;
  for (Leftover& f : found) {
    if (f.failed) return std::nullopt;
    gitlink = gitlink || f.gitlink;
    paths.insert(paths.end(), std::make_move_iterator(f.paths.begin()), std::make_move_iterator(f.paths.end()));
    modified.insert(modified.end(), f.modified.begin(), f.modified.end());
    auto& new_files = tracked_left ? paths : untracked;
    new_files.insert(new_files.end(), std::make_move_iterator(f.untracked.begin()),
                     std::make_move_iterator(f.untracked.end()));
    if (!attributes_seen) {
      modified.insert(modified.end(), f.bytes_modified.begin(), f.bytes_modified.end());
    } else {
      // An attribute file may name a filter for them: libgit2 reads them as it reads any file.
      for (const auto* told : {&f.bytes_modified, &f.bytes_clean}) {
        for (uint32_t position : *told) paths.emplace_back(index->path_of(position));
      }
    }
  }
  // A submodule's status reads its settings from .gitmodules as the index holds it.
  if (gitlink) paths.emplace_back(".gitmodules");
  paths = covering(std::move(paths));
  std::vector<StatusEntry> entries;
  if (!paths.empty()) {
    // Most of a large tree changed (a checkout a moment ago leaves every file racy): the read on
    // threads takes it.
    const size_t most = index->entries().size() >= kSplitFromEntries ? index->entries().size() / 4 : SIZE_MAX;
    // No path differs between HEAD and the index (a conflict would too): the work tree's side is
    // all there is to read. A submodule's status is left to the whole read.
    const bool workdir_only = found[threads].paths.empty() && !gitlink;
    auto read = status_of_paths(repo, *index, paths, caps, most, workdir_only);
    if (!read) return std::nullopt;
    entries = std::move(*read);
  }
  // A modified or untracked file that libgit2 read (its path, or a directory above it, was left
  // to it) is in its answer already.
  const std::unordered_set<std::string_view> left(paths.begin(), paths.end());
  auto left_to_library = [&](std::string_view path) {
    if (left.contains(path)) return true;
    for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
      if (left.contains(path.substr(0, slash))) return true;
    }
    return false;
  };
  const size_t from_library = entries.size();
  for (uint32_t position : modified) {
    const std::string_view path = index->path_of(position);
    if (left_to_library(path) || !is_valid_utf8(path)) continue;
    entries.push_back(StatusEntry{std::string(path), std::nullopt, StatusKind::modified});
  }
  for (std::string& path : untracked) {
    if (left_to_library(path) || !is_valid_utf8(path)) continue;
    entries.push_back(StatusEntry{std::move(path), std::nullopt, StatusKind::untracked});
  }
  if (entries.size() == from_library) return entries;
  return sorted(std::move(entries));
}

static std::optional<std::vector<StatusEntry>> read_on_threads(git_repository& repo, unsigned threads,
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
  SharedIndex index = IndexCache<git_index>::instance().get(index_path, *stamp);
  const bool fresh = index == nullptr;
  if (fresh) {
    auto loaded = load_index(index_path, caps);
    if (!loaded) return std::nullopt;
    index = std::move(*loaded);
  }
  if (git_index_entrycount(index.get()) < split_from) {
    if (fresh) IndexCache<git_index>::instance().put(index_path, *stamp, index);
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
  if (fresh) IndexCache<git_index>::instance().put(index_path, *stamp, index);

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

std::optional<std::vector<StatusEntry>> working_tree_from_index_file(git_repository& repo, unsigned threads,
                                                                    size_t split_from) {
  auto read = read_from_index_file(repo, threads, split_from);
  if (!read) return std::nullopt;
  return with_intent_to_add(repo, std::move(*read));
}

std::optional<std::vector<StatusEntry>> working_tree_on_threads(git_repository& repo, unsigned threads,
                                                                size_t split_from) {
  auto read = read_on_threads(repo, threads, split_from);
  if (!read) return std::nullopt;
  return with_intent_to_add(repo, std::move(*read));
}

Result<std::vector<StatusEntry>> working_tree(git_repository& repo) {
  (void)BRISEL_TRY(require_work_tree(repo));
  // A HEAD whose commit is missing would read as an unborn branch (every file "added"): the other
  // commands answer the error, and so does this one.
  (void)BRISEL_TRY(head_commit_or_none(repo));
  const unsigned threads = std::min(kMaxThreads, std::thread::hardware_concurrency());
  if (auto fast = working_tree_from_index_file(repo, threads, kSplitFromEntries)) return std::move(*fast);
  if (auto split = working_tree_on_threads(repo, threads, kSplitFromEntries)) return std::move(*split);
  return working_tree_in_one_read(repo);
}

Result<std::vector<StatusEntry>> working_tree_in_one_read(git_repository& repo) {
  auto read = BRISEL_TRY(status_in_one_read(repo));
  return with_intent_to_add(repo, std::move(read));
}

}  // namespace brisel
