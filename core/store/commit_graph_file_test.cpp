/*
 * Checks the commit-graph reader against git itself. The fixture imports a small history of known
 * shape, git writes the graph, and the tests compare what the reader returns with the output of
 * git log. They cover a single file, a chain of two layers, and files that were altered or cut
 * short, with the checksum tested both at opening and afterwards.
 */
#include "core/store/commit_graph_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/support/fixture.h"

namespace brisel {
namespace {

// Gives each test a fresh repository without a commit-graph; a test has git write one in the form
// it needs.
class CommitGraphFileTest : public testing::GitFixture {
 protected:
  void SetUp() override {
    init();
    // Two lines that merge, an octopus merge (its third and fourth parents go to the extra edge
    // list), a second root, and commits far apart in time.
    std::ostringstream s;
    const auto emit = [&](int mark, const std::string& branch, long long when, const std::vector<int>& parents) {
      s << "commit refs/heads/" << branch << "\nmark :" << mark << "\ncommitter A <a@example.com> " << when
        << " +0000\ndata 2\nc\n";
      // The first parent becomes the from line and the others merge lines, which keeps their
      // order; a commit without parents gets neither and is a root.
      for (size_t i = 0; i < parents.size(); ++i) s << (i == 0 ? "from :" : "merge :") << parents[i] << "\n";
      s << "\n";
    };
    emit(1, "main", 1000, {});
    emit(2, "a", 2000, {1});
    emit(3, "b", 3000, {1});
    emit(4, "c", 4000, {1});
    emit(5, "main", 5000, {1, 2});
    // With four parents, this commit makes the reader follow the edge list, in an order that
    // differs from the order of creation.
    emit(6, "main", 6000, {5, 3, 4, 2});
    emit(7, "root", 17179869183LL, {});  // the largest time of 34 bits
    auto out = git_result({"fast-import", "--quiet"}, {}, s.str());
    ASSERT_EQ(out.exit_code, 0) << out.err;
  }

  std::string objects() const { return repo() + "/.git/objects"; }

  // Every commit of the repository as git reads it: id to "time parent parent...".
  std::map<std::string, std::string> git_commits() {
    std::map<std::string, std::string> out;
    std::istringstream lines(git({"log", "--all", "--format=%H %ct %P"}));
    for (std::string line; std::getline(lines, line);) {
      // A root has no parents to print, so its line ends in the space before %P; without this,
      // "1000 " would not equal the "1000" built from the graph.
      if (!line.empty() && line.back() == ' ') line.pop_back();
      // The id takes 40 characters and a space follows, so the rest starts at 41.
      out[line.substr(0, 40)] = line.substr(41);
    }
    return out;
  }

