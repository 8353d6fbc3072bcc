#include "core/changes/status.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>

#include "core/repo/repo.h"
#include "tests/support/fixture.h"

namespace brisel {
namespace {

using nlohmann::json;
using testing::call;
using testing::ok;

// An entry as "path staged/unstaged", "-" for an absent kind, so a mismatch prints readably.
std::vector<std::string> rows_of(const json& answer) {
  std::vector<std::string> rows;
  for (const auto& e : answer) {
    auto kind = [&](const char* key) { return e[key].is_null() ? std::string("-") : e[key].get<std::string>(); };
    bool conflicted = kind("staged") == "conflicted" || kind("unstaged") == "conflicted";
    EXPECT_EQ(e["conflicted"].get<bool>(), conflicted) << e;
    rows.push_back(e["path"].get<std::string>() + " " + kind("staged") + "/" + kind("unstaged"));
  }
  return rows;
}

std::string letter_kind(char c) {
  switch (c) {
    case 'A': return "added";
    case 'M': return "modified";
    case 'D': return "deleted";
    case 'R': return "renamed";
    case 'T': return "typechange";
    default: return "-";
  }
}

// `git status --porcelain=v2 -z --untracked-files=all` mapped the way the changes view classifies
// it: a rename under its old path, an unmerged path conflicted on both sides, an untracked path
// "untracked", and two records of one path (deleted from the index, still on disk) joined.
std::vector<std::string> git_rows(const std::string& porcelain) {
  std::map<std::string, std::pair<std::string, std::string>> by_path;
  std::vector<std::string> fields;
  for (size_t pos = 0; pos < porcelain.size();) {
    size_t end = porcelain.find('\0', pos);
    fields.push_back(porcelain.substr(pos, end - pos));
    pos = end + 1;
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& rec = fields[i];
    auto nth_space = [&](int n) {
      size_t at = 0;
      for (int k = 0; k < n; ++k) at = rec.find(' ', at) + 1;
      return at;
    };
    auto set = [&](const std::string& path, std::string staged, std::string unstaged) {
      auto& e = by_path.try_emplace(path, "-", "-").first->second;
      if (staged != "-") e.first = staged;
      if (unstaged != "-") e.second = unstaged;
    };
    switch (rec[0]) {
      case '1': set(rec.substr(nth_space(8)), letter_kind(rec[2]), letter_kind(rec[3])); break;
      case '2': set(fields[++i], letter_kind(rec[2]), letter_kind(rec[3])); break;
      case 'u': set(rec.substr(nth_space(10)), "conflicted", "conflicted"); break;
      case '?': set(rec.substr(2), "-", "untracked"); break;
      default: ADD_FAILURE() << "unexpected record " << rec;
    }
  }
  std::vector<std::string> rows;
  for (const auto& [path, kinds] : by_path) rows.push_back(path + " " + kinds.first + "/" + kinds.second);
  return rows;  // std::map orders std::string keys by their bytes, as the list is ordered
}

class WorkingTree : public testing::GitFixture {
 protected:
  json status() { return ok(call("working_tree", json{{"path", repo()}})); }
  std::vector<std::string> git_status_rows() {
    return git_rows(git({"status", "--porcelain=v2", "-z", "--untracked-files=all"}));
  }

  // The read split over 2 to 5 threads answers what one read of the whole tree answers, loading
  // the index or taking the one kept from the call before.
  void expect_threads_agree() {
    auto handle = open_repo(repo());
    ASSERT_TRUE(handle);
    auto whole = working_tree_in_one_read(**handle);
    ASSERT_TRUE(whole);
    const std::string expected = to_json_text(*whole);
    for (unsigned threads = 2; threads <= 5; ++threads) {
      for (int round = 0; round < 2; ++round) {
        auto split = working_tree_on_threads(**handle, threads, 0);
        ASSERT_TRUE(split) << threads;
        EXPECT_EQ(to_json_text(*split), expected) << threads << " threads, round " << round;
      }
    }
    // Our own index reader, first loading the file, then taking the one kept.
    for (unsigned threads : {1u, 3u}) {
      for (int round = 0; round < 2; ++round) {
        auto fast = working_tree_from_index_file(**handle, threads, 0);
        ASSERT_TRUE(fast) << threads;
        EXPECT_EQ(to_json_text(*fast), expected) << threads << " threads, round " << round;
      }
    }
  }
};

// One repository holding every kind of change at once:
//
//   main:   base (every file below) --- m (conf: "mine") --+-- merge stopped on conf
//   other:    `--- o (conf: "other") ---------------------'
//
// then, on top, changes in the index and the work tree as named by the files.
TEST_F(WorkingTree, ScenarioTableMatchesGitThroughTheHarness) {
  const std::string sub = root() + "/sub";
  init(sub);
  git({"commit", "-q", "--allow-empty", "-m", "sub"}, sub);
  init();
  git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub, "sub"});
  std::map<std::string, std::string> files;
  for (const char* f : {"mod", "staged", "del", "delst", "ren", "ren2", "ty", "tyst", "conf", "untracked-again",
                        "B.txt", "a.txt", "a/b", "[ab].txt", "both"}) {
    // No two files share a line, so no deletion pairs up with an untracked file as a rename.
    files[f] = std::string(f) + " 1\n" + f + " 2\n" + f + " 3\n";
  }
  files[".gitignore"] = "*.log\n";
  commit("base", files);
  git({"checkout", "-q", "-b", "other"});
  commit("o", {{"conf", "other\n"}});
  git({"checkout", "-q", "main"});
  commit("m", {{"conf", "mine\n"}});
  git_result({"merge", "-q", "other"});

