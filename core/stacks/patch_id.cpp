#include "core/stacks/patch_id.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <unordered_map>

#include "core/base/git.h"
#include "core/base/known_facts.h"
#include "core/base/sha1.h"
#include "core/base/text.h"
#include "core/history/diff_counts.h"
#include "core/history/graph.h"
#include "core/repo/fact_scope.h"

namespace brisel {
namespace {

// 50 walk results: the window that bounds the work per range.
constexpr int kRangeWindow = 50;

// SHA-1, the hash `git patch-id` sums; libgit2 keeps its own hashing private.
class Sha1 {
 public:
  Sha1() { reset(); }
  void reset() {
    h_ = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    length_ = 0;
    used_ = 0;
  }
  void update(const void* data, size_t size) {
    auto* bytes = static_cast<const uint8_t*>(data);
    length_ += size;
    while (size > 0) {
      size_t take = std::min(size, block_.size() - used_);
      std::memcpy(block_.data() + used_, bytes, take);
      used_ += take;
      bytes += take;
      size -= take;
      if (used_ == block_.size()) {
        compress();
        used_ = 0;
      }
    }
  }
  std::array<uint8_t, 20> finish() {
    uint64_t bits = length_ * 8;
    uint8_t pad = 0x80;
    update(&pad, 1);
    uint8_t zero = 0;
    while (used_ != 56) update(&zero, 1);
    uint8_t tail[8];
    for (int i = 0; i < 8; ++i) tail[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    update(tail, 8);
    std::array<uint8_t, 20> out{};
    for (int i = 0; i < 5; ++i) {
      for (int j = 0; j < 4; ++j) out[i * 4 + j] = static_cast<uint8_t>(h_[i] >> (24 - 8 * j));
    }
    reset();
    return out;
  }

 private:
  static uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
  void compress() {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      w[i] = (uint32_t{block_[i * 4]} << 24) | (uint32_t{block_[i * 4 + 1]} << 16) |
             (uint32_t{block_[i * 4 + 2]} << 8) | uint32_t{block_[i * 4 + 3]};
    }
    for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d), k = 0x5A827999u;
      } else if (i < 40) {
        f = b ^ c ^ d, k = 0x6ED9EBA1u;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDCu;
      } else {
        f = b ^ c ^ d, k = 0xCA62C1D6u;
      }
      uint32_t t = rol(a, 5) + f + e + k + w[i];
      e = d, d = c, c = rol(b, 30), b = a, a = t;
    }
    h_[0] += a, h_[1] += b, h_[2] += c, h_[3] += d, h_[4] += e;
  }

  std::array<uint32_t, 5> h_{};
  std::array<uint8_t, 64> block_{};
  uint64_t length_ = 0;
  size_t used_ = 0;
};

// `git patch-id --stable`: every line with its white space removed is hashed; the hash of each
// file's section is added (as a 20-byte number) into the result, so the order of the files does
// not matter.
class StablePatchId {
 public:
  void line(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (char c : text) {
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') kept.push_back(c);
    }
    length_ += kept.size();
    sha_.update(kept.data(), kept.size());
  }
  void raw(std::string_view text) { sha_.update(text.data(), text.size()); }
  void flush() {
    auto hash = sha_.finish();
    unsigned carry = 0;
    for (size_t i = 0; i < hash.size(); ++i) {
      carry += sum_[i] + hash[i];
      sum_[i] = static_cast<uint8_t>(carry);
      carry >>= 8;
    }
  }
  size_t length() const { return length_; }
  git_oid result() const {
    git_oid id;
    std::memcpy(id.id, sum_.data(), sum_.size());
    return id;
  }

 private:
  Sha1 sha_;
  std::array<uint8_t, 20> sum_{};
  size_t length_ = 0;
};

