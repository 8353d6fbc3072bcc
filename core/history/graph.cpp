#include "core/history/graph.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "core/base/git.h"
#include "core/base/text.h"
#include "core/history/graph_lanes.h"
#include "core/repo/graph_walk.h"
#include "core/repo/repo.h"
#include "core/repo/revisions.h"
#include "core/repo/trunk.h"

namespace brisel {
namespace {

// Rank of a kind on a row: head, branch, tag, remote.
int kind_rank(RefKind kind) {
  switch (kind) {
    case RefKind::head: return 0;
    case RefKind::branch: return 1;
    case RefKind::tag: return 2;
    case RefKind::remote: return 3;
  }
  return 4;
}

// The starting points of the walk, in the order git pushes them: local branches, then
// remote-tracking branches, then tags, each by name.
enum StartGroup : int { kHeads = 0, kRemotes = 1, kTags = 2 };

struct ReferenceScan {
  LabelTable labels;
  std::vector<git_oid> starts;
};

// One pass over the references gives both the labels and the starting points of the walk.
Result<ReferenceScan> scan_references(git_repository* repo, const std::optional<std::string>& current_branch) {
  git_reference_iterator* raw_iter = nullptr;
  if (int rc = git_reference_iterator_new(&raw_iter, repo); rc < 0) return std::unexpected(git_failure(rc));
  ReferenceIterator iter(raw_iter);

  ReferenceScan scan;
  std::vector<std::pair<std::string, git_oid>> groups[3];
  for (;;) {
    git_reference* raw = nullptr;
    int rc = git_reference_next(&raw, iter.get());
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) return std::unexpected(git_failure(rc));
    Reference ref(raw);

    RefKind kind;
    StartGroup group;
    if (git_reference_is_tag(ref.get())) {
      kind = RefKind::tag, group = kTags;
    } else if (git_reference_is_remote(ref.get())) {
      kind = RefKind::remote, group = kRemotes;
    } else if (git_reference_is_branch(ref.get())) {
      kind = RefKind::branch, group = kHeads;
    } else {
      continue;  // notes, the stash and other namespaces give no label and start no line
    }

    git_object* peeled_raw = nullptr;
    if (git_reference_peel(&peeled_raw, ref.get(), GIT_OBJECT_COMMIT) < 0) continue;  // a tag of a tree, a dangling ref
    Object peeled(peeled_raw);
    const git_oid commit = *git_object_id(peeled.get());
    // Every reference of the three namespaces starts the walk, also those that get no label.
    // One that does not lead to a commit is passed over alone; the rest still count.
    groups[group].emplace_back(git_reference_name(ref.get()), commit);

    std::string_view name = cstr_view(git_reference_shorthand(ref.get()));
    if (!is_valid_utf8(name)) continue;
    if (kind == RefKind::remote && name.size() >= 5 && name.ends_with("/HEAD")) continue;
    if (kind == RefKind::branch && current_branch && name == *current_branch) kind = RefKind::head;
    scan.labels[commit].push_back(RefLabel{std::string(name), kind});
  }

  for (auto& [commit, labels] : scan.labels) {
    if (labels.size() < 2) continue;
    std::stable_sort(labels.begin(), labels.end(), [](const RefLabel& a, const RefLabel& b) {
      int ra = kind_rank(a.kind), rb = kind_rank(b.kind);
      return ra != rb ? ra < rb : a.name < b.name;  // std::string compares bytes as unsigned
    });
  }
  for (auto& group : groups) {
    std::sort(group.begin(), group.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& entry : group) scan.starts.push_back(entry.second);
  }
  return scan;
}

// The row texts of commit `c`, with the fallbacks for bytes that are not UTF-8.
void fill_texts(const HistoryWalk& walk, uint32_t c, CommitGraph& graph, GraphRow& row) {
  const CommitText& t = walk.texts[c];
  std::string_view arena(walk.arena);
  std::string_view name, email;
  std::string squashed;
  std::string_view summary;
  if (t.parsed) {
    name = arena.substr(t.offset, t.first);
    email = arena.substr(t.offset + t.first, t.second);
    summary = arena.substr(t.offset + t.first + t.second, t.third);
  } else {
    split_signature(arena.substr(t.offset, t.first), name, email);
    squashed = message_summary(arena.substr(t.offset + t.first, t.second));
    summary = squashed;
  }
  if (!is_valid_utf8(summary)) summary = {};
  if (!is_valid_utf8(name)) name = "unknown";
  if (!is_valid_utf8(email)) email = {};
  row.texts = graph.texts.size();
  row.summary_size = static_cast<uint32_t>(summary.size());
  row.author_size = static_cast<uint32_t>(name.size());
  row.email_size = static_cast<uint32_t>(email.size());
  graph.texts.append(summary).append(name).append(email);
}

}  // namespace