  for (const char* f : {"mod", "B.txt", "a.txt", "a/b", "[ab].txt"}) write(f, "changed\n");
  write("staged", "changed\n");
  write("both", "staged\n");
  git({"add", "staged", "both"});
  write("both", "staged, then changed again\n");
  write("added", "new\n");
  write("added-then-changed", "new\n");
  git({"add", "added", "added-then-changed"});
  write("added-then-changed", "newer\n");
  std::filesystem::remove(at("del"));
  git({"rm", "-q", "delst"});
  git({"rm", "-q", "--cached", "untracked-again"});
  git({"mv", "ren", "renamed"});
  git({"mv", "ren2", "renamed2"});
  write("renamed2", "ren2 1\nren2 2\nren2 3\nren2 4\n");
  std::filesystem::remove(at("ty"));
  std::filesystem::create_symlink("mod", at("ty"));
  std::filesystem::remove(at("tyst"));
  std::filesystem::create_symlink("mod", at("tyst"));
  git({"add", "tyst"});
  write("u1/u2/deep", "x\n");
  write("u1/shallow", "x\n");
  write("x.log", "ignored\n");
  write("logs/y.log", "ignored\n");
  // Meant to be added (git add -N): nothing staged, an addition (or a deletion) in the work tree.
  write("ita", "intent 1\nintent 2\n");
  write("ita-gone", "going 1\ngoing 2\n");
  git({"add", "-N", "ita", "ita-gone"});
  std::filesystem::remove(at("ita-gone"));
  git({"commit", "-q", "--allow-empty", "-m", "ahead"}, at("sub"));

  auto out = testing::run_harness({"working_tree", json{{"path", repo()}}.dump()});
  ASSERT_EQ(out.exit_code, 0) << out.out << out.err;
  std::vector<std::string> ours = rows_of(json::parse(out.out));
  EXPECT_EQ(ours, git_status_rows());
  // The table really holds every kind, and the byte order puts B.txt first and a.txt before a/b.
  for (const char* row : {"conf conflicted/conflicted", "ren renamed/-", "ren2 renamed/modified", "sub -/modified", "ty -/typechange",
                          "tyst typechange/-", "untracked-again deleted/untracked", "u1/u2/deep -/untracked",
                          "added-then-changed added/modified", "delst deleted/-", "del -/deleted", "ita -/added",
                          "ita-gone -/deleted"}) {
    EXPECT_NE(std::find(ours.begin(), ours.end(), row), ours.end()) << row;
  }
  ASSERT_GE(ours.size(), 3u);
  EXPECT_EQ(ours[0].substr(0, 5), "B.txt");
  EXPECT_LT(std::find(ours.begin(), ours.end(), "a.txt -/modified"),
            std::find(ours.begin(), ours.end(), "a/b -/modified"));
  expect_threads_agree();
}