// A path as git's diff headers print it: in double quotes with C escapes when it holds a
// control character, a quote or a backslash, or (with core.quotePath, the default) a byte above
// 0x7f.
std::string quoted(std::string_view path, bool quote_high) {
  auto needs = [&](unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c == 0x7f || (quote_high && c >= 0x80); };
  if (std::none_of(path.begin(), path.end(), [&](char c) { return needs(static_cast<unsigned char>(c)); })) {
    return std::string(path);
  }
  std::string out = "\"";
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    if (!needs(c)) {
      out.push_back(ch);
      continue;
    }
    out.push_back('\\');
    switch (c) {
      case '\a': out.push_back('a'); break;
      case '\b': out.push_back('b'); break;
      case '\t': out.push_back('t'); break;
      case '\n': out.push_back('n'); break;
      case '\v': out.push_back('v'); break;
      case '\f': out.push_back('f'); break;
      case '\r': out.push_back('r'); break;
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      default: {
        char oct[4];
        std::snprintf(oct, sizeof oct, "%03o", c);
        out += oct;
      }
    }
  }
  out.push_back('"');
  return out;
}

bool quote_path_setting(git_repository& repo) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, &repo) < 0) return true;
  Config config(raw);
  int value = 1;
  if (git_config_get_bool(&value, config.get(), "core.quotepath") < 0) return true;
  return value != 0;
}

// The length of the abbreviated blob ids of git's "index" line, which is all that a binary
// file's change contributes to its patch id: core.abbrev when it is a number, else git's automatic
// length from the number of packed objects (loose objects do not count), at least 7, and longer
// where that prefix is ambiguous.
int automatic_abbrev(git_repository& repo) {
  {
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, &repo) == 0) {
      Config config(raw);
      int32_t value = 0;
      if (git_config_get_int32(&value, config.get(), "core.abbrev") == 0 && value >= 4) {
        return std::min<int32_t>(value, GIT_OID_HEXSZ);
      }
    }
  }
  uint64_t count = 0;
  std::error_code ec;
  std::filesystem::path packs = std::filesystem::path(git_repository_commondir(&repo)) / "objects" / "pack";
  for (const auto& item : std::filesystem::directory_iterator(packs, ec)) {
    if (item.path().extension() != ".idx") continue;
    std::ifstream in(item.path(), std::ios::binary);
    unsigned char head[8 + 256 * 4];
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) continue;
    // Version 2 indexes open with "\377tOc" and a version word; version 1 starts with the fan-out.
    size_t fanout = (head[0] == 0xff && head[1] == 't' && head[2] == 'O' && head[3] == 'c') ? 8 : 0;
    const unsigned char* last = head + fanout + 255 * 4;
    count += (uint64_t{last[0]} << 24) | (uint64_t{last[1]} << 16) | (uint64_t{last[2]} << 8) | last[3];
  }
  int bits = 0;
  while (count > 0) {
    ++bits;
    count >>= 1;
  }
  int len = (bits + 1) / 2;
  return std::max(len, 7);
}

std::string abbreviated(git_repository& repo, git_odb* odb, const git_oid& id, int& abbrev) {
  if (abbrev == 0) abbrev = automatic_abbrev(repo);
  std::string hex = oid_hex(id);
  if (git_oid_is_zero(&id) || odb == nullptr) return hex.substr(0, abbrev);
  size_t len = abbrev;
  while (len < hex.size()) {
    git_oid found;
    if (git_odb_exists_prefix(&found, odb, &id, len) != GIT_EAMBIGUOUS) break;
    ++len;
  }
  return hex.substr(0, len);
}

std::string mode_text(uint32_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%06o", mode);
  return text;
}

}  // namespace

git_diff_options change_diff_options() {
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  // git's diff machinery slides hunks by the indent heuristic for every command, plumbing
  // included; libgit2 does not unless asked, and a differently placed hunk hashes differently.
  opts.flags |= GIT_DIFF_INDENT_HEURISTIC;
  return opts;
}

namespace {
std::atomic<size_t> diffs_made{0};
// Patch ids this thread made that hold an abbreviated blob id (a binary change): its length
// follows the number of packed objects and which ids share a prefix, which change as objects come.
thread_local size_t unsettled_made = 0;

// The bytes of the file at `path`, or nothing (missing or unreadable), with a mark telling which.
void add_file(::brisel::Sha1& sha, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string content = in ? std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())
                                 : std::string();
  const std::string head = (in ? "+" : "-") + std::to_string(content.size()) + ":";
  sha.update(head.data(), head.size());
  sha.update(content.data(), content.size());
}
}  // namespace

