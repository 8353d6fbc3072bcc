#include "core/changes/hunk_staging.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "tests/support/fixture.h"

namespace brisel {
namespace {

using nlohmann::json;
using testing::call;
using testing::err;
using testing::ok;

// Every call here takes its headers and line positions from `file_diff`, as the page does.
class HunkStaging : public testing::GitFixture {
 protected:
  json hunks(const std::string& file, bool staged) {
    return ok(call("file_diff", json{{"path", repo()}, {"file", file}, {"staged", staged}}))["hunks"];
  }
  testing::CallResult stage_hunk(const std::string& file, const std::string& header, bool stage) {
    return call("stage_hunk", json{{"path", repo()}, {"file", file}, {"header", header}, {"stage", stage}});
  }
  testing::CallResult stage_lines(const std::string& file, const std::string& header, const json& lines, bool stage) {
    return call("stage_lines",
                json{{"path", repo()}, {"file", file}, {"header", header}, {"lines", lines}, {"stage", stage}});
  }
  // The bytes of the stage-0 index entry, or nothing when the index has none.
  std::optional<std::string> index_text(const std::string& file) {
    if (git({"ls-files", "-s", "--", ":(literal)" + file}).empty()) return std::nullopt;
    return git({"cat-file", "blob", ":" + file});
  }
  std::string index_mode(const std::string& file) { return git({"ls-files", "-s", "--", file}).substr(0, 6); }
  std::string work_blob_id(const std::string& file) { return git({"hash-object", "--", file}).substr(0, 40); }
  std::string index_blob_id(const std::string& file) { return git({"rev-parse", ":" + file}).substr(0, 40); }

