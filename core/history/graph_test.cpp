#include "core/history/graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/base/git.h"
#include "core/base/text.h"
#include "core/history/graph_lanes.h"
#include "core/repo/graph_walk.h"
#include "core/repo/repo.h"
#include "tests/support/fixture.h"

namespace brisel {
namespace {

using nlohmann::json;
using namespace std::string_literals;

constexpr long long kEpoch = 1700000000;

// Repositories drawn commit by commit: each commit object is written whole, with the commit time
// given, so histories with equal or out-of-order times are as easy to make as ordinary ones.
class Graph : public testing::GitFixture {
 protected:
  void SetUp() override {
    init();
    auto out = git_result({"mktree"}, {}, "");
    empty_tree_ = out.out.substr(0, 40);
  }

  // Writes a raw object (any content git would not write itself included); answers its id.
  std::string object(const std::string& type, const std::string& content) {
    auto out = git_result({"hash-object", "--literally", "-t", type, "-w", "--stdin"}, {}, content);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    std::string id = out.out.substr(0, 40);
    return id;
  }

  // A commit named `name` at kEpoch + time, with parents by name.
  std::string node(const std::string& name, long long time, const std::vector<std::string>& parents = {},
                   const std::string& message = {}) {
    std::string text = "tree " + empty_tree_ + "\n";
    for (const auto& p : parents) text += "parent " + ids_.at(p) + "\n";
    const std::string when = std::to_string(kEpoch + time) + " +0000";
    text += "author Ada Tester <ada@example.com> " + when + "\ncommitter Ada Tester <ada@example.com> " + when + "\n\n";
    text += (message.empty() ? name : message) + "\n";
    std::string id = object("commit", text);
    ids_[name] = id;
    names_[id] = name;
    return id;
  }

  void ref(const std::string& ref, const std::string& commit) { git({"update-ref", ref, ids_.at(commit)}); }
  void branch(const std::string& name, const std::string& commit) { ref("refs/heads/" + name, commit); }

  // The answer in full; the compact form the page receives is checked against it on every call.
  json graph(const json& limit = nullptr) {
    json full = testing::ok(testing::call("commit_graph", {{"path", repo()}, {"limit", limit}}));
    json compact = testing::ok(testing::call("commit_graph", {{"path", repo()}, {"limit", limit}, {"connections", "runs"}}));
    expect_same_graph(full, expanded(compact));
    // And the same again through git's commit-graph file, where git writes one.
    const std::string file = repo() + "/.git/objects/info/commit-graph";
    if (git_result({"commit-graph", "write", "--reachable"}).exit_code == 0 && std::filesystem::exists(file)) {
      expect_same_graph(full, testing::ok(testing::call("commit_graph", {{"path", repo()}, {"limit", limit}})));
      std::filesystem::remove(file);
    }
    return full;
  }

  // The compact form with each row's runs and bends put back into one list of connections.
  static json expanded(json compact) {
    for (json& row : compact["rows"]) {
      std::map<int, json> by_lane;
      const json& straight = row["straight"];
      for (size_t r = 0; r + 1 < straight.size(); r += 2) {
        EXPECT_LT(straight[r].get<int>(), straight[r + 1].get<int>());
        for (int lane = straight[r]; lane < straight[r + 1]; ++lane) by_lane[lane] = {{"from", lane}, {"to", lane}, {"lane", lane}};
      }
      const json& bends = row["bends"];
      EXPECT_EQ(bends.size() % 3, 0u);
      for (size_t b = 0; b + 2 < bends.size(); b += 3) {
        EXPECT_FALSE(by_lane.contains(bends[b + 2])) << "a lane with two segments";
        EXPECT_TRUE(bends[b] != bends[b + 2] || bends[b + 1] != bends[b + 2]) << "a straight segment among the bends";
        by_lane[bends[b + 2]] = {{"from", bends[b]}, {"to", bends[b + 1]}, {"lane", bends[b + 2]}};
      }
      json connections = json::array();
      for (auto& [lane, edge] : by_lane) connections.push_back(edge);
      row.erase("straight");
      row.erase("bends");
      row["connections"] = connections;
    }
    return compact;
  }

  // Equal answers but for the time taken.
  static void expect_same_graph(json a, json b) {
    a.erase("tookMs");
    b.erase("tookMs");
    ASSERT_EQ(a["rows"].size(), b["rows"].size());
    for (size_t i = 0; i < a["rows"].size(); ++i) ASSERT_EQ(a["rows"][i], b["rows"][i]) << "row " << i;
    EXPECT_EQ(a, b);
  }

  // The rows as "name lane edges", edges as from:to:lane.
  std::vector<std::string> drawn(const json& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) {
      std::string line = name_of(row["id"]) + " " + std::to_string(row["lane"].get<int>());
      for (const auto& e : row["connections"]) {
        line += " " + std::to_string(e["from"].get<int>()) + ":" + std::to_string(e["to"].get<int>()) + ":" +
                std::to_string(e["lane"].get<int>());
      }
      out.push_back(line);
    }
    return out;
  }

  std::vector<std::string> order(const json& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(name_of(row["id"]));
    return out;
  }

