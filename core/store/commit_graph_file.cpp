/*
 * Maps commit-graph files into memory and answers commit queries straight from their bytes.
 * Opening loads either a single file or a chain, and each file becomes a layer whose parse checks
 * the chunk bounds and keeps pointers into the mapping. A commit is addressed by a position
 * counted across all layers, base layer first. The search by id yields such a position, and the
 * other look-ups pass it to layer_of, which picks the layer and makes the position local to it.
 * They index the chunks without further bounds checks of their own entry, relying on what parse
 * established.
 */
#include "core/store/commit_graph_file.h"


#include <cstring>
#include <fstream>

#include "core/base/mapped_file.h"
#include "core/base/sha1.h"

namespace brisel {
namespace {

constexpr size_t kHashSize = GIT_OID_RAWSZ;  // SHA-1: the only hash libgit2 1.5.1 reads
constexpr size_t kHeaderSize = 8;
constexpr size_t kChunkEntry = 12;
// Both are compared with parent words: kNoParent marks an absent parent, while kEdgeFlag makes the
// second parent word an index into edges, or marks the last entry of such a list.
constexpr uint32_t kNoParent = 0x70000000;
constexpr uint32_t kEdgeFlag = 0x80000000;

// Assembles the value byte by byte, so neither the machine's byte order nor the alignment of p
// matters.
uint32_t be32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
uint64_t be64(const unsigned char* p) { return uint64_t{be32(p)} << 32 | be32(p + 4); }

// Packs the name the way be32 reads it from a file; constexpr, so that parse can use the result as
// a case label.
constexpr uint32_t chunk_id(const char (&name)[5]) {
  return uint32_t{static_cast<unsigned char>(name[0])} << 24 | uint32_t{static_cast<unsigned char>(name[1])} << 16 |
         uint32_t{static_cast<unsigned char>(name[2])} << 8 | uint32_t{static_cast<unsigned char>(name[3])};
}

bool checksum_matches(const MappedFile& m) { return trailing_sha1_matches(m.data(), m.size()); }

std::string hex(const unsigned char* raw) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < kHashSize; ++i) {
    out += kDigits[raw[i] >> 4];
    out += kDigits[raw[i] & 15];
  }
  return out;
}

}  // namespace

// One mapped file. The pointers lead into map and own nothing, so they are valid as long as the
// mapping is. Parent words hold graph-wide positions, while the rows of ids and data are numbered
// from 0 in each layer.
struct CommitGraphFile::Layer {
  MappedFile map;
  const unsigned char* fanout = nullptr;  // 256 big-endian counts
  const unsigned char* ids = nullptr;
  const unsigned char* data = nullptr;    // tree, two parents, generation and time per commit
  const unsigned char* edges = nullptr;   // further parents of octopus merges
  size_t edge_count = 0;
  uint32_t count = 0;
  uint32_t base = 0;  // commits in the layers below
  uint32_t base_layers = 0;
  const unsigned char* base_list = nullptr;