  // Takes hunks one at a time, the last first when staging and the first first when unstaging,
  // until the diff has none left.
  void take_every_hunk(const std::string& file, bool stage) {
    for (int guard = 0; guard < 20; ++guard) {
      json list = hunks(file, !stage);
      if (list.empty()) return;
      const json& hunk = stage ? list.back() : list.front();
      ASSERT_TRUE(stage_hunk(file, hunk["header"], stage).ok) << file << " " << hunk["header"];
    }
    FAIL() << "hunks of " << file << " never ran out";
  }
};

std::string numbered(int from, int to, const std::string& tag = "") {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + tag + "\n";
  return s;
}

// Staging every hunk in turn gives what `git add` gives; unstaging every hunk in turn gives HEAD's
// blob back (or no entry for a file HEAD does not have). The work tree is never touched.
TEST_F(HunkStaging, EveryHunkInTurnRoundTrips) {
  struct Case {
    std::string file;
    std::optional<std::string> head;  // nullopt: not in HEAD
    std::optional<std::string> work;  // nullopt: deleted from the work tree
  };
  const std::string latin1_head = "caf\xe9 one\nna\xefve\nplain\nr\xe9sum\xe9\n";
  const std::string latin1_work = "caf\xe9 two\nna\xefve\nplain\nr\xe9sum\xe9 \xa9\n";
  const std::vector<Case> cases = {
      {"three-regions.txt", numbered(1, 30),
       "line 0\n" + numbered(1, 1) + "changed 2\n" + numbered(3, 14) + numbered(16, 27) + "added\n" + numbered(28, 30)},
      {"no-final-newline.txt", "keep\nold end", "keep\nnew end"},
      {"newline-added.txt", "a\nb", "a\nb\n"},
      {"latin1.txt", latin1_head, latin1_work},
      {"crlf.txt", "one\r\ntwo\r\nthree\r\n", "one\r\nTWO\r\nthree\r\nfour\r\n"},
      {"new.txt", std::nullopt, numbered(1, 5)},
      {"gone.txt", numbered(1, 5), std::nullopt},
  };
  init();
  std::map<std::string, std::string> base = {{"neighbour", "stays\n"}};
  for (const Case& c : cases) {
    if (c.head) base[c.file] = *c.head;
  }
  commit("base", base);
  for (const Case& c : cases) {
    if (c.work) {
      write(c.file, *c.work);
    } else {
      std::filesystem::remove(at(c.file));
    }
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    take_every_hunk(c.file, true);
    if (c.work) {
      EXPECT_EQ(index_blob_id(c.file), work_blob_id(c.file));
      EXPECT_EQ(index_mode(c.file), "100644");
    } else {
      EXPECT_EQ(index_text(c.file), std::nullopt) << "the deletion is staged, not an empty file";
    }
    take_every_hunk(c.file, false);
    EXPECT_EQ(index_text(c.file), c.head);
    if (c.work) {
      EXPECT_EQ(read(c.file), *c.work);
    }
  }
  EXPECT_EQ(git({"status", "--porcelain", "--untracked-files=all"}),
            " M crlf.txt\n D gone.txt\n M latin1.txt\n M newline-added.txt\n M no-final-newline.txt\n"
            " M three-regions.txt\n?? new.txt\n");
}

// A patch of `git diff` cut down to its file header and the hunk at `keep` (0-based).
std::string one_hunk_patch(const std::string& diff, size_t keep) {
  std::vector<std::string> parts;
  size_t pos = diff.find("\n@@ ");
  std::string head = diff.substr(0, pos + 1);
  while (pos != std::string::npos) {
    size_t next = diff.find("\n@@ ", pos + 1);
    parts.push_back(diff.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos));
    pos = next;
  }
  return head + parts.at(keep);
}

TEST_F(HunkStaging, OneHunkOfTwoAgreesWithGitApply) {
  init();
  commit("base", {{"f", numbered(1, 20)}});
  write("f", "first\n" + numbered(2, 18) + "changed 19\n" + numbered(20, 20));
  const std::string patch_file = root() + "/one.patch";
  auto write_patch = [&](const std::string& text) {
    std::ofstream(patch_file, std::ios::binary) << text;
  };

  write_patch(one_hunk_patch(git({"diff", "f"}), 0));
  git({"apply", "--cached", patch_file});
  const std::string expected_staged = index_blob_id("f");
  git({"reset", "-q"});
  ASSERT_EQ(hunks("f", false).size(), 2u);
  ASSERT_TRUE(stage_hunk("f", hunks("f", false)[0]["header"], true).ok);
  EXPECT_EQ(index_blob_id("f"), expected_staged);
  EXPECT_EQ(hunks("f", false).size(), 1u) << "the other region stays unstaged";

  git({"add", "f"});
  write_patch(one_hunk_patch(git({"diff", "--cached", "f"}), 1));
  git({"apply", "--cached", "-R", patch_file});
  const std::string expected_unstaged = index_blob_id("f");
  git({"add", "f"});
  ASSERT_TRUE(stage_hunk("f", hunks("f", true)[1]["header"], false).ok);
  EXPECT_EQ(index_blob_id("f"), expected_unstaged);
}

// A block of '-' lines a, b followed by '+' lines c, d: staging takes the chosen '+' lines in and
// the chosen '-' lines out; unstaging, on the staged diff, takes the chosen '+' lines out and
// puts the chosen '-' lines back. Within a pair, the old-side line comes first.
TEST_F(HunkStaging, LineChoiceTable) {
  init();
  commit("base", {{"f", "x\na\nb\ny\n"}});
  write("f", "x\nc\nd\ny\n");
  const json lines = hunks("f", false)[0]["lines"];
  std::vector<std::string> shape;
  for (const auto& l : lines) shape.push_back(l["origin"].get<std::string>() + l["content"].get<std::string>());
  ASSERT_EQ(shape, (std::vector<std::string>{" x", "-a", "-b", "+c", "+d", " y"}));

  struct Case {
    json chosen;
    std::string staged;    // index after staging these positions of the unstaged diff
    std::string unstaged;  // index after unstaging these positions of the staged diff
  };
  const Case cases[] = {
      {{3}, "x\na\nc\nb\ny\n", "x\nd\ny\n"},
      {{1}, "x\nb\ny\n", "x\na\nc\nd\ny\n"},
      {{4}, "x\na\nb\nd\ny\n", "x\nc\ny\n"},
      {{1, 3}, "x\nc\nb\ny\n", "x\na\nd\ny\n"},
      {{1, 2, 3, 4}, "x\nc\nd\ny\n", "x\na\nb\ny\n"},
      {{0, 5, 99}, "x\na\nb\ny\n", "x\nc\nd\ny\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen.dump());
    git({"reset", "-q"});
    ASSERT_TRUE(stage_lines("f", "@@ -1,4 +1,4 @@", c.chosen, true).ok);
    EXPECT_EQ(index_text("f"), c.staged);
    git({"add", "f"});
    ASSERT_TRUE(stage_lines("f", "@@ -1,4 +1,4 @@", c.chosen, false).ok);
    EXPECT_EQ(index_text("f"), c.unstaged);
  }
}

// A line without a line end is the last of its version; when a choice keeps it and puts more
// lines after it, it gains a line end instead of running into the next line.
TEST_F(HunkStaging, LastLineWithoutLineEndIsNotJoinedToTheNext) {
  init();
  commit("base", {{"f", "a\nb"}, {"crlf", "a\r\nb"}});
  write("f", "a\nb\nc\n");
  write("crlf", "a\r\nb\r\nc\r\n");
  const std::string header = "@@ -1,2 +1,3 @@";
  const json lines = hunks("f", false)[0]["lines"];
  std::vector<std::string> shape;
  for (const auto& l : lines) shape.push_back(l["origin"].get<std::string>());
  ASSERT_EQ(shape, (std::vector<std::string>{" ", "-", ">", "+", "+"}));

  ASSERT_TRUE(stage_lines("f", header, {4}, true).ok);
  EXPECT_EQ(index_text("f"), "a\nb\nc\n");
  ASSERT_TRUE(stage_lines("crlf", header, {4}, true).ok);
  EXPECT_EQ(index_text("crlf"), "a\r\nb\r\nc\r\n");

  git({"add", "f"});
  ASSERT_TRUE(stage_lines("f", header, {1}, false).ok) << "HEAD's b comes back before the index's lines";
  EXPECT_EQ(index_text("f"), "a\nb\nb\nc\n");
}

TEST_F(HunkStaging, HeadersAndRefusals) {
  init();
  commit("base", {{"f", numbered(1, 10)}});
  write("f", numbered(1, 4) + "changed\n" + numbered(6, 10));
  const std::string header = hunks("f", false)[0]["header"];
  ASSERT_EQ(header, "@@ -2,7 +2,7 @@ line 1");
  const std::string before = git({"ls-files", "-s"});

  EXPECT_EQ(err(stage_lines("f", "no such header", json::array(), true)), kNoLinesChosen);
  EXPECT_EQ(err(stage_hunk("f", " " + header, true)), kHunkGone);
  EXPECT_EQ(err(stage_hunk("f", "@@ -2,7 +2,8 @@ line 1", true)), kHunkGone);
  EXPECT_EQ(err(stage_hunk("../f", header, true)), "../f leads out of the work tree — name a file inside it");
  // The file changed underneath the page: the hunk moved, and its old header finds nothing.
  write("f", "new first\n" + numbered(1, 4) + "changed\n" + numbered(6, 10));
  EXPECT_EQ(err(stage_hunk("f", header, true)), kHunkGone);
  EXPECT_EQ(git({"ls-files", "-s"}), before);

  EXPECT_TRUE(stage_hunk("f", "@@ -1,8 +1,9 @@  \t", true).ok) << "trailing white space is ignored";
  EXPECT_EQ(index_text("f"), read("f"));
}

// The page shows no hunks for a conflicted file; a header sent anyway must not put a stage-0
// entry beside the conflict stages.
TEST_F(HunkStaging, ConflictedFileHasNoHunkToStage) {
  init();
  commit("base", {{"c", "base\n"}});
  git({"checkout", "-q", "-b", "other"});
  commit("other", {{"c", "other\n"}});
  git({"checkout", "-q", "main"});
  commit("mine", {{"c", "mine\n"}});
  git_result({"merge", "-q", "other"});
  const std::string before = git({"ls-files", "-s"});
  EXPECT_EQ(hunks("c", false), json::array());
  EXPECT_EQ(err(stage_hunk("c", "@@ -0,0 +1,5 @@", true)), kHunkGone);
  EXPECT_EQ(git({"ls-files", "-s"}), before);
}

TEST_F(HunkStaging, EntryModes) {
  namespace fs = std::filesystem;
  auto make_executable = [&](const char* file) {
    fs::permissions(at(file), fs::perms::owner_exec, fs::perm_options::add);
  };
  init();
  write("tool.sh", numbered(1, 3));
  make_executable("tool.sh");
  commit("base", {{"plain", numbered(1, 3)}});
  ASSERT_EQ(index_mode("tool.sh"), "100755");
  git({"update-index", "--chmod=+x", "plain"});  // a staged chmod +x, HEAD still 100644
  write("tool.sh", numbered(1, 3) + "more\n");
  write("plain", numbered(1, 3) + "more\n");
  write("new.sh", numbered(1, 3));
  make_executable("new.sh");
  fs::create_symlink("tool.sh", at("new-link"));

  for (const char* file : {"tool.sh", "plain", "new.sh", "new-link"}) {
    json list = hunks(file, false);
    ASSERT_EQ(list.size(), 1u) << file;
    ASSERT_TRUE(stage_hunk(file, list[0]["header"], true).ok) << file;
  }
  EXPECT_EQ(index_mode("tool.sh"), "100755");
  EXPECT_EQ(index_mode("plain"), "100755");
  EXPECT_EQ(index_mode("new.sh"), "100644");
  EXPECT_EQ(index_mode("new-link"), "120000") << "a new link is staged as a link, as git add stages it";
  EXPECT_EQ(index_text("new-link"), "tool.sh");
}

// With line-end conversion on, the page's diff compares the converted work tree; staging works on
// the same converted text, so the blob is what `git add` writes.
TEST_F(HunkStaging, InputFiltersApplyAsForGitAdd) {
  init();
  git({"config", "core.autocrlf", "true"});
  commit("base", {{"f", "one\ntwo\nthree\n"}});
  write("f", "one\r\nTWO\r\nthree\r\n");
  json list = hunks("f", false);
  ASSERT_EQ(list.size(), 1u);
  ASSERT_TRUE(stage_hunk("f", list[0]["header"], true).ok);
  EXPECT_EQ(index_text("f"), "one\nTWO\nthree\n");
  EXPECT_EQ(index_blob_id("f"), work_blob_id("f"));
}

}  // namespace
}  // namespace brisel