  std::string name_of(const json& id) {
    auto it = names_.find(id.get<std::string>());
    return it == names_.end() ? id.get<std::string>() : it->second;
  }

  // Commit objects of every shape the walk meets, on `parent`.
  std::vector<std::string> odd_commits(const std::string& parent) {
    const std::string tree = "tree " + empty_tree_ + "\nparent " + parent + "\n";
  const std::string sig = "Ada Tester <ada@example.com> 1700000100 +0000\n";
  const std::string plain = tree + "author " + sig + "committer " + sig;
  return {
      plain + "\nSubject\n\nBody\n",
      plain + "\n\n\nLeading blank lines\n",
      plain + "\nfirst line\nsecond  line\t\n\nbody\n",
      plain + "\n  indented subject  \nnext\n",
      plain + "\nSubject\n \t\nafter a blank-looking line\n",
      plain + "\nWindows\r\nline ends\r\n\r\nbody\r\n",
      plain + "\nSub\0ject with a NUL\n"s,
      plain + "\n",
      plain,
      tree + "author First <first@example.com> 1700000100 +0000\nauthor Second <s@example.com> 1 +0000\ncommitter " + sig + "\nTwo authors\n",
      tree + "author   Spaced   Name  <  spaced@example.com > 1700000100 +0100\ncommitter " + sig + "\nSpaced\n",
      tree + "author A <b> <c@example.com> 1700000100 +0000\ncommitter " + sig + "\nAngle brackets in the name\n",
      tree + "author \"Doe, J.\" <'doe'@example.com.> 1700000100 +0000\ncommitter " + sig + "\nPunctuation at the ends\n",
      tree + "author \x01Ctl\x7f <c@example.com> 1700000100 +0000\ncommitter " + sig + "\nControl characters\n",
      plain + "\n\tTab first\t \n\tsecond line  \n  \n\nbody\n",
      tree + "author Old <old@example.com>\ncommitter Old <old@example.com> 1700000100\n\nNo zones\n",
      tree + "author Neg <neg@example.com> -5 +0000\ncommitter Neg <neg@example.com> -7 -0130\n\nBefore 1970\n",
      plain + "encoding ISO-8859-1\ngpgsig -----BEGIN PGP SIGNATURE-----\n \n abc\n -----END PGP SIGNATURE-----\n\nSigned\n",
      tree + "author Jos\xE9 <jos\xE9@example.com> 1700000100 +0000\ncommitter " + sig + "\nR\xE9sum\xE9\n",
      "tree " + empty_tree_ + "\nparent " + [&] {
        std::string up = parent;
        std::transform(up.begin(), up.end(), up.begin(), ::toupper);
        return up;
      }() + "\nauthor " + sig + "committer " + sig + "\nUpper-case parent id\n",
  };
  }