// Where the rules differ from git: renames between the index and the work tree are detected, so a
// file moved without staging is one entry under its old name ("renamed", or "modified" when its
// content changed too, as modified is tested first) and its new name is not listed; git reports a
// deletion and an untracked file.
TEST_F(WorkingTree, UnstagedMoveIsOneEntryUnderTheOldName) {
  init();
  commit("base", {{"plain", "one\ntwo\nthree\nfour\n"}, {"edited", "1\n2\n3\n4\n5\n6\n"}});
  std::filesystem::rename(at("plain"), at("plain-moved"));
  std::filesystem::rename(at("edited"), at("edited-moved"));
  write("edited-moved", "1\n2\n3\n4\n5\n6\n7\n");
  EXPECT_EQ(rows_of(status()), (std::vector<std::string>{"edited -/modified", "plain -/renamed"}));
  EXPECT_EQ(git_status_rows(), (std::vector<std::string>{"edited -/deleted", "edited-moved -/untracked",
                                                         "plain -/deleted", "plain-moved -/untracked"}));
  expect_threads_agree();
}

// Many folders with changes of every kind, renames and moves across folders (so across the
// threads' shares), staged and not; and the kept index is dropped once git rewrites the file.
TEST_F(WorkingTree, ThreadsAgreeWithOneReadOnAGeneratedTree) {
  init();
  std::map<std::string, std::string> files;
  for (int d = 0; d < 12; ++d) {
    for (int f = 0; f < 8; ++f) {
      std::string text;
      for (int l = 0; l < 6; ++l) text += "d" + std::to_string(d) + " f" + std::to_string(f) + " l" + std::to_string(l) + "\n";
      files["dir" + std::to_string(d) + "/sub/f" + std::to_string(f)] = text;
    }
  }
  files["top.txt"] = "top 1\ntop 2\ntop 3\n";
  files["gone/only"] = "gone 1\ngone 2\ngone 3\n";
  files[".gitignore"] = "*.log\n";
  commit("base", files);
  for (int d = 0; d < 12; ++d) {
    const std::string dir = "dir" + std::to_string(d) + "/sub/";
    if (d % 3 == 0) write(dir + "f1", "changed " + std::to_string(d) + "\n");
    if (d % 4 == 1) std::filesystem::remove(at(dir + "f2"));
    if (d % 5 == 2) write(dir + "new" + std::to_string(d), "new " + std::to_string(d) + "\n");
    if (d % 2 == 1) write(dir + "x.log", "ignored\n");
  }
  // Unstaged moves across folders, one with an edit; a staged move across folders.
  std::filesystem::rename(at("dir0/sub/f5"), at("dir7/sub/moved-from-0"));
  std::filesystem::rename(at("dir3/sub/f6"), at("dir10/sub/moved-from-3"));
  write("dir10/sub/moved-from-3", files["dir3/sub/f6"] + "one more line\n");
  git({"mv", "dir4/sub/f7", "dir11/sub/staged-move"});
  git({"mv", "gone", "came"});
  write("dir2/sub/f0", "staged\n");
  git({"add", "dir2/sub/f0"});
  write("fresh/deep/one", "fresh\n");
  expect_threads_agree();

  write("dir5/sub/f3", "changed after\n");
  git({"add", "dir5/sub/f3"});
  expect_threads_agree();
}