  // Reads the header and chunk table; false when anything does not fit.
  bool parse() {
    const unsigned char* d = map.data();
    const size_t size = map.size();
    if (size < kHeaderSize + kChunkEntry + kHashSize) return false;
    if (std::memcmp(d, "CGPH", 4) != 0 || d[4] != 1 || d[5] != 1) return false;
    const size_t chunks = d[6];
    base_layers = d[7];
    // The table has one row more than there are chunks, to tell where the last chunk ends: with 4
    // chunks it ends at 8 + 5 * 12 = 68.
    const size_t table_end = kHeaderSize + (chunks + 1) * kChunkEntry;
    if (table_end > size - kHashSize) return false;
    for (size_t i = 0; i < chunks; ++i) {
      const unsigned char* entry = d + kHeaderSize + i * kChunkEntry;
      const uint32_t id = be32(entry);
      // A chunk ends where the next row says the following one starts; the extra row makes that
      // read valid for the last chunk too.
      const uint64_t start = be64(entry + 4), end = be64(entry + kChunkEntry + 4);
      if (start < table_end || end < start || end > size - kHashSize) return false;
      const size_t length = static_cast<size_t>(end - start);
      const unsigned char* at = d + start;
      switch (id) {
        case chunk_id("OIDF"):
          if (length != 256 * 4) return false;
          fanout = at;
          break;
        case chunk_id("OIDL"):
          if (length % kHashSize != 0) return false;
          ids = at;
          count = static_cast<uint32_t>(length / kHashSize);
          break;
        // The right length depends on count, which a later row may still set, so it is checked
        // after the loop.
        case chunk_id("CDAT"): data = at; break;
        case chunk_id("EDGE"):
          if (length % 4 != 0) return false;
          edges = at;
          edge_count = length / 4;
          break;
        case chunk_id("BASE"):
          if (length != size_t{base_layers} * kHashSize) return false;
          base_list = at;
          break;
        default: break;  // generation data, Bloom filters and what later versions add
      }
    }
    if (fanout == nullptr || ids == nullptr || data == nullptr) return false;
    const unsigned char* cdat_entry = nullptr;
    for (size_t i = 0; i < chunks; ++i) {
      const unsigned char* entry = d + kHeaderSize + i * kChunkEntry;
      if (be32(entry) == chunk_id("CDAT")) cdat_entry = entry;
    }
    // The row was found, since data is set. At 36 bytes a commit, 7 commits need exactly 252
    // bytes; this is what lets the look-ups index data by any position below count.
    if (be64(cdat_entry + kChunkEntry + 4) - be64(cdat_entry + 4) != uint64_t{count} * (kHashSize + 16)) return false;
    // Together with the rising order checked next, this keeps every fanout value within count, so
    // find cannot search past the end of ids.
    if (be32(fanout + 255 * 4) != count) return false;
    for (size_t i = 1; i < 256; ++i) {
      if (be32(fanout + i * 4) < be32(fanout + (i - 1) * 4)) return false;
    }
    if (base_layers > 0 && base_list == nullptr) return false;
    return true;
  }
};

// Defined here because destroying layers_ needs the complete Layer, which the header only
// declares.
CommitGraphFile::~CommitGraphFile() = default;

std::unique_ptr<CommitGraphFile> CommitGraphFile::open(const std::string& objects_dir, Check check) {
  std::string dir = objects_dir;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  std::unique_ptr<CommitGraphFile> graph(new CommitGraphFile());

  // Read and checked once; a damaged file is simply not used.
  const auto load = [check](const std::string& path) -> std::unique_ptr<Layer> {
    auto layer = std::make_unique<Layer>();
    if (!layer->map.open(path) || !layer->parse()) return nullptr;
    if (check == Check::now && !checksum_matches(layer->map)) return nullptr;
    return layer;
  };

  if (auto single = load(dir + "info/commit-graph")) {
    // A file that builds on other layers cannot stand alone: its parent positions would count
    // commits that are not loaded.
    if (single->base_layers != 0) return nullptr;
    graph->total_ = single->count;
    graph->layers_.push_back(std::move(single));
    return graph;
  }

  // A chain: one file per line, the base first; each file is named by its checksum and lists the
  // checksums of the layers below it. The layers up to the first that does not fit are used.
  std::ifstream chain(dir + "info/commit-graphs/commit-graph-chain");
  std::vector<std::string> names;
  for (std::string line; std::getline(chain, line);) {
    if (line.size() != kHashSize * 2) break;
    auto layer = load(dir + "info/commit-graphs/graph-" + line + ".graph");
    if (!layer || hex(layer->map.data() + layer->map.size() - kHashSize) != line) break;
    // The header must count exactly the layers accepted so far. This also makes the loop below
    // valid, as parse has matched the length of base_list to base_layers.
    if (layer->base_layers != names.size()) break;
    bool bases_match = true;
    for (size_t i = 0; i < names.size(); ++i) bases_match &= hex(layer->base_list + i * kHashSize) == names[i];
    // Added in 64 bits, so the sum cannot wrap before it is compared.
    if (!bases_match || uint64_t{graph->total_} + layer->count > kEdgeFlag) break;
    layer->base = graph->total_;
    graph->total_ += layer->count;
    graph->layers_.push_back(std::move(layer));
    names.push_back(line);
  }
  if (graph->layers_.empty()) return nullptr;
  return graph;
}