  std::string empty_tree_;
  std::map<std::string, std::string> ids_, names_;
};

// ---- Display order and lanes -----------------------------------------------------------------

// An answer of several megabytes leaves the harness in many pieces, each written while the one
// before is passed on: the text is the one the table answers whole.
TEST_F(Graph, AnswerOfManyPiecesThroughTheHarness) {
  init();
  std::string stream;
  int mark = 0;
  std::vector<int> tips(24, 0);
  for (int step = 0; step < 12000; ++step) {
    const size_t line = static_cast<size_t>(step) % tips.size();
    ++mark;
    stream += "commit refs/heads/line" + std::to_string(line) + "\nmark :" + std::to_string(mark) +
              "\ncommitter A <a@example.com> " + std::to_string(1800000000 + step) + " +0000\ndata 7\nstep " +
              std::to_string(step % 10) + "\n";
    if (tips[line] != 0) stream += "from :" + std::to_string(tips[line]) + "\n";
    // Lines that keep merging each other stay side by side, each in a lane of its own.
    const int other = tips[(line + 5) % tips.size()];
    if (tips[line] != 0 && other != 0 && step % 3 == 0) stream += "merge :" + std::to_string(other) + "\n";
    stream += "\n";
    tips[line] = mark;
  }
  ASSERT_EQ(git_result({"fast-import", "--quiet"}, {}, stream).exit_code, 0);
  auto out = testing::run_harness({"commit_graph", json{{"path", repo()}, {"limit", nullptr}}.dump()});
  ASSERT_EQ(out.exit_code, 0) << out.err;
  ASSERT_GT(out.out.size(), size_t{5} << 19);  // three pieces at least
  expect_same_graph(json::parse(out.out), testing::ok(testing::call("commit_graph", {{"path", repo()}, {"limit", nullptr}})));
}

//   G   D        main at D (the trunk), topic at G, feature at F
//    `-M-'
//     |  `.
//     K   F
//     |   E
//     B--'
//     A
TEST_F(Graph, WorkedExampleThroughTheHarness) {
  node("A", 1);
  node("B", 2, {"A"});
  node("E", 3, {"B"});
  node("K", 4, {"B"});
  node("F", 5, {"E"});
  node("M", 6, {"K", "F"});
  node("D", 7, {"M"});
  node("G", 8, {"M"});
  branch("main", "D");
  branch("topic", "G");
  branch("feature", "F");

  auto out = testing::run_harness({"commit_graph", json{{"path", repo()}, {"limit", nullptr}}.dump()});
  ASSERT_EQ(out.exit_code, 0) << out.out << out.err;
  json answer = json::parse(out.out);
  expect_same_graph(answer, graph());  // written in pieces by the harness, whole through the table
  EXPECT_EQ(drawn(answer["rows"]), (std::vector<std::string>{
                                       "G 1 1:1:1",
                                       "D 0 0:0:0 1:0:1",
                                       "M 0 0:0:0 0:1:1",
                                       "F 1 0:0:0 1:1:1",
                                       "E 1 0:0:0 1:1:1",
                                       "K 0 0:0:0 1:0:1",
                                       "B 0 0:0:0",
                                       "A 0",
                                   }));
  EXPECT_EQ(answer["laneCount"], 2);
  EXPECT_TRUE(answer["tookMs"].is_number_unsigned());
}

TEST_F(Graph, FieldOrderOfRowsEdgesAndLabels) {
  node("A", 1);
  node("B", 2, {"A"}, "Subject \"quoted\"\n\nBody");
  branch("main", "B");
  git({"tag", "v1", ids_["A"]});
  auto text = testing::call("commit_graph", {{"path", repo()}, {"limit", nullptr}}).text;
  const std::string a = ids_["A"], b = ids_["B"];
  const std::string when = std::to_string(kEpoch + 2);
  EXPECT_EQ(text.substr(0, text.find(",{\"id\":\"" + a)),
            "{\"rows\":[{\"id\":\"" + b + "\",\"short\":\"" + b.substr(0, 7) +
                "\",\"summary\":\"Subject \\\"quoted\\\"\",\"author\":\"Ada Tester\",\"email\":\"ada@example.com\",\"time\":" +
                when + ",\"lane\":0,\"connections\":[{\"from\":0,\"to\":0,\"lane\":0}],\"refs\":[{\"name\":\"main\",\"kind\":\"head\"}]}");
  EXPECT_TRUE(text.ends_with("\"refs\":[{\"name\":\"v1\",\"kind\":\"tag\"}]}],\"laneCount\":1,\"tookMs\":" +
                             std::to_string(json::parse(text)["tookMs"].get<int>()) + "}"));

  // The compact form puts its runs and bends where the full one has its connections.
  auto compact = testing::call("commit_graph", {{"path", repo()}, {"limit", nullptr}, {"connections", "runs"}}).text;
  EXPECT_NE(compact.find(",\"lane\":0,\"straight\":[0,1],\"bends\":[],\"refs\":[{\"name\":\"main\""), std::string::npos) << compact;
  EXPECT_NE(compact.find(",\"lane\":0,\"straight\":[],\"bends\":[],\"refs\":[{\"name\":\"v1\""), std::string::npos) << compact;
  EXPECT_EQ(testing::err(testing::call("commit_graph", {{"path", repo()}, {"limit", nullptr}, {"connections", "all"}})),
            "connections must be \"runs\" or null, not \"all\"");
}

TEST_F(Graph, WithoutATrunkTheLongestRunKeepsTheSlot) {
  // X with a line Y1-Y2-Y3 (branch a) and a newer tip Z (branch b); no main, so no trunk.
  node("X", 1);
  node("Y1", 2, {"X"});
  node("Y2", 3, {"Y1"});
  node("Y3", 4, {"Y2"});
  node("Z", 10, {"X"});
  branch("a", "Y3");
  branch("b", "Z");
  json g = graph();
  EXPECT_EQ(drawn(g["rows"]), (std::vector<std::string>{"Z 0 0:0:0", "Y3 1 0:0:0 1:1:1", "Y2 1 0:0:0 1:1:1",
                                                       "Y1 1 0:1:0 1:1:1", "X 1"}));
  EXPECT_EQ(g["laneCount"], 2);

  // With runs of one each, the lowest slot wins.
  git({"update-ref", "refs/heads/a", ids_["Y1"]});
  EXPECT_EQ(drawn(graph()["rows"]), (std::vector<std::string>{"Z 0 0:0:0", "Y1 1 0:0:0 1:0:1", "X 0"}));
}

TEST_F(Graph, OctopusMergeBranchesOffFromItsDot) {
  node("R", 1);
  node("P1", 2, {"R"});
  node("P2", 3, {"R"});
  node("P3", 4, {"R"});
  node("O", 5, {"P1", "P2", "P3"});
  branch("main", "O");
  json g = graph();
  EXPECT_EQ(drawn(g["rows"]), (std::vector<std::string>{"O 0 0:0:0 0:1:1 0:2:2", "P3 2 0:0:0 1:1:1 2:2:2",
                                                       "P2 1 0:0:0 1:1:1 2:2:2", "P1 0 0:0:0 1:0:1 2:0:2", "R 0"}));
  EXPECT_EQ(g["laneCount"], 3);
}

TEST_F(Graph, DisplayOrderFollowsEachLineDownward) {
  // Two lines that meet at B: the newer tip's line first, then the older one, then B.
  node("B", 1);
  node("Y", 2, {"B"});
  node("X", 3, {"B"});
  node("T1", 4, {"Y"});
  node("T2", 5, {"X"});
  branch("t1", "T1");
  branch("t2", "T2");
  EXPECT_EQ(order(graph()["rows"]), (std::vector<std::string>{"T2", "X", "T1", "Y", "B"}));

  // A merge's second parent comes directly below it, before the first parent, even when older.
  node("P1", 7, {"B"});
  node("P2", 6, {"B"});
  node("M", 8, {"P1", "P2"});
  git({"update-ref", "-d", "refs/heads/t1"});
  git({"update-ref", "-d", "refs/heads/t2"});
  branch("m", "M");
  EXPECT_EQ(order(graph()["rows"]), (std::vector<std::string>{"M", "P2", "P1", "B"}));
}

TEST(GraphRowOrder, TipsOfEqualTimeShowTheOneLaterInTheWalkFirst) {
  // Commits 0 and 1 are tips of the same time; 2 is their common parent.
  WalkTables t;
  t.ids.resize(3);
  t.parent_start = {0, 1, 2, 2};
  t.parent_list = {2, 2};
  t.times = {5, 5, 1};
  t.walk_order = {0, 1, 2};
  EXPECT_EQ(graph_row_order(t, 10), (std::vector<uint32_t>{1, 0, 2}));
  t.walk_order = {1, 0, 2};
  EXPECT_EQ(graph_row_order(t, 10), (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(graph_row_order(t, 2), (std::vector<uint32_t>{0, 1}));
  EXPECT_TRUE(graph_row_order(t, 0).empty());

  // A parent named twice by one merge waits for both entries.
  t.parent_start = {0, 2, 3, 3};
  t.parent_list = {2, 2, 2};
  t.times = {5, 4, 1};
  EXPECT_EQ(graph_row_order(t, 10), (std::vector<uint32_t>{0, 1, 2}));
}

TEST_F(Graph, LimitsAndEmptyRepositories) {
  json empty = graph();
  EXPECT_EQ(empty["rows"], json::array());
  EXPECT_EQ(empty["laneCount"], 1);

  node("A", 1);
  node("B", 2, {"A"});
  node("C", 3, {"A"});
  branch("main", "B");
  branch("side", "C");
  json none = graph(0);
  EXPECT_EQ(none["rows"], json::array());
  EXPECT_EQ(none["laneCount"], 1);
  // The trunk tip B is cut off, so nothing waits in lane 0.
  EXPECT_EQ(drawn(graph(1)["rows"]), (std::vector<std::string>{"C 0"}));
  EXPECT_EQ(graph(2)["laneCount"], 2);
  EXPECT_EQ(order(graph()["rows"]), (std::vector<std::string>{"C", "B", "A"}));

  for (const json& bad : {json(-1), json(2.5), json("3")}) {
    auto r = testing::call("commit_graph", {{"path", repo()}, {"limit", bad}});
    EXPECT_TRUE(testing::err(r).starts_with("invalid args `limit` for command `commit_graph`")) << bad;
  }
  auto out = testing::run_harness({"commit_graph", json{{"path", repo()}, {"limit", -1}}.dump()});
  EXPECT_EQ(out.exit_code, 1);
  const std::string nowhere = root() + "/nowhere";
  EXPECT_EQ(testing::err(testing::call("commit_graph", {{"path", nowhere}, {"limit", nullptr}})),
            open_repo(nowhere).error().message);
}

// ---- Reference labels ------------------------------------------------------------------------

TEST_F(Graph, LabelsTheirKindsAndOrder) {
  node("C1", 1);
  node("C2", 2, {"C1"});
  node("N", 3, {"C2"});
  branch("main", "C1");
  ref("refs/remotes/origin/main", "C1");
  git({"tag", "release-2", ids_["C1"]});
  for (const char* tag : {"beta.2", "beta", "Beta"}) git({"tag", tag, ids_["C2"]});
  git({"tag", "-a", "-m", "annotated", "annotated", ids_["C2"]});
  git({"tag", "tree-tag", empty_tree_});
  branch("x/HEAD", "C2");
  git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
  ref("refs/notes/commits", "N");  // another namespace: no label, and not a starting point
  node("L", 4, {"C1"});
  branch("caf\xE9", "L");  // a name that is not UTF-8: no label, but still a starting point

  const auto labels = [&](const json& rows) {
    std::map<std::string, std::string> out;
    for (const auto& row : rows) {
      std::string text;
      for (const auto& l : row["refs"]) text += l["name"].get<std::string>() + "=" + l["kind"].get<std::string>() + " ";
      out[name_of(row["id"])] = text;
    }
    return out;
  };
  EXPECT_EQ(labels(graph()["rows"]), (std::map<std::string, std::string>{
                                         {"C1", "main=head release-2=tag origin/main=remote "},
                                         {"C2", "x/HEAD=branch Beta=tag annotated=tag beta=tag beta.2=tag "},
                                         {"L", ""},
                                     }));

  // A commit that only a detached HEAD reaches is not shown, and no branch is "head".
  node("D", 5, {"C1"});
  git({"update-ref", "--no-deref", "HEAD", ids_["D"]});
  json rows = graph()["rows"];
  EXPECT_EQ(order(rows), (std::vector<std::string>{"L", "C2", "C1"}));
  EXPECT_EQ(labels(rows)["C1"], "main=branch release-2=tag origin/main=remote ");
}

TEST_F(Graph, ABrokenReferenceHidesOnlyItself) {
  // origin/HEAD left pointing at a remote branch that is gone: the remote branches after it
  // in name order still start lines.
  node("A", 1);
  node("B", 2, {"A"});
  branch("main", "A");
  ref("refs/remotes/origin/topic", "B");
  git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/gone"});
  EXPECT_EQ(order(graph()["rows"]), (std::vector<std::string>{"B", "A"}));
}

// ---- Commit texts ----------------------------------------------------------------------------

// Commit objects of every shape the walk meets, read by the walk's own parser where it can and by
// libgit2 otherwise: the rows must say what libgit2's commit accessors say.
TEST_F(Graph, RowTextsMatchTheLibrary) {
  node("base", 1);
  const std::vector<std::string> objects = odd_commits(ids_["base"]);
  int n = 0;
  for (const std::string& content : objects) {
    std::string id = object("commit", content);
    git({"update-ref", "refs/heads/c" + std::to_string(n++), id});
    // All but the two with odd times are read by the walk's own parser, not by libgit2.
    CommitHeader header;
    bool odd_time = content.find("No zones") != std::string::npos || content.find("Before 1970") != std::string::npos;
    EXPECT_EQ(parse_commit_header(content, header), !odd_time) << content;
  }

  auto opened = open_repo(repo());
  ASSERT_TRUE(opened);
  json rows = graph()["rows"];
  ASSERT_EQ(rows.size(), objects.size() + 1);
  for (const auto& row : rows) {
    git_oid id;
    git_oid_fromstr(&id, row["id"].get<std::string>().c_str());
    git_commit* raw = nullptr;
    ASSERT_EQ(git_commit_lookup(&raw, opened->get(), &id), 0);
    Commit commit(raw);
    SCOPED_TRACE(git_commit_message_raw(commit.get()));
    const git_signature* author = git_commit_author(commit.get());
    std::string name = author->name, email = author->email, summary = git_commit_summary(commit.get());
    EXPECT_EQ(row["author"], is_valid_utf8(name) ? name : "unknown");
    EXPECT_EQ(row["email"], is_valid_utf8(email) ? email : "");
    EXPECT_EQ(row["summary"], is_valid_utf8(summary) ? summary : "");
    EXPECT_EQ(row["time"], git_commit_time(commit.get()));
    EXPECT_EQ(row["short"], row["id"].get<std::string>().substr(0, 7));
  }
  // The Latin-1 commit takes the fallbacks; nothing of it fails the answer.
  auto latin = std::find_if(rows.begin(), rows.end(), [](const json& r) { return r["author"] == "unknown"; });
  ASSERT_NE(latin, rows.end());
  EXPECT_EQ((*latin)["email"], "");
  EXPECT_EQ((*latin)["summary"], "");
}

// The same rows whether the commits are loose (read by libgit2) or packed (read by our pack
// reader, on several threads when git's commit-graph file leaves only the texts to read).
TEST_F(Graph, PackedCommitsGiveTheSameRows) {
  node("base", 1);
  std::string tip = ids_["base"];
  for (int i = 0; i < 400; ++i) {
    // Not the shapes git's commit-graph writer cannot follow in a long chain (odd times, an
    // upper-case parent id): the file must be written for the threaded reading to be used.
    std::vector<std::string> shapes;
    for (const std::string& shape : odd_commits(tip)) {
      if (shape.find(" +0000\n") != std::string::npos && shape.find("Upper-case") == std::string::npos &&
          shape.find("Before 1970") == std::string::npos) {
        shapes.push_back(shape);
      }
    }
    tip = object("commit", shapes[static_cast<size_t>(i) % shapes.size()]);
    if (i % 50 == 0) git({"update-ref", "refs/heads/c" + std::to_string(i), tip});
  }
  git({"update-ref", "refs/heads/main", tip});
  const json loose = graph();
  ASSERT_EQ(loose["rows"].size(), 401u);
  git({"repack", "-adf", "--depth=50"});
  ASSERT_TRUE(git({"count-objects"}).starts_with("0 objects")) << "nothing left loose";
  expect_same_graph(loose, graph());  // graph() also compares the answer read through the file
}

// libgit2 reads every further author line as a signature too: one it cannot read fails the commit,
// one it can (even without a time) is passed over.
TEST_F(Graph, FurtherAuthorLinesAreReadAsTheLibraryReadsThem) {
  node("base", 1);
  const std::string head = "tree " + empty_tree_ + "\nparent " + ids_["base"] + "\nauthor First <first@example.com> 1700000100 +0000\n";
  const std::string tail = "committer Ada Tester <ada@example.com> 1700000100 +0000\n\nTwo authors\n";
  git({"update-ref", "refs/heads/main", object("commit", head + "author Second <second@example.com>\n" + tail)});
  json rows = graph()["rows"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["author"], "First");
  EXPECT_EQ(rows[0]["summary"], "Two authors");

  const std::string bad = object("commit", head + "author Second <second@example.com> +-1 +0000\n" + tail);
  const std::string sig = "Ada Tester <ada@example.com> 1700000200 +0000\n";
  git({"update-ref", "refs/heads/side",
       object("commit", "tree " + empty_tree_ + "\nparent " + bad + "\nauthor " + sig + "committer " + sig + "\nchild\n")});
  auto opened = open_repo(repo());
  ASSERT_TRUE(opened);
  git_oid id;
  git_oid_fromstr(&id, bad.c_str());
  git_commit* raw = nullptr;
  ASSERT_LT(git_commit_lookup(&raw, opened->get(), &id), 0);
  const std::string library_error = git_error_last()->message;
  EXPECT_EQ(testing::err(testing::call("commit_graph", {{"path", repo()}, {"limit", nullptr}})), library_error);
}

TEST(CommitHeader, UnusualShapesAreLeftToTheLibrary) {
  const std::string tree = "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n";
  const std::string sig = "A <a@example.com> 1700000000 +0000\n";
  CommitHeader h;
  const std::string usual = tree + "author " + sig + "committer " + sig + "\nmsg\n";
  ASSERT_TRUE(parse_commit_header(usual, h));
  EXPECT_EQ(h.time, 1700000000);
  EXPECT_EQ(h.message, "msg\n");
  for (const std::string& odd : {
           tree + "author " + sig + "\nno committer\n",
           tree + "parent 123\nauthor " + sig + "committer " + sig,
           tree + "author A a@example.com 1 +0000\ncommitter " + sig,
           tree + "author " + sig + "committer A <a@example.com> 99999999999999999999 +0000\n",
           tree + "author " + sig + "committer A <a@example.com> 1700000000 +0000",
           tree + "author " + sig + "author B <b@example.com>\ncommitter " + sig + "\nmsg\n",
           std::string("tree 4b825dc\n"),
       }) {
    EXPECT_FALSE(parse_commit_header(odd, h)) << odd;
  }
}

// ---- Histories that are not complete ---------------------------------------------------------

TEST_F(Graph, ShallowCloneAnswersItsRows) {
  for (int i = 0; i < 4; ++i) commit("c" + std::to_string(i));
  git({"checkout", "-q", "-b", "side", "HEAD~2"});
  commit("side");
  git({"checkout", "-q", "main"});
  git({"merge", "-q", "--no-ff", "-m", "merge", "side"});
  const std::string clone = root() + "/shallow";
  git({"clone", "-q", "--depth", "2", "file://" + repo(), clone}, root());
  ASSERT_EQ(git({"rev-parse", "--is-shallow-repository"}, clone), "true\n");

  // A linked worktree shares the clone's shallow file, which lives in the common directory.
  const std::string worktree = root() + "/shallow-worktree";
  git({"worktree", "add", "-q", "-b", "wt", worktree}, clone);

  for (const std::string& path : {clone, worktree}) {
    SCOPED_TRACE(path);
    json g = testing::ok(testing::call("commit_graph", {{"path", path}, {"limit", nullptr}}));
    std::istringstream expected(git({"rev-list", "--branches", "--remotes", "--tags"}, path));
    std::vector<std::string> ids;
    for (std::string line; std::getline(expected, line);) ids.push_back(line);
    std::vector<std::string> got;
    for (const auto& row : g["rows"]) got.push_back(row["id"]);
    std::sort(got.begin(), got.end());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(got, ids);
    ASSERT_FALSE(g["rows"].empty());
    EXPECT_EQ(g["rows"].back()["connections"], json::array());
  }
}

TEST_F(Graph, AMissingParentFailsWithTheLibraryMessage) {
  const std::string missing(40, '1');
  std::string id = object("commit", "tree " + empty_tree_ + "\nparent " + missing +
                                        "\nauthor A <a@example.com> 1 +0000\ncommitter A <a@example.com> 1 +0000\n\nx\n");
  git({"update-ref", "refs/heads/main", id});
  std::string error = testing::err(testing::call("commit_graph", {{"path", repo()}, {"limit", nullptr}}));
  EXPECT_NE(error.find("object not found"), std::string::npos) << error;
  EXPECT_NE(error.find(missing), std::string::npos) << error;
}

// ---- A generated history against git and a second model of the rules -------------------------

// About 2 000 commits: a main line, a dozen branches that fork, take commits, merge each other
// (octopus merges too) and start over; an unrelated second root; tags and remote-tracking
// branches. Commit times are distinct, a few of them older than their parents.
std::string generated_history(int commits) {
  uint64_t state = 7;
  const auto rnd = [&](uint32_t n) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state >> 33) % n;
  };
  std::ostringstream s;
  std::map<std::string, int> tips;
  int mark = 0;
  const auto emit = [&](const std::string& branch, const std::vector<int>& parents) {
    ++mark;
    long long when = kEpoch + mark * 10 - (rnd(20) == 0 ? 25 : 0);
    s << "commit refs/heads/" << branch << "\nmark :" << mark << "\n";
    s << "committer Ada Tester <ada@example.com> " << when << " +0000\ndata <<END\nc" << mark << "\nEND\n";
    for (size_t i = 0; i < parents.size(); ++i) s << (i == 0 ? "from :" : "merge :") << parents[i] << "\n";
    s << "\n";
    tips[branch] = mark;
  };
  const std::vector<std::string> names = {"main", "b1", "b2", "b3", "b4", "b5", "b6", "b7", "b8", "b9", "b10", "b11"};
  emit("main", {});
  while (mark < commits) {
    const std::string& b = names[rnd(names.size())];
    uint32_t roll = rnd(100);
    if (!tips.contains(b) || roll < 3) {
      emit(b, {tips["main"]});  // (re)starts from main; an old line of its own may become unreachable
    } else if (roll < 15) {
      const std::string& other = names[rnd(names.size())];
      if (other != b && tips.contains(other)) emit(b, {tips[b], tips[other]});
    } else if (roll < 17 && tips.size() > 3) {
      emit(b, {tips[b], tips[names[rnd(names.size())]], tips[names[rnd(names.size())]]});
    } else if (roll == 17 && !tips.contains("other")) {
      emit("other", {});
      emit("other", {tips["other"]});
    } else {
      emit(b, {tips[b]});
    }
  }
  for (int m = 5; m < mark; m += 97) s << "reset refs/tags/t" << m << "\nfrom :" << m << "\n\n";
  s << "reset refs/remotes/origin/main\nfrom :" << tips["main"] - 1 << "\n\n";
  s << "reset refs/remotes/origin/b3\nfrom :" << mark / 2 << "\n\n";
  return s.str();
}

struct ModelCommit {
  std::string id;
  long long time = 0;
  std::vector<std::string> parents;
};

// The ordering and lane rules once more, written straight from their description over text ids,
// fed by git's own walk. Answers the rows drawn as "id lane from:to:lane...".
std::vector<std::string> model_rows(const std::vector<ModelCommit>& walk, const std::string& trunk, size_t limit) {
  std::map<std::string, const ModelCommit*> by_id;
  std::map<std::string, int> children;
  for (const auto& c : walk) {
    by_id[c.id] = &c;
    for (const auto& p : c.parents) children[p]++;
  }
  std::vector<const ModelCommit*> stack;
  for (const auto& c : walk) {
    if (children[c.id] == 0) stack.push_back(&c);
  }
  std::stable_sort(stack.begin(), stack.end(), [](auto* a, auto* b) { return a->time < b->time; });
  std::vector<const ModelCommit*> shown;
  while (!stack.empty() && shown.size() < limit) {
    const ModelCommit* c = stack.back();
    stack.pop_back();
    shown.push_back(c);
    for (const auto& p : c->parents) {
      if (--children[p] == 0) stack.push_back(by_id.at(p));
    }
  }

  const bool trunk_shown = std::any_of(shown.begin(), shown.end(), [&](auto* c) { return c->id == trunk; });
  bool reserved = trunk_shown;
  std::vector<std::string> slots;
  std::vector<int> runs;
  if (trunk_shown) slots = {trunk}, runs = {0};
  size_t previous_lane = 0;
  std::set<size_t> previous_extra;
  std::vector<std::string> lines;
  const auto free_slot = [&] {
    size_t i = std::find(slots.begin(), slots.end(), "") - slots.begin();
    if (i == slots.size()) slots.push_back(""), runs.push_back(0);
    runs[i] = 0;
    return i;
  };
  for (const ModelCommit* c : shown) {
    std::vector<size_t> waiting;
    for (size_t i = 0; i < slots.size(); ++i) {
      if (slots[i] == c->id) waiting.push_back(i);
    }
    const std::vector<std::string> before = slots;
    size_t lane;
    if (waiting.empty()) {
      lane = free_slot();
    } else if (trunk_shown && waiting[0] == 0) {
      lane = 0;
    } else {
      lane = waiting[0];
      for (size_t i : waiting) {
        if (runs[i] > runs[lane]) lane = i;
      }
    }
    for (size_t i : waiting) {
      if (i != lane) slots[i] = "", runs[i] = 0;
    }
    slots[lane] = c->parents.empty() ? "" : c->parents[0];
    std::set<size_t> extra;
    for (size_t k = 1; k < c->parents.size(); ++k) {
      size_t i = free_slot();
      slots[i] = c->parents[k];
      extra.insert(i);
    }
    runs[lane]++;
    if (!lines.empty()) {
      for (size_t l = 0; l < before.size(); ++l) {
        if (reserved && l == 0) continue;
        size_t from = previous_extra.contains(l) ? previous_lane : l;
        bool ends_here = std::find(waiting.begin(), waiting.end(), l) != waiting.end();
        if (!ends_here && before[l].empty()) continue;
        lines.back() += " " + std::to_string(from) + ":" + std::to_string(ends_here ? lane : l) + ":" + std::to_string(l);
      }
    }
    lines.push_back(c->id + " " + std::to_string(lane));
    if (c->id == trunk) reserved = false;
    previous_lane = lane;
    previous_extra = extra;
  }
  return lines;
}

TEST_F(Graph, GeneratedHistoryAgreesWithGitAndWithASecondModel) {
  auto imported = git_result({"fast-import", "--quiet"}, {}, generated_history(2000));
  ASSERT_EQ(imported.exit_code, 0) << imported.err;

  std::vector<ModelCommit> walk;
  std::istringstream log(git({"log", "--branches", "--remotes", "--tags", "--topo-order", "--date-order", "--format=%H %ct %P"}));
  for (std::string line; std::getline(log, line);) {
    std::istringstream fields(line);
    ModelCommit c;
    fields >> c.id >> c.time;
    for (std::string p; fields >> p;) c.parents.push_back(p);
    walk.push_back(c);
  }
  ASSERT_GT(walk.size(), 1500u);
  const std::string trunk = git({"rev-parse", "main"}).substr(0, 40);

  for (size_t limit : {size_t{50000}, size_t{700}}) {
    SCOPED_TRACE(limit);
    json g = graph(limit);
    const json& rows = g["rows"];
    const size_t lanes = g["laneCount"];

    std::vector<std::string> shown, all;
    for (const auto& row : rows) shown.push_back(row["id"]);
    for (const auto& c : walk) all.push_back(c.id);
    if (limit > walk.size()) {
      std::vector<std::string> a = shown, b = all;
      std::sort(a.begin(), a.end());
      std::sort(b.begin(), b.end());
      EXPECT_EQ(a, b);  // the same commits as git rev-list --branches --remotes --tags
    } else {
      EXPECT_EQ(shown.size(), limit);
    }

    std::map<std::string, size_t> position;
    for (size_t i = 0; i < shown.size(); ++i) position[shown[i]] = i;
    for (const auto& c : walk) {
      if (!position.contains(c.id)) continue;
      for (const auto& p : c.parents) {
        if (position.contains(p)) {
          EXPECT_LT(position[c.id], position[p]) << c.id << " before its parent " << p;
        }
      }
    }
    for (const auto& row : rows) {
      EXPECT_LT(row["lane"].get<size_t>(), lanes);
      for (const auto& e : row["connections"]) {
        EXPECT_LT(e["from"].get<size_t>(), lanes);
        EXPECT_LT(e["to"].get<size_t>(), lanes);
        EXPECT_LT(e["lane"].get<size_t>(), lanes);
      }
    }
    EXPECT_EQ(drawn(rows), model_rows(walk, trunk, limit));
  }
}

// git's commit-graph file gives the parents and times of the commits it lists: the answers are
// those of a walk over the objects, with one file, a chain of them, commits made after the file
// was written, and a damaged file (not used at all).
TEST_F(Graph, GitsCommitGraphFileGivesTheSameAnswers) {
  auto imported = git_result({"fast-import", "--quiet"}, {}, generated_history(1500));
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  const std::string info = repo() + "/.git/objects/info/";
  const auto remove_graphs = [&] {
    std::filesystem::remove(info + "commit-graph");
    std::filesystem::remove_all(info + "commit-graphs");
  };
  // New commits on top of the history: on main, a merge of another line, and a new branch.
  const auto grow = [&](const std::string& prefix, long long when) {
    for (const char* b : {"main", "b1", "b2"}) ids_[b] = git({"rev-parse", b}).substr(0, 40);
    node(prefix + "1", when, {"main"});
    node(prefix + "2", when + 1, {prefix + "1", "b1"});
    node(prefix + "3", when + 2, {"b2", prefix + "1", "main"});
    branch("main", prefix + "2");
    branch(prefix, prefix + "3");
  };

  json without = graph();
  ASSERT_GT(without["rows"].size(), 1000u);
  git({"commit-graph", "write", "--reachable"});
  ASSERT_TRUE(std::filesystem::exists(info + "commit-graph"));
  expect_same_graph(without, graph());

  // Changed in the middle (its ids or commit data): the checksum no longer matches.
  {
    std::fstream file(info + "commit-graph", std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(0, std::ios::end);
    const auto middle = file.tellg() / 2;
    file.seekg(middle);
    char byte = 0;
    file.get(byte);
    file.seekp(middle);
    file.put(static_cast<char>(byte ^ 0x5a));
  }
  expect_same_graph(without, graph());

  // A chain of two layers, and commits that neither lists.
  remove_graphs();
  git({"commit-graph", "write", "--reachable", "--split"});
  grow("x", 40000);
  git({"commit-graph", "write", "--reachable", "--split=no-merge"});
  ASSERT_TRUE(std::filesystem::exists(info + "commit-graphs/commit-graph-chain"));
  {
    std::ifstream chain(info + "commit-graphs/commit-graph-chain");
    std::string text((std::istreambuf_iterator<char>(chain)), {});
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  }
  grow("y", 50000);
  json chained = graph();
  remove_graphs();
  json plain = graph();
  EXPECT_EQ(plain["rows"].size(), without["rows"].size() + 6);
  expect_same_graph(plain, chained);
}

}  // namespace
}  // namespace brisel
