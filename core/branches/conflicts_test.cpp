/*
 * Checks the listing of conflicts, the text of a side and the resolving of a file through the
 * commands that serve them, on repositories built with Git itself. Several tests share
 * conflicted_merge, which leaves a merge stopped on several kinds of conflict; the others build a
 * smaller history of their own. Results are checked against Git's index stages, the work tree or
 * fixed expected answers.
 */
#include "core/branches/conflicts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <tuple>

#include "tests/support/fixture.h"

namespace brisel {
namespace {

using nlohmann::json;
using testing::call;
using testing::err;
using testing::ok;

//   base: both, md, dm, run            main: changes both, changes md, deletes dm, changes run,
//     |                                      adds aa, adds ln as a link
//     +-- topic: changes both, deletes md, changes dm, changes run and makes it executable,
//                adds aa, adds ln as a file
class Conflicts : public testing::GitFixture {
 protected:
  // dir/keep is changed by neither branch, so it serves as a tracked file without a conflict. The
  // nonzero exit code at the end confirms that the merge stopped.
  void conflicted_merge() {
    init();
    commit("base", {{"both", "1\n2\n3\n"}, {"md", "m\n"}, {"dm", "d\n"}, {"run", "r\n"}, {"dir/keep", "k\n"}});
    git({"checkout", "-q", "-b", "topic"});
    write("both", "1\nT\n3\n");
    std::filesystem::remove(at("md"));
    write("dm", "d, theirs\n");
    write("run", "r, theirs\n");
    ::chmod(at("run").c_str(), 0755);
    write("aa", "theirs\n");
    write("ln", "plain file\n");
    commit("topic");
    git({"checkout", "-q", "main"});
    write("both", "1\nO\n3\n");
    write("md", "m, ours\n");
    std::filesystem::remove(at("dm"));
    write("run", "r, ours\n");
    write("aa", "ours\n");
    // Git stores a link's target text as its blob, so the relative name "both" is what a later
    // test expects to read back from the restored link.
    std::filesystem::create_symlink("both", at("ln"));
    commit("main");
    EXPECT_NE(git_result({"merge", "-q", "topic"}).exit_code, 0);
  }
  json conflicts() { return ok(call("conflicts", json{{"path", repo()}})); }
  json side(const std::string& file, const std::string& which) {
    return ok(call("conflict_side", json{{"path", repo()}, {"file", file}, {"side", which}}));
  }
  testing::CallResult resolve(const std::string& file, const std::string& which) {
    return call("resolve_conflict", json{{"path", repo()}, {"file", file}, {"side", which}});
  }
};

// The kinds follow the XY of `git status --porcelain=v2`, the sides the stages of `git ls-files -u`.
TEST_F(Conflicts, FilesAndKindsAgreeWithGit) {
  conflicted_merge();
  const std::map<std::string, std::string> kind_of_xy = {{"UU", "both changed it"},
                                                         {"AA", "both added it"},
                                                         {"AU", "both added it"},
                                                         {"UA", "both added it"},
                                                         {"UD", "changed here, deleted there"},
                                                         {"DU", "deleted here, changed there"}};
  json expected = json::array();
  std::map<std::string, std::string> kinds;
  std::istringstream status(git({"status", "--porcelain=v2"}));
  for (std::string line; std::getline(status, line);) {
    // Unmerged entries start with "u ". In a line such as "u UU ... both" the two characters at
    // offset 2 are the XY, and the path follows the last space, which works because no path here
    // contains one. at() throws on an XY that the map lacks.
    if (line.rfind("u ", 0) != 0) continue;
    kinds[line.substr(line.rfind(' ') + 1)] = kind_of_xy.at(line.substr(2, 2));
  }
  std::map<std::string, std::set<int>> stages;
  std::istringstream unmerged(git({"ls-files", "-u"}));
  for (std::string line; std::getline(unmerged, line);) {
    // The stage is the digit just before the tab, so a line with "2", a tab and "both" adds 2 to
    // the stages of both.
    stages[line.substr(line.find('\t') + 1)].insert(line[line.find('\t') - 1] - '0');
  }
  // The map is ordered by the bytes of the path, as read_conflicts sorts its list, so comparing
  // the arrays checks the order too.
  for (const auto& [path, kind] : kinds) {
    expected.push_back({{"path", path},
                        {"kind", kind},
                        {"hasBase", stages[path].count(1) > 0},
                        {"hasOurs", stages[path].count(2) > 0},
                        {"hasTheirs", stages[path].count(3) > 0}});
  }
  json answer = conflicts();
  EXPECT_EQ(answer["operation"], "merge");
  EXPECT_EQ(answer["oursLabel"], "your changes");
  EXPECT_EQ(answer["theirsLabel"], "the incoming changes");
  EXPECT_EQ(answer["files"], expected);
  // git records the link and the file of ln under two paths (ln, ln~topic).
  EXPECT_EQ(answer["files"].size(), 7u);
  // The index read by libgit2 (in a repository that ignores case) lists the same.
  git({"config", "core.ignorecase", "true"});
  EXPECT_EQ(conflicts()["files"], expected);
}

TEST_F(Conflicts, SidesAndTheirTexts) {
  conflicted_merge();
  EXPECT_EQ(side("both", "ours"), "1\nO\n3\n");
  EXPECT_EQ(side("both", "theirs"), "1\nT\n3\n");
  EXPECT_EQ(side("both", "base"), "1\n2\n3\n");
  // Any text but "base" and "theirs" means ours, and case matters, so "Theirs" gives ours as well.
  for (const char* other : {"", "worktree", "Theirs"}) EXPECT_EQ(side("both", other), "1\nO\n3\n") << other;
  // Three ways to have no text, each null and not an error: main deleted dm, so it has no stage 2;
  // dir/keep is not conflicted; and "../both" fails the path check.
  EXPECT_TRUE(side("dm", "ours").is_null());
  EXPECT_TRUE(side("dir/keep", "ours").is_null());
  EXPECT_TRUE(side("../both", "ours").is_null());
}

TEST_F(Conflicts, TakingASideStagesItWithItsMode) {
  conflicted_merge();
  // Each row holds a file, the side to take and that side's stage in the index. An empty stage
  // marks an expected refusal: aa was added on both branches, so it has no base.
  for (const auto& [file, which, stage] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"both", "theirs", "3"}, {"md", "ours", "2"}, {"run", "theirs", "3"}, {"ln", "ours", "2"}, {"aa", "base", ""}}) {
    SCOPED_TRACE(file + " " + which);
    if (stage.empty()) {
      EXPECT_EQ(err(resolve(file, which)),
                file + " does not exist on that side (Base), so taking it would mean deleting the file — do that explicitly");
      continue;
    }
    // "<mode> <blob> <stage>\t<path>" of the side taken, with the stage turned to 0.
    std::string side_entry;
    // Read before resolve, which removes these stages. For both at stage 3 the line is cut just
    // before the digit and "0" is appended, which is the entry Git should list afterwards.
    std::istringstream lines(git({"ls-files", "-u", "--", file}));
    for (std::string line; std::getline(lines, line);) {
      if (line.substr(line.find('\t') - 1, 1) == stage) side_entry = line.substr(0, line.find('\t') - 1) + "0";
    }
    ok(resolve(file, which));
    EXPECT_EQ(git({"ls-files", "-u", "--", file}), "");
    EXPECT_EQ(git({"ls-files", "-s", "--", file}), side_entry + "\t" + file + "\n");
  }
  struct stat st;
  ASSERT_EQ(::lstat(at("run").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & 0100) << "the executable side stays executable";
  EXPECT_EQ(git({"ls-files", "-s", "--", "run"}).substr(0, 6), "100755");
  EXPECT_TRUE(std::filesystem::is_symlink(at("ln")));
  EXPECT_EQ(std::filesystem::read_symlink(at("ln")), "both");
  EXPECT_EQ(git({"ls-files", "-s", "--", "ln"}).substr(0, 6), "120000");
  EXPECT_EQ(read("both"), "1\nT\n3\n");
}

TEST_F(Conflicts, RefusalsChangeNothing) {
  conflicted_merge();
  // Kept to show that none of the refusals below changes an unmerged entry.
  const std::string unmerged = git({"ls-files", "-u"});
  EXPECT_EQ(err(resolve("dm", "ours")),
            "dm does not exist on that side (Ours), so taking it would mean deleting the file — do that explicitly");
  EXPECT_EQ(err(resolve("dir/keep", "worktree")), "dir/keep is not conflicted — there is nothing to resolve");
  EXPECT_NE(err(resolve("../outside", "theirs")), "");
  EXPECT_NE(err(resolve("/etc/passwd", "worktree")), "");
  EXPECT_EQ(git({"ls-files", "-u"}), unmerged);
  EXPECT_FALSE(std::filesystem::exists(root() + "/outside"));

  // A file missing from the work tree cannot be the resolution; the conflict stays.
  std::filesystem::remove(at("both"));
  // This fails only when mark_resolved adds the path, after the conflict entries were removed from
  // the index in memory. The lock is not committed, so the index file still lists them.
  EXPECT_NE(err(resolve("both", "worktree")), "");
  EXPECT_EQ(git({"ls-files", "-u"}), unmerged);

  // With index.lock held by someone else nothing is staged.
  write("both", "done\n");
  write(".git/index.lock", "");
  // Git takes the existence of index.lock as the lock itself, so an empty file is enough to block
  // the command.
  EXPECT_NE(err(resolve("both", "worktree")).find("index.lock"), std::string::npos);
  std::filesystem::remove(at(".git/index.lock"));
  EXPECT_EQ(git({"ls-files", "-u"}), unmerged);
  // The same request now succeeds, so the earlier refusals left the conflict open to resolution.
  ok(resolve("both", "worktree"));
  EXPECT_EQ(git({"show", ":0:both"}), "done\n");
}

TEST_F(Conflicts, TakingASideRecreatesItsFolderButNeverWritesThroughALink) {
  init();
  commit("base", {{"d/f", "base\n"}});
  git({"checkout", "-q", "-b", "topic"});
  commit("t", {{"d/f", "theirs\n"}});
  git({"checkout", "-q", "main"});
  commit("o", {{"d/f", "ours\n"}});
  EXPECT_NE(git_result({"merge", "-q", "topic"}).exit_code, 0);
  std::filesystem::remove_all(at("d"));
  // Taking a side sets make_parents, so the removed folder d is created again before the write.
  ok(resolve("d/f", "theirs"));
  EXPECT_EQ(read("d/f"), "theirs\n");

  // The reset ends the first merge and restores d, so the same merge can stop on d/f a second
  // time.
  git({"reset", "-q", "--hard"});
  EXPECT_NE(git_result({"merge", "-q", "topic"}).exit_code, 0);
  std::filesystem::remove_all(at("d"));
  std::filesystem::create_directory(root() + "/elsewhere");
  std::filesystem::create_directory_symlink(root() + "/elsewhere", at("d"));
  // With d now a link, writing d/f would land in elsewhere; mark_resolved refuses the path before
  // it takes the lock.
  EXPECT_NE(err(resolve("d/f", "ours")), "");
  EXPECT_FALSE(std::filesystem::exists(root() + "/elsewhere/f"));
}

TEST_F(Conflicts, NothingConflictedAnswersNone) {
  init();
  commit("base", {{"f", "x\n"}});
  // The labels are filled in even without an operation, with the same words as for a merge.
  EXPECT_EQ(conflicts(), json::parse(R"({"operation":"none","oursLabel":"your changes",
    "theirsLabel":"the incoming changes","files":[]})"));
}

TEST_F(Conflicts, OperationsAndLabels) {
  const auto conflict_with = [&](const std::vector<std::string>& command) {
    init();
    commit("base", {{"f", "base\n"}});
    git({"checkout", "-q", "-b", "topic"});
    commit("theirs", {{"f", "theirs\n"}});
    git({"checkout", "-q", "main"});
    commit("ours", {{"f", "ours\n"}});
    std::vector<std::string> args = command;
    EXPECT_NE(git_result(args).exit_code, 0);
    return conflicts();
  };
  struct Case {
    std::vector<std::string> command;
    const char *op, *ours, *theirs;
  };
  // In the rebase case main's commit is replayed onto topic, so "theirs" is the commit made on
  // main.
  const std::vector<Case> cases = {
      {{"cherry-pick", "topic"}, "cherry-pick", "the branch you are on", "the commit being picked"},
      {{"rebase", "topic"}, "rebase", "the branch you are moving onto", "the commit being replayed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    json answer = conflict_with(c.command);
    EXPECT_EQ(answer["operation"], c.op);
    EXPECT_EQ(answer["oursLabel"], c.ours);
    EXPECT_EQ(answer["theirsLabel"], c.theirs);
    EXPECT_EQ(answer["files"].size(), 1u);
    // conflict_with begins with init, so the next case needs an empty folder and not a repository
    // stopped in an operation.
    std::filesystem::remove_all(repo());
    std::filesystem::create_directory(repo());
  }
  // A revert of the commit that made "ours", after another change on top of it.
  init();
  commit("base", {{"f", "base\n"}});
  std::string changed = commit("change", {{"f", "changed\n"}});
  commit("again", {{"f", "again\n"}});
  // Undoing "change" would turn "changed" back into "base", but the line now reads "again", so the
  // revert stops in a conflict.
  EXPECT_NE(git_result({"revert", "--no-edit", changed}).exit_code, 0);
  json answer = conflicts();
  EXPECT_EQ(answer["operation"], "revert");
  EXPECT_EQ(answer["theirsLabel"], "the revert");
}

}  // namespace
}  // namespace brisel
