#include "core/repo/graph_order.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "core/base/git.h"
#include "core/repo/repo.h"
#include "tests/support/fixture.h"

namespace brisel {
namespace {

class GraphOrderTest : public testing::GitFixture {
 protected:
  // A tangle of branches and merges whose commit times tie and run backwards, on refs/heads/main.
  void tangle(int commits, unsigned seed, const std::string& from = {}) {
    std::mt19937 rng(seed);
    std::string stream;
    auto add = [&](const std::vector<std::string>& parents) {
      const std::string mark = ":" + std::to_string(++mark_);
      const long when = 1700000000 + static_cast<long>(rng() % 6) * 60;  // few distinct times: ties, skew
      stream += "commit refs/heads/scratch\nmark " + mark + "\ncommitter C <c@example.com> " + std::to_string(when) +
                " +0000\ndata 2\nm\n";
      if (!parents.empty() && !parents[0].empty()) stream += "from " + parents[0] + "\n";
      for (size_t i = 1; i < parents.size(); ++i) stream += "merge " + parents[i] + "\n";
      stream += "M 100644 inline f.txt\ndata " + std::to_string(mark.size() + 1) + "\n" + mark + "\n\n";
      return mark;
    };
    const std::string tip = testing::grow_tangle(rng, from, commits, 4, 5, 5, add);
    stream += "reset refs/heads/main\nfrom " + tip + "\n\n";
    auto imported = git_result({"fast-import", "--quiet", "--force"}, {}, stream);
    ASSERT_EQ(imported.exit_code, 0) << imported.err;
  }

  // HEAD's history read whole, in the one walk order of every history answer: the order the
  // file's walk must keep.
  std::vector<std::string> full_walk() {
    auto handle = open_repo(repo());
    EXPECT_TRUE(handle);
    git_oid head;
    EXPECT_EQ(git_reference_name_to_id(&head, handle->get(), "HEAD"), 0);
    auto walk = walk_history(handle->get(), std::span<const git_oid>(&head, 1), {}, /*use_commit_graph_file=*/false);
    EXPECT_TRUE(walk);
    std::vector<std::string> out;
    if (walk) {
      for (uint32_t c : topological_time_order(walk->tables)) out.push_back(oid_hex(walk->tables.ids[c]));
    }
    return out;
  }

  // The file's walk to its end, each commit with its first parent and tree checked against git;
  // none when it gave up on the file.
  std::optional<std::vector<std::string>> graph_walk() {
    auto handle = open_repo(repo());
    EXPECT_TRUE(handle);
    auto graph = CommitGraphFile::open(repo() + "/.git/objects");
    EXPECT_NE(graph, nullptr);
    if (!graph) return std::vector<std::string>{};
    git_odb* raw_odb = nullptr;
    EXPECT_EQ(git_repository_odb(&raw_odb, handle->get()), 0);
    Odb odb(raw_odb);
    git_oid head;
    EXPECT_EQ(git_reference_name_to_id(&head, handle->get(), "HEAD"), 0);
    GraphOrder order(**handle, *graph, odb.get(), head);
    std::vector<std::string> out;
    for (uint32_t c = 0;;) {
      auto step = order.next(c);
      EXPECT_TRUE(step);
      if (!step || *step == GraphOrder::Step::end) break;
      if (*step == GraphOrder::Step::abandon) return std::nullopt;
      out.push_back(oid_hex(order.id(c)));
      if (out.size() % 17 == 1) {  // a sample: the file's facts are the objects' facts
        const uint32_t first = order.first_parent(c);
        const std::string parents = git({"log", "-1", "--format=%P", out.back()});
        EXPECT_EQ(first == kNoCommit ? "" : oid_hex(order.id(first)), parents.substr(0, parents.find_first_of(" \n")));
        EXPECT_EQ(oid_hex(order.tree(c)), git({"rev-parse", out.back() + "^{tree}"}).substr(0, 40));
      }
    }
    return out;
  }

  int mark_ = 0;
};

TEST_F(GraphOrderTest, WalksInTheSortedWalksOrderThroughEveryShapeOfTheFile) {
  init();
  tangle(120, 11);
  git({"commit-graph", "write", "--reachable"});
  const std::vector<std::string> first = full_walk();
  ASSERT_GT(first.size(), 120u);
  EXPECT_EQ(graph_walk(), first);

  // Commits made after the file was written, merging into and out of what it lists.
  tangle(40, 12, "refs/heads/main");
  EXPECT_EQ(graph_walk(), full_walk());

  // A chain: a second layer on top of the first.
  git({"commit-graph", "write", "--reachable", "--split=no-merge"});
  ASSERT_TRUE(std::filesystem::exists(repo() + "/.git/objects/info/commit-graphs/commit-graph-chain"));
  tangle(30, 13, "refs/heads/main");
  EXPECT_EQ(graph_walk(), full_walk());

  // A stale file: main moved back and grew elsewhere, so the file lists commits that are gone.
  git({"update-ref", "refs/heads/main", first[first.size() / 2]});
  tangle(25, 14, "refs/heads/main");
  EXPECT_EQ(graph_walk(), full_walk());
}

// A file whose generation numbers do not grow from parent to child cannot say when a commit's
// children are all read: the walk gives up on it (and the caller walks without it).
TEST_F(GraphOrderTest, AFileWithoutGenerationNumbersIsGivenUp) {
  init();
  tangle(30, 21);
  git({"commit-graph", "write", "--reachable"});
  const std::string file = repo() + "/.git/objects/info/commit-graph";
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Zero the generation bits of every commit-data entry, then seal the file with a fresh checksum.
  const auto be32 = [&](size_t at) {
    return uint32_t{static_cast<unsigned char>(bytes[at])} << 24 | uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16 |
           uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8 | uint32_t{static_cast<unsigned char>(bytes[at + 3])};
  };
  size_t cdat = 0, cdat_end = 0;
  for (size_t i = 0; i < static_cast<unsigned char>(bytes[6]); ++i) {
    const size_t entry = 8 + i * 12;
    if (bytes.compare(entry, 4, "CDAT") == 0) {
      cdat = be32(entry + 8);
      cdat_end = be32(entry + 12 + 8);
    }
  }
  ASSERT_GT(cdat, 0u);
  for (size_t at = cdat; at < cdat_end; at += 36) bytes[at + 28] = static_cast<char>(bytes[at + 28] & 0);
  for (size_t at = cdat; at < cdat_end; at += 36) {
    bytes[at + 29] = 0;
    bytes[at + 30] = 0;
    bytes[at + 31] = static_cast<char>(bytes[at + 31] & 3);
  }
  unsigned int length = 0;
  ASSERT_EQ(EVP_Digest(bytes.data(), bytes.size() - 20, reinterpret_cast<unsigned char*>(bytes.data() + bytes.size() - 20),
                       &length, EVP_sha1(), nullptr),
            1);
  std::filesystem::permissions(file, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_EQ(graph_walk(), std::nullopt);

  // The history still comes out whole, through the walk that reads every commit.
  std::vector<std::string> listed;
  for (const auto& e : testing::ok(testing::call("file_history", {{"path", repo()}, {"file", "f.txt"}, {"limit", 1000}}))) {
    listed.push_back(e["commit"]);
  }
  EXPECT_EQ(listed, full_walk());
}

}  // namespace
}  // namespace brisel