// Every shape a path can change into, read from index files of each version: the read from our
// own index reader answers what one libgit2 read of the whole tree answers.
TEST_F(WorkingTree, EveryShapeOfChangeAgreesWithOneReadInEveryIndexVersion) {
  init();
  std::map<std::string, std::string> files;
  for (const char* f : {"plain/exec-now", "plain/emptied", "plain/same-size", "plain/kept", "plain/assumed",
                        "plain/skipped", "f2d", "d2f/x", "d2f/y", "d2l/x", "gone/a", "gone/b", "both",
                        "crlf.txt", "caf\xe9"}) {
    files[f] = std::string(f) + " line\n";
  }
  files["plain/was-empty"] = "";
  files[".gitignore"] = "*.o\nbuild/\n";
  files["plain/.gitignore"] = "!keep.o\n";
  files[".gitattributes"] = "crlf.txt text eol=crlf\n";
  commit("base", files);
  std::filesystem::create_symlink("aa", at("ln"));
  std::filesystem::create_symlink("aa", at("ln2"));
  git({"add", "ln", "ln2"});
  commit("links");

  using std::filesystem::perms;
  std::filesystem::permissions(at("plain/exec-now"), perms::owner_exec, std::filesystem::perm_options::add);
  write("plain/emptied", "");
  write("plain/was-empty", "now\n");
  write("plain/same-size", "plain/same-size LINE\n");
  git({"update-index", "--assume-unchanged", "plain/assumed"});
  write("plain/assumed", "changed while assumed\n");
  git({"update-index", "--skip-worktree", "plain/skipped"});
  std::filesystem::remove(at("plain/skipped"));
  std::filesystem::remove(at("ln"));
  std::filesystem::create_symlink("bb", at("ln"));  // same length, other target
  std::filesystem::remove(at("ln2"));
  write("ln2", "aa");
  std::filesystem::remove(at("f2d"));
  write("f2d/inner", "inside\n");
  std::filesystem::remove_all(at("d2f"));
  write("d2f", "now a file\n");
  std::filesystem::remove_all(at("d2l"));
  std::filesystem::create_directory_symlink("plain", at("d2l"));
  init(at("nested"));
  git({"commit", "-q", "--allow-empty", "-m", "n"}, at("nested"));
  init(at("plain/inner-repo"));
  write("build/out.bin", "ignored\n");
  write("plain/x.o", "ignored\n");
  write("plain/keep.o", "not ignored\n");
  std::filesystem::create_directories(at("emptydir"));
  write("newdir/n", "new\n");
  git({"add", "newdir/n"});
  git({"rm", "-q", "-r", "gone"});
  write("both", "staged\n");
  git({"add", "both"});
  write("both", "staged, then more\n");
  write("ita", "intent\n");
  git({"add", "-N", "ita"});
  write("crlf.txt", "crlf.txt line\n");
  write("caf\xe9", "a name that is no UTF-8, changed\n");
  write("bad\xff", "untracked, no UTF-8\n");

  for (const char* version : {"2", "3", "4"}) {
    git({"update-index", "--index-version", version});
    expect_threads_agree();
  }
  // The read really reached the shapes above.
  std::vector<std::string> ours = rows_of(status());
  for (const char* row : {"plain/exec-now -/modified", "plain/emptied -/modified", "plain/was-empty -/modified",
                          "ln -/modified", "ln2 -/typechange", "f2d -/deleted", "f2d/inner -/untracked",
                          "d2f -/untracked", "d2f/x -/deleted", "d2l -/untracked", "d2l/x -/deleted",
                          "plain/skipped -/deleted", "ita -/added", "newdir/n added/-", "gone/a deleted/-",
                          "both modified/modified"}) {
    EXPECT_NE(std::find(ours.begin(), ours.end(), row), ours.end()) << row;
  }
}

// A file changed after git cached its data, its modification time put back: the data still
// matches, but the file was written no earlier than the index, so it is read for its content, as
// git and libgit2 read it. With the change time not trusted, nothing else tells the change.
TEST_F(WorkingTree, RacilyCleanFileIsReadForItsContent) {
  init();
  commit("base", {{"r", "aaaa\n"}, {"kept", "kkkk\n"}, {"other", "x\n"}});
  git({"config", "core.trustctime", "false"});
  const auto future = std::filesystem::file_time_type::clock::now() + std::chrono::hours(1);
  std::filesystem::last_write_time(at("r"), future);
  std::filesystem::last_write_time(at("kept"), future);
  git({"add", "r", "kept"});
  write("r", "bbbb\n");
  std::filesystem::last_write_time(at("r"), future);

  EXPECT_EQ(rows_of(status()), (std::vector<std::string>{"r -/modified"}));
  EXPECT_EQ(git_status_rows(), (std::vector<std::string>{"r -/modified"}));
  expect_threads_agree();
}

// New files in tracked folders are dropped by the ignore rules before libgit2 reads anything:
// the same files as one read drops, whatever rule, file or negation keeps them out or lets them in.
TEST_F(WorkingTree, IgnoreRulesDropTheSameFilesAsOneRead) {
  init();
  write(".gitignore", "*.log\nlogs/\n/rooted.txt\n**/deep/*.tmp\n!important.log\n*.o\n");
  write("sub/.gitignore", "!*.log\nlocal-only\n");
  write("plain/.gitignore", "!keep.o\n");
  write("logs/kept.log", "tracked though ignored\n");
  write("sub/t", "t\n");
  write("a/deep/t.txt", "t\n");
  git({"add", ".gitignore", "sub", "a", "plain"});
  git({"add", "-f", "logs/kept.log"});
  commit("base");
  write(".git/info/exclude", "excluded-by-info\n");
  for (const char* f : {"x.log", "important.log", "rooted.txt", "excluded-by-info", "plain-new", "logs/new.log",
                        "logs/other.txt", "sub/rooted.txt", "sub/y.log", "sub/local-only", "sub/excluded-by-info",
                        "a/deep/x.tmp", "a/deep/x.txt", "a/deep/y.tmp.not", "plain/keep.o", "plain/x.o"}) {
    write(f, "new\n");
  }
  expect_threads_agree();
  // A FIFO is no file libgit2 lists.
  ASSERT_EQ(::mkfifo(at("sub/pipe").c_str(), 0600), 0);
  expect_threads_agree();
  std::vector<std::string> ours = rows_of(status());
  for (const char* row : {"plain-new -/untracked", "a/deep/x.txt -/untracked", "sub/rooted.txt -/untracked"}) {
    EXPECT_NE(std::find(ours.begin(), ours.end(), row), ours.end()) << row;
  }
  for (const char* gone : {"x.log -/untracked", "rooted.txt -/untracked", "a/deep/x.tmp -/untracked",
                           "excluded-by-info -/untracked", "sub/local-only -/untracked"}) {
    EXPECT_EQ(std::find(ours.begin(), ours.end(), gone), ours.end()) << gone;
  }
}

