#include "core/graph.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>

#include "core/git.h"
#include "core/graph_lanes.h"
#include "core/graph_walk.h"
#include "core/repo.h"
#include "core/text.h"
#include "core/trunk.h"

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
void fill_texts(const HistoryWalk& walk, uint32_t c, GraphRow& row) {
  const CommitText& t = walk.texts[c];
  std::string_view arena(walk.arena);
  std::string_view name, email;
  if (t.parsed) {
    name = arena.substr(t.offset, t.first);
    email = arena.substr(t.offset + t.first, t.second);
    std::string_view summary = arena.substr(t.offset + t.first + t.second, t.third);
    if (is_valid_utf8(summary)) row.summary = summary;
  } else {
    split_signature(arena.substr(t.offset, t.first), name, email);
    std::string summary = message_summary(arena.substr(t.offset + t.first, t.second));
    if (is_valid_utf8(summary)) row.summary = std::move(summary);
  }
  row.author = is_valid_utf8(name) ? std::string(name) : std::string("unknown");
  if (is_valid_utf8(email)) row.email = email;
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

Result<CommitGraph> build_commit_graph(git_repository* repo, uint64_t limit) {
  auto scan = scan_references(repo, current_branch_name(repo));
  if (!scan) return std::unexpected(scan.error());
  auto walk = walk_history(repo, scan->starts, shallow_boundary(*repo));
  if (!walk) return std::unexpected(walk.error());
  const WalkTables& tables = walk->tables;

  std::vector<uint32_t> order = graph_row_order(tables, limit);
  std::optional<uint32_t> trunk;
  if (auto tip = trunk_tip(repo)) trunk = walk->index.find(tables.ids, *tip);
  LaneState lanes = lane_setup(trunk, order);

  CommitGraph graph;
  graph.rows.reserve(order.size());
  Placement placed;
  for (size_t i = 0; i < order.size(); ++i) {
    const uint32_t c = order[i];
    assign_lane(lanes, c, tables.parents(c), placed);
    GraphRow& row = graph.rows.emplace_back();
    fill_texts(*walk, c, row);
    row.time = tables.times[c];
    row.lane = placed.lane;
    row.id = tables.ids[c];
    if (auto it = scan->labels.find(row.id); it != scan->labels.end()) row.refs = it->second;
    if (i > 0) graph.rows[i - 1].connections = connect_rows(lanes, placed);
    finish_row(lanes, c, placed);
  }
  graph.lane_count = lanes.lane_count;
  return graph;
}

std::vector<GraphRowDto> collect_graph_rows(std::vector<GraphRow> rows) {
  std::vector<GraphRowDto> out;
  out.reserve(rows.size());
  for (GraphRow& row : rows) {
    GraphRowDto& dto = out.emplace_back();
    dto.id = oid_hex(row.id);
    dto.short_id = dto.id.substr(0, 7);
    dto.summary = std::move(row.summary);
    dto.author = std::move(row.author);
    dto.email = std::move(row.email);
    dto.time = row.time;
    dto.lane = row.lane;
    dto.connections = std::move(row.connections);
    dto.refs.reserve(row.refs.size());
    for (RefLabel& label : row.refs) dto.refs.push_back({std::move(label.name), ref_kind_text(label.kind)});
  }
  return out;
}

namespace {

// Lane numbers are small: most take one or two digits.
char* put_number(char* p, uint32_t v) {
  if (v < 10) {
    *p++ = static_cast<char>('0' + v);
  } else if (v < 100) {
    *p++ = static_cast<char>('0' + v / 10);
    *p++ = static_cast<char>('0' + v % 10);
  } else {
    p = std::to_chars(p, p + 10, v).ptr;
  }
  return p;
}

template <size_t N>
char* put_text(char* p, const char (&literal)[N]) {
  std::memcpy(p, literal, N - 1);
  return p + N - 1;
}

// The connections of one row as a JSON array, written straight into `out`. A large answer holds
// tens of thousands of rows with dozens of edges each: this is most of its bytes.
void append_edges(std::string& out, const std::vector<GraphEdge>& edges) {
  constexpr size_t kMaxEdgeText = 64;  // {"from":4294967295,"to":4294967295,"lane":4294967295},
  const size_t old = out.size();
  out.resize_and_overwrite(old + 2 + kMaxEdgeText * edges.size(), [&](char* buf, size_t) {
    char* p = buf + old;
    *p++ = '[';
    for (size_t i = 0; i < edges.size(); ++i) {
      if (i > 0) *p++ = ',';
      p = put_text(p, "{\"from\":");
      p = put_number(p, edges[i].from);
      p = put_text(p, ",\"to\":");
      p = put_number(p, edges[i].to);
      p = put_text(p, ",\"lane\":");
      p = put_number(p, edges[i].lane);
      *p++ = '}';
    }
    *p++ = ']';
    return static_cast<size_t>(p - buf);
  });
}

void append_number(std::string& out, int64_t v) {
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  out.append(digits, static_cast<size_t>(end - digits));
}

// A row with the field order and escaping of the JSON writer.
void append_row(std::string& out, const GraphRowDto& row) {
  out += "{\"id\":";
  append_json_string(out, row.id);
  out += ",\"short\":";
  append_json_string(out, row.short_id);
  out += ",\"summary\":";
  append_json_string(out, row.summary);
  out += ",\"author\":";
  append_json_string(out, row.author);
  out += ",\"email\":";
  append_json_string(out, row.email);
  out += ",\"time\":";
  append_number(out, row.time);
  out += ",\"lane\":";
  append_number(out, int64_t{row.lane});
  out += ",\"connections\":";
  append_edges(out, row.connections);
  out += ",\"refs\":[";
  for (size_t i = 0; i < row.refs.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"name\":";
    append_json_string(out, row.refs[i].name);
    out += ",\"kind\":";
    append_json_string(out, row.refs[i].kind);
    out += '}';
  }
  out += "]}";
}

}  // namespace

std::string answer_text(const CommitGraphDto& graph) {
  // Sized up front: growing a buffer of a hundred megabytes by doubling copies it all again.
  size_t size = 64;
  for (const GraphRowDto& row : graph.rows) {
    size += 160 + row.summary.size() + row.author.size() + row.email.size() + 28 * row.connections.size();
    for (const RefLabelDto& label : row.refs) size += 32 + label.name.size();
  }
  std::string out;
  out.reserve(size);
  out += "{\"rows\":[";
  for (size_t i = 0; i < graph.rows.size(); ++i) {
    if (i > 0) out += ',';
    append_row(out, graph.rows[i]);
  }
  out += "],\"laneCount\":";
  append_number(out, int64_t{graph.lane_count});
  out += ",\"tookMs\":";
  append_number(out, static_cast<int64_t>(graph.took_ms));
  out += '}';
  return out;
}

Result<CommitGraphDto> commit_graph(git_repository& repo, std::optional<uint64_t> limit) {
  const auto start = std::chrono::steady_clock::now();
  CommitGraph graph = BRISEL_TRY(build_commit_graph(&repo, limit.value_or(kDefaultGraphLimit)));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);

  CommitGraphDto dto;
  dto.lane_count = std::max<uint32_t>(graph.lane_count, 1);
  dto.took_ms = static_cast<uint64_t>(took.count());
  dto.rows = collect_graph_rows(std::move(graph.rows));
  return dto;
}

}  // namespace brisel
