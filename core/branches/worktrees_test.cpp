/*
 * Tests the worktree commands through call() on real repositories and their directories on disk.
 * The listing test turns git's porcelain output and the command's answer into the same "path
 * branch" rows and expects them to agree from the main, a linked and a bare repository. The other
 * tests concentrate on refusals: each sets up one state that must stop an add or a removal, checks
 * the error, and then looks at the disk or asks git whether everything is still there.
 */
#include "core/branches/worktrees.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/fixture.h"

namespace brisel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::call;
using testing::err;
using testing::ok;

class Worktrees : public testing::GitFixture {
 protected:
  // `git worktree list --porcelain` as "path branch" lines ("(detached)", "(bare)" or "(missing)").
  std::vector<std::string> git_list(const std::string& cwd) {
    // Porcelain output is one block of lines for each worktree, closed by an empty line; the row
    // is added when that line arrives.
    std::vector<std::string> rows;
    std::istringstream in(git({"worktree", "list", "--porcelain"}, cwd));
    std::string path, what;
    bool bare = false;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("worktree ", 0) == 0) path = line.substr(9);
      if (line.rfind("branch refs/heads/", 0) == 0) what = line.substr(18);
      if (line == "detached") what = "HEAD";
      if (line == "bare") bare = true;
      // git prints this line after the branch or detached line, so it replaces the branch and
      // matches the row our_list makes for a missing directory.
      if (line.rfind("prunable", 0) == 0) what = "(missing)";
      if (line.empty()) {
        // A bare repository is left out because the command gives no entry for it.
        if (!bare) rows.push_back(path + " " + what);
        path.clear(), what.clear(), bare = false;
      }
    }
    return sorted_after_main(rows);
  }
  // git lists linked worktrees in the order it reads their records, libgit2 by name.
  static std::vector<std::string> sorted_after_main(std::vector<std::string> rows) {
    // The first row keeps its place and the rest are sorted, so that the two orders can be
    // compared.
    if (!rows.empty()) std::sort(rows.begin() + 1, rows.end());
    return rows;
  }
  std::vector<std::string> our_list(const std::string& cwd, std::string* current = nullptr) {
    std::vector<std::string> rows;
    for (const auto& e : ok(call("worktrees", json{{"path", cwd}}))) {
      std::string path = e["path"];
      // libgit2 ends the main work tree's path with a slash and git does not.
      if (path.size() > 1 && path.back() == '/') path.pop_back();
      rows.push_back(path + " " + (e["missing"] == true ? std::string("(missing)") : e["branch"].get<std::string>()));
      // Names are collected with a ";" each, so a second entry wrongly marked as current would
      // show in the comparison.
      if (current != nullptr && e["isCurrent"] == true) *current += e["name"].get<std::string>() + ";";
    }
    return sorted_after_main(rows);
  }
};

TEST_F(Worktrees, ListAgreesWithGitFromEveryPlace) {
  init();
  commit("base", {{"f", "x\n"}});
  const std::string linked = root() + "/linked", detached = root() + "/detached";
  EXPECT_EQ(ok(call("add_worktree", json{{"path", repo()}, {"at", linked}, {"branch", "feature/login"}})), linked);
  // The branch did not exist, so it has to start at the commit HEAD is on.
  EXPECT_EQ(git({"rev-parse", "feature/login"}), git({"rev-parse", "main"}));
  // Made by git rather than by the command, to cover a worktree without a branch.
  git({"worktree", "add", "-q", "--detach", detached});

  std::string current;
  EXPECT_EQ(our_list(repo(), &current), git_list(repo()));
  EXPECT_EQ(current, "main;");
  current.clear();
  EXPECT_EQ(our_list(linked, &current), git_list(linked));
  EXPECT_EQ(current, "feature-login;");
  // Force is set, so this shows that it does not open the way to removing the directory in use.
  EXPECT_EQ(err(call("remove_worktree", json{{"path", linked}, {"name", "feature-login"}, {"force", true}})),
            "that is the repository's own directory, not a worktree added beside it");

  // A bare repository lists its linked worktrees, none of them current.
  const std::string bare = root() + "/bare.git";
  git({"clone", "-q", "--bare", repo(), bare}, root());
  // The clone has no work tree of its own, so the list consists of this linked one alone.
  git({"worktree", "add", "-q", root() + "/from-bare", "main"}, bare);
  current.clear();
  EXPECT_EQ(our_list(bare, &current), git_list(bare));
  EXPECT_EQ(current, "");

  // A directory deleted by hand: missing, then pruned once.
  fs::remove_all(detached);
  EXPECT_EQ(our_list(repo()), git_list(repo()));
  EXPECT_EQ(ok(call("prune_worktrees", json{{"path", repo()}})), 1);
  EXPECT_EQ(ok(call("prune_worktrees", json{{"path", repo()}})), 0);
  EXPECT_EQ(our_list(repo()), git_list(repo()));
}

