#include "core/repo/graph_walk.h"

#include <git2/sys/odb_backend.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <fstream>
#include <queue>
#include <sstream>
#include <thread>

#include "core/base/git.h"
#include "core/base/text.h"
#include "core/store/commit_graph_file.h"

namespace brisel {
namespace {

bool is_space_but_newline(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == '\v'; }
bool is_space(char c) { return c == '\n' || is_space_but_newline(c); }

// What libgit2 strips from both ends of a signature's name and email: control characters,
// spaces and some punctuation.
bool is_crud(char ch) {
  auto c = static_cast<unsigned char>(ch);
  return c <= 32 || c == '.' || c == ',' || c == ':' || c == ';' || c == '<' || c == '>' || c == '"' ||
         c == '\\' || c == '\'';
}

// Hex digit values, 0xFF for anything else.
constexpr std::array<uint8_t, 256> kHexValue = [] {
  std::array<uint8_t, 256> t{};
  t.fill(0xFF);
  for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<uint8_t>(c);
  for (int c = 0; c < 6; ++c) t['a' + c] = t['A' + c] = static_cast<uint8_t>(10 + c);
  return t;
}();

bool parse_hex_oid(std::string_view hex, git_oid& out) {
  uint8_t bad = 0;
  for (size_t i = 0; i < GIT_OID_RAWSZ; ++i) {
    uint8_t hi = kHexValue[static_cast<unsigned char>(hex[2 * i])];
    uint8_t lo = kHexValue[static_cast<unsigned char>(hex[2 * i + 1])];
    bad |= hi | lo;
    out.id[i] = static_cast<unsigned char>(hi << 4 | (lo & 0x0F));
  }
  return (bad & 0xF0) == 0;
}

bool all_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

// A signature as git writes it: "Name <email> 1700000000 +0100". Anything else (no time, an odd
// zone, a negative or huge time) is left to libgit2.
bool plain_signature(std::string_view line, int64_t* time) {
  size_t lt = line.rfind('<'), gt = line.rfind('>');
  if (lt == std::string_view::npos || gt == std::string_view::npos || gt <= lt) return false;
  std::string_view rest = line.substr(gt + 1);
  if (rest.size() < 8 || rest[0] != ' ') return false;
  rest.remove_prefix(1);
  size_t sp = rest.find(' ');
  if (sp == std::string_view::npos || sp > 18) return false;  // 18 digits cannot overflow
  std::string_view seconds = rest.substr(0, sp), zone = rest.substr(sp + 1);
  if (!all_digits(seconds) || zone.size() != 5 || (zone[0] != '+' && zone[0] != '-') || !all_digits(zone.substr(1))) {
    return false;
  }
  if (time != nullptr) {
    int64_t t = 0;
    for (char c : seconds) t = t * 10 + (c - '0');
    *time = t;
  }
  return true;
}

}  // namespace

// ---- OidIndex --------------------------------------------------------------------------------

OidIndex::OidIndex() : slots_(4096, kNoCommit), mask_(4095) {}

std::pair<uint32_t, bool> OidIndex::insert(std::vector<git_oid>& ids, const git_oid& id) {
  for (size_t i = OidHash{}(id) & mask_;; i = (i + 1) & mask_) {
    uint32_t n = slots_[i];
    if (n == kNoCommit) {
      n = static_cast<uint32_t>(ids.size());
      ids.push_back(id);
      slots_[i] = n;
      if (++used_ * 2 > slots_.size()) grow(ids);
      return {n, true};
    }
    if (std::memcmp(ids[n].id, id.id, GIT_OID_RAWSZ) == 0) return {n, false};
  }
}

std::optional<uint32_t> OidIndex::find(const std::vector<git_oid>& ids, const git_oid& id) const {
  for (size_t i = OidHash{}(id) & mask_;; i = (i + 1) & mask_) {
    uint32_t n = slots_[i];
    if (n == kNoCommit) return std::nullopt;
    if (std::memcmp(ids[n].id, id.id, GIT_OID_RAWSZ) == 0) return n;
  }
}

void OidIndex::reserve(size_t count) {
  if (used_ != 0) return;
  size_t size = slots_.size();
  while (size < count * 2) size *= 2;
  if (size == slots_.size()) return;
  slots_.assign(size, kNoCommit);
  mask_ = size - 1;
}

void OidIndex::grow(const std::vector<git_oid>& ids) {
  std::vector<uint32_t> old = std::move(slots_);
  slots_.assign(old.size() * 2, kNoCommit);
  mask_ = slots_.size() - 1;
  for (uint32_t n : old) {
    if (n == kNoCommit) continue;
    size_t i = OidHash{}(ids[n]) & mask_;
    while (slots_[i] != kNoCommit) i = (i + 1) & mask_;
    slots_[i] = n;
  }
}

// ---- Commit objects --------------------------------------------------------------------------

bool parse_commit_header(std::string_view d, CommitHeader& out) {
  out.parents.clear();
  size_t p = 0;
  const auto starts = [&](std::string_view prefix) { return d.substr(p).starts_with(prefix); };
  const auto id_line = [&](std::string_view prefix, git_oid& id) {
    size_t need = prefix.size() + GIT_OID_HEXSZ + 1;
    if (d.size() - p < need || !starts(prefix) || d[p + need - 1] != '\n') return false;
    if (!parse_hex_oid(d.substr(p + prefix.size(), GIT_OID_HEXSZ), id)) return false;
    p += need;
    return true;
  };
  const auto text_line = [&](std::string_view prefix, std::string_view& content) {
    if (!starts(prefix)) return false;
    size_t eol = d.find('\n', p);
    if (eol == std::string_view::npos) return false;
    content = d.substr(p + prefix.size(), eol - p - prefix.size());
    p = eol + 1;
    return true;
  };

  git_oid id;
  if (!id_line("tree ", id)) return false;
  while (starts("parent ")) {
    if (!id_line("parent ", id)) return false;
    out.parents.push_back(id);
  }
  std::string_view author, extra, committer;
  if (!text_line("author ", author) || !plain_signature(author, nullptr)) return false;
  // Some tools write several; the first one counts, but libgit2 reads each further one as a
  // signature and rejects the commit when it cannot.
  while (starts("author ")) {
    if (!text_line("author ", extra) || !plain_signature(extra, nullptr)) return false;
  }
  if (!text_line("committer ", committer) || !plain_signature(committer, &out.time)) return false;

  // The message follows the first blank line after the committer; libgit2 reads it as a C
  // string and skips its leading line feeds.
  std::string_view message;
  size_t blank = d.find("\n\n", p - 1);
  if (blank != std::string_view::npos) message = d.substr(blank + 2);
  message = message.substr(0, message.find('\0'));
  while (message.starts_with('\n')) message.remove_prefix(1);
  message = message.substr(0, message.find("\n\n"));
  out.author = author;
  out.message = message;
  return true;
}

std::string message_summary(std::string_view msg) {
  std::string out;
  size_t space = std::string_view::npos;
  bool space_has_newline = false;
  for (size_t i = 0; i < msg.size(); ++i) {
    char c = msg[i];
    if (c == '\n') {  // the first paragraph ends before an empty or blank line
      size_t next = i + 1;
      while (next < msg.size() && is_space_but_newline(msg[next])) ++next;
      if (next == msg.size() || msg[next] == '\n') break;
    }
    if (is_space(c)) {
      if (space == std::string_view::npos) {
        space = i;
        space_has_newline = false;
      }
      space_has_newline |= c == '\n';
      continue;
    }
    if (space != std::string_view::npos) {
      if (space_has_newline) {
        out += ' ';
      } else {
        out.append(msg.substr(space, i - space));
      }
      space = std::string_view::npos;
    }
    out += c;
  }
  return out;
}

void split_signature(std::string_view line, std::string_view& name, std::string_view& email) {
  const auto trimmed = [](std::string_view s) {
    while (!s.empty() && is_crud(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_crud(s.back())) s.remove_suffix(1);
    return s.substr(0, s.find('\0'));  // libgit2 hands them out as C strings
  };
  size_t lt = line.rfind('<'), gt = line.rfind('>');
  name = trimmed(line.substr(0, lt));
  email = trimmed(line.substr(lt + 1, gt - lt - 1));
}

// ---- The walk ----------------------------------------------------------------------------------

namespace {

// Reads one commit's parents, time and texts from its object: through our own parser when it has
// the usual shape, else through libgit2, which also reports what is wrong with it.
Result<void> read_commit(git_repository* repo, ObjectReader& reader, const git_oid& id, HistoryWalk& walk,
                         CommitHeader& header, std::vector<git_oid>& parents, int64_t& time, CommitText& text) {
  RawObject object;
  text = CommitText{};
  text.offset = walk.arena.size();
  if (reader.read(id, object) && object.type == GIT_OBJECT_COMMIT && parse_commit_header(object.view(), header)) {
    parents.swap(header.parents);
    time = header.time;
    text.first = static_cast<uint32_t>(header.author.size());
    text.second = static_cast<uint32_t>(header.message.size());
    walk.arena.append(header.author).append(header.message);
    return {};
  }
  // Not found in a backend, not a commit, or an unusual shape: libgit2 decides.
  git_commit* raw = nullptr;
  if (int rc = git_commit_lookup(&raw, repo, &id); rc < 0) return std::unexpected(git_failure(rc));
  Commit commit(raw);
  parents.clear();
  for (unsigned i = 0, n = git_commit_parentcount(commit.get()); i < n; ++i) {
    parents.push_back(*git_commit_parent_id(commit.get(), i));
  }
  time = git_commit_time(commit.get());
  const git_signature* author = git_commit_author(commit.get());
  const char* summary = git_commit_summary(commit.get());
  std::string_view name = author ? cstr_view(author->name) : "";
  std::string_view email = author ? cstr_view(author->email) : "";
  std::string_view sum = cstr_view(summary);
  text.parsed = true;
  text.first = static_cast<uint32_t>(name.size());
  text.second = static_cast<uint32_t>(email.size());
  text.third = static_cast<uint32_t>(sum.size());
  walk.arena.append(name).append(email).append(sum);
  return {};
}

Result<Odb> repository_odb(git_repository* repo) {
  git_odb* raw_odb = nullptr;
  if (int rc = git_repository_odb(&raw_odb, repo); rc < 0) return std::unexpected(git_failure(rc));
  return Odb(raw_odb);
}

}  // namespace

Result<HistoryWalk> walk_history(git_repository* repo, std::span<const git_oid> starts, const OidSet& shallow,
                                 bool use_commit_graph_file, const PackReader* packs) {
  HistoryWalk walk;
  WalkTables& t = walk.tables;

  std::unique_ptr<CommitGraphFile> graph;
  if (use_commit_graph_file) graph = CommitGraphFile::open(std::string(git_repository_commondir(repo)) + "objects");
  // Commit number to position in the graph file and back, for the commits it lists.
  std::vector<uint32_t> graph_position;
  std::vector<uint32_t> commit_at(graph ? graph->size() : 0, kNoCommit);
  const auto number_of_id = [&](const git_oid& id) {
    auto [n, inserted] = walk.index.insert(t.ids, id);
    if (inserted) {
      std::optional<uint32_t> position = graph ? graph->find(id) : std::nullopt;
      graph_position.push_back(position.value_or(kNoCommit));
      if (position) commit_at[*position] = n;
    }
    return n;
  };
  const auto number_at = [&](uint32_t position) {
    uint32_t& n = commit_at[position];
    if (n == kNoCommit) {
      git_oid id;
      graph->id(position, id);
      auto [number, inserted] = walk.index.insert(t.ids, id);
      n = number;
      if (inserted) graph_position.push_back(position);  // else a file that lists an id twice
    }
    return n;
  };
  if (graph) {
    // Most of the walk is usually listed in the file: its size is the best guess of the walk's.
    const size_t expected = size_t{graph->size()} + starts.size();
    walk.index.reserve(expected);
    t.ids.reserve(expected);
    t.times.reserve(expected);
    t.parent_start.reserve(expected + 1);
    t.parent_list.reserve(expected + expected / 4);
    walk.texts.reserve(expected);
    graph_position.reserve(expected);
  }
  for (const git_oid& id : starts) number_of_id(id);

  auto odb = BRISEL_TRY(repository_odb(repo));
  ObjectReader reader(odb.get(), packs);

  t.parent_start.push_back(0);
  CommitHeader header;
  std::vector<git_oid> parents;
  std::vector<uint32_t> positions;
  // Commits are numbered as they are first seen, and read in number order: a breadth-first walk
  // whose queue is the id list itself.
  for (uint32_t c = 0; c < t.ids.size(); ++c) {
    const git_oid id = t.ids[c];  // a copy: the list grows below
    const bool boundary = !shallow.empty() && shallow.contains(id);
    int64_t time = 0;
    CommitText text;
    // git reads commit dates as unsigned and keeps 34 bits of them: 0 stands for a date it could not
    // read, and a negative date comes back near 2^34. Past 2^33 (the year 2242) the object tells
    // the time libgit2 reads.
    if (graph_position[c] != kNoCommit && graph->read(graph_position[c], time, positions) && time > 0 &&
        time < (int64_t{1} << 33)) {
      text.unread = true;
      if (!boundary) {
        for (uint32_t p : positions) t.parent_list.push_back(number_at(p));
      }
    } else {
      BRISEL_TRY(read_commit(repo, reader, id, walk, header, parents, time, text));
      // A shallow clone lacks the parents of its boundary commits: they end the history there.
      if (!boundary) {
        for (const git_oid& p : parents) t.parent_list.push_back(number_of_id(p));
      }
    }
    t.parent_start.push_back(static_cast<uint32_t>(t.parent_list.size()));
    t.times.push_back(time);
    walk.texts.push_back(text);
  }
  // The walk order is left to graph_row_order, which needs it only for tips of equal time.
  return walk;
}

namespace {

// The texts of one commit read on a thread: name, email and summary, final as fill_texts reads
// a parsed commit's, in the thread's own arena.
struct ThreadText {
  uint32_t thread = 0;
  uint64_t offset = 0;
  uint32_t name = 0, email = 0, summary = 0;
  bool read = false;
};

// Reads and parses the packed commits of `todo` on several threads. A commit left unread (not
// in a pack, or of an unusual shape) is left to the caller.
void read_packed_texts(const PackReader& packs, const HistoryWalk& walk, std::span<const uint32_t> todo,
                       std::vector<ThreadText>& out, std::vector<std::string>& arenas) {
  constexpr size_t kChunk = 64;
  const size_t chunks = (todo.size() + kChunk - 1) / kChunk;
  const size_t threads = std::min<size_t>({chunks, std::max(1u, std::thread::hardware_concurrency()), 8});
  out.assign(todo.size(), ThreadText{});
  arenas.assign(threads, std::string());
  std::atomic<size_t> next{0};
  auto work = [&](uint32_t thread) {
    PackReader::Scratch scratch;
    std::string bytes;
    CommitHeader header;
    std::string& arena = arenas[thread];
    for (size_t chunk; (chunk = next++) < chunks;) {
      for (size_t i = chunk * kChunk; i < std::min(todo.size(), (chunk + 1) * kChunk); ++i) {
        git_object_t type = GIT_OBJECT_INVALID;
        if (!packs.read(walk.tables.ids[todo[i]], scratch, bytes, type) || type != GIT_OBJECT_COMMIT ||
            !parse_commit_header(bytes, header)) {
          continue;
        }
        std::string_view name, email;
        split_signature(header.author, name, email);
        const std::string summary = message_summary(header.message);
        ThreadText& t = out[i];
        t = {thread, arena.size(), static_cast<uint32_t>(name.size()), static_cast<uint32_t>(email.size()),
             static_cast<uint32_t>(summary.size()), true};
        arena.append(name).append(email).append(summary);
      }
    }
  };
  std::vector<std::thread> pool;
  for (uint32_t t = 1; t < threads; ++t) pool.emplace_back(work, t);
  work(0);
  for (std::thread& t : pool) t.join();
}

}  // namespace

Result<void> read_texts(git_repository* repo, HistoryWalk& walk, std::span<const uint32_t> commits,
                        const PackReader* packs) {
  auto odb = BRISEL_TRY(repository_odb(repo));
  ObjectReader reader(odb.get(), packs);
  CommitHeader header;
  std::vector<git_oid> parents;
  int64_t time = 0;
  std::vector<uint32_t> todo;
  for (uint32_t c : commits) {
    if (walk.texts[c].unread) todo.push_back(c);
  }
  std::vector<ThreadText> threaded;
  std::vector<std::string> arenas;
  if (packs != nullptr && todo.size() >= 256) read_packed_texts(*packs, walk, todo, threaded, arenas);
  for (size_t i = 0; i < todo.size(); ++i) {
    const uint32_t c = todo[i];
    if (i < threaded.size() && threaded[i].read) {
      const ThreadText& t = threaded[i];
      CommitText& text = walk.texts[c];
      text = CommitText{};
      text.offset = walk.arena.size();
      text.parsed = true;
      text.first = t.name;
      text.second = t.email;
      text.third = t.summary;
      walk.arena.append(arenas[t.thread], t.offset, size_t{t.name} + t.email + t.summary);
      continue;
    }
    BRISEL_TRY(read_commit(repo, reader, walk.tables.ids[c], walk, header, parents, time, walk.texts[c]));
  }
  return {};
}

}  // namespace brisel
