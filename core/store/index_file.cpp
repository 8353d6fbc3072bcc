#include "core/store/index_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "core/base/sha1.h"

namespace brisel {
namespace {

constexpr size_t kHashSize = 20;
constexpr size_t kHeaderSize = 12;

uint32_t be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// The whole file mapped read-only for the time of the read.
struct Mapped {
  const unsigned char* data = nullptr;
  size_t size = 0;
  timespec mtime{};
  Mapped() = default;
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  ~Mapped() {
    if (data != nullptr) ::munmap(const_cast<unsigned char*>(data), size);
  }
  bool open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    void* p = regular ? ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    ::close(fd);
    if (p == MAP_FAILED) return false;
    data = static_cast<const unsigned char*>(p);
    size = static_cast<size_t>(st.st_size);
    mtime = st.st_mtim;
    return true;
  }
};

// git's checksum of everything before it; a trailing hash of zeros means the writer skipped it
// (index.skipHash), which git accepts.
bool checksum_matches(const unsigned char* data, size_t size) {
  const unsigned char* stored = data + size - kHashSize;
  if (std::all_of(stored, stored + kHashSize, [](unsigned char c) { return c == 0; })) return true;
  return trailing_sha1_matches(data, size);
}

// git's variable-length integer of version 4: seven bits a byte, most significant first, each
// continuation adding one so that every value has one encoding.
bool read_varint(const unsigned char*& at, const unsigned char* end, uint64_t& out) {
  if (at >= end) return false;
  unsigned char c = *at++;
  uint64_t value = c & 127;
  while (c & 128) {
    if (at >= end || value >= (uint64_t{1} << 56)) return false;
    c = *at++;
    value = ((value + 1) << 7) | (c & 127);
  }
  out = value;
  return true;
}

bool parse_decimal(const unsigned char*& at, const unsigned char* end, char stop, long& out) {
  bool negative = false;
  if (at < end && *at == '-') {
    negative = true;
    ++at;
  }
  long value = 0;
  const unsigned char* digits = at;
  while (at < end && *at >= '0' && *at <= '9') {
    value = value * 10 + (*at - '0');
    if (value > (1L << 40)) return false;
    ++at;
  }
  if (at == digits || at >= end || *at != stop) return false;
  ++at;
  out = negative ? -value : value;
  return true;
}

constexpr size_t kFixed = 62;  // stat data, id and flags

// Walks the entries of an index of version 2, 3 or 4, handing `visit` each entry's fixed part (stat
// data, id and flags), its extended flags and its whole path (valid until the next entry); a
// false from `visit` stops the walk. Answers where the extensions begin, or null for entries that
// cannot be read (or a walk stopped).
template <typename Visit>
const unsigned char* walk_entries(const unsigned char* data, size_t size, Visit&& visit) {
  if (std::memcmp(data, "DIRC", 4) != 0) return nullptr;
  const uint32_t version = be32(data + 4);
  if (version < 2 || version > 4) return nullptr;
  const uint32_t count = be32(data + 8);
  const unsigned char* at = data + kHeaderSize;
  const unsigned char* end = data + size - kHashSize;
  if (count > (size / kFixed)) return nullptr;
  // Version 4 keeps each path as what it shares with the one before and the rest.
  std::string previous, current;
  for (uint32_t n = 0; n < count; ++n) {
    if (static_cast<size_t>(end - at) < kFixed) return nullptr;
    const unsigned char* start = at;
    const uint16_t flags = be16(at + 60);
    uint16_t extended = 0;
    at += kFixed;
    if (flags & 0x4000) {
      if (version < 3 || end - at < 2) return nullptr;
      extended = be16(at);
      at += 2;
    }
    size_t keep = 0;
    if (version == 4) {
      uint64_t strip = 0;
      if (!read_varint(at, end, strip) || strip > previous.size()) return nullptr;
      keep = previous.size() - static_cast<size_t>(strip);
    }
    const void* nul = std::memchr(at, 0, static_cast<size_t>(end - at));
    if (nul == nullptr) return nullptr;
    const std::string_view name(reinterpret_cast<const char*>(at), static_cast<const unsigned char*>(nul) - at);
    at = static_cast<const unsigned char*>(nul) + 1;
    std::string_view path = name;
    if (version == 4) {
      current.assign(previous, 0, keep);
      current.append(name);
      std::swap(previous, current);
      path = previous;
    } else {
      // Entries are padded with NULs to a multiple of eight bytes (one to eight of them).
      const size_t length = static_cast<size_t>(at - start) - 1;
      const size_t padded = (length + 8) & ~size_t{7};
      if (static_cast<size_t>(end - start) < padded) return nullptr;
      at = start + padded;
    }
    if (path.empty() || !visit(start, extended, path)) return nullptr;
  }
  return at;
}

// Walks the extensions from `at` to `end`, handing `on_extension` each one's signature and body.
// A signature whose first letter is upper-case may be skipped; any other one (a split index's
// "link", a sparse index's "sdir") changes what the entries mean, and the walk answers false.
template <typename OnExtension>
bool walk_extensions(const unsigned char* at, const unsigned char* end, OnExtension&& on_extension) {
  while (end - at >= 8) {
    const unsigned char* signature = at;
    const uint32_t length = be32(at + 4);
    at += 8;
    if (static_cast<size_t>(end - at) < length) return false;
    if (signature[0] < 'A' || signature[0] > 'Z') return false;
    on_extension(signature, at, length);
    at += length;
  }
  return at == end;
}

// Whether `b` may follow `a` in an index: git's order is by path bytes, then by stage.
bool in_order(std::string_view a, unsigned stage_a, std::string_view b, unsigned stage_b) {
  const int order = a.compare(b);
  return order < 0 || (order == 0 && stage_a < stage_b);
}

// Sums the checksum beside `work` on a large file (each takes a good share of the read); a small
// one is summed in place, where starting a thread would cost more than the sum.
template <typename Work>
bool checked_while(const Mapped& file, Work&& work) {
  constexpr size_t kSumBesideFrom = size_t(1) << 20;
  bool checksum_ok = false;
  std::thread checksum;
  if (file.size >= kSumBesideFrom) {
    checksum = std::thread([&] { checksum_ok = checksum_matches(file.data, file.size); });
  } else {
    checksum_ok = checksum_matches(file.data, file.size);
  }
  const bool done = work();
  if (checksum.joinable()) checksum.join();
  return done && checksum_ok;
}

}  // namespace