std::string_view ref_kind_text(RefKind kind) {
  switch (kind) {
    case RefKind::branch: return "branch";
    case RefKind::remote: return "remote";
    case RefKind::tag: return "tag";
    case RefKind::head: return "head";
  }
  return "branch";
}

std::optional<std::string> current_branch_name(git_repository* repo) {
  git_reference* raw = nullptr;
  if (git_repository_head(&raw, repo) < 0) return std::nullopt;
  Reference head(raw);
  if (!git_reference_is_branch(head.get())) return std::nullopt;
  std::string_view name = cstr_view(git_reference_shorthand(head.get()));
  if (!is_valid_utf8(name)) return std::nullopt;
  return std::string(name);
}

std::span<const uint32_t> CommitGraph::straight_of(size_t row) const {
  const uint32_t begin = row == 0 ? 0 : rows[row - 1].straight_end;
  return {straight.data() + begin, straight.data() + rows[row].straight_end};
}

std::span<const GraphEdge> CommitGraph::bends_of(size_t row) const {
  const uint32_t begin = row == 0 ? 0 : rows[row - 1].bends_end;
  return {bends.data() + begin, bends.data() + rows[row].bends_end};
}

std::vector<GraphEdge> expand_connections(std::span<const uint32_t> straight, std::span<const GraphEdge> bends) {
  std::vector<GraphEdge> out;
  size_t b = 0;
  for (size_t r = 0; r + 1 < straight.size(); r += 2) {
    for (uint32_t lane = straight[r]; lane < straight[r + 1]; ++lane) {
      while (b < bends.size() && bends[b].lane < lane) out.push_back(bends[b++]);
      out.push_back({lane, lane, lane});
    }
  }
  while (b < bends.size()) out.push_back(bends[b++]);
  return out;
}

Result<CommitGraph> build_commit_graph(git_repository* repo, uint64_t limit, bool use_commit_graph_file) {
  auto scan = scan_references(repo, current_branch_name(repo));
  if (!scan) return std::unexpected(scan.error());
  // Our own reader of the packs lets the rows' commits be read on several threads.
  const std::unique_ptr<PackReader> packs = PackReader::open(std::string(git_repository_commondir(repo)) + "objects");
  auto walk = walk_history(repo, scan->starts, shallow_boundary(*repo), use_commit_graph_file, packs.get());
  if (!walk) return std::unexpected(walk.error());
  const WalkTables& tables = walk->tables;

  std::vector<uint32_t> order = graph_row_order(tables, limit);
  std::optional<uint32_t> trunk;
  if (auto tip = trunk_tip(repo)) trunk = walk->index.find(tables.ids, *tip);
  LaneState lanes = lane_setup(trunk, order);

  CommitGraph graph;
  graph.labels = std::move(scan->labels);
  graph.rows.reserve(order.size());
  graph.texts.reserve(order.size() * 64);
  Placement placed;
  // The texts the walk did not read (those of the commits the graph file gave) are read a batch of
  // rows at a time, and dropped once their rows hold them.
  constexpr size_t kTextBatch = 2048;
  const size_t walked_texts = walk->arena.size();
  for (size_t i = 0; i < order.size(); ++i) {
    if (i % kTextBatch == 0) {
      walk->arena.resize(walked_texts);
      BRISEL_TRY(read_texts(repo, *walk, std::span(order).subspan(i, std::min(kTextBatch, order.size() - i)),
                            packs.get()));
    }
    const uint32_t c = order[i];
    assign_lane(lanes, c, tables.parents(c), placed);
    if (i > 0) {
      connect_rows(lanes, placed, graph.straight, graph.bends);
      GraphRow& above = graph.rows.back();
      above.straight_end = static_cast<uint32_t>(graph.straight.size());
      above.bends_end = static_cast<uint32_t>(graph.bends.size());
    }
    GraphRow& row = graph.rows.emplace_back();
    fill_texts(*walk, c, graph, row);
    row.time = tables.times[c];
    row.lane = placed.lane;
    row.id = tables.ids[c];
    if (auto it = graph.labels.find(row.id); it != graph.labels.end()) row.refs = &it->second;
    row.straight_end = static_cast<uint32_t>(graph.straight.size());
    row.bends_end = static_cast<uint32_t>(graph.bends.size());
    finish_row(lanes, c, placed);
  }
  graph.lane_count = lanes.lane_count;
  return graph;
}

