#include "core/store/pack_reader.h"

#include <dirent.h>
#include <libdeflate.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

#include "core/base/mapped_file.h"

namespace brisel {
namespace {

constexpr size_t kHashSize = GIT_OID_RAWSZ;
constexpr size_t kIndexHeader = 8;
constexpr size_t kFanout = 256 * 4;
constexpr size_t kPackHeader = 12;
constexpr uint32_t kLargeOffset = 0x80000000;
// deflate cannot expand data by more than about 1032 to 1: a size past that is damaged, and must
// not make us allocate what it claims.
constexpr uint64_t kMaxInflateRatio = 1032;
// git writes chains of at most a few thousand deltas; a longer one is a loop of REF_DELTA bases.
constexpr size_t kMaxChain = 10000;
// Delta bases a thread keeps, and their total size.
constexpr size_t kCacheEntries = 64;
constexpr size_t kCacheBytes = size_t{16} << 20;

enum PackType : int { kCommit = 1, kTree = 2, kBlob = 3, kTag = 4, kOfsDelta = 6, kRefDelta = 7 };

uint32_t be32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
uint64_t be64(const unsigned char* p) { return uint64_t{be32(p)} << 32 | be32(p + 4); }

// One pack entry's header.
struct Entry {
  int type = 0;
  uint64_t size = 0;         // of the object, or of the delta for a delta
  uint64_t data = 0;         // offset of the deflated data
  uint64_t base = 0;         // OFS_DELTA: offset of the base
  const unsigned char* base_id = nullptr;  // REF_DELTA: id of the base
};

// A little-endian base-128 number of a delta's header.
bool delta_size(std::string_view delta, size_t& p, uint64_t& out) {
  out = 0;
  for (unsigned shift = 0; shift < 64; shift += 7) {
    if (p >= delta.size()) return false;
    const auto c = static_cast<unsigned char>(delta[p++]);
    out |= uint64_t{c & 0x7Fu} << shift;
    if ((c & 0x80) == 0) return true;
  }
  return false;
}

// Rebuilds an object from its base and a delta, every instruction checked against both.
bool apply_delta(std::string_view base, std::string_view delta, std::string& out) {
  size_t p = 0;
  uint64_t source = 0, target = 0;
  if (!delta_size(delta, p, source) || !delta_size(delta, p, target) || source != base.size()) return false;
  out.clear();
  // The claim is trusted only as far as the delta can make it true; the bytes grow as written.
  out.reserve(static_cast<size_t>(std::min<uint64_t>(target, base.size() + delta.size() * 2)));
  while (p < delta.size()) {
    const auto op = static_cast<unsigned char>(delta[p++]);
    if ((op & 0x80) != 0) {
      uint64_t offset = 0, length = 0;
      for (unsigned i = 0; i < 4; ++i) {
        if ((op & (1u << i)) == 0) continue;
        if (p >= delta.size()) return false;
        offset |= uint64_t{static_cast<unsigned char>(delta[p++])} << (8 * i);
      }
      for (unsigned i = 0; i < 3; ++i) {
        if ((op & (0x10u << i)) == 0) continue;
        if (p >= delta.size()) return false;
        length |= uint64_t{static_cast<unsigned char>(delta[p++])} << (8 * i);
      }
      if (length == 0) length = 0x10000;
      if (offset > base.size() || length > base.size() - offset || length > target - out.size()) return false;
      out.append(base.substr(static_cast<size_t>(offset), static_cast<size_t>(length)));
    } else if (op != 0) {
      if (op > delta.size() - p || op > target - out.size()) return false;
      out.append(delta.substr(p, op));
      p += op;
    } else {
      return false;  // reserved
    }
  }
  return out.size() == target;
}

}  // namespace

struct PackReader::Pack {
  MappedFile index;
  MappedFile pack;
  const unsigned char* fanout = nullptr;
  const unsigned char* ids = nullptr;
  const unsigned char* offsets = nullptr;
  const unsigned char* large = nullptr;
  uint32_t count = 0;
  size_t large_count = 0;

