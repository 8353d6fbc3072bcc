/*
 * Checks which commit trunk_tip picks, using real repositories built with the git command line.
 * The table test gives each case a fresh repository with three commits, removes the branch they
 * were made on, writes only the references the case lists, and compares the answer with the
 * expected commit's id. A second test covers a repository without commits.
 */
#include "core/repo/trunk.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "core/base/git.h"
#include "core/repo/repo.h"
#include "tests/support/fixture.h"

namespace brisel {
namespace {

class TrunkTip : public testing::GitFixture {};

std::string hex_or_none(const std::optional<git_oid>& id) { return id ? oid_hex(*id) : "none"; }

TEST_F(TrunkTip, ConfiguredBranchThenUsualNamesThenOriginHead) {
  struct Case {
    const char* what;
    // A key starting with "sym:" makes a symbolic reference, and its value is then a reference
    // name instead of a commit name.
    std::map<std::string, std::string> refs;  // reference -> commit name ("tree": the empty tree)
    std::string configured;                   // brisel.trunk, when set
    std::string expected;                     // commit name, or "none"
  };
  const Case cases[] = {
      {"configured branch wins", {{"refs/heads/release", "c1"}, {"refs/heads/main", "c2"}}, "release", "c1"},
      {"configured name of no local branch",
       {{"refs/remotes/origin/main", "c1"}, {"refs/heads/main", "c2"}}, "origin/main", "c2"},
      {"main before master", {{"refs/heads/master", "c1"}, {"refs/heads/main", "c2"}}, "", "c2"},
      {"develop alone", {{"refs/heads/develop", "c3"}, {"refs/heads/feature", "c1"}}, "", "c3"},
      {"trunk before develop", {{"refs/heads/develop", "c1"}, {"refs/heads/trunk", "c2"}}, "", "c2"},
      {"origin's default branch",
       {{"refs/remotes/origin/main", "c2"}, {"refs/heads/feature", "c1"}, {"sym:refs/remotes/origin/HEAD", "refs/remotes/origin/main"}},
       "", "c2"},
      {"another remote's default branch is not consulted",
       {{"refs/remotes/upstream/main", "c2"}, {"sym:refs/remotes/upstream/HEAD", "refs/remotes/upstream/main"}}, "", "none"},
      {"a fallback branch that is no commit is passed over", {{"refs/heads/main", "tree"}, {"refs/heads/master", "c1"}}, "", "c1"},
      {"nothing to go by", {{"refs/heads/feature", "c1"}}, "", "none"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A directory per case keeps references and configuration from leaking into the next one.
    const std::string dir = root() + "/case-" + std::to_string(n++);
    init(dir);
    std::map<std::string, std::string> ids;
    for (const char* name : {"c1", "c2", "c3"}) {
      git({"commit", "-q", "--allow-empty", "-m", name}, dir);
      ids[name] = git({"rev-parse", "HEAD"}, dir).substr(0, 40);
    }
    // The commits add no files, so HEAD's tree is the empty tree.
    ids["tree"] = git({"rev-parse", "HEAD^{tree}"}, dir).substr(0, 40);
    // The commits were made on main; left in place, it would win in cases such as "develop alone".
    // The commits themselves stay in the object database, so their ids can still be used below.
    git({"update-ref", "-d", "refs/heads/main"}, dir);
    for (const auto& [ref, target] : c.refs) {
      if (ref.starts_with("sym:")) {
        git({"symbolic-ref", ref.substr(4), target}, dir);
      } else if (target == "tree") {
        std::ofstream(dir + "/.git/" + ref) << ids.at(target) << "\n";  // git refuses to write it
      } else {
        git({"update-ref", ref, ids.at(target)}, dir);
      }
    }
    if (!c.configured.empty()) git({"config", "brisel.trunk", c.configured}, dir);

    auto repo = open_repo(dir);
    ASSERT_TRUE(repo) << repo.error().message;
    const std::string expected = c.expected == "none" ? "none" : ids.at(c.expected);
    EXPECT_EQ(hex_or_none(trunk_tip(repo->get())), expected);
  }
}

TEST_F(TrunkTip, NoneInARepositoryWithoutCommits) {
  init();
  // The setting names main, but with no commit refs/heads/main does not exist, so the configured
  // name, like the fallbacks, finds nothing.
  git({"config", "brisel.trunk", "main"});
  auto opened = open_repo(repo());
  ASSERT_TRUE(opened);
  EXPECT_FALSE(trunk_tip(opened->get()));
  EXPECT_FALSE(named_branch_tip(opened->get(), "main"));
}

}  // namespace
}  // namespace brisel