// A file whose data changed but whose content did not is read through the filters its
// attributes and settings name, as libgit2 reads it: a file checked out with CRLF line ends is
// unchanged after a touch, and one whose content changed at the same size is modified.
TEST_F(WorkingTree, TouchedFilesAreReadThroughTheirFilters) {
  init();
  git({"config", "core.autocrlf", "true"});
  commit("base", {{"crlf.txt", "one\r\ntwo\r\n"}, {"same.txt", "aaaa\n"}, {"other", "x\n"}});
  const auto later = std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5);
  std::filesystem::last_write_time(at("crlf.txt"), later);
  write("same.txt", "bbbb\n");
  EXPECT_EQ(rows_of(status()), (std::vector<std::string>{"same.txt -/modified"}));
  expect_threads_agree();
}

// Without filters a touched file is told by the hash of its bytes; an attribute file in a folder
// of the work tree (tracked or not) may name one, and then libgit2 reads the file through it.
TEST_F(WorkingTree, TouchedFilesAreHashedAsBytesOnlyWhereNoAttributeFileNamesAFilter) {
  init();
  commit("base", {{"plain.txt", "same\n"}, {"sized.txt", "aaaa\n"}, {"sub/keep", "k\n"}});
  write("sub/.gitattributes", "*.txt text eol=crlf\n");
  write("sub/w.txt", "one\r\ntwo\r\n");
  git({"add", "sub/w.txt"});  // stored with LF line ends, cached with the CRLF file's size
  git({"commit", "-q", "-m", "crlf"});
  const auto later = std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5);
  for (const char* f : {"plain.txt", "sub/w.txt"}) std::filesystem::last_write_time(at(f), later);
  write("sized.txt", "bbbb\n");
  std::filesystem::last_write_time(at("sized.txt"), later);

  const std::vector<std::string> expected = {"sized.txt -/modified", "sub/.gitattributes -/untracked"};
  EXPECT_EQ(rows_of(status()), expected);
  expect_threads_agree();
  // With the attribute file gone, the bytes alone tell, and the CRLF file is modified.
  std::filesystem::remove(at("sub/.gitattributes"));
  EXPECT_EQ(rows_of(status()), (std::vector<std::string>{"sized.txt -/modified", "sub/w.txt -/modified"}));
  expect_threads_agree();
}

// A split index keeps part of its entries in another file: our reader leaves it to libgit2, which
// (in 1.5) refuses it with its own message, as the command always answered.
TEST_F(WorkingTree, SplitIndexIsLeftToTheLibrary) {
  init();
  commit("base", {{"a", "1\n"}, {"d/b", "2\n"}});
  git({"update-index", "--split-index"});
  write("a", "changed\n");
  auto handle = open_repo(repo());
  ASSERT_TRUE(handle);
  EXPECT_FALSE(working_tree_from_index_file(**handle, 2, 0));
  auto r = call("working_tree", json{{"path", repo()}});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.text.find("'link'"), std::string::npos) << r.text;
}

TEST_F(WorkingTree, CleanAndUnbornRepositories) {
  init();
  EXPECT_EQ(status(), json::array());
  write("one", "1\n");
  write("dir/two", "2\n");
  git({"add", "-A"});
  EXPECT_EQ(rows_of(status()), (std::vector<std::string>{"dir/two added/-", "one added/-"}));
  commit("first");
  EXPECT_EQ(status(), json::array());
}

TEST_F(WorkingTree, DamagedIndexAnswersTheLibraryMessage) {
  init();
  commit("first", {{"a", "a\n"}});
  write(".git/index", "DIRC garbage");
  auto r = call("working_tree", json{{"path", repo()}});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.text.find("index"), std::string::npos) << r.text;
}

}  // namespace
}  // namespace brisel