namespace {

// ---- Writing the answer ----------------------------------------------------------------------
//
// Every row is measured first and then written with plain stores into room of exactly that size.

constexpr std::string_view kEdgeFrom = "{\"from\":";
constexpr std::string_view kEdgeTo = ",\"to\":";
constexpr std::string_view kEdgeLane = ",\"lane\":";

size_t digits(uint64_t v) {
  size_t n = 1;
  while (v >= 10) v /= 10, ++n;
  return n;
}

size_t digits(int64_t v) {
  return v < 0 ? 1 + digits(uint64_t{0} - static_cast<uint64_t>(v)) : digits(static_cast<uint64_t>(v));
}

char* put(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

char* put_number(char* p, uint64_t v) {
  char digits_reversed[20];
  size_t n = 0;
  do {
    digits_reversed[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) *p++ = digits_reversed[--n];
  return p;
}

char* put_number(char* p, int64_t v) {
  if (v < 0) {
    *p++ = '-';
    return put_number(p, uint64_t{0} - static_cast<uint64_t>(v));
  }
  return put_number(p, static_cast<uint64_t>(v));
}

// Bytes that stand for themselves in a JSON string, and the length of each other byte's escape.
constexpr std::array<uint8_t, 256> kEscapedLength = [] {
  std::array<uint8_t, 256> t{};
  t.fill(1);
  for (int c = 0; c < 0x20; ++c) t[c] = 6;
  for (char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'}) t[static_cast<unsigned char>(c)] = 2;
  return t;
}();

// The texts of a row are valid UTF-8 (the rows fall back to fixed texts otherwise), so a string
// needs only its quotes and escapes.
size_t string_size(std::string_view text) {
  size_t n = 2;
  for (char c : text) n += kEscapedLength[static_cast<unsigned char>(c)];
  return n;
}

char* put_string(char* p, std::string_view text) {
  *p++ = '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (kEscapedLength[c] == 1) {
      *p++ = ch;
      continue;
    }
    *p++ = '\\';
    switch (ch) {
      case '"': *p++ = '"'; break;
      case '\\': *p++ = '\\'; break;
      case '\b': *p++ = 'b'; break;
      case '\f': *p++ = 'f'; break;
      case '\n': *p++ = 'n'; break;
      case '\r': *p++ = 'r'; break;
      case '\t': *p++ = 't'; break;
      default:
        static constexpr char kHex[] = "0123456789abcdef";
        p = put(p, "u00");
        *p++ = kHex[c >> 4];
        *p++ = kHex[c & 15];
    }
  }
  *p++ = '"';
  return p;
}

size_t edge_size(const GraphEdge& e) {
  return kEdgeFrom.size() + kEdgeTo.size() + kEdgeLane.size() + 1 + digits(uint64_t{e.from}) + digits(uint64_t{e.to}) +
         digits(uint64_t{e.lane});
}

char* put_edge(char* p, const GraphEdge& e) {
  p = put(p, kEdgeFrom);
  p = put_number(p, uint64_t{e.from});
  p = put(p, kEdgeTo);
  p = put_number(p, uint64_t{e.to});
  p = put(p, kEdgeLane);
  p = put_number(p, uint64_t{e.lane});
  *p++ = '}';
  return p;
}

class GraphWriter {
 public:
  explicit GraphWriter(const CommitGraphDto& dto) : dto_(dto), graph_(dto.graph) {
    if (dto.form == ConnectionForm::full) {
      // Every straight segment's text, lane after lane, each followed by a comma: a run of lanes
      // is then one copy.
      for (uint32_t lane = 0; lane <= graph_.lane_count; ++lane) {
        straight_at_.push_back(straight_text_.size());
        if (lane == graph_.lane_count) break;
        GraphEdge e{lane, lane, lane};
        const size_t old = straight_text_.size();
        straight_text_.resize(old + edge_size(e) + 1);
        char* p = put_edge(straight_text_.data() + old, e);
        *p = ',';
      }
    }
  }

  static constexpr std::string_view kHead = "{\"rows\":[";

  size_t tail_size() const {
    return std::string_view("],\"laneCount\":,\"tookMs\":}").size() + digits(uint64_t{dto_.lane_count}) +
           digits(dto_.took_ms);
  }

  char* put_tail(char* p) const {
    p = put(p, "],\"laneCount\":");
    p = put_number(p, uint64_t{dto_.lane_count});
    p = put(p, ",\"tookMs\":");
    p = put_number(p, dto_.took_ms);
    *p++ = '}';
    return p;
  }

  // The row's size, with the comma that separates it from the row before.
  size_t row_size(size_t i) const {
    const GraphRow& row = graph_.rows[i];
    size_t n = (i > 0 ? 1 : 0) + std::string_view("{\"id\":,\"short\":,\"summary\":,\"author\":,\"email\":,\"time\":,\"lane\":,\"refs\":[]}").size() +
               (GIT_OID_HEXSZ + 2) + 9 + string_size(graph_.summary(row)) + string_size(graph_.author(row)) +
               string_size(graph_.email(row)) + digits(row.time) + digits(uint64_t{row.lane});
    if (row.refs != nullptr) {
      for (const RefLabel& label : *row.refs) {
        n += std::string_view("{\"name\":,\"kind\":},").size() + string_size(label.name) +
             string_size(ref_kind_text(label.kind));
      }
      if (!row.refs->empty()) --n;
    }
    const auto straight = graph_.straight_of(i);
    const auto bends = graph_.bends_of(i);
    if (dto_.form == ConnectionForm::full) {
      n += std::string_view(",\"connections\":[]").size();
      size_t items = bends.size();
      for (const GraphEdge& e : bends) n += edge_size(e);
      for (size_t r = 0; r < straight.size(); r += 2) {
        n += straight_at_[straight[r + 1]] - straight_at_[straight[r]];  // with a comma after each
        items += straight[r + 1] - straight[r];
      }
      n += bends.size();     // each bend's comma
      if (items > 0) n -= 1;  // but the last item's
    } else {
      n += std::string_view(",\"straight\":[],\"bends\":[]").size();
      for (uint32_t v : straight) n += digits(uint64_t{v}) + 1;
      for (const GraphEdge& e : bends) n += digits(uint64_t{e.from}) + digits(uint64_t{e.to}) + digits(uint64_t{e.lane}) + 3;
      if (!straight.empty()) --n;
      if (!bends.empty()) --n;
    }
    return n;
  }

  char* put_row(char* p, size_t i) const {
    const GraphRow& row = graph_.rows[i];
    if (i > 0) *p++ = ',';
    char hex[GIT_OID_HEXSZ + 1];
    git_oid_tostr(hex, sizeof hex, &row.id);
    p = put(p, "{\"id\":");
    p = put_string(p, std::string_view(hex, GIT_OID_HEXSZ));
    p = put(p, ",\"short\":");
    p = put_string(p, std::string_view(hex, 7));
    p = put(p, ",\"summary\":");
    p = put_string(p, graph_.summary(row));
    p = put(p, ",\"author\":");
    p = put_string(p, graph_.author(row));
    p = put(p, ",\"email\":");
    p = put_string(p, graph_.email(row));
    p = put(p, ",\"time\":");
    p = put_number(p, row.time);
    p = put(p, ",\"lane\":");
    p = put_number(p, uint64_t{row.lane});
    const auto straight = graph_.straight_of(i);
    const auto bends = graph_.bends_of(i);
    if (dto_.form == ConnectionForm::full) {
      p = put(p, ",\"connections\":[");
      const char* const open = p;
      size_t b = 0;
      // Straight runs and bends merge by lane; each item is followed by a comma, the last one's
      // taken back at the end.
      for (size_t r = 0; r < straight.size(); r += 2) {
        const uint32_t first = straight[r], end = straight[r + 1];
        while (b < bends.size() && bends[b].lane < first) {
          p = put_edge(p, bends[b++]);
          *p++ = ',';
        }
        const size_t from = straight_at_[first], to = straight_at_[end];
        std::memcpy(p, straight_text_.data() + from, to - from);
        p += to - from;
      }
      while (b < bends.size()) {
        p = put_edge(p, bends[b++]);
        *p++ = ',';
      }
      if (p != open) --p;
      *p++ = ']';
    } else {
      p = put(p, ",\"straight\":[");
      for (size_t k = 0; k < straight.size(); ++k) {
        if (k > 0) *p++ = ',';
        p = put_number(p, uint64_t{straight[k]});
      }
      p = put(p, "],\"bends\":[");
      for (size_t k = 0; k < bends.size(); ++k) {
        if (k > 0) *p++ = ',';
        p = put_number(p, uint64_t{bends[k].from});
        *p++ = ',';
        p = put_number(p, uint64_t{bends[k].to});
        *p++ = ',';
        p = put_number(p, uint64_t{bends[k].lane});
      }
      *p++ = ']';
    }
    p = put(p, ",\"refs\":[");
    if (row.refs != nullptr) {
      for (size_t k = 0; k < row.refs->size(); ++k) {
        const RefLabel& label = (*row.refs)[k];
        if (k > 0) *p++ = ',';
        p = put(p, "{\"name\":");
        p = put_string(p, label.name);
        p = put(p, ",\"kind\":");
        p = put_string(p, ref_kind_text(label.kind));
        *p++ = '}';
      }
    }
    return put(p, "]}");
  }

 private:
  const CommitGraphDto& dto_;
  const CommitGraph& graph_;
  std::string straight_text_;
  std::vector<size_t> straight_at_;  // where lane L's straight text begins; one more at the end
};

}  // namespace

std::string answer_text(const CommitGraphDto& dto) {
  GraphWriter writer(dto);
  const size_t rows = dto.graph.rows.size();
  size_t size = GraphWriter::kHead.size() + writer.tail_size();
  for (size_t i = 0; i < rows; ++i) size += writer.row_size(i);
  std::string out;
  out.resize_and_overwrite(size, [&](char* buf, size_t) {
    char* p = put(buf, GraphWriter::kHead);
    for (size_t i = 0; i < rows; ++i) p = writer.put_row(p, i);
    p = writer.put_tail(p);
    return static_cast<size_t>(p - buf);
  });
  return out;
}

namespace {

// Hands pieces to a sink on a thread of its own, one at a time and in order: the next piece is
// written while the sink passes the last one on (for the harness, the copy into its output pipe).
class PiecePasser {
 public:
  explicit PiecePasser(const std::function<void(std::string_view)>& sink)
      : thread_([this, &sink] {
          std::unique_lock lock(mutex_);
          for (;;) {
            changed_.wait(lock, [this] { return pending_.has_value() || done_; });
            if (!pending_) return;
            const std::string_view piece = *pending_;
            lock.unlock();
            sink(piece);
            lock.lock();
            pending_.reset();
            changed_.notify_all();
          }
        }) {}

