#include "core/branches/merge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/fixture.h"

namespace brisel {
namespace {

using nlohmann::json;
using testing::call;
using testing::err;
using testing::ok;

class Merging : public testing::GitFixture {
 protected:
  std::string rev(const std::string& what) { return git({"rev-parse", what}).substr(0, 40); }
  json merge(const std::string& branch) { return ok(call("merge", json{{"path", repo()}, {"branch", branch}})); }
  // The whole visible state: HEAD, the index with its stages, and the status with untracked files.
  std::string state(const std::string& dir) {
    return git({"rev-parse", "HEAD"}, dir) + git({"ls-files", "-s"}, dir) +
           git({"status", "--porcelain=v2", "--untracked-files=all"}, dir);
  }
  void configure(const std::string& dir) {
    git({"config", "user.name", "Merger"}, dir);
    git({"config", "user.email", "merger@example.com"}, dir);
  }
  // Commits `files` (written) and `gone` (removed) in `dir`, at a fixed date so that twins agree.
  void commit_in(const std::string& dir, const std::string& message, const std::map<std::string, std::string>& files,
                 const std::vector<std::string>& gone = {}) {
    for (const std::string& name : gone) std::filesystem::remove_all(dir + "/" + name);
    for (const auto& [name, content] : files) {
      std::filesystem::create_directories(std::filesystem::path(dir + "/" + name).parent_path());
      std::ofstream(dir + "/" + name) << content;
    }
    git({"add", "-A"}, dir);
    git({"commit", "-q", "--date=@1700000000", "-m", message}, dir);
  }
  // Every file and folder of the work tree with its content, .git left out.
  static std::string work_files(const std::string& dir) {
    std::string files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      const std::string relative = entry.path().string().substr(dir.size() + 1);
      if (relative.starts_with(".git")) continue;
      std::ifstream in(entry.path());
      files += relative + (entry.is_regular_file() ? ": " + std::string(std::istreambuf_iterator<char>(in), {}) : "/\n");
    }
    return files;
  }
  // One command, run by the program on one twin and by git on the other.
  struct TwinCase {
    const char* what;
    std::function<void(const std::string&)> ours, theirs;
  };
};

//   base -- o (main)
//       \-- t (topic)
TEST_F(Merging, FourOutcomes) {
  init();
  configure(repo());
  std::string base = commit("base", {{"f", "1\n2\n3\n"}, {"g", "g\n"}});
  git({"branch", "behind"});
  git({"checkout", "-q", "-b", "ahead"});
  std::string ahead = commit("ahead", {{"g", "g, ahead\n"}});
  git({"checkout", "-q", "main"});

  EXPECT_EQ(merge("behind"), "already-up-to-date");
  EXPECT_EQ(merge("main"), "already-up-to-date");
  EXPECT_EQ(merge("ahead"), "fast-forward");
  EXPECT_EQ(rev("main"), ahead);
  EXPECT_EQ(read("g"), "g, ahead\n");
  EXPECT_EQ(git({"reflog", "-1", "--format=%gs", "main"}), "merge: fast-forward\n");
  EXPECT_EQ(git({"status", "--porcelain"}), "");

  git({"checkout", "-q", "-b", "topic"});
  std::string t = commit("topic", {{"f", "1\n2\nT\n"}});
  git({"checkout", "-q", "main"});
  std::string o = commit("ours", {{"f", "O\n2\n3\n"}});
  EXPECT_EQ(merge("topic"), "merged");
  EXPECT_EQ(git({"log", "-1", "--format=%P%n%s%n%an <%ae>"}), o + " " + t + "\nMerge topic\nMerger <merger@example.com>\n");
  EXPECT_EQ(read("f"), "O\n2\nT\n");
  EXPECT_EQ(git({"status", "--porcelain"}), "");
  EXPECT_FALSE(std::filesystem::exists(at(".git/MERGE_HEAD")));

  git({"checkout", "-q", "-b", "clash"});
  commit("clash", {{"f", "C\n2\nT\n"}});
  git({"checkout", "-q", "main"});
  commit("ours again", {{"f", "M\n2\nT\n"}});
  EXPECT_EQ(merge("clash"), "conflicted");
  EXPECT_EQ(ok(call("conflicts", json{{"path", repo()}}))["operation"], "merge");
  EXPECT_EQ(git({"ls-files", "-u", "--", "f"}).empty(), false);
  // The message prepared for concluding it names the branch as git's own does.
  EXPECT_EQ(ok(call("merge_message", json{{"path", repo()}})), "Merge branch 'clash'");
  (void)base;
}

TEST_F(Merging, RemoteTrackingBranchesAndRefusals) {
  init();
  configure(repo());
  commit("base", {{"f", "base\n"}});
  git({"checkout", "-q", "-b", "topic"});
  std::string remote_tip = commit("remote", {{"r", "remote\n"}});
  git({"update-ref", "refs/remotes/origin/topic", remote_tip});
  git({"update-ref", "refs/remotes/origin/solo", remote_tip});
  git({"checkout", "-q", "main"});
  std::string o = commit("ours", {{"o", "o\n"}});
  git({"branch", "-f", "topic", "main~1"});

  // A local branch named like the remote-tracking one wins; it is behind, so nothing to do.
  git({"branch", "origin/topic", "main~1"});
  EXPECT_EQ(merge("origin/topic"), "already-up-to-date");
  git({"branch", "-D", "origin/topic"});
  EXPECT_EQ(merge("origin/solo"), "merged");
  EXPECT_EQ(git({"log", "-1", "--format=%P %s"}), o + " " + remote_tip + " Merge origin/solo\n");

  EXPECT_EQ(err(call("merge", json{{"path", repo()}, {"branch", "nowhere"}})),
            "cannot locate remote-tracking branch 'nowhere'");

  git({"checkout", "-q", "--detach", "main~1"});
  EXPECT_EQ(err(call("merge", json{{"path", repo()}, {"branch", "main"}})), "HEAD is detached");
  EXPECT_EQ(rev("HEAD"), rev("main~1"));
}

TEST_F(Merging, CherryPickAndRevertWriteTheirMessages) {
  init();
  configure(repo());
  commit("base", {{"f", "1\n2\n3\n"}});
  git({"checkout", "-q", "-b", "topic"});
  std::string pick = commit("pick me\n\nWith a body.", {{"p", "picked\n"}});
  git({"checkout", "-q", "main"});
  std::string change = commit("change two", {{"f", "1\nTWO\n3\n"}});

  EXPECT_EQ(ok(call("cherry_pick", json{{"path", repo()}, {"rev", "topic"}})), true);
  EXPECT_EQ(git({"log", "-1", "--format=%B"}), git({"log", "-1", "--format=%B", pick}));
  EXPECT_EQ(git({"log", "-1", "--format=%an %P"}), "Merger " + change + "\n");
  EXPECT_EQ(read("p"), "picked\n");

  EXPECT_EQ(ok(call("revert", json{{"path", repo()}, {"rev", change}})), true);
  EXPECT_EQ(git({"log", "-1", "--format=%B"}),
            "Revert \"change two\"\n\nThis reverts commit " + change + ".\n");
  EXPECT_EQ(read("f"), "1\n2\n3\n");

  // Already present: reported, no empty commit, no operation left behind.
  const std::string head = rev("HEAD");
  EXPECT_EQ(err(call("cherry_pick", json{{"path", repo()}, {"rev", "topic"}})),
            "the changes of " + pick.substr(0, 7) + " are already here — picking it would make an empty commit");
  EXPECT_EQ(err(call("revert", json{{"path", repo()}, {"rev", change}})),
            "the changes of " + change.substr(0, 7) + " are already undone here — reverting it would make an empty commit");
  EXPECT_EQ(rev("HEAD"), head);
  EXPECT_EQ(ok(call("conflicts", json{{"path", repo()}}))["operation"], "none");

  // Conflicts: false, and the operation stays for the conflicts view.
  git({"checkout", "-q", "-b", "other", "main~2"});
  commit("other two", {{"f", "1\nOTHER\n3\n"}});
  EXPECT_EQ(ok(call("cherry_pick", json{{"path", repo()}, {"rev", change}})), false);
  EXPECT_EQ(ok(call("conflicts", json{{"path", repo()}}))["operation"], "cherry-pick");
  ok(call("abort_operation", json{{"path", repo()}}));
  EXPECT_EQ(git({"status", "--porcelain"}), "");
  EXPECT_EQ(ok(call("revert", json{{"path", repo()}, {"rev", "HEAD"}})), true);
  EXPECT_EQ(read("f"), "1\nTWO\n3\n");
  EXPECT_EQ(err(call("cherry_pick", json{{"path", repo()}, {"rev", "no-such-rev"}})).empty(), false);
}

// reset_to against `git reset` on a twin repository made the same way.
TEST_F(Merging, ResetModesMatchGit) {
  const auto make = [&](const std::string& dir) {
    init(dir);
    git({"config", "user.name", "x"}, dir);
    git({"config", "user.email", "x@example.com"}, dir);
    for (const auto& [message, content] : std::vector<std::pair<std::string, std::string>>{{"one", "1\n"}, {"two", "2\n"}, {"three", "3\n"}}) {
      std::filesystem::create_directories(dir);
      std::ofstream(dir + "/f") << content;
      std::ofstream(dir + "/" + message) << message;
      git({"add", "-A"}, dir);
      git({"-c", "user.name=x", "commit", "-q", "--date=@1700000000", "-m", message}, dir);
    }
    std::ofstream(dir + "/f") << "staged\n";
    git({"add", "f"}, dir);
    std::ofstream(dir + "/f") << "unstaged\n";
    std::ofstream(dir + "/untracked") << "u\n";
    // A staged rename: a hard reset must take the new name away as well as bring the old back.
    git({"mv", "one", "moved"}, dir);
  };
  for (const std::string mode : {"soft", "mixed", "hard"}) {
    SCOPED_TRACE(mode);
    const std::string ours = root() + "/ours-" + mode, theirs = root() + "/git-" + mode;
    make(ours);
    make(theirs);
    ok(call("reset_to", json{{"path", ours}, {"rev", "HEAD~2"}, {"mode", mode}}));
    git({"reset", "-q", "--" + mode, "HEAD~2"}, theirs);
    // Both twins were made with the same dates, so their commits are the same.
    EXPECT_EQ(state(ours), state(theirs));
    EXPECT_EQ(git({"cat-file", "-p", "HEAD:f"}, ours), "1\n");
  }
  const std::string dir = root() + "/refused";
  make(dir);
  const std::string before = state(dir);
  EXPECT_EQ(err(call("reset_to", json{{"path", dir}, {"rev", "HEAD~1"}, {"mode", "Hard"}})),
            "Hard is not a kind of reset — soft, mixed or hard");
  EXPECT_NE(err(call("reset_to", json{{"path", dir}, {"rev", "nope"}, {"mode", "Hard"}})).find("nope"), std::string::npos);
  EXPECT_EQ(state(dir), before);

  // A bare repository moves softly and gains no index.
  const std::string bare = root() + "/bare.git";
  git({"clone", "-q", "--bare", dir, bare}, root());
  const std::string parent = git({"rev-parse", "HEAD~1"}, bare);
  ok(call("reset_to", json{{"path", bare}, {"rev", "HEAD~1"}, {"mode", "soft"}}));
  EXPECT_EQ(git({"rev-parse", "HEAD"}, bare), parent);
  EXPECT_FALSE(std::filesystem::exists(bare + "/index"));
}

// abort_operation against `git merge --abort` on a twin: the merge's own paths go back, an
// unstaged edit to another file and an untracked file stay. The merge reaches into folders: one
// it adds, one it removes, a file that becomes a folder, and names that sort around a folder's
// ("a-b", "a/c", "a0"), beside a folder it leaves alone that holds an edit of the user's.
TEST_F(Merging, AbortKeepsWorkTheMergeDidNotMake) {
  const auto make = [&](const std::string& dir) {
    init(dir);
    configure(dir);
    commit_in(dir, "base", {{"f", "base\n"}, {"mine", "mine\n"}, {"gone", "gone\n"}, {"sub/keep", "keep\n"},
                       {"sub/changed", "1\n"}, {"old/y", "y\n"}, {"fd", "file\n"}, {"a-b", "ab\n"}, {"a0", "a0\n"}});
    git({"checkout", "-q", "-b", "topic"}, dir);
    std::filesystem::remove(dir + "/gone");
    std::filesystem::remove_all(dir + "/old");
    std::filesystem::remove(dir + "/fd");
    commit_in(dir, "topic", {{"f", "theirs\n"}, {"added", "added\n"}, {"sub/changed", "2\n"}, {"new/deep/z", "z\n"},
                        {"fd/inner", "inner\n"}, {"a/c", "c\n"}});
    git({"checkout", "-q", "main"}, dir);
    commit_in(dir, "ours", {{"f", "ours\n"}});
    EXPECT_NE(git_result({"merge", "-q", "topic"}, dir).exit_code, 0);
    std::ofstream(dir + "/mine") << "my unstaged edit\n";
    std::ofstream(dir + "/sub/keep") << "my edit in a folder\n";
    std::ofstream(dir + "/scratch") << "untracked\n";
  };
  const std::string ours = root() + "/ours", theirs = root() + "/git";
  make(ours);
  make(theirs);
  EXPECT_TRUE(std::filesystem::exists(ours + "/.git/AUTO_MERGE"));
  ok(call("abort_operation", json{{"path", ours}}));
  git({"merge", "--abort"}, theirs);
  EXPECT_EQ(state(ours), state(theirs));
  EXPECT_EQ(git({"status", "--porcelain"}, ours), " M mine\n M sub/keep\n?? scratch\n");
  EXPECT_TRUE(std::filesystem::is_regular_file(ours + "/fd"));
  EXPECT_FALSE(std::filesystem::exists(ours + "/new"));
  EXPECT_FALSE(std::filesystem::exists(ours + "/.git/MERGE_HEAD"));
  EXPECT_FALSE(std::filesystem::exists(ours + "/.git/AUTO_MERGE"));
  EXPECT_FALSE(std::filesystem::exists(theirs + "/.git/AUTO_MERGE"));
  EXPECT_FALSE(std::filesystem::exists(ours + "/added"));
  EXPECT_EQ(ok(call("conflicts", json{{"path", ours}})), ok(call("conflicts", json{{"path", theirs}})));

  // Nothing in progress: refused, nothing touched.
  const std::string before = state(ours);
  EXPECT_EQ(err(call("abort_operation", json{{"path", ours}})),
            "there is nothing to abort — no merge, rebase, cherry-pick or revert is in progress");
  EXPECT_EQ(state(ours), before);
}

// Pick, revert, merge and a hard reset against git on twins, where the change lands on paths the
// applied commit never named: a file the branch moved, a file that became a folder, a folder
// that became a file, beside a folder nothing touched. The index, the work tree and the tree
// committed must be git's.
TEST_F(Merging, ChangesLandWhereTheBranchMovedThemAsGitPutsThem) {
  const auto make = [&](const std::string& dir) {
    init(dir);
    configure(dir);
    commit_in(dir, "base", {{"moved", "1\n2\n3\n4\n5\n6\n"}, {"a/x", "x\n"}, {"a/y", "y\n"}, {"keep/k", "k\n"},
                       {"f2d", "file\n"}, {"d2f/inner", "inner\n"}});
    git({"checkout", "-q", "-b", "topic"}, dir);
    commit_in(dir, "topic", {{"moved", "1\nTWO\n3\n4\n5\n6\n"}, {"f2d/inner", "now a folder\n"}, {"d2f", "now a file\n"}},
              {"a/y", "f2d", "d2f"});
    git({"checkout", "-q", "main"}, dir);
    std::filesystem::create_directories(dir + "/deep");
    git({"mv", "moved", "deep/renamed"}, dir);
    commit_in(dir, "ours", {{"a/x", "our x\n"}});
  };
  // The tree HEAD holds, the index with its stages, the status with untracked files, the files.
  const auto seen = [&](const std::string& dir) {
    return git({"rev-parse", "HEAD^{tree}"}, dir) + git({"ls-files", "-s"}, dir) +
           git({"status", "--porcelain=v2", "--untracked-files=all"}, dir) + work_files(dir);
  };
  const TwinCase cases[] = {
      {"cherry-pick", [&](const std::string& d) { EXPECT_EQ(ok(call("cherry_pick", json{{"path", d}, {"rev", "topic"}})), true); },
       [&](const std::string& d) { git({"cherry-pick", "topic"}, d); }},
      {"merge", [&](const std::string& d) { EXPECT_EQ(ok(call("merge", json{{"path", d}, {"branch", "topic"}})), "merged"); },
       [&](const std::string& d) { git({"merge", "-q", "--no-edit", "topic"}, d); }},
      {"revert of a pick",
       [&](const std::string& d) {
         ok(call("cherry_pick", json{{"path", d}, {"rev", "topic"}}));
         EXPECT_EQ(ok(call("revert", json{{"path", d}, {"rev", "HEAD"}})), true);
       },
       [&](const std::string& d) {
         git({"cherry-pick", "topic"}, d);
         git({"revert", "--no-edit", "HEAD"}, d);
       }},
      {"hard reset over staged, unstaged and untracked work",
       [&](const std::string& d) { ok(call("reset_to", json{{"path", d}, {"rev", "topic"}, {"mode", "hard"}})); },
       [&](const std::string& d) { git({"reset", "-q", "--hard", "topic"}, d); }},
  };
  int n = 0;
  for (const TwinCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string ours = root() + "/ours-" + std::to_string(n), theirs = root() + "/git-" + std::to_string(n);
    ++n;
    for (const std::string& dir : {ours, theirs}) {
      make(dir);
      if (c.what[0] == 'h') {
        git({"mv", "a/x", "a/staged-rename"}, dir);
        std::ofstream(dir + "/keep/k") << "unstaged\n";
        std::ofstream(dir + "/scratch") << "untracked\n";
      }
    }
    c.ours(ours);
    c.theirs(theirs);
    EXPECT_EQ(seen(ours), seen(theirs));
  }
}

// Leaving a merge that stopped on conflicts, by abort_operation and by a hard reset to HEAD, against
// git on twins. The merge conflicts in one folder, changes a file's executable bit, turns a file
// into a folder, and leaves a folder alone (which these commands pass over by its id in the index's
// cache tree); meanwhile the user stages an edit in another folder the merge left alone and edits a
// third without staging it. The index with its stages, the status and the files must be git's.
TEST_F(Merging, LeavingAConflictedMergeMatchesGit) {
  const auto make = [&](const std::string& dir) {
    init(dir);
    configure(dir);
    commit_in(dir, "base", {{"clash/c", "base\n"}, {"clash/same", "same\n"}, {"quiet/q", "q\n"}, {"staged/s", "s\n"},
                       {"edited/e", "e\n"}, {"tool", "#!/bin/sh\n"}, {"f2d", "file\n"}});
    git({"checkout", "-q", "-b", "topic"}, dir);
    git({"update-index", "--chmod=+x", "tool"}, dir);
    commit_in(dir, "topic", {{"clash/c", "theirs\n"}, {"f2d/inner", "now a folder\n"}}, {"f2d"});
    git({"checkout", "-q", "main"}, dir);
    commit_in(dir, "ours", {{"clash/c", "ours\n"}});
    EXPECT_NE(git_result({"merge", "-q", "topic"}, dir).exit_code, 0);
    std::ofstream(dir + "/staged/s") << "staged by the user\n";
    git({"add", "staged/s"}, dir);
    std::ofstream(dir + "/edited/e") << "edited by the user\n";
  };
  const auto seen = [&](const std::string& dir) {
    return state(dir) + work_files(dir) + (std::filesystem::exists(dir + "/.git/MERGE_HEAD") ? "merging\n" : "");
  };
  const TwinCase cases[] = {
      {"abort", [&](const std::string& d) { ok(call("abort_operation", json{{"path", d}})); },
       [&](const std::string& d) { git({"merge", "--abort"}, d); }},
      {"hard reset", [&](const std::string& d) { ok(call("reset_to", json{{"path", d}, {"rev", "HEAD"}, {"mode", "hard"}})); },
       [&](const std::string& d) { git({"reset", "-q", "--hard", "HEAD"}, d); }},
  };
  int n = 0;
  for (const TwinCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string ours = root() + "/leave-ours-" + std::to_string(n), theirs = root() + "/leave-git-" + std::to_string(n);
    ++n;
    make(ours);
    make(theirs);
    c.ours(ours);
    c.theirs(theirs);
    EXPECT_EQ(seen(ours), seen(theirs));
    // Every entry is HEAD's again: the index's own tree is HEAD's.
    EXPECT_EQ(git({"write-tree"}, ours), git({"rev-parse", "HEAD^{tree}"}, ours));
  }
}

TEST_F(Merging, AbortOfARebase) {
  init();
  commit("base", {{"f", "base\n"}});
  git({"checkout", "-q", "-b", "topic"});
  std::string topic = commit("topic", {{"f", "topic\n"}});
  git({"checkout", "-q", "main"});
  commit("main", {{"f", "main\n"}});
  git({"checkout", "-q", "topic"});
  // git's own rebase keeps its state in a form libgit2 cannot open: reported, nothing reset.
  EXPECT_NE(git_result({"rebase", "main"}).exit_code, 0);
  const std::string before = git({"status", "--porcelain=v2"}) + git({"ls-files", "-s"});
  EXPECT_NE(err(call("abort_operation", json{{"path", repo()}})).find("git rebase --abort"), std::string::npos);
  EXPECT_EQ(git({"status", "--porcelain=v2"}) + git({"ls-files", "-s"}), before);
  git({"rebase", "--abort"});
  EXPECT_EQ(rev("HEAD"), topic);
}

}  // namespace
}  // namespace brisel