std::unique_ptr<IndexFile> IndexFile::read(const std::string& path) {
  Mapped file;
  if (!file.open(path) || file.size < kHeaderSize + kHashSize) return nullptr;
  auto index = std::unique_ptr<IndexFile>(new IndexFile);
  index->written_ = file.mtime;
  if (!checked_while(file, [&] { return index->parse(file.data, file.size); })) return nullptr;
  // Look-ups by path need git's order (bytes, then stage); an index out of order is left to libgit2.
  for (size_t i = 1; i < index->entries_.size(); ++i) {
    const auto& a = index->entries_[i - 1];
    const auto& b = index->entries_[i];
    if (!in_order(index->path_of(a), a.stage(), index->path_of(b), b.stage())) return nullptr;
  }
  index->index_directories();
  return index;
}

bool IndexFile::scan(const std::string& path, const std::function<void(std::string_view, unsigned)>& visit) {
  Mapped file;
  if (!file.open(path) || file.size < kHeaderSize + kHashSize) return false;
  // The file's order is checked as it goes: `read` refuses an index out of order, and so does this.
  std::string before;
  unsigned before_stage = 0;
  bool first = true;
  return checked_while(file, [&] {
    const unsigned char* extensions =
        walk_entries(file.data, file.size, [&](const unsigned char* fixed, uint16_t, std::string_view entry_path) {
          const unsigned stage = (be16(fixed + 60) >> 12) & 3u;
          if (!first && !in_order(before, before_stage, entry_path, stage)) return false;
          first = false;
          before.assign(entry_path);
          before_stage = stage;
          visit(entry_path, stage);
          return true;
        });
    return extensions != nullptr &&
           walk_extensions(extensions, file.data + file.size - kHashSize, [](const unsigned char*, const unsigned char*, uint32_t) {});
  });
}