bool CommitGraphFile::checksums_match() const {
  for (const auto& layer : layers_) {
    if (!checksum_matches(layer->map)) return false;
  }
  return true;
}

// Changes position from graph-wide to layer-local. With layers of 7 and 1 commits, position 7
// becomes 0 in the second layer and position 6 stays 6 in the first. The first layer's base is 0,
// so the loop finds a layer for any position; the caller must pass one below size().
const CommitGraphFile::Layer& CommitGraphFile::layer_of(uint32_t& position) const {
  for (size_t i = layers_.size(); i-- > 0;) {
    if (position >= layers_[i]->base) {
      position -= layers_[i]->base;
      return *layers_[i];
    }
  }
  return *layers_.front();
}

std::optional<uint32_t> CommitGraphFile::find(const git_oid& id) const {
  for (const auto& layer : layers_) {
    const uint8_t first = id.id[0];
    // A fanout value counts the ids whose first byte is at most its index. If entry 4 holds 10 and
    // entry 5 holds 12, an id starting with byte 5 can only be in rows 10 and 11.
    uint32_t lo = first == 0 ? 0 : be32(layer->fanout + (first - 1) * 4);
    uint32_t hi = be32(layer->fanout + first * 4);
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      const int c = std::memcmp(layer->ids + size_t{mid} * kHashSize, id.id, kHashSize);
      if (c == 0) return layer->base + mid;
      if (c < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
  }
  return std::nullopt;
}

void CommitGraphFile::id(uint32_t position, git_oid& out) const {
  const Layer& layer = layer_of(position);
  std::memcpy(out.id, layer.ids + size_t{position} * kHashSize, kHashSize);
}

void CommitGraphFile::tree(uint32_t position, git_oid& out) const {
  const Layer& layer = layer_of(position);
  std::memcpy(out.id, layer.data + size_t{position} * (kHashSize + 16), kHashSize);
}

uint32_t CommitGraphFile::generation(uint32_t position) const {
  const Layer& layer = layer_of(position);
  // The word shares its bits: the upper 30 hold the level, the lower 2 belong to the commit time.
  return be32(layer.data + size_t{position} * (kHashSize + 16) + kHashSize + 8) >> 2;
}

bool CommitGraphFile::read(uint32_t position, int64_t& time, std::vector<uint32_t>& parents) const {
  parents.clear();
  // Must come before the offset is computed, since it makes position local to the layer.
  const Layer& layer = layer_of(position);
  const unsigned char* entry = layer.data + size_t{position} * (kHashSize + 16) + kHashSize;
  const uint32_t first = be32(entry), second = be32(entry + 4);
  // The time has 34 bits, the top two from the word shared with the level: 3 and 0xffffffff give
  // 17179869183.
  time = static_cast<int64_t>(uint64_t{be32(entry + 8) & 3} << 32 | be32(entry + 12));
  // A parent lies in this layer or one below it.
  const uint32_t limit = layer.base + layer.count;
  if (first == kNoParent) return second == kNoParent;
  if (first >= limit) return false;
  parents.push_back(first);
  if (second == kNoParent) return true;
  if ((second & kEdgeFlag) == 0) {
    if (second >= limit) return false;
    parents.push_back(second);
    return true;
  }
  // The list starts with the second parent and ends at the entry carrying kEdgeFlag. For parents
  // 5, 3, 4, 2 the commit data holds the first, and the list holds the other three with the flag
  // on the last. Without an edge chunk edge_count is 0, and the entry counts as damaged.
  for (size_t e = second & ~kEdgeFlag; e < layer.edge_count; ++e) {
    const uint32_t value = be32(layer.edges + e * 4);
    const uint32_t parent = value & ~kEdgeFlag;
    if (parent >= limit) return false;
    parents.push_back(parent);
    if ((value & kEdgeFlag) != 0) return true;
  }
  return false;  // the list runs off the end of its chunk
}

}  // namespace brisel