  // An index of version 2 that fits its pack; false for anything else.
  bool parse() {
    const unsigned char* d = index.data();
    const size_t size = index.size();
    if (size < kIndexHeader + kFanout + 2 * kHashSize) return false;
    if (std::memcmp(d, "\377tOc", 4) != 0 || be32(d + 4) != 2) return false;
    fanout = d + kIndexHeader;
    for (size_t i = 1; i < 256; ++i) {
      if (be32(fanout + i * 4) < be32(fanout + (i - 1) * 4)) return false;
    }
    count = be32(fanout + 255 * 4);
    // ids, CRCs and 31-bit offsets, then the large offsets, then two checksums
    const uint64_t fixed = kIndexHeader + kFanout + uint64_t{count} * (kHashSize + 4 + 4) + 2 * kHashSize;
    if (fixed > size || (size - fixed) % 8 != 0) return false;
    ids = fanout + kFanout;
    offsets = ids + size_t{count} * (kHashSize + 4);
    large = offsets + size_t{count} * 4;
    large_count = (size - fixed) / 8;

    const unsigned char* p = pack.data();
    if (pack.size() < kPackHeader + kHashSize || std::memcmp(p, "PACK", 4) != 0) return false;
    if ((be32(p + 4) != 2 && be32(p + 4) != 3) || be32(p + 8) != count) return false;
    // The index names its pack by the pack's checksum.
    return std::memcmp(d + size - 2 * kHashSize, p + pack.size() - kHashSize, kHashSize) == 0;
  }

  // End of the entries: the pack's checksum follows.
  uint64_t end() const { return pack.size() - kHashSize; }

  bool find(const git_oid& id, uint64_t& offset) const {
    const uint8_t first = id.id[0];
    uint32_t lo = first == 0 ? 0 : be32(fanout + (first - 1) * 4);
    uint32_t hi = be32(fanout + first * 4);
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      const int c = std::memcmp(ids + size_t{mid} * kHashSize, id.id, kHashSize);
      if (c == 0) {
        const uint32_t small = be32(offsets + size_t{mid} * 4);
        if ((small & kLargeOffset) == 0) {
          offset = small;
        } else {
          const size_t at = small & ~kLargeOffset;
          if (at >= large_count) return false;
          offset = be64(large + at * 8);
        }
        return offset >= kPackHeader && offset < end();
      }
      if (c < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return false;
  }

  bool entry(uint64_t offset, Entry& e) const {
    const unsigned char* d = pack.data();
    const uint64_t limit = end();
    uint64_t p = offset;
    if (p < kPackHeader || p >= limit) return false;
    unsigned char c = d[p++];
    e.type = (c >> 4) & 7;
    e.size = c & 15;
    for (unsigned shift = 4; (c & 0x80) != 0; shift += 7) {
      if (p >= limit || shift > 57) return false;
      c = d[p++];
      e.size |= uint64_t{c & 0x7Fu} << shift;
    }
    if (e.type == kOfsDelta) {
      if (p >= limit) return false;
      c = d[p++];
      uint64_t back = c & 127;
      while ((c & 0x80) != 0) {
        if (p >= limit || back >= (uint64_t{1} << 56)) return false;
        c = d[p++];
        back = ((back + 1) << 7) | (c & 127);
      }
      if (back == 0 || back > offset - kPackHeader) return false;
      e.base = offset - back;
    } else if (e.type == kRefDelta) {
      if (limit - p < kHashSize) return false;
      e.base_id = d + p;
      p += kHashSize;
    } else if (e.type < kCommit || e.type > kTag) {
      return false;
    }
    if (p >= limit) return false;
    e.data = p;
    return true;
  }
};

struct PackReader::Scratch::State {
  // libdeflate rather than zlib: it inflates a whole entry in one call at two to three times
  // zlib's speed, and checks the same things (every code against its tables, the output's size,
  // the stream's checksum). Packed blobs are inflated for every version of a file a history shows.
  libdeflate_decompressor* inflater = nullptr;
  struct Cached {
    uint32_t pack = 0;
    uint64_t offset = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    std::string data;
    uint64_t used = 0;
  };
  std::vector<Cached> cache;
  size_t cache_bytes = 0;
  uint64_t tick = 0;
  std::vector<std::pair<uint32_t, Entry>> chain;
  std::string delta, base, next;

  const Cached* cached(uint32_t pack, uint64_t offset) {
    for (Cached& c : cache) {
      if (c.pack == pack && c.offset == offset) {
        c.used = ++tick;
        return &c;
      }
    }
    return nullptr;
  }

  // Keeps `data` (taken from the caller) and answers the kept bytes, valid until the cache next
  // changes; null when it is not kept, and then `data` is left as it was.
  const std::string* remember(uint32_t pack, uint64_t offset, git_object_t type, std::string& data) {
    if (data.size() > kCacheBytes / 4 || cached(pack, offset) != nullptr) return nullptr;
    while (!cache.empty() && (cache.size() >= kCacheEntries || cache_bytes + data.size() > kCacheBytes)) {
      auto oldest = std::min_element(cache.begin(), cache.end(), [](const Cached& a, const Cached& b) { return a.used < b.used; });
      cache_bytes -= oldest->data.size();
      *oldest = std::move(cache.back());
      cache.pop_back();
    }
    cache_bytes += data.size();
    cache.push_back({pack, offset, type, std::move(data), ++tick});
    return &cache.back().data;
  }

