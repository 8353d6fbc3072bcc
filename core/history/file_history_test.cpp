#include "core/history/file_history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "core/base/git.h"
#include "core/history/diff.h"
#include "core/repo/repo.h"
#include "tests/support/fixture.h"

namespace brisel {
namespace {

using nlohmann::json;
using testing::call;
using testing::err;
using testing::ok;

struct Entry {
  std::string commit;
  uint64_t additions, deletions;
  bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << e.commit.substr(0, 7) << " +" << e.additions << " -" << e.deletions;
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of(" \t\n", pos);
    if (end == std::string::npos) end = text.size();
    if (end > pos) out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

class FileHistory : public testing::GitFixture {
 protected:
  json history(const std::string& file, json limit = nullptr, const std::string& path = {}) {
    return ok(call("file_history", json{{"path", path.empty() ? repo() : path}, {"file", file}, {"limit", limit}}));
  }

  static std::vector<Entry> entries_of(const json& list) {
    std::vector<Entry> out;
    for (const auto& e : list) out.push_back({e["commit"], e["additions"], e["deletions"]});
    return out;
  }

  // The commits of `git log --topo-order HEAD -- file`, each with its numstat against its first
  // parent (the empty tree for a root), summed over the files beneath the path.
  std::vector<Entry> git_history(const std::string& file) {
    std::vector<Entry> out;
    for (const std::string& id : words(git({"log", "--topo-order", "--format=%H", "HEAD", "--", file}))) {
      bool root = git({"rev-list", "--parents", "-n", "1", id}).size() <= 41;
      std::string from = root ? std::string(kEmptyTreeId) : id + "^1";
      Entry e{id, 0, 0};
      std::vector<std::string> stat = words(git({"diff", "--numstat", from, id, "--", file}));
      for (size_t i = 0; i + 2 < stat.size(); i += 3) {
        if (stat[i] != "-") e.additions += std::stoull(stat[i]);
        if (stat[i + 1] != "-") e.deletions += std::stoull(stat[i + 1]);
      }
      out.push_back(e);
    }
    return out;
  }
};

// A linear history: f.txt is created, edited, made executable, deleted and created again;
// other commits touch a binary file, a directory and an unrelated file.
TEST_F(FileHistory, EntriesEqualGitLogWithNumstat) {
  init();
  commit("create", {{"f.txt", "1\n2\n3\n"}, {"other.txt", "o\n"}});
  commit("unrelated", {{"other.txt", "o\no\n"}});
  commit("edit", {{"f.txt", "1\nTWO\n3\n"}, {"dir/a", "a\n"}});
  git({"update-index", "--chmod=+x", "f.txt"});
  std::filesystem::permissions(at("f.txt"), std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  commit("mode only");
  commit("binary", {{"bin.dat", std::string("\0\1", 2)}, {"dir/b", "b\nb\n"}});
  std::filesystem::remove(at("f.txt"));
  commit("delete");
  commit("again", {{"f.txt", "new\n"}, {"bin.dat", std::string("\0\2", 2)}, {"dir/a", "A\n"}});
  std::string last = commit("last", {{"other.txt", "x\n"}});

  for (const std::string file : {"f.txt", "bin.dat", "dir", "dir/a", "dir/b", "other.txt", "never.txt"}) {
    EXPECT_EQ(entries_of(history(file)), git_history(file)) << file;
  }
  json top = history("other.txt")[0];
  EXPECT_EQ(top, (json{{"commit", last}, {"short", last.substr(0, 7)}, {"summary", "last"}, {"author", "Ada Tester"},
                       {"time", clock()}, {"additions", 1}, {"deletions", 2}}));
  json mode_only = history("f.txt")[2];
  EXPECT_EQ(mode_only["summary"], "mode only");
  EXPECT_EQ(mode_only["additions"], 0);
  EXPECT_EQ(history("never.txt"), json::array());
  // A backslash is part of a name on this system: "dir\\a" is not dir/a.
  EXPECT_EQ(history("dir\\a"), json::array());
}

TEST_F(FileHistory, LimitCutsTheListAndDefaultsTo200) {
  init();
  // 205 commits that each change x, written in one go.
  std::string stream;
  for (int i = 1; i <= 205; ++i) {
    std::string content = std::to_string(i) + "\n";
    stream += "commit refs/heads/main\ncommitter Ada <ada@example.com> " + std::to_string(1700000000 + i) +
              " +0000\ndata 2\nc\n";
    stream += "M 100644 inline x\ndata " + std::to_string(content.size()) + "\n" + content + "\n";
  }
  auto imported = git_result({"fast-import", "--quiet"}, {}, stream);
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  EXPECT_EQ(history("x").size(), 200u);
  EXPECT_EQ(history("x", 0), json::array());
  json two = history("x", 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0]["commit"], git({"rev-parse", "HEAD"}).substr(0, 40));
  EXPECT_EQ(two[1]["commit"], git({"rev-parse", "HEAD~1"}).substr(0, 40));
  EXPECT_EQ(history("x", 1000).size(), 205u);

  std::string empty = root() + "/empty";
  init(empty);
  EXPECT_EQ(err(call("file_history", json{{"path", empty}, {"file", "x"}, {"limit", nullptr}})),
            "reference 'refs/heads/main' not found");
}

//   base ── main1 ─────── merge     (main; the merge takes the side's f.txt)
//      \                  /
//       └── side1 ── side2          (side2 leaves f.txt alone)
TEST_F(FileHistory, MergesCountAgainstTheirFirstParentAndSideCommitsAreListed) {
  init();
  std::string base = commit("base", {{"f.txt", "a\nb\nc\n"}});
  git({"checkout", "-q", "-b", "side"});
  std::string side1 = commit("side1", {{"f.txt", "a\nb\nC\n"}});
  commit("side2", {{"s.txt", "s\n"}});
  git({"checkout", "-q", "main"});
  std::string main1 = commit("main1", {{"g.txt", "g\n"}});
  next_date();
  git({"merge", "-q", "--no-ff", "-m", "merge", "side"});
  std::string merge = git({"rev-parse", "HEAD"}).substr(0, 40);
  (void)main1;
  EXPECT_EQ(entries_of(history("f.txt")), (std::vector<Entry>{{merge, 1, 1}, {side1, 1, 1}, {base, 3, 0}}));
}

// A tangle of branches and merges whose commit times tie and run backwards: the history lists the
// commits of libgit2's topological, time-sorted walk whose file differs from their first parent's,
// in that walk's order, whether our own walk or git (where it has its commit-graph file) lists them.
TEST_F(FileHistory, OrderIsTheSortedWalkOfATangledHistory) {
  init();
  std::mt19937 rng(11);
  std::string stream;
  std::vector<int> tips = {1};
  int mark = 0;
  auto add = [&](const std::vector<int>& parents, bool touch) {
    ++mark;
    const long when = 1700000000 + static_cast<long>(rng() % 6) * 60;  // few distinct times: ties, skew
    stream += "commit refs/heads/t" + std::to_string(rng() % 4) + "\nmark :" + std::to_string(mark) + "\n";
    stream += "committer C <c@example.com> " + std::to_string(when) + " +0000\ndata 2\nm\n";
    if (!parents.empty()) stream += "from :" + std::to_string(parents[0]) + "\n";
    for (size_t i = 1; i < parents.size(); ++i) stream += "merge :" + std::to_string(parents[i]) + "\n";
    if (touch || parents.empty()) {
      const std::string text = "version " + std::to_string(mark) + "\n";
      stream += "M 100644 inline f.txt\ndata " + std::to_string(text.size()) + "\n" + text;
    }
    stream += "M 100644 inline other.txt\ndata 2\n" + std::to_string(mark % 10) + "\n\n";
    return mark;
  };
  add({}, true);
  for (int n = 0; n < 80; ++n) {
    const size_t t = rng() % tips.size();
    if (tips.size() > 1 && rng() % 4 == 0) {
      const size_t other = (t + 1) % tips.size();
      tips[t] = add({tips[t], tips[other]}, rng() % 3 == 0);
      tips.erase(tips.begin() + static_cast<long>(other));
    } else if (tips.size() < 5 && rng() % 5 == 0) {
      tips.push_back(add({tips[t]}, rng() % 2 == 0));
    } else {
      tips[t] = add({tips[t]}, rng() % 2 == 0);
    }
  }
  while (tips.size() > 1) {
    tips[0] = add({tips[0], tips.back()}, false);
    tips.pop_back();
  }
  stream += "reset refs/heads/main\nfrom :" + std::to_string(tips[0]) + "\n\n";
  ASSERT_EQ(git_result({"fast-import", "--quiet", "--force"}, {}, stream).exit_code, 0);
  git({"reset", "-q", "--hard", "main"});

  auto handle = open_repo(repo());
  ASSERT_TRUE(handle);
  git_repository& r = **handle;
  git_revwalk* walk_raw = nullptr;
  ASSERT_EQ(git_revwalk_new(&walk_raw, &r), 0);
  Revwalk walk(walk_raw);
  ASSERT_EQ(git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME), 0);
  ASSERT_EQ(git_revwalk_push_head(walk.get()), 0);
  auto blob_at = [&](const git_oid& commit_id) {
    auto commit = lookup<git_commit>(r, commit_id);
    EXPECT_TRUE(commit);
    auto tree = peel<git_tree>(**commit);
    EXPECT_TRUE(tree);
    const git_tree_entry* e = git_tree_entry_byname(tree->get(), "f.txt");
    return e == nullptr ? std::string() : oid_hex(*git_tree_entry_id(e));
  };
  std::vector<std::string> expected;
  size_t walked = 0;
  for (git_oid id; git_revwalk_next(&id, walk.get()) == 0; ++walked) {
    auto commit = lookup<git_commit>(r, id);
    ASSERT_TRUE(commit);
    const std::string before = git_commit_parentcount(commit->get()) == 0 ? std::string()
                                                                             : blob_at(*git_commit_parent_id(commit->get(), 0));
    if (blob_at(id) != before) expected.push_back(oid_hex(id));
  }
  ASSERT_GT(walked, 80u);
  ASSERT_GT(expected.size(), 20u);
  std::vector<std::string> ours;
  for (const auto& e : history("f.txt", 10000)) ours.push_back(e["commit"]);
  EXPECT_EQ(ours, expected);
  ours.clear();
  for (const auto& e : history("f.txt", 7)) ours.push_back(e["commit"]);
  EXPECT_EQ(ours, std::vector<std::string>(expected.begin(), expected.begin() + 7));
  // With git's commit-graph file git lists the candidates; a pattern is never given to git.
  git({"commit-graph", "write", "--reachable"});
  for (const char* path : {"f.txt", "f.tx?"}) {
    ours.clear();
    for (const auto& e : history(path, 10000)) ours.push_back(e["commit"]);
    EXPECT_EQ(ours, expected) << path;
  }
  ours.clear();
  for (const auto& e : history("f.txt", 7)) ours.push_back(e["commit"]);
  EXPECT_EQ(ours, std::vector<std::string>(expected.begin(), expected.begin() + 7));
}

// A long file edited many times (lines changed, added, removed, moved; blank lines and braces
// that recur), so that the counts are made on several threads: each equals git's numstat. With a
// diff attribute for the file the counts follow it, as git's do; with git's commit-graph file the
// answer is the same.
TEST_F(FileHistory, CountsOfALongEditedFileEqualGitsNumstat) {
  init();
  std::mt19937 rng(5);
  std::vector<std::string> lines;
  for (int i = 0; i < 300; ++i) lines.push_back(i % 7 == 0 ? "" : i % 11 == 0 ? "}" : "line " + std::to_string(i));
  std::string stream;
  for (int n = 1; n <= 70; ++n) {
    for (unsigned e = 0, edits = 1 + rng() % 5; e < edits; ++e) {
      const size_t at = rng() % lines.size();
      switch (rng() % 4) {
        case 0: lines[at] = "edit " + std::to_string(n) + " " + std::to_string(e); break;
        case 1: lines.insert(lines.begin() + static_cast<long>(at), rng() % 3 ? "new " + std::to_string(n) : ""); break;
        case 2: lines.erase(lines.begin() + static_cast<long>(at)); break;
        default: std::swap(lines[at], lines[rng() % lines.size()]);
      }
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    if (n % 10 == 0) text.pop_back();  // now and then without a final line feed
    stream += "commit refs/heads/main\ncommitter Ada <ada@example.com> " + std::to_string(1700000000 + n) + " +0000\ndata 2\nc\n";
    stream += "M 100644 inline f.txt\ndata " + std::to_string(text.size()) + "\n" + text + "\n";
  }
  auto imported = git_result({"fast-import", "--quiet"}, {}, stream);
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  git({"reset", "-q", "--hard", "main"});
  const std::vector<Entry> expected = git_history("f.txt");
  ASSERT_EQ(expected.size(), 70u);
  EXPECT_EQ(entries_of(history("f.txt", 1000)), expected);
  git({"commit-graph", "write", "--reachable"});
  EXPECT_EQ(entries_of(history("f.txt", 1000)), expected);

  // Taken as binary by the attributes of the work tree: git and libgit2 count nothing.
  std::ofstream(at(".gitattributes")) << "f.txt -diff\n";
  const std::vector<Entry> binary = git_history("f.txt");
  ASSERT_EQ(binary.size(), 70u);
  EXPECT_EQ(binary.front().additions, 0u);
  EXPECT_EQ(entries_of(history("f.txt", 1000)), binary);
}

// Three topic branches forked from one version and merged at once: their commits, read one after
// another on one counting thread, all start from that version, which must stay loaded while each
// new side is read (it was once dropped for the third, which then counted 0/0).
TEST_F(FileHistory, BranchesForkedFromOneVersionEachCountAgainstIt) {
  init();
  std::string text;
  for (int i = 0; i < 30; ++i) text += "line " + std::to_string(i) + "\n";
  const std::string base = commit("base", {{"f.txt", text}});
  for (int b = 1; b <= 3; ++b) {
    git({"checkout", "-q", "-b", "x" + std::to_string(b), base});
    std::string edited = text;
    edited.replace(edited.find("line " + std::to_string(b * 7)), 4, "LINE");
    commit("x" + std::to_string(b), {{"f.txt", edited}});
  }
  git({"checkout", "-q", "x1"});
  git({"merge", "-q", "--no-edit", "x2", "x3"});
  const std::vector<Entry> expected = git_history("f.txt");
  ASSERT_EQ(expected.size(), 5u);
  EXPECT_EQ(entries_of(history("f.txt")), expected);
  git({"commit-graph", "write", "--reachable"});
  EXPECT_EQ(entries_of(history("f.txt")), expected);
}

// A tangle of branches and merges in which f.txt changes on every side (now and then turned
// into a link and back), d/ holds a few files, and other.txt changes in every commit: the history
// read with its checks, counts and texts on threads beside the walk is the history read one
// commit after another, for any limit (most fall inside a batch of the walk or a run of counts),
// with git's commit-graph file or without it, and with a file whose checksum does not match,
// which must not be used at all.
TEST_F(FileHistory, ThreadsGiveTheAnswerOfOneThread) {
  init();
  std::mt19937 rng(17);
  std::string stream;
  int mark = 0;
  auto blob = [](const std::string& mode, const std::string& path, const std::string& text) {
    return "M " + mode + " inline " + path + "\ndata " + std::to_string(text.size()) + "\n" + text + "\n";
  };
  auto add = [&](const std::vector<int>& parents) {
    ++mark;
    const long when = 1700000000 + static_cast<long>(rng() % 40) * 60;  // ties and skew
    stream += "commit refs/heads/t" + std::to_string(rng() % 4) + "\nmark :" + std::to_string(mark) + "\n";
    stream += "author A" + std::to_string(mark % 3) + " <a@example.com> " + std::to_string(when) + " +0000\n";
    stream += "committer C <c@example.com> " + std::to_string(when) + " +0000\n";
    const std::string message = "change " + std::to_string(mark) + "\n\nbody\n";
    stream += "data " + std::to_string(message.size()) + "\n" + message;
    if (parents[0] != 0) stream += "from :" + std::to_string(parents[0]) + "\n";
    for (size_t i = 1; i < parents.size(); ++i) stream += "merge :" + std::to_string(parents[i]) + "\n";
    const unsigned pick = rng() % 10;
    if (pick < 4 || mark == 1) {
      std::string text;
      for (unsigned i = 0, n = 5 + rng() % 30; i < n; ++i) text += "line " + std::to_string(rng() % 8) + "\n";
      stream += blob("100644", "f.txt", text);
    } else if (pick == 4) {
      stream += blob("120000", "f.txt", "target" + std::to_string(mark));
    } else if (pick == 5) {
      stream += blob("100644", "d/" + std::to_string(rng() % 3), std::to_string(mark) + "\n");
    } else if (pick == 6) {
      stream += "D f.txt\n";
    }
    stream += blob("100644", "other.txt", std::to_string(mark) + "\n");
    return mark;
  };
  const int tip = testing::grow_tangle(rng, 0, 400, 5, 6, 6, add);
  stream += "reset refs/heads/main\nfrom :" + std::to_string(tip) + "\n\n";
  auto imported = git_result({"fast-import", "--quiet", "--force"}, {}, stream);
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  git({"reset", "-q", "--hard", "main"});

  auto handle = open_repo(repo());
  ASSERT_TRUE(handle);
  auto read = [&](const std::string& path, uint64_t limit, unsigned threads) {
    auto entries = file_history_on_threads(**handle, path, limit, threads);
    EXPECT_TRUE(entries) << (entries ? "" : entries.error().message);
    json out = json::array();
    if (entries) {
      for (const auto& e : *entries) {
        JsonWriter w;
        write_json(w, e);
        out.push_back(json::parse(w.take()));
      }
    }
    return out;
  };
  const std::vector<uint64_t> limits = {1, 7, 9, 33, 70, 10000};
  // path -> limit -> the answer of one thread, without the commit-graph file
  std::map<std::string, std::map<uint64_t, json>> serial;
  for (const std::string path : {"f.txt", "d", "d/1"}) {
    for (uint64_t limit : limits) serial[path][limit] = read(path, limit, 0);
    ASSERT_GT(serial[path][10000].size(), path == "d/1" ? 10u : 30u) << path;
  }
  auto compare = [&](const std::string& when) {
    for (const auto& [path, answers] : serial) {
      for (const auto& [limit, answer] : answers) {
        for (unsigned threads : {0u, 1u, 7u}) {
          EXPECT_EQ(read(path, limit, threads), answer) << when << ": " << path << ", limit " << limit << ", "
                                                        << threads << " threads";
        }
      }
    }
  };
  compare("without the file");
  git({"commit-graph", "write", "--reachable"});
  compare("with the file");

  // Every commit given one and the same tree, the checksum left as it was: read from this file, the
  // history would hold the root commit at most.
  const std::string file = repo() + "/.git/objects/info/commit-graph";
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  size_t cdat = 0, cdat_end = 0;
  const auto be64_low = [&](size_t at) {
    uint32_t v = 0;
    for (size_t i = 4; i < 8; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  for (size_t i = 0; i < static_cast<unsigned char>(bytes[6]); ++i) {
    const size_t entry = 8 + i * 12;
    if (bytes.compare(entry, 4, "CDAT") == 0) {
      cdat = be64_low(entry + 4);
      cdat_end = be64_low(entry + 12 + 4);
    }
  }
  ASSERT_GT(cdat_end, cdat);
  const std::string root_tree = bytes.substr(cdat, 20);
  for (size_t at = cdat; at < cdat_end; at += 36) bytes.replace(at, 20, root_tree);
  std::filesystem::permissions(file, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  compare("with a file whose checksum does not match");
}

// Past a shallow boundary there is nothing to walk: the boundary commit counts as a root.
TEST_F(FileHistory, ShallowBoundaryCommitAddsTheWholeFile) {
  init();
  commit("one", {{"f.txt", "1\n"}});
  std::string two = commit("two", {{"f.txt", "1\n2\n"}, {"g.txt", "g\n"}});
  std::string three = commit("three", {{"f.txt", "1\nII\n"}});
  const std::string shallow = root() + "/shallow";
  git({"clone", "-q", "--depth", "2", "file://" + repo(), shallow}, root());
  EXPECT_EQ(entries_of(history("f.txt", nullptr, shallow)), (std::vector<Entry>{{three, 1, 1}, {two, 2, 0}}));
  EXPECT_EQ(entries_of(history("g.txt", nullptr, shallow)), (std::vector<Entry>{{two, 1, 0}}));
  // A linked worktree of the clone keeps the shallow file in the common directory.
  const std::string linked = root() + "/linked";
  git({"worktree", "add", "-q", "--detach", linked}, shallow);
  EXPECT_EQ(entries_of(history("f.txt", nullptr, linked)), (std::vector<Entry>{{three, 1, 1}, {two, 2, 0}}));
}

//   base ── m1 ── m2 ── m3 ── merge     (main)
//            \               /
//             └──── s ──────┘          (side; s leaves f.txt alone)
// Cloned at depth 3, m1 and m2 are both boundary commits, yet m2's parent m1 arrived through the
// side branch: git reads m2 as a root all the same, and so must the history.
TEST_F(FileHistory, ShallowBoundaryCommitIsARootEvenWhenItsParentWasFetched) {
  init();
  commit("base", {{"f.txt", "1\n"}});
  std::string m1 = commit("m1", {{"f.txt", "1\n2\n"}});
  git({"branch", "side"});
  std::string m2 = commit("m2", {{"f.txt", "1\n2\n3\n"}});
  commit("m3", {{"h.txt", "h\n"}});
  git({"checkout", "-q", "side"});
  commit("s", {{"g.txt", "g\n"}});
  git({"checkout", "-q", "main"});
  next_date();
  git({"merge", "-q", "--no-ff", "-m", "merge", "side"});
  const std::string shallow = root() + "/shallow";
  git({"clone", "-q", "--depth", "3", "file://" + repo(), shallow}, root());
  ASSERT_EQ(git({"rev-parse", m2 + "^@"}, shallow), "");
  EXPECT_EQ(entries_of(history("f.txt", nullptr, shallow)), (std::vector<Entry>{{m2, 3, 0}, {m1, 2, 0}}));
}

}  // namespace
}  // namespace brisel
