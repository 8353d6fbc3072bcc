#include "core/changes/staging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/fixture.h"

namespace brisel {
namespace {

using nlohmann::json;
using testing::call;
using testing::err;
using testing::ok;

class FileStaging : public testing::GitFixture {
 protected:
  // "<mode> <blob>" of the stage-0 index entry, empty when there is none.
  std::string index_entry(const std::string& file) {
    std::string line = git({"ls-files", "-s", "--", ":(literal)" + file});
    return line.empty() ? "" : line.substr(0, line.find(' ', 7));
  }
  std::string head_entry(const std::string& file) {
    std::string line = git({"ls-tree", "HEAD", "--", ":(literal)" + file});
    return line.empty() ? "" : line.substr(0, 6) + line.substr(line.find(' ', 7), 41);
  }
  std::string hash_of(const std::string& file) {
    std::string id = git({"hash-object", "--", file});
    return id.substr(0, 40);
  }
  json run(const std::string& command, const std::string& file) {
    return ok(call(command, json{{"path", repo()}, {"file", file}}));
  }
  std::vector<std::string> status_rows() {
    std::vector<std::string> rows;
    for (const auto& e : ok(call("working_tree", json{{"path", repo()}}))) {
      auto kind = [&](const char* key) { return e[key].is_null() ? std::string("-") : e[key].get<std::string>(); };
      rows.push_back(e["path"].get<std::string>() + " " + kind("staged") + "/" + kind("unstaged"));
    }
    return rows;
  }
};

TEST_F(FileStaging, StageUnstageAndUntrackAgreeWithGit) {
  init();
  commit("base", {{"mod", "one\n"}, {"gone", "two\n"}, {"kept", "three\n"}});
  write("mod", "one, changed\n");
  std::filesystem::remove(at("gone"));
  write("new", "fresh\n");

  run("stage", "mod");
  EXPECT_EQ(index_entry("mod"), "100644 " + hash_of("mod"));
  run("stage", "gone");
  run("stage", "new");
  EXPECT_EQ(status_rows(), (std::vector<std::string>{"gone deleted/-", "mod modified/-", "new added/-"}));
  EXPECT_EQ(git({"diff", "--cached", "--name-status"}), "D\tgone\nM\tmod\nA\tnew\n");

  run("unstage", "mod");
  run("unstage", "new");
  run("unstage", "gone");
  EXPECT_EQ(read("mod"), "one, changed\n");
  EXPECT_EQ(index_entry("mod"), head_entry("mod"));
  EXPECT_EQ(status_rows(), (std::vector<std::string>{"gone -/deleted", "mod -/modified", "new -/untracked"}));

  run("untrack", "kept");
  EXPECT_EQ(read("kept"), "three\n");
  EXPECT_EQ(index_entry("kept"), "");
  EXPECT_EQ(status_rows(), (std::vector<std::string>{"gone -/deleted", "kept deleted/untracked", "mod -/modified",
                                                     "new -/untracked"}));
}

// A name that a pathspec reads as a pattern ("[ab].txt" matches a.txt and b.txt) is handled alone.
TEST_F(FileStaging, EachCommandTouchesOnlyTheNamedPath) {
  init();
  const std::vector<std::string> names = {"[ab].txt", "a.txt", "b.txt"};
  std::map<std::string, std::string> base;
  for (const auto& n : names) base[n] = "base\n";
  commit("base", base);
  for (const char* command : {"stage", "unstage", "untrack", "discard"}) {
    SCOPED_TRACE(command);
    git({"reset", "-q", "--hard"});
    for (const auto& n : names) write(n, "staged\n");
    git({"add", "-A"});
    for (const auto& n : names) write(n, "work\n");
    const std::string a_before = index_entry("a.txt"), b_before = index_entry("b.txt");

    run(command, "[ab].txt");

    EXPECT_EQ(index_entry("a.txt"), a_before);
    EXPECT_EQ(index_entry("b.txt"), b_before);
    EXPECT_EQ(read("a.txt"), "work\n");
    EXPECT_EQ(read("b.txt"), "work\n");
    const std::string target = index_entry("[ab].txt"), name = command;
    if (name == "stage") {
      EXPECT_EQ(target, "100644 " + hash_of("[ab].txt"));
    } else if (name == "unstage") {
      EXPECT_EQ(target, head_entry("[ab].txt"));
    } else if (name == "untrack") {
      EXPECT_EQ(target, "");
    } else {
      EXPECT_EQ(target, head_entry("[ab].txt"));
      EXPECT_EQ(read("[ab].txt"), "base\n");
    }
  }
}

TEST_F(FileStaging, DanglingSymlinkIsStagedAsALink) {
  init();
  commit("base", {{"a", "a\n"}});
  std::filesystem::create_symlink("nowhere", at("link"));
  run("stage", "link");
  std::string blob = git({"rev-parse", ":link"}).substr(0, 40);
  EXPECT_EQ(index_entry("link"), "120000 " + blob);
  EXPECT_EQ(git({"cat-file", "blob", blob}), "nowhere");
}

TEST_F(FileStaging, DiscardRestoresTrackedContentAndLeavesUntrackedFiles) {
  init();
  commit("base", {{"both", "head\n"}, {"neighbour", "head\n"}});
  write("both", "staged\n");
  git({"add", "both"});
  write("both", "work\n");
  write("neighbour", "work\n");
  write("new", "staged new\n");
  git({"add", "new"});
  write("loose", "untracked\n");

  run("discard", "both");
  run("discard", "new");
  EXPECT_EQ(run("discard", "loose"), nullptr);
  EXPECT_EQ(read("both"), "head\n");
  EXPECT_EQ(read("new"), "staged new\n");
  EXPECT_EQ(read("loose"), "untracked\n");
  EXPECT_EQ(status_rows(), (std::vector<std::string>{"loose -/untracked", "neighbour -/modified", "new -/untracked"}));
}

// A tracked file replaced by a folder of new files: the status lists the file deleted and the new
// files untracked. Restoring the file would delete the folder with them, so discard refuses; an
// empty folder holds nothing to lose and gives way. The other way round, a new file where HEAD has
// a folder is untracked, and discarding it leaves it alone instead of checking the folder out.
TEST_F(FileStaging, DiscardKeepsUntrackedFilesWhereFilesAndFoldersTradePlaces) {
  namespace fs = std::filesystem;
  init();
  commit("base", {{"c", "head\n"}, {"e", "head\n"}, {"g/x", "head\n"}});
  fs::remove(at("c"));
  write("c/keep", "work\n");
  fs::remove(at("e"));
  fs::create_directory(at("e"));
  fs::remove_all(at("g"));
  write("g", "work\n");
  EXPECT_EQ(status_rows(), (std::vector<std::string>{"c -/deleted", "c/keep -/untracked", "e -/deleted", "g -/untracked",
                                                     "g/x -/deleted"}));

  EXPECT_EQ(err(call("discard", json{{"path", repo()}, {"file", "c"}})),
            "c is a folder in the work tree now — discarding it would delete the files in it");
  EXPECT_EQ(read("c/keep"), "work\n");
  run("discard", "e");
  EXPECT_EQ(read("e"), "head\n");
  EXPECT_EQ(run("discard", "g"), nullptr);
  EXPECT_EQ(read("g"), "work\n");
}

TEST_F(FileStaging, BranchWithoutCommits) {
  init();
  write("a", "a\n");
  git({"add", "a"});
  // discard has no HEAD to restore from: the checkout's message, and the index keeps the file.
  auto r = call("discard", json{{"path", repo()}, {"file", "a"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(index_entry("a"), "100644 " + hash_of("a"));
  run("unstage", "a");
  EXPECT_EQ(index_entry("a"), "");
  EXPECT_EQ(status_rows(), (std::vector<std::string>{"a -/untracked"}));
}

// A tracked folder replaced by a link to a folder elsewhere: the work tree ends at the link, as the
// status sees it (d/f deleted, d untracked). Nothing beyond it is read into the index or written.
TEST_F(FileStaging, WorkTreeEndsAtASymbolicLink) {
  namespace fs = std::filesystem;
  init();
  commit("base", {{"d/f", "head\n"}, {"d/g", "head\n"}});
  const std::string outside = root() + "/outside";
  fs::create_directories(outside);
  for (const char* name : {"f", "g", "secret"}) {
    std::ofstream(outside + "/" + name) << "mine\n";
  }
  fs::remove_all(at("d"));
  fs::create_symlink(outside, at("d"));
  const std::string index_before = read(".git/index");

  auto refused = call("discard", json{{"path", repo()}, {"file", "d/f"}});
  EXPECT_EQ(err(refused), "d/f lies beyond a symbolic link — discarding it would write outside the work tree");
  EXPECT_EQ(read(".git/index"), index_before);

  run("stage", "d/secret");
  EXPECT_EQ(index_entry("d/secret"), "");
  run("stage", "d/f");
  EXPECT_EQ(index_entry("d/f"), "") << "the deletion the status shows is staged";
  const json hunks = ok(call("file_diff", json{{"path", repo()}, {"file", "d/g"}, {"staged", false}}))["hunks"];
  ASSERT_EQ(hunks.size(), 1u);
  ASSERT_TRUE(call("stage_hunk", json{{"path", repo()}, {"file", "d/g"}, {"header", hunks[0]["header"]}, {"stage", true}}).ok);
  EXPECT_EQ(index_entry("d/g"), "");
  EXPECT_EQ(err(call("stage_hunk", json{{"path", repo()}, {"file", "d/secret"}, {"header", "@@ -0,0 +1 @@"}, {"stage", true}})),
            "that hunk is no longer there — the file changed underneath it");
  EXPECT_EQ(index_entry("d/secret"), "");
  for (const char* name : {"f", "g", "secret"}) {
    std::ifstream in(outside + "/" + name);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "mine\n") << name;
  }
}

// A tracked file replaced by a link to a file elsewhere: discarding the change puts the file back
// in the link's place, as git does, and leaves the file the link pointed at as it was.
TEST_F(FileStaging, DiscardReplacesALinkInsteadOfWritingThroughIt) {
  namespace fs = std::filesystem;
  init();
  commit("base", {{"c", "head\n"}});
  const std::string outside = root() + "/precious";
  std::ofstream(outside) << "mine\n";
  fs::remove(at("c"));
  fs::create_symlink(outside, at("c"));
  EXPECT_EQ(status_rows(), (std::vector<std::string>{"c -/typechange"}));

  run("discard", "c");
  EXPECT_FALSE(fs::is_symlink(at("c")));
  EXPECT_EQ(read("c"), "head\n");
  std::ifstream in(outside);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "mine\n");
  EXPECT_EQ(status_rows(), std::vector<std::string>{});
}

// A named pipe where a tracked file was is no file the index can hold, and the status lists the
// file deleted; staging it, whole or by its hunk, stages that deletion, and discarding it puts the
// file back, instead of waiting forever on the pipe.
TEST_F(FileStaging, APipeInAFilesPlaceCountsAsTheFileGone) {
  init();
  commit("base", {{"x", "x\n"}, {"y", "y\n"}, {"z", "z\n"}});
  for (const char* file : {"x", "y", "z"}) {
    std::filesystem::remove(at(file));
    ASSERT_EQ(::mkfifo(at(file).c_str(), 0600), 0);
  }
  EXPECT_EQ(status_rows(), (std::vector<std::string>{"x -/deleted", "y -/deleted", "z -/deleted"}));
  run("stage", "x");
  const json hunks = ok(call("file_diff", json{{"path", repo()}, {"file", "y"}, {"staged", false}}))["hunks"];
  ASSERT_EQ(hunks.size(), 1u);
  ASSERT_TRUE(call("stage_hunk", json{{"path", repo()}, {"file", "y"}, {"header", hunks[0]["header"]}, {"stage", true}}).ok);
  run("discard", "z");
  EXPECT_EQ(read("z"), "z\n");
  EXPECT_EQ(status_rows(), (std::vector<std::string>{"x deleted/-", "y deleted/-"}));
}

TEST_F(FileStaging, PathsOutsideTheWorkTreeAreRefusedBeforeAnythingChanges) {
  init();
  commit("base", {{"a", "a\n"}});
  write("../outside", "secret\n");
  write("a", "changed\n");
  git({"add", "a"});
  const std::string index_before = read(".git/index");
  for (const char* command : {"stage", "unstage", "untrack", "discard"}) {
    for (const std::string& file : std::vector<std::string>{"../outside", repo() + "/a", ".git/index", "sub/../a"}) {
      std::string text = err(call(command, json{{"path", repo()}, {"file", file}}));
      EXPECT_NE(text.find(file), std::string::npos) << command << " " << file << ": " << text;
    }
  }
  EXPECT_EQ(read(".git/index"), index_before);
  EXPECT_EQ(read("a"), "changed\n");
}

}  // namespace
}  // namespace brisel