  // Inflates the entry's data, which must come to exactly `e.size` bytes: a stream that ends
  // short or runs on past the size is damaged.
  bool inflate_entry(const Pack& pack, const Entry& e, std::string& out) {
    if (inflater == nullptr) return false;
    const uint64_t available = pack.end() - e.data;
    if (e.size >= UINT_MAX || e.size > (available + 64) * kMaxInflateRatio) return false;
    const auto size = static_cast<size_t>(e.size);
    bool whole = false;
    // Every byte is written by the inflater or the string is cut to nothing: no need to clear it
    // first. (The size handed to the callback is not used: GCC 12's library passes the capacity.)
    out.resize_and_overwrite(size, [&](char* buffer, size_t) {
      size_t used = 0;
      whole = libdeflate_zlib_decompress_ex(inflater, pack.pack.data() + e.data, static_cast<size_t>(available), buffer,
                                           size, &used, nullptr) == LIBDEFLATE_SUCCESS;
      return whole ? size : 0;
    });
    return whole;
  }
};

PackReader::Scratch::Scratch() : state_(std::make_unique<State>()) {
  state_->inflater = libdeflate_alloc_decompressor();
}

PackReader::Scratch::~Scratch() { libdeflate_free_decompressor(state_->inflater); }

PackReader::~PackReader() = default;

std::unique_ptr<PackReader> PackReader::open(const std::string& objects_dir) {
  std::string dir = objects_dir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  dir += "pack/";
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return nullptr;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name.starts_with("pack-") && name.ends_with(".idx")) names.emplace_back(name.substr(0, name.size() - 4));
  }
  ::closedir(listing);
  std::sort(names.begin(), names.end());

  std::unique_ptr<PackReader> reader(new PackReader());
  for (const std::string& name : names) {
    auto pack = std::make_unique<Pack>();
    if (!pack->index.open(dir + name + ".idx") || !pack->pack.open(dir + name + ".pack") || !pack->parse()) continue;
    reader->packs_.push_back(std::move(pack));
  }
  if (reader->packs_.empty()) return nullptr;
  return reader;
}

bool PackReader::find(const git_oid& id, Location& where) const {
  for (uint32_t i = 0; i < packs_.size(); ++i) {
    if (packs_[i]->find(id, where.offset)) {
      where.pack = i;
      return true;
    }
  }
  return false;
}

bool PackReader::read(const git_oid& id, Scratch& scratch, std::string& out, git_object_t& type) const {
  Location where{};
  return find(id, where) && read_at(where, *scratch.state_, out, type);
}

bool PackReader::read_at(Location where, Scratch::State& s, std::string& out, git_object_t& type) const {
  // Down the chain of deltas to an object in full (or one rebuilt lately), then back up. The
  // bytes are copied once at most, into `out`: bases are read where they lie, in the cache or in
  // the scratch.
  s.chain.clear();
  std::string_view base;
  bool base_from_cache = false;
  Location at = where;
  for (;;) {
    if (s.chain.size() > kMaxChain) return false;
    if (const auto* hit = s.cached(at.pack, at.offset)) {
      type = hit->type;
      base = hit->data;
      base_from_cache = true;
      break;
    }
    const Pack& pack = *packs_[at.pack];
    Entry e;
    if (!pack.entry(at.offset, e)) return false;
    if (e.type == kOfsDelta) {
      s.chain.emplace_back(at.pack, e);
      at.offset = e.base;
    } else if (e.type == kRefDelta) {
      s.chain.emplace_back(at.pack, e);
      git_oid base_id;
      std::memcpy(base_id.id, e.base_id, kHashSize);
      // A base outside our packs (loose, or in an alternate): libgit2 reads the whole object.
      if (!find(base_id, at)) return false;
    } else {
      if (!s.inflate_entry(pack, e, s.base)) return false;
      type = static_cast<git_object_t>(e.type);
      base = s.base;
      break;
    }
  }
  if (s.chain.empty()) {
    if (base_from_cache) {
      out.assign(base);
    } else {
      std::swap(out, s.base);  // `out`'s old buffer serves the next read
    }
    return true;
  }
  // The object in full is a base: the next read of this file's history likely starts from it.
  if (!base_from_cache) {
    if (const std::string* kept = s.remember(at.pack, at.offset, type, s.base)) base = *kept;
  }
  for (size_t i = s.chain.size(); i-- > 0;) {
    const auto& [pack, e] = s.chain[i];
    if (!s.inflate_entry(*packs_[pack], e, s.delta)) return false;
    if (!apply_delta(base, s.delta, s.next)) return false;
    std::swap(s.base, s.next);
    base = s.base;
  }
  if (const std::string* kept = s.remember(where.pack, where.offset, type, s.base)) {
    out.assign(*kept);
  } else {
    std::swap(out, s.base);
  }
  return true;
}

}  // namespace brisel