bool IndexFile::parse(const unsigned char* data, size_t size) {
  const uint32_t count = be32(data + 8);
  if (count <= size / kFixed) {
    entries_.reserve(count);
    paths_.reserve(std::min<size_t>(size, size_t{count} * 32));
  }
  const unsigned char* extensions =
      walk_entries(data, size, [&](const unsigned char* at, uint16_t extended, std::string_view path) {
        IndexFileEntry e;
        e.ctime_s = be32(at);
        e.ctime_ns = be32(at + 4);
        e.mtime_s = be32(at + 8);
        e.mtime_ns = be32(at + 12);
        e.dev = be32(at + 16);
        e.ino = be32(at + 20);
        e.mode = be32(at + 24);
        e.uid = be32(at + 28);
        e.gid = be32(at + 32);
        e.size = be32(at + 36);
        std::memcpy(e.id.id, at + 40, kHashSize);
        e.flags = be16(at + 60);
        e.extended = extended;
        e.path_offset = static_cast<uint32_t>(paths_.size());
        paths_.append(path);
        e.path_length = static_cast<uint32_t>(path.size());
        if (paths_.size() > UINT32_MAX) return false;
        entries_.push_back(e);
        return true;
      });
  if (extensions == nullptr) return false;
  return walk_extensions(extensions, data + size - kHashSize,
                         [&](const unsigned char* signature, const unsigned char* body, uint32_t length) {
                           if (std::memcmp(signature, "TREE", 4) != 0) return;
                           const unsigned char* tree = body;
                           // A cache tree we cannot read is only a missed shortcut.
                           if (!parse_cache_tree(tree, body + length, "")) valid_trees_.clear();
                         });
}

// One node of the cache tree and, after it, its subtrees: "name NUL entries SP subtrees LF" and
// the tree id when the entry count is not negative (a node made invalid by a later change).
bool IndexFile::parse_cache_tree(const unsigned char*& at, const unsigned char* end, const std::string& prefix) {
  const void* nul = std::memchr(at, 0, static_cast<size_t>(end - at));
  if (nul == nullptr) return false;
  std::string_view name(reinterpret_cast<const char*>(at), static_cast<const unsigned char*>(nul) - at);
  at = static_cast<const unsigned char*>(nul) + 1;
  std::string path = prefix.empty() ? std::string(name) : prefix + "/" + std::string(name);
  long entries = 0, subtrees = 0;
  if (!parse_decimal(at, end, ' ', entries) || !parse_decimal(at, end, '\n', subtrees) || subtrees < 0) return false;
  if (entries >= 0) {
    if (end - at < static_cast<long>(kHashSize)) return false;
    git_oid id;
    std::memcpy(id.id, at, kHashSize);
    at += kHashSize;
    valid_trees_.emplace(path, id);
  }
  for (long i = 0; i < subtrees; ++i) {
    if (!parse_cache_tree(at, end, path)) return false;
  }
  return true;
}

void IndexFile::index_directories() {
  std::unordered_map<std::string_view, size_t> by_path;
  auto ensure = [&](auto& self, std::string_view dir) -> size_t {
    if (auto found = by_path.find(dir); found != by_path.end()) return found->second;
    size_t parent = SIZE_MAX;
    std::string_view name = dir;
    if (!dir.empty()) {
      const size_t slash = dir.rfind('/');
      parent = self(self, slash == std::string_view::npos ? std::string_view() : dir.substr(0, slash));
      name = slash == std::string_view::npos ? dir : dir.substr(slash + 1);
    }
    const size_t at = directories_.size();
    directories_.push_back(IndexDirectory{std::string(dir), {}, {}});
    by_path.emplace(dir, at);
    if (parent != SIZE_MAX) directories_[parent].subdirectories.push_back(name);
    return at;
  };
  ensure(ensure, std::string_view());
  std::string_view last_dir;
  size_t last = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const std::string_view path = path_of(entries_[i]);
    const size_t slash = path.rfind('/');
    const std::string_view dir = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (i == 0 || dir != last_dir) {
      last = ensure(ensure, dir);
      last_dir = dir;
    }
    directories_[last].files.emplace_back(name, static_cast<uint32_t>(i));
  }
  // Files come in the index's order, which is their names' order too; a directory's first entry
  // orders it by its name and a slash, which is not always its name's order ("a.b/x" < "a/x").
  for (IndexDirectory& d : directories_) std::sort(d.subdirectories.begin(), d.subdirectories.end());
}

const git_oid* IndexFile::valid_tree(std::string_view directory) const {
  auto found = valid_trees_.find(std::string(directory));
  return found == valid_trees_.end() ? nullptr : &found->second;
}

size_t IndexFile::lower_bound(std::string_view path) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [&](const IndexFileEntry& e, std::string_view p) { return path_of(e) < p; });
  return static_cast<size_t>(it - entries_.begin());
}

}  // namespace brisel
