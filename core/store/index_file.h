// A reader of git's index file of our own, for the status read: the entries with their cached file
// data, and the valid trees of the cache-tree extension. Versions 2, 3 and 4 are read; an index
// that needs more than that (a split or sparse index, or any other extension git marks as one a
// reader must understand) is not, and the caller reads it with libgit2 instead.
#pragma once

#include <git2/oid.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brisel {

struct IndexFileEntry {
  uint32_t ctime_s = 0, ctime_ns = 0, mtime_s = 0, mtime_ns = 0;
  uint32_t dev = 0, ino = 0, mode = 0, uid = 0, gid = 0, size = 0;
  git_oid id{};
  uint16_t flags = 0;     // assume-valid, extended, stage and name length, as on disk
  uint16_t extended = 0;  // skip-worktree and intent-to-add (version 3 and later)
  uint32_t path_offset = 0;
  uint32_t path_length = 0;

  unsigned stage() const { return (flags >> 12) & 3u; }
};

// One directory of the index: the files right inside it and the names of the directories right
// beneath it, both in the index's order (by bytes).
struct IndexDirectory {
  std::string path;  // "" for the top, else without a trailing slash
  std::vector<std::pair<std::string_view, uint32_t>> files;  // name, entry position
  std::vector<std::string_view> subdirectories;
};

class IndexFile {
 public:
  // Nothing when the file cannot be read as described above: missing, unreadable, damaged, a
  // checksum that does not match, or a form we leave to libgit2.
  static std::unique_ptr<IndexFile> read(const std::string& path);

  // One pass over the entries, in the file's order, handing `visit` each one's path and stage and
  // keeping nothing: for a reader that wants a few entries of a large index (its conflicts, one
  // name), where building every entry would cost more than the answer. The same files are read as
  // by `read`, with the same checks; false where `read` gives nothing, and then whatever `visit`
  // was handed must be thrown away.
  static bool scan(const std::string& path, const std::function<void(std::string_view path, unsigned stage)>& visit);

  const std::vector<IndexFileEntry>& entries() const { return entries_; }
  std::string_view path_of(const IndexFileEntry& e) const { return {paths_.data() + e.path_offset, e.path_length}; }
  std::string_view path_of(size_t position) const { return path_of(entries_[position]); }
  const std::vector<IndexDirectory>& directories() const { return directories_; }
  // The tree id the cache tree holds for a directory ("" for the top) while it is valid.
  const git_oid* valid_tree(std::string_view directory) const;
  // When the file read was last written: an entry whose file changed at that time or later may
  // hold file data that no longer tells a change (git's racy entries).
  const timespec& written() const { return written_; }
  // The first entry whose path is not less than `path` (by bytes).
  size_t lower_bound(std::string_view path) const;

 private:
  bool parse(const unsigned char* data, size_t size);
  bool parse_cache_tree(const unsigned char*& at, const unsigned char* end, const std::string& prefix);
  void index_directories();

  std::vector<IndexFileEntry> entries_;
  std::string paths_;
  std::vector<IndexDirectory> directories_;
  std::unordered_map<std::string, git_oid> valid_trees_;
  timespec written_{};
};

}  // namespace brisel