TEST_F(Worktrees, AddRefusesBeforeCreatingAnything) {
  init();
  commit("base", {{"f", "x\n"}});
  const auto add = [&](const std::string& at, const std::string& branch) {
    return call("add_worktree", json{{"path", repo()}, {"at", at}, {"branch", branch}});
  };
  // The slash after the repository path is the one libgit2 puts at the end of a work tree's path.
  // The linked worktree's path further down has none.
  EXPECT_EQ(err(add(root() + "/wt", "main")),
            "main is already checked out in " + repo() + "/ — git allows a branch in one worktree at a time");
  EXPECT_EQ(err(add("relative/wt", "new")), "relative/wt is not an absolute path — give the full path of the new worktree's directory");
  // "/" turns into a single "-", which is trimmed away and leaves no name.
  EXPECT_NE(err(add(root() + "/wt", "/")), "");
  EXPECT_NE(err(add(root() + "/wt", "ü")).find("gives no worktree name"), std::string::npos);
  fs::create_directory(root() + "/taken");
  EXPECT_NE(err(add(root() + "/taken", "fresh")), "");
  // This one passes the checks and fails inside git_worktree_add, after the branch "fresh" was
  // made.
  EXPECT_NE(err(add(root() + "/no/such/folder", "fresh")), "");
  // Shows both that the refusals made no branch and that the branch of the failed add was deleted
  // again.
  EXPECT_EQ(git({"branch", "--list"}), "* main\n");
  EXPECT_FALSE(fs::exists(root() + "/wt"));

  ok(add(root() + "/one", "topic"));
  EXPECT_EQ(err(add(root() + "/two", "topic")),
            "topic is already checked out in " + root() + "/one — git allows a branch in one worktree at a time");
  EXPECT_EQ(worktree_name_for("feature/login"), "feature-login");
  EXPECT_EQ(worktree_name_for("fix/ünicode"), "fix--nicode");
  EXPECT_EQ(worktree_name_for("-x-"), "x");
}

TEST_F(Worktrees, RemoveChecksBeforeDeleting) {
  init();
  commit("base", {{"f", "x\n"}});
  const std::string wt = root() + "/wt";
  ok(call("add_worktree", json{{"path", repo()}, {"at", wt}, {"branch", "topic"}}));
  const auto remove = [&](bool force) {
    return call("remove_worktree", json{{"path", repo()}, {"name", "topic"}, {"force", force}});
  };
  const std::string dirty = wt + " has uncommitted changes — commit or discard them before removing it";

  // A file git does not track yet is enough to refuse the removal; the changed tracked file below
  // is the second case.
  std::ofstream(wt + "/untracked") << "u\n";
  EXPECT_EQ(err(remove(false)), dirty);
  fs::remove(wt + "/untracked");
  std::ofstream(wt + "/f") << "changed\n";
  EXPECT_EQ(err(remove(false)), dirty);
  git({"checkout", "--", "f"}, wt);

  git({"worktree", "lock", "--reason", "on a stick", wt});
  // Force is set and the lock still wins, with the reason quoted from git.
  EXPECT_NE(err(remove(true)).find("is locked (on a stick)"), std::string::npos);
  git({"worktree", "unlock", wt});

  // A directory that does not lead back to this repository is never deleted.
  std::string link_file;
  // The original line is kept and written back further down, since the last removal needs a .git
  // file that leads to the right record.
  std::getline(std::ifstream(wt + "/.git"), link_file);
  std::ofstream(wt + "/.git") << "gitdir: /somewhere/else\n";
  // Force is set here too: it covers unsaved work, not a directory of unclear origin.
  EXPECT_NE(err(remove(true)).find("nothing was removed"), std::string::npos);
  EXPECT_TRUE(fs::exists(wt + "/f"));
  std::ofstream(wt + "/.git") << link_file << "\n";

  ok(remove(false));
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_EQ(git({"worktree", "list", "--porcelain"}).find(wt), std::string::npos);
  // A name that is no worktree's says so.
  EXPECT_EQ(err(remove(false)), "there is no worktree called topic");
}