size_t unsettled_patch_ids() { return unsettled_made; }

namespace {
thread_local AttributeFolders* recording = nullptr;

void add_folders_of(std::string_view path, AttributeFolders& to) {
  to.add(std::string());
  for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    to.add(std::string(path.substr(0, slash)));
  }
}
}  // namespace

AttributeFolders::AttributeFolders() : outer_(recording) { recording = this; }

AttributeFolders::~AttributeFolders() {
  recording = outer_;
  if (outer_ != nullptr) {
    for (const std::string& folder : folders_) outer_->add(folder);
  }
}

void AttributeFolders::add(const std::string& folder) {
  auto at = std::lower_bound(folders_.begin(), folders_.end(), folder);
  if (at == folders_.end() || *at != folder) folders_.insert(at, folder);
}

std::vector<std::string> AttributeFolders::folders() const { return folders_; }

void note_patch_paths(const std::vector<std::string>& paths) {
  if (recording == nullptr) return;
  for (const std::string& path : paths) add_folders_of(path, *recording);
}

void note_attribute_folders(const std::vector<std::string>& folders) {
  if (recording == nullptr) return;
  for (const std::string& folder : folders) recording->add(folder);
}

std::vector<std::string> attribute_folders_of(const std::vector<std::string>& paths) {
  AttributeFolders seen;
  for (const std::string& path : paths) add_folders_of(path, seen);
  return seen.folders();
}

AttributeState::AttributeState(git_repository& repo) : repo_(repo) {
  if (const char* workdir = git_repository_workdir(&repo)) workdir_ = workdir;
}
AttributeState::~AttributeState() = default;

// libgit2 reads a path's attributes from the .gitattributes of each folder above it, in the work
// tree and then in the index (its default for a diff): both are part of the state, as read from
// the repository's own index object, which is the one libgit2's attribute reader uses.
const std::string& AttributeState::folder_state(const std::string& folder) {
  auto [it, fresh] = folders_.try_emplace(folder);
  if (!fresh) return it->second;
  const std::string file = folder.empty() ? ".gitattributes" : folder + "/.gitattributes";
  ::brisel::Sha1 sha;
  if (!workdir_.empty()) add_file(sha, workdir_ + file);
  if (!index_read_) {
    index_read_ = true;
    git_index* raw = nullptr;
    if (git_repository_index(&raw, &repo_) == 0) index_.reset(raw);
  }
  const git_index_entry* entry = index_ ? git_index_get_bypath(index_.get(), file.c_str(), 0) : nullptr;
  if (entry != nullptr) {
    sha.update("i", 1);
    sha.update(reinterpret_cast<const char*>(entry->id.id), GIT_OID_RAWSZ);
  } else {
    sha.update("-", 1);
  }
  unsigned char digest[kSha1Size];
  sha.finish(digest);
  it->second.assign(reinterpret_cast<const char*>(digest), kSha1Size);
  return it->second;
}

std::string AttributeState::digest(const std::vector<std::string>& folders) {
  ::brisel::Sha1 sha;
  for (const std::string& folder : folders) {
    sha.update(folder.data(), folder.size() + 1);
    const std::string& state = folder_state(folder);
    sha.update(state.data(), state.size());
  }
  unsigned char digest[kSha1Size];
  sha.finish(digest);
  return std::string(reinterpret_cast<const char*>(digest), kSha1Size);
}

std::string patch_id_scope(git_repository& repo) {
  std::string scope = fact_scope(repo);
  // What every patch id reads besides the objects: core.quotePath for the paths' spelling, and the
  // attribute files that apply to every path (in the repository, the user's and the system's).
  ::brisel::Sha1 sha;
  const std::string quote = quote_path_setting(repo) ? "q1" : "q0";
  sha.update(quote.data(), quote.size());
  for (const std::string& file : global_attribute_files(repo)) {
    sha.update(file.data(), file.size() + 1);
    add_file(sha, file);
  }
  unsigned char digest[kSha1Size];
  sha.finish(digest);
  scope.push_back('\0');
  scope.append(reinterpret_cast<const char*>(digest), kSha1Size);
  return scope;
}

