/*
 * Runs the commands that open a repository, describe its HEAD and resolve a revision against real
 * repositories built with the git command line, and checks a path's display name by a table of
 * cases. The fixture's helpers unwrap a successful answer to JSON, so the tests compare values,
 * while failures are compared by their text. Where git can answer the same question, its output is
 * often the expected value, which holds the program to git's behaviour.
 */
#include "core/repo/open.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/fixture.h"

namespace brisel {
namespace {

using nlohmann::json;
using testing::call;
using testing::err;
using testing::ok;

// Without a newline, find gives npos and substr returns the whole string, so a last line that
// lacks its newline still comes back.
std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

class OpenRepository : public testing::GitFixture {
 protected:
  json opened(const std::string& path) { return ok(call("open_repository", json{{"path", path}})); }
  json head(const std::string& path) { return ok(call("head_description", json{{"path", path}})); }
};

TEST_F(OpenRepository, AnswersWorkTreeNameAndHead) {
  init();
  EXPECT_EQ(opened(repo()), (json{{"path", repo() + "/"}, {"name", "repo"}, {"head", nullptr}, {"detached", false}}))
      << "an unborn branch";
  commit("first", {{"sub/dir/f.txt", "x\n"}});
  // Opened from two folders down, the answer still names the top of the work tree.
  EXPECT_EQ(opened(at("sub/dir")), (json{{"path", repo() + "/"}, {"name", "repo"}, {"head", "main"}, {"detached", false}}));
  git({"checkout", "-q", "--detach"});
  EXPECT_EQ(opened(repo()), (json{{"path", repo() + "/"}, {"name", "repo"}, {"head", "HEAD"}, {"detached", true}}));

  const std::string bare = root() + "/bare.git";
  git({"clone", "-q", "--bare", repo(), bare}, root());
  // A bare repository answers the path exactly as given, with no slash added and no ".." resolved.
  for (const std::string& given : {bare, bare + "/", bare + "/refs/.."}) {
    json answer = opened(given);
    EXPECT_EQ(answer["path"], given);
    EXPECT_EQ(answer["name"], given.ends_with("..") ? given : "bare.git");
  }
  EXPECT_EQ(err(call("open_repository", json{{"path", root()}})), "could not find repository at '" + root() + "'");
}

TEST(PathDisplayName, IsTheLastNormalComponent) {
  struct Case {
    // A trailing slash or "." is skipped, but a path that ends in "..", or is just "/" or ".", is
    // shown whole. An earlier ".." does not matter: "a/../b" gives "b".
    std::string path, name;
  } cases[] = {{"/a/b/repo/", "repo"}, {"/a/b/repo", "repo"}, {"repo", "repo"}, {"/a/repo/.", "repo"},
               {"/", "/"},           {"/a/..", "/a/.."},     {".", "."},       {"a/../b", "b"}};
  for (const auto& c : cases) EXPECT_EQ(path_display_name(c.path), c.name) << c.path;
}

//   c1 ── c2 ── c3 ── c4       old at c1, Zed at c2, main and alpha at c4;
//     `── s1                   side forks from c1
TEST_F(OpenRepository, DetachedHeadListsTheBranchesThatContainIt) {
  init();
  std::string c1 = commit("c1", {{"f", "1\n"}});
  std::string c2 = commit("c2", {{"f", "2\n"}});
  commit("c3", {{"f", "3\n"}});
  commit("c4", {{"f", "4\n"}});
  git({"branch", "old", c1});
  git({"branch", "Zed", c2});
  git({"branch", "alpha"});
  git({"branch", "side", c1});
  git({"checkout", "-q", "side"});
  commit("s1", {{"g", "s\n"}});
  git({"checkout", "-q", "main"});

  EXPECT_EQ(head(repo()), (json{{"detached", false}, {"branch", "main"}, {"commit", git({"rev-parse", "HEAD"}).substr(0, 40)},
                                {"summary", "c4"}, {"onBranches", json::array()}}));
  // c2 is in Zed, alpha and main; c1, the root, is in all five branches. c1 comes last because the
  // check after the loop needs HEAD to be there still.
  for (const std::string& at_commit : {c2, c1}) {
    git({"checkout", "-q", "--detach", at_commit});
    std::vector<std::string> expected;
    for (std::string line = git({"branch", "--format=%(refname:short)", "--contains", "HEAD"}); !line.empty();) {
      std::string name = first_line(line);
      line.erase(0, name.size() + 1);
      if (name.starts_with("(")) continue;  // git's own line for the detached HEAD
      expected.push_back(name);
    }
    // Byte order puts "Zed" before "alpha", and the answer has to list its branches in that same
    // order.
    std::sort(expected.begin(), expected.end());
    json answer = head(repo());
    EXPECT_EQ(answer["detached"], true);
    EXPECT_EQ(answer["branch"], nullptr);
    EXPECT_EQ(answer["commit"], at_commit);
    EXPECT_EQ(answer["onBranches"], expected) << at_commit;
  }
  EXPECT_EQ(head(repo())["onBranches"], (json{"Zed", "alpha", "main", "old", "side"}));
  git({"checkout", "-q", "--detach", c2});
  // A commit made on a detached HEAD moves no branch, so none contains it.
  commit("nowhere");
  EXPECT_EQ(head(repo())["onBranches"], json::array());
}

// Detached at the boundary commit of a shallow clone: the branch above it still contains it.
TEST_F(OpenRepository, DetachedAtAShallowBoundaryListsTheBranchesAboveIt) {
  init();
  commit("c1", {{"f", "1\n"}});
  std::string c2 = commit("c2", {{"f", "2\n"}});
  commit("c3", {{"f", "3\n"}});
  const std::string shallow = root() + "/shallow";
  git({"clone", "-q", "--depth", "2", "file://" + repo(), shallow}, root());
  git({"checkout", "-q", "--detach", c2}, shallow);
  ASSERT_EQ(git({"branch", "--format=%(refname:short)", "--contains", "HEAD"}, shallow), "(HEAD detached at " + c2.substr(0, 7) + ")\nmain\n");
  EXPECT_EQ(head(shallow)["onBranches"], json{"main"});
}

TEST_F(OpenRepository, HeadDescriptionOfAnUnbornBranchIsNull) {
  init();
  EXPECT_EQ(head(repo()), nullptr);
}

TEST_F(OpenRepository, ResolveRevisionAgreesWithGitRevParse) {
  init();
  commit("c1", {{"f", "1\n"}});
  commit("c2", {{"f", "2\n"}});
  git({"branch", "topic", "HEAD~1"});
  git({"tag", "-a", "-m", "annotated", "v1", "HEAD~1"});
  git({"tag", "light"});
  std::string head = git({"rev-parse", "HEAD"}).substr(0, 40);
  // "HEAD^{tree}" and "HEAD:f" name a tree and a blob, which do not peel to a commit, and "HEAD~5"
  // runs past the first of two commits; all of these must answer null.
  std::vector<std::string> revisions = {"HEAD",   "HEAD~1",      "topic",  "v1",      "light",
                                        head.substr(0, 7), "HEAD^{tree}", "HEAD:f", "garbage", "HEAD~5",
                                        "",       std::string("HE\0AD", 5)};
  // An ambiguous prefix: among 600 commits (fixed ids) two share their first four digits.
  std::string stream;
  // 600 commits make 179,700 pairs over 65,536 four-digit prefixes, so a shared prefix is to be
  // expected. The differing seconds give each commit its own id.
  for (int i = 0; i < 600; ++i) {
    stream += "commit refs/heads/many\ncommitter Ada <ada@example.com> " + std::to_string(1700000000 + i) +
              " +0000\ndata 2\nm\n\n";
  }
  ASSERT_EQ(git_result({"fast-import", "--quiet"}, {}, stream).exit_code, 0);
  std::map<std::string, int> prefixes;
  std::string ambiguous;
  // Each line is 40 hex digits and a newline, hence the steps of 41.
  for (std::string all = git({"rev-list", "many"}); all.size() >= 41; all.erase(0, 41)) {
    if (++prefixes[all.substr(0, 4)] == 2) ambiguous = all.substr(0, 4);
  }
  ASSERT_FALSE(ambiguous.empty());
  revisions.push_back(ambiguous);
  for (const std::string& rev : revisions) {
    // "^{commit}" peels the annotated tag v1 to the commit it marks, so the tag object's own id
    // would be a wrong answer.
    auto expected = git_result({"rev-parse", "--verify", "-q", rev + "^{commit}"});
    json want = expected.exit_code == 0 ? json(expected.out.substr(0, 40)) : json(nullptr);
    // A command-line argument ends at its first NUL, so git cannot be asked about this one and the
    // expected null is set by hand.
    if (rev.find('\0') != std::string::npos) want = nullptr;
    EXPECT_EQ(ok(call("resolve_revision", json{{"path", repo()}, {"rev", rev}})), want) << rev;
  }
  EXPECT_EQ(err(call("resolve_revision", json{{"path", root()}, {"rev", "HEAD"}})),
            "could not find repository at '" + root() + "'");
}

}  // namespace
}  // namespace brisel