  ~PiecePasser() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
  }  // the thread passes on what is pending, then ends and is joined

  // Queues `piece`, once the piece before it has been passed on: the buffer that piece used is
  // free again when this returns.
  void pass(std::string_view piece) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !pending_.has_value(); });
    pending_ = piece;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string_view> pending_;
  bool done_ = false;
  std::jthread thread_;  // last: started after the state above, joined before it goes
};

}  // namespace

void write_answer(const CommitGraphDto& dto, const std::function<void(std::string_view)>& sink) {
  constexpr size_t kPiece = size_t{1} << 20;
  GraphWriter writer(dto);
  // Two buffers in turn: one is written while the other is being passed on.
  std::array<std::string, 2> buffers{std::string(kPiece, '\0'), std::string(kPiece, '\0')};
  size_t current = 0;
  size_t used = 0;
  PiecePasser passer(sink);
  const auto room = [&](size_t n) {
    std::string& buffer = buffers[current];
    if (used + n > buffer.size()) {
      passer.pass(std::string_view(buffer.data(), used));
      current ^= 1;
      used = 0;
      if (n > buffers[current].size()) buffers[current].resize(n);
    }
    return buffers[current].data() + used;
  };
  const auto advance = [&](char* end) { used = static_cast<size_t>(end - buffers[current].data()); };
  advance(put(room(GraphWriter::kHead.size()), GraphWriter::kHead));
  for (size_t i = 0; i < dto.graph.rows.size(); ++i) advance(writer.put_row(room(writer.row_size(i)), i));
  advance(writer.put_tail(room(writer.tail_size())));
  passer.pass(std::string_view(buffers[current].data(), used));
}

Result<CommitGraphDto> commit_graph(git_repository& repo, std::optional<uint64_t> limit,
                                    const std::optional<std::string>& connections) {
  ConnectionForm form = ConnectionForm::full;
  if (connections == "runs") {
    form = ConnectionForm::runs;
  } else if (connections) {
    return fail("connections must be \"runs\" or null, not \"" + utf8_lossy(*connections) + "\"");
  }
  // A HEAD whose commit is missing is a damaged repository, not an empty history: the walk would
  // leave it out and show every other branch as if nothing were wrong.
  (void)BRISEL_TRY(head_commit_or_none(repo));
  const auto start = std::chrono::steady_clock::now();
  CommitGraph graph = BRISEL_TRY(build_commit_graph(&repo, limit.value_or(kDefaultGraphLimit)));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);

  CommitGraphDto dto;
  dto.lane_count = std::max<uint32_t>(graph.lane_count, 1);
  dto.took_ms = static_cast<uint64_t>(took.count());
  dto.form = form;
  dto.graph = std::move(graph);
  return dto;
}

}  // namespace brisel