std::optional<Diff> change_diff(git_repository& repo, git_tree* from, git_tree* to) {
  diffs_made.fetch_add(1, std::memory_order_relaxed);
  git_diff_options opts = change_diff_options();
  auto diff = make<git_diff>(git_diff_tree_to_tree, &repo, from, to, &opts);
  if (!diff) return std::nullopt;
  return std::move(*diff);
}

size_t change_diffs_made() { return diffs_made.load(std::memory_order_relaxed); }

std::optional<git_oid> diff_patch_id(git_repository& repo, git_diff& diff) {
  // core.quotePath matters only for a path with a byte above 0x7f: read once such a path comes.
  std::optional<bool> quote_setting;
  int abbrev = 0;
  Odb odb;
  StablePatchId id;
  bool after_binary = false;
  bool section_flushed = false;
  const size_t deltas = git_diff_num_deltas(&diff);
  for (size_t i = 0; i < deltas; ++i) {
    git_patch* raw = nullptr;
    if (git_patch_from_diff(&raw, &diff, i) < 0) return std::nullopt;
    Patch patch(raw);
    const git_diff_delta* delta = git_patch_get_delta(patch.get());
    const std::string old_path(cstr_view(delta->old_file.path));
    const std::string new_path(cstr_view(delta->new_file.path));
    const bool added = delta->status == GIT_DELTA_ADDED;
    const bool deleted = delta->status == GIT_DELTA_DELETED;
    if (recording != nullptr) {
      add_folders_of(old_path, *recording);
      add_folders_of(new_path, *recording);
    }
    const auto high = [](const std::string& path) {
      return std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    };
    if (!quote_setting && (high(old_path) || high(new_path))) quote_setting = quote_path_setting(repo);
    const bool quote_high = quote_setting.value_or(true);
    // git's reader drops the header line of a file that follows a binary one (it is taken as
    // the end of the binary section); the ids must agree with git's, so this does the same.
    if (!after_binary) {
      id.line("diff --git " + quoted("a/" + old_path, quote_high) + " " + quoted("b/" + new_path, quote_high));
    }
    after_binary = false;
    section_flushed = false;
    if (added) {
      id.line("new file mode " + mode_text(delta->new_file.mode));
    } else if (deleted) {
      id.line("deleted file mode " + mode_text(delta->old_file.mode));
    } else if (delta->old_file.mode != delta->new_file.mode) {
      id.line("old mode " + mode_text(delta->old_file.mode));
      id.line("new mode " + mode_text(delta->new_file.mode));
    }
    if ((delta->flags & GIT_DIFF_FLAG_BINARY) != 0) {
      if (!odb) {
        git_odb* raw_odb = nullptr;
        if (git_repository_odb(&raw_odb, &repo) == 0) odb.reset(raw_odb);
      }
      ++unsettled_made;
      id.raw(abbreviated(repo, odb.get(), delta->old_file.id, abbrev));
      id.raw(abbreviated(repo, odb.get(), delta->new_file.id, abbrev));
      id.flush();
      after_binary = true;
      continue;
    }
    const size_t hunks = git_patch_num_hunks(patch.get());
    if (hunks == 0) continue;  // a mode change or an empty file: its lines join the next section
    id.line("--- " + (added ? std::string("/dev/null") : quoted("a/" + old_path, quote_high)));
    id.line("+++ " + (deleted ? std::string("/dev/null") : quoted("b/" + new_path, quote_high)));
    for (size_t h = 0; h < hunks; ++h) {
      const int lines = git_patch_num_lines_in_hunk(patch.get(), h);
      for (int l = 0; l < lines; ++l) {
        const git_diff_line* line = nullptr;
        if (git_patch_get_line_in_hunk(&line, patch.get(), h, l) < 0) return std::nullopt;
        if (line->origin != GIT_DIFF_LINE_ADDITION && line->origin != GIT_DIFF_LINE_DELETION &&
            line->origin != GIT_DIFF_LINE_CONTEXT) {
          continue;
        }
        std::string text(1, line->origin);
        text.append(line->content, line->content_len);
        id.line(text);
      }
    }
    id.flush();
    section_flushed = true;
  }
  if (id.length() == 0) return std::nullopt;
  if (!section_flushed) id.flush();
  return id.result();
}