  // The same, read from the graph file.
  static std::map<std::string, std::string> graph_commits(const CommitGraphFile& graph) {
    std::map<std::string, std::string> out;
    for (uint32_t pos = 0; pos < graph.size(); ++pos) {
      git_oid id;
      graph.id(pos, id);
      // Looking up the id just read must lead back to the same position, so id and find are tested
      // as inverses.
      EXPECT_EQ(graph.find(id), pos);
      int64_t time = 0;
      std::vector<uint32_t> parents;
      EXPECT_TRUE(graph.read(pos, time, parents));
      std::string line = std::to_string(time);
      for (uint32_t p : parents) {
        git_oid parent;
        graph.id(p, parent);
        // Copied at once, because git_oid_tostr_s reuses its buffer on the next call.
        line += " " + std::string(git_oid_tostr_s(&parent));
      }
      out[git_oid_tostr_s(&id)] = line;
    }
    return out;
  }
};

TEST_F(CommitGraphFileTest, ReadsWhatGitWrote) {
  EXPECT_EQ(CommitGraphFile::open(objects()), nullptr);  // none written yet
  git({"commit-graph", "write", "--reachable"});
  auto graph = CommitGraphFile::open(objects());
  ASSERT_NE(graph, nullptr);
  EXPECT_EQ(graph_commits(*graph), git_commits());
  // Each root tree as git names it, and topological levels: 1 for a root, one above the highest
  // parent otherwise.
  std::map<std::string, uint32_t> level;
  // Parents are listed before their children, so level.at finds each parent's level already
  // stored. Here commit 1 has level 1, commits 2 to 4 have 2, commit 5 has 3 and commit 6 has 4.
  std::istringstream lines(git({"log", "--all", "--reverse", "--topo-order", "--format=%H %T %P"}));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string id, tree, parent;
    words >> id >> tree;
    uint32_t expected = 1;
    while (words >> parent) expected = std::max(expected, level.at(parent) + 1);
    level[id] = expected;
    git_oid oid, tree_id;
    ASSERT_EQ(git_oid_fromstr(&oid, id.c_str()), 0);
    const std::optional<uint32_t> pos = graph->find(oid);
    ASSERT_TRUE(pos);
    graph->tree(*pos, tree_id);
    EXPECT_EQ(git_oid_tostr_s(&tree_id), tree);
    EXPECT_EQ(graph->generation(*pos), expected) << id;
  }
  git_oid missing;
  ASSERT_EQ(git_oid_fromstr(&missing, "0123456789012345678901234567890123456789"), 0);
  EXPECT_EQ(graph->find(missing), std::nullopt);
}

TEST_F(CommitGraphFileTest, ReadsAChainAcrossItsLayers) {
  git({"commit-graph", "write", "--reachable", "--split"});
  // An octopus merge of commits of the first layer, in a layer of its own on top.
  auto imported = git_result({"fast-import", "--quiet"}, {},
                             "commit refs/heads/top\ncommitter A <a@example.com> 9000 +0000\ndata 2\nt\nfrom "
                             "refs/heads/a\nmerge refs/heads/b\nmerge refs/heads/c\n\n");
  ASSERT_EQ(imported.exit_code, 0) << imported.err;
  // Keeps git from merging the new commit into the layer below; the count of two lines in the
  // chain file confirms that both layers exist.
  git({"commit-graph", "write", "--reachable", "--split=no-merge"});
  std::ifstream chain(objects() + "/info/commit-graphs/commit-graph-chain");
  std::string chain_text((std::istreambuf_iterator<char>(chain)), {});
  ASSERT_EQ(std::count(chain_text.begin(), chain_text.end(), '\n'), 2) << chain_text;

  auto graph = CommitGraphFile::open(objects());
  ASSERT_NE(graph, nullptr);
  // The top commit sits at position 7, after the seven of the base layer, and its parents all lie
  // below it, so this fails if positions are not converted between layers.
  EXPECT_EQ(graph_commits(*graph), git_commits());
}

TEST_F(CommitGraphFileTest, ADamagedFileIsNotUsed) {
  git({"commit-graph", "write", "--reachable"});
  const std::string file = objects() + "/info/commit-graph";
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(bytes.size(), 200u);
  const auto write_back = [&](const std::string& content) {
    // Git leaves the file read-only, so opening it for writing could fail without this.
    std::filesystem::permissions(file, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
  };
  // Byte 5 is in the header, which parse rejects by itself. The middle byte may or may not upset
  // parse. The last byte belongs to the stored checksum, which parse does not look at, so with
  // Check::later that file must open and then fail its checksum.
  for (size_t at : {size_t{5}, bytes.size() / 2, bytes.size() - 1}) {
    SCOPED_TRACE(at);
    std::string changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 1);
    write_back(changed);
    EXPECT_EQ(CommitGraphFile::open(objects()), nullptr);
    // Checked later, a file whose chunks still fit together opens, and its checksum tells.
    auto later = CommitGraphFile::open(objects(), CommitGraphFile::Check::later);
    if (at == bytes.size() - 1) {
      ASSERT_NE(later, nullptr);
    }
    if (later != nullptr) {
      EXPECT_FALSE(later->checksums_match());
    }
  }
  write_back(bytes.substr(0, bytes.size() / 2));
  EXPECT_EQ(CommitGraphFile::open(objects()), nullptr);
  // The original bytes, written back the same way, open again: the refusals above came from the
  // changes and not from the rewriting.
  write_back(bytes);
  EXPECT_NE(CommitGraphFile::open(objects()), nullptr);
  auto later = CommitGraphFile::open(objects(), CommitGraphFile::Check::later);
  ASSERT_NE(later, nullptr);
  EXPECT_TRUE(later->checksums_match());
}

}  // namespace
}  // namespace brisel