// A submodule checked out in a worktree may hold commits that were pushed nowhere: git refuses to
// remove such a worktree without force, and so do we (the commits went with the folder before).
TEST_F(Worktrees, ASubmoduleInTheWorktreeKeepsItUnlessForced) {
  init();
  commit("base", {{"f", "x\n"}});
  const std::string lib = root() + "/lib";
  init(lib);
  std::ofstream(lib + "/l") << "l\n";
  git({"add", "l"}, lib);
  git({"commit", "-q", "-m", "lib base"}, lib);
  // git refuses the file protocol for submodules by default, so it is allowed for this one
  // command.
  git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", lib, "sub"});
  git({"commit", "-q", "-m", "submodule"});
  const std::string wt = root() + "/wt";
  ok(call("add_worktree", json{{"path", repo()}, {"at", wt}, {"branch", "topic"}}));
  git({"-c", "protocol.file.allow=always", "submodule", "update", "--init", "-q"}, wt);
  // Work of the user's own, committed in the submodule on a branch that exists nowhere else.
  git({"checkout", "-q", "-b", "unpushed"}, wt + "/sub");
  std::ofstream(wt + "/sub/l") << "mine\n";
  git({"commit", "-q", "-am", "only here"}, wt + "/sub");
  // The commit stays reachable through the branch "unpushed", which exists only in this
  // submodule's repository.
  git({"checkout", "-q", "--detach"}, wt + "/sub");
  git({"add", "sub"}, wt);
  git({"commit", "-q", "-m", "moved the submodule"}, wt);
  // The new submodule commit is recorded in the worktree, so the status is empty and the refusal
  // below cannot come from the check for uncommitted changes.
  ASSERT_EQ(git({"status", "--porcelain"}, wt), "");

  const auto remove = [&](bool force) {
    return call("remove_worktree", json{{"path", repo()}, {"name", "topic"}, {"force", force}});
  };
  EXPECT_EQ(err(remove(false)), wt + " holds submodules — commits in them that were never pushed would be lost; "
                                     "remove it with force if you are sure");
  // The refusal left the submodule and its branch in place.
  EXPECT_EQ(git({"log", "-1", "--format=%s", "unpushed"}, wt + "/sub"), "only here\n");
  EXPECT_NE(git_result({"worktree", "remove", wt}).exit_code, 0);  // git refuses as well
  ok(remove(true));
  EXPECT_FALSE(fs::exists(wt));
}

TEST_F(Worktrees, ForceRemovesChangesAndALinkedDirectoryIsNotFollowed) {
  init();
  commit("base", {{"f", "x\n"}});
  const std::string wt = root() + "/wt";
  ok(call("add_worktree", json{{"path", repo()}, {"at", wt}, {"branch", "topic"}}));
  std::ofstream(wt + "/f") << "changed\n";
  // A link inside the worktree is removed as a link; what it points at stays.
  fs::create_directory(root() + "/precious");
  std::ofstream(root() + "/precious/keep") << "k\n";
  fs::create_directory_symlink(root() + "/precious", wt + "/link");
  // Force gets past the changed file. The link has to go without the contents of the folder it
  // leads to.
  ok(call("remove_worktree", json{{"path", repo()}, {"name", "topic"}, {"force", true}}));
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_TRUE(fs::exists(root() + "/precious/keep"));

  // The worktree's path replaced by a link to the main work tree: refused, nothing deleted.
  ok(call("add_worktree", json{{"path", repo()}, {"at", wt}, {"branch", "other"}}));
  // The real worktree is set aside and its path becomes a link to the main work tree. Following
  // that link would delete the repository's own files.
  fs::rename(wt, root() + "/moved");
  fs::create_directory_symlink(repo(), wt);
  EXPECT_NE(err(call("remove_worktree", json{{"path", repo()}, {"name", "other"}, {"force", true}})).find("nothing was removed"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(at("f")));

  // A record whose directory is the main work tree, removed from another worktree: refused.
  fs::remove(wt);
  fs::rename(root() + "/moved", wt);
  const std::string third = root() + "/third";
  ok(call("add_worktree", json{{"path", repo()}, {"at", third}, {"branch", "third"}}));
  // The gitdir file in a record tells libgit2 where the worktree is. With this content the record
  // "other" claims the main work tree as its directory.
  std::ofstream(at(".git/worktrees/other/gitdir")) << repo() << "/.git\n";
  // Called through the third worktree, because from the main one the check for the caller's own
  // directory would refuse first and the later checks would not be reached.
  EXPECT_NE(err(call("remove_worktree", json{{"path", third}, {"name", "other"}, {"force", true}})).find("nothing was removed"),
            std::string::npos);
  EXPECT_TRUE(fs::exists(at("f")));
  EXPECT_TRUE(fs::exists(at(".git/HEAD")));
  // The string "yes" is not a boolean and must give an error instead of being taken as true.
  EXPECT_EQ(err(call("remove_worktree", json{{"path", repo()}, {"name", "force"}, {"force", "yes"}})).empty(), false);
}

}  // namespace
}  // namespace brisel