std::optional<git_oid> range_patch_id(git_repository& repo, const git_oid& from, const git_oid& to) {
  auto from_commit = lookup<git_commit>(repo, from);
  auto to_commit = lookup<git_commit>(repo, to);
  if (!from_commit || !to_commit) return std::nullopt;
  auto from_tree = peel<git_tree>(**from_commit);
  auto to_tree = peel<git_tree>(**to_commit);
  if (!from_tree || !to_tree) return std::nullopt;
  auto diff = change_diff(repo, from_tree->get(), to_tree->get());
  if (!diff) return std::nullopt;
  return diff_patch_id(repo, **diff);
}

// ---------------------------------------------------------------------------------------------

struct ChangeCache::Entry {
  bool read = false;
  bool failed = false;  // the commit, its parent, a tree or the diff could not be read
  bool single = false;  // exactly one parent
  std::vector<std::string> paths;
  git_oid parent{};
  bool patch_read = false;
  std::optional<git_oid> patch_id;
  // The state of the attribute files of the paths' folders when the patch id was made.
  std::string attributes;
};

struct OidPairHash {
  size_t operator()(const std::pair<git_oid, git_oid>& p) const {
    return OidHash{}(p.first) * 31 + OidHash{}(p.second);
  }
};
struct OidPairEq {
  bool operator()(const std::pair<git_oid, git_oid>& a, const std::pair<git_oid, git_oid>& b) const {
    return OidEqual{}(a.first, b.first) && OidEqual{}(a.second, b.second);
  }
};

struct ChangeCache::Table {
  std::unordered_map<git_oid, Entry, OidHash, OidEqual> entries;
  std::unordered_map<std::pair<git_oid, git_oid>, std::optional<std::vector<git_oid>>, OidPairHash, OidPairEq> windows;
};

ChangeCache::ChangeCache(git_repository& repo)
    : repo_(repo), scope_(patch_id_scope(repo)), attributes_(repo), table_(std::make_unique<Table>()) {}
ChangeCache::~ChangeCache() = default;

// A commit's change is the same in every call: what was read is also kept between calls (without
// a failure, which a later call may not meet).
ChangeCache::Entry& ChangeCache::entry(const git_oid& id) {
  Entry& e = table_->entries[id];
  if (e.read) return e;
  if (auto kept = KnownFacts::shared().find<Entry>(FactKey(scope_, "commit-change").id(id))) {
    e = *kept;
    // A patch id made before an attribute file of its folders changed is made again.
    if (e.patch_read && e.attributes != attributes_.digest(attribute_folders_of(e.paths))) {
      e.patch_read = false;
      e.patch_id.reset();
    }
    return e;
  }
  read_entry(id, e);
  if (!e.failed) keep(id, e);
  return e;
}

void ChangeCache::keep(const git_oid& id, const Entry& e) {
  size_t bytes = 0;
  for (const std::string& path : e.paths) bytes += sizeof path + path.size();
  KnownFacts::shared().keep(FactKey(scope_, "commit-change").id(id), e, bytes);
}

void ChangeCache::read_entry(const git_oid& id, Entry& e) {
  e.read = true;
  e.failed = true;
  auto commit = lookup<git_commit>(repo_, id);
  if (!commit) return;
  if (git_commit_parentcount(commit->get()) != 1) {
    e.failed = false;
    return;
  }
  auto parent = make<git_commit>(git_commit_parent, commit->get(), 0u);
  if (!parent) return;
  auto tree = peel<git_tree>(**commit);
  auto parent_tree = peel<git_tree>(**parent);
  if (!tree || !parent_tree) return;
  auto diff = change_diff(repo_, parent_tree->get(), tree->get());
  ++tree_diffs_;
  if (!diff) return;
  const size_t deltas = git_diff_num_deltas(diff->get());
  e.paths.reserve(deltas);
  for (size_t i = 0; i < deltas; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff->get(), i);
    const char* path = delta->new_file.path != nullptr ? delta->new_file.path : delta->old_file.path;
    if (path == nullptr) continue;
    e.paths.push_back(utf8_lossy(path));
  }
  std::sort(e.paths.begin(), e.paths.end());
  e.parent = *git_commit_parent_id(commit->get(), 0);
  e.failed = false;
  e.single = true;
  return;
}

const std::vector<std::string>* ChangeCache::commit_paths(const git_oid& id) {
  Entry& e = entry(id);
  return e.single && !e.failed ? &e.paths : nullptr;
}

std::optional<git_oid> ChangeCache::commit_patch_id(const git_oid& id) {
  Entry& e = entry(id);
  if (e.failed || !e.single) return std::nullopt;
  if (!e.patch_read) {
    e.patch_read = true;
    // An empty change has no patch id; nothing else needs the blobs read.
    const size_t unsettled = unsettled_patch_ids();
    if (!e.paths.empty()) e.patch_id = range_patch_id(repo_, e.parent, id);
    e.attributes = attributes_.digest(attribute_folders_of(e.paths));
    if (unsettled_patch_ids() == unsettled) keep(id, e);
  }
  note_patch_paths(e.paths);
  return e.patch_id;
}

int ChangeCache::shape(const git_oid& id) {
  Entry& e = entry(id);
  if (e.failed) return -1;
  return e.single ? 1 : 0;
}

const std::optional<std::vector<git_oid>>& ChangeCache::window(const git_oid& tip, const git_oid& base) {
  auto key = std::make_pair(tip, base);
  auto found = table_->windows.find(key);
  if (found != table_->windows.end()) return found->second;
  auto& slot = table_->windows[key];
  const FactKey fact = FactKey(scope_, "change-window").id(tip).id(base);
  if (auto kept = KnownFacts::shared().find<std::optional<std::vector<git_oid>>>(fact)) {
    slot = *kept;
    return slot;
  }
  slot = [&]() -> std::optional<std::vector<git_oid>> {
    auto walk = make<git_revwalk>(git_revwalk_new, &repo_);
    if (!walk) return std::nullopt;
    if (git_revwalk_push(walk->get(), &tip) < 0) return std::nullopt;
    // A base that names no commit is not an error: the walk then runs to the window's end.
    (void)git_revwalk_hide(walk->get(), &base);
    std::vector<git_oid> ids;
    for (int drawn = 0; drawn < kRangeWindow; ++drawn) {
      git_oid id;
      int rc = git_revwalk_next(&id, walk->get());
      if (rc == GIT_ITEROVER) break;
      if (rc < 0) return std::nullopt;
      ids.push_back(id);
    }
    return ids;
  }();
  if (slot) KnownFacts::shared().keep(fact, slot, slot->size() * sizeof(git_oid));
  return slot;
}

void ChangeCache::seed_window(const git_oid& tip, const git_oid& base, const std::vector<git_oid>& walked) {
  const size_t n = std::min<size_t>(walked.size(), kRangeWindow);
  table_->windows[std::make_pair(tip, base)] = std::vector<git_oid>(walked.begin(), walked.begin() + n);
}

std::optional<std::vector<CommitPatchId>> commit_patch_ids(ChangeCache& cache, const git_oid& tip,
                                                           const git_oid& base) {
  const auto& ids = cache.window(tip, base);
  if (!ids) return std::nullopt;
  std::vector<CommitPatchId> out;
  for (const git_oid& id : *ids) {
    int shape = cache.shape(id);
    if (shape < 0) return std::nullopt;
    if (shape == 0) continue;
    if (auto patch = cache.commit_patch_id(id)) out.push_back({*patch, id});
  }
  return out;
}

std::optional<std::vector<CommitPathSet>> commit_path_sets(ChangeCache& cache, const git_oid& tip,
                                                           const git_oid& base) {
  const auto& ids = cache.window(tip, base);
  if (!ids) return std::nullopt;
  std::vector<CommitPathSet> out;
  for (const git_oid& id : *ids) {
    int shape = cache.shape(id);
    if (shape < 0) return std::nullopt;
    if (shape == 0) continue;
    out.push_back({*cache.commit_paths(id), id});
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace brisel
