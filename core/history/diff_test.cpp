/*
 * Checks the hunks that the file_diff and compare_file calls answer, either against the output of
 * the git command or against hunks written out by hand. A typical test commits a base state, edits
 * the work tree or the index, then asks for one path through call. The JSON answer goes through
 * hunks_of and git's printed patch through git_hunks, and both end up as Hunk values, so one
 * comparison covers headers, line order, origins and text. Line numbers and the notice text are
 * lost in that form, so they are checked on the JSON itself.
 */
#include "core/history/diff.h"

#include <gtest/gtest.h>

#include "core/repo/repo.h"
#include "tests/support/fixture.h"

namespace brisel {
namespace {

using nlohmann::json;
using testing::call;
using testing::err;
using testing::ok;

// A hunk as a header and its lines, each written as origin + content, with every end-of-file
// marker line written as "\" (git prints "\ No newline at end of file" where libgit2 reports one).
struct Hunk {
  std::string header;
  std::vector<std::string> lines;
  bool operator==(const Hunk&) const = default;
};

// Lets a failed EXPECT_EQ print the hunks in readable form; googletest finds it by argument
// lookup, so it has to stay in the namespace of Hunk.
std::ostream& operator<<(std::ostream& os, const Hunk& h) {
  os << "{" << h.header;
  for (const auto& l : h.lines) os << " | " << l;
  return os << "}";
}

std::vector<Hunk> hunks_of(const json& answer) {
  std::vector<Hunk> out;
  for (const auto& h : answer["hunks"]) {
    Hunk hunk{h["header"].get<std::string>(), {}};
    for (const auto& l : h["lines"]) {
      std::string origin = l["origin"].get<std::string>();
      // The three origins tell which side lacks the final newline: "=" both, ">" the old one, "<"
      // the new one. Git prints the same text for all three, so they fold into one mark here and
      // the origins test tells them apart.
      bool marker = origin == "=" || origin == ">" || origin == "<";
      hunk.lines.push_back(marker ? "\\" : origin + l["content"].get<std::string>());
    }
    out.push_back(std::move(hunk));
  }
  return out;
}

// Git's header may end in the text of a nearby line of the file, blanks or carriage return
// included, while the answer's header has lost them; without this equal hunks would compare
// unequal.
std::string trim_end(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

class FileDiff : public testing::GitFixture {
 protected:
  // The hunks of `git diff -U3 [--cached] -- <file>` (the name taken literally), in the same form.
  std::vector<Hunk> git_hunks(const std::string& file, bool staged) {
    // Settings of the machine must not change the text parsed below: names stay unquoted, no
    // colour codes come before the "@@", and no external diff program takes over.
    std::vector<std::string> args = {"-c", "core.quotepath=off", "diff", "-U3", "--no-color", "--no-ext-diff"};
    if (staged) args.push_back("--cached");
    args.insert(args.end(), {"--", ":(literal)" + file});
    std::string out = git(args);
    std::vector<Hunk> hunks;
    // Lines count as content only after a "@@" header. This keeps out the "---" and "+++" lines
    // that name the file, while a removed line "-- x", printed as "--- x", is still taken inside a
    // hunk.
    bool in_hunk = false;
    size_t pos = 0;
    while (pos < out.size()) {
      size_t nl = out.find('\n', pos);
      std::string line = out.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      // Past a final newline pos equals the size and the loop ends, so no empty last line is added
      // to the hunk.
      pos = nl == std::string::npos ? out.size() : nl + 1;
      if (line.starts_with("diff --git ")) {
        in_hunk = false;
      } else if (line.starts_with("@@ ")) {
        in_hunk = true;
        hunks.push_back({trim_end(line), {}});
      } else if (in_hunk) {
        hunks.back().lines.push_back(line.starts_with("\\") ? "\\" : line);
      }
    }
    return hunks;
  }

  json diff(const std::string& file, bool staged) {
    return ok(call("file_diff", json{{"path", repo()}, {"file", file}, {"staged", staged}}));
  }
};

TEST_F(FileDiff, HunksEqualGitForStagedAndUnstagedChanges) {
  init();
  std::string many;
  for (int i = 1; i <= 40; ++i) many += "line " + std::to_string(i) + "\n";
  commit("base", {{"many.txt", many},
                  {"func.c", "int main(void)\n{\n  int a = 1;\n  int b = 2;\n  int c = 3;\n  return a;\n}\n"},
                  {"crlf.txt", "one\r\ntwo\r\nthree\r\n"},
                  {"eof_both.txt", "a\nb"},
                  {"eof_old.txt", "a\nb"},
                  {"eof_new.txt", "a\nb\n"},
                  {"gone.txt", "x\ny\n"}});
  // Staged edits first, then further work-tree edits on top, so the two diffs differ.
  std::string staged_many = many;
  staged_many.replace(staged_many.find("line 3\n"), 7, "line three\n");
  write("many.txt", staged_many);
  write("func.c", "int main(void)\n{\n  int a = 1;\n  int b = 2;\n  int c = 4;\n  return a;\n}\n");
  git({"add", "many.txt", "func.c"});
  // This removes the file from both index and work tree: the staged diff is a deletion, and the
  // unstaged one has nothing to compare and must be empty on both sides.
  git({"rm", "-q", "gone.txt"});
  std::string worked = staged_many;
  worked.replace(worked.find("line 30\n"), 8, "line thirty\nline 30b\n");
  worked += "tail\n";
  write("many.txt", worked);
  write("crlf.txt", "one\r\nTWO\r\nthree\r\n");
  write("eof_both.txt", "a\nc");
  write("eof_old.txt", "a\nb\n");
  write("eof_new.txt", "a\nb");

  for (std::string file : {"many.txt", "func.c", "crlf.txt", "eof_both.txt", "eof_old.txt", "eof_new.txt",
                           "gone.txt"}) {
    for (bool staged : {false, true}) {
      json answer = diff(file, staged);
      EXPECT_EQ(answer["path"], file);
      EXPECT_EQ(answer["binary"], false);
      EXPECT_EQ(hunks_of(answer), git_hunks(file, staged)) << file << (staged ? " staged" : " unstaged");
    }
  }
  // Two regions far apart are two hunks; a carriage return stays in the content.
  EXPECT_EQ(diff("many.txt", false)["hunks"].size(), 2u);
  json crlf = diff("crlf.txt", false);
  EXPECT_EQ(crlf["hunks"][0]["lines"][1]["content"], "two\r");
}

TEST_F(FileDiff, EndOfFileMarkersCarryTheNoticeAndSideNumbers) {
  init();
  commit("base", {{"both", "a\nb"}, {"old", "a\nb"}, {"new", "a\nb\n"}, {"ctx", "a\nb"}});
  write("both", "a\nc");
  write("old", "a\nb\n");
  write("new", "a\nb");
  write("ctx", "A\nb");
  // The content of a marker line starts with the newline that the line before it lacks, unlike
  // other lines, whose content comes without one.
  const std::string notice = "\n\\ No newline at end of file";
  struct Case {
    std::string file;
    std::vector<std::string> origins;
  } cases[] = {
      {"both", {" ", "-", ">", "+", "<"}},
      {"old", {" ", "-", ">", "+"}},
      {"new", {" ", "-", "+", "<"}},
      {"ctx", {"-", "+", " ", "="}},
  };
  for (const auto& c : cases) {
    // Each case has its whole change in the first hunk. In "ctx" only the first line changes, so
    // the unterminated "b" is context and gets the marker for both sides.
    json lines = diff(c.file, false)["hunks"][0]["lines"];
    std::vector<std::string> origins;
    for (const auto& l : lines) {
      origins.push_back(l["origin"]);
      if (l["origin"] != "+" && l["origin"] != "-" && l["origin"] != " ") {
        EXPECT_EQ(l["content"], notice) << c.file;
      }
    }
    EXPECT_EQ(origins, c.origins) << c.file;
  }
}

TEST_F(FileDiff, UntrackedFilesAreOneHunkOfAddedLines) {
  init();
  commit("base", {{"kept.txt", "k\n"}});
  write("new.txt", "one\ntwo\n");
  write("fresh/deep/inner.txt", "x\ny\nz\n");
  for (const auto& [file, count] : std::vector<std::pair<std::string, int>>{{"new.txt", 2}, {"fresh/deep/inner.txt", 3}}) {
    json answer = diff(file, false);
    ASSERT_EQ(answer["hunks"].size(), 1u) << file;
    EXPECT_EQ(answer["hunks"][0]["header"], "@@ -0,0 +1," + std::to_string(count) + " @@");
    json lines = answer["hunks"][0]["lines"];
    ASSERT_EQ(lines.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(lines[i]["origin"], "+");
      // An added line has no place in the old file, so its old number is null rather than zero,
      // and the new numbers count from 1.
      EXPECT_TRUE(lines[i]["oldLine"].is_null());
      EXPECT_EQ(lines[i]["newLine"], i + 1);
    }
    EXPECT_EQ(diff(file, true)["hunks"], json::array()) << "nothing staged for " << file;
  }
}

TEST_F(FileDiff, BinaryFilesAnswerNoHunks) {
  init();
  // The length is given because a string built from the literal alone would stop at the NUL byte,
  // which is what makes the content binary.
  commit("base", {{"blob.bin", std::string("a\0b\n", 4)}});
  write("blob.bin", std::string("a\0c\n", 4));
  EXPECT_EQ(diff("blob.bin", false), (json{{"path", "blob.bin"}, {"hunks", json::array()}, {"binary", true}}));
  git({"add", "blob.bin"});
  EXPECT_EQ(diff("blob.bin", true), (json{{"path", "blob.bin"}, {"hunks", json::array()}, {"binary", true}}));
}

TEST_F(FileDiff, StagedWithoutCommitsIsAllAdded) {
  init();
  write("first.txt", "a\nb\n");
  // With no commit yet HEAD has no tree, so the staged diff has to treat the old side as empty
  // instead of failing.
  git({"add", "first.txt"});
  json answer = diff("first.txt", true);
  ASSERT_EQ(answer["hunks"].size(), 1u);
  EXPECT_EQ(hunks_of(answer)[0], (Hunk{"@@ -0,0 +1,2 @@", {"+a", "+b"}}));
}

TEST_F(FileDiff, UnchangedOrUnknownPathsAnswerNoHunks) {
  init();
  commit("base", {{"same.txt", "s\n"}});
  // A name found nowhere is answered just like an unchanged file, with the name echoed and no
  // error.
  for (const std::string file : {"same.txt", "missing.txt"}) {
    for (bool staged : {false, true}) {
      EXPECT_EQ(diff(file, staged), (json{{"path", file}, {"hunks", json::array()}, {"binary", false}}));
    }
  }
}

// Names that look like patterns select that file only; a directory takes in what lies beneath it,
// and backslashes stand for slashes while the answer keeps the name as given.
TEST_F(FileDiff, PathSelectsExactlyThatFileOrDirectory) {
  init();
  commit("base", {{"a[1].txt", "1\n"}, {"a1.txt", "1\n"}, {"q?.txt", "1\n"}, {"qq.txt", "1\n"},
                  {"star*.txt", "1\n"}, {"starry.txt", "1\n"}, {"dir/x", "1\n"}, {"dir/y", "1\n"}, {"dirt", "1\n"}});
  for (std::string f : {"a[1].txt", "a1.txt", "q?.txt", "qq.txt", "star*.txt", "starry.txt", "dir/x", "dir/y", "dirt"}) {
    // Each file's added line is its own name, so a file wrongly taken in shows up in the hunks.
    // Read as a pattern, "q?.txt" would also match qq.txt and bring in "+qq.txt".
    write(f, "1\n" + f + "\n");
  }
  for (std::string f : {"a[1].txt", "q?.txt", "star*.txt"}) {
    json answer = diff(f, false);
    EXPECT_EQ(hunks_of(answer), (std::vector<Hunk>{{"@@ -1 +1,2 @@", {" 1", "+" + f}}})) << f;
    EXPECT_EQ(hunks_of(answer), git_hunks(f, false)) << f;
  }
  // Both files of the directory, their equal headers merged into one hunk; "dirt" is not beneath it.
  json dir = diff("dir", false);
  EXPECT_EQ(hunks_of(dir), (std::vector<Hunk>{{"@@ -1 +1,2 @@", {" 1", "+dir/x", " 1", "+dir/y"}}}));
  // A backslash is part of a name on this system: "dir\\y" is not dir/y.
  json backslash = diff("dir\\y", false);
  EXPECT_EQ(backslash["path"], "dir\\y");
  EXPECT_TRUE(hunks_of(backslash).empty());
}

TEST_F(FileDiff, InvalidUtf8IsReplacedAndNulIsRefused) {
  init();
  commit("base", {{"latin.txt", "caf\xE9\n"}});
  write("latin.txt", "caf\xE9!\n");
  json lines = diff("latin.txt", false)["hunks"][0]["lines"];
  // The lone byte E9 is not valid UTF-8, which JSON text needs, so it becomes the replacement
  // character, the three bytes EF BF BD; the line is still diffed as text.
  EXPECT_EQ(lines[0]["content"], "caf\xEF\xBF\xBD");
  EXPECT_EQ(lines[1]["content"], "caf\xEF\xBF\xBD!");
  EXPECT_EQ(err(call("file_diff", json{{"path", repo()}, {"file", std::string("a\0b", 3)}, {"staged", false}})),
            "data contained a nul byte that could not be represented as a string");
}

TEST_F(FileDiff, HeaderKeepsFunctionContextAndLosesTrailingWhiteSpace) {
  EXPECT_EQ(normalise_hunk_header("@@ -1,3 +1,4 @@ int main()\n"), "@@ -1,3 +1,4 @@ int main()");
  EXPECT_EQ(normalise_hunk_header("@@ -1 +1 @@ f \t\r\n"), "@@ -1 +1 @@ f");
  // White space beyond ASCII is trimmed too: here a no-break space and an ideographic space, of
  // two and three bytes.
  EXPECT_EQ(normalise_hunk_header("@@ -1 +1 @@ g\xC2\xA0\xE3\x80\x80"), "@@ -1 +1 @@ g");
  // Only the end is trimmed, so the leading spaces stay. The bad byte is replaced, not dropped,
  // and the space after it goes.
  EXPECT_EQ(normalise_hunk_header("  @@ -1 +1 @@ \xFF "), "  @@ -1 +1 @@ \xEF\xBF\xBD");
}

TEST_F(FileDiff, CompareFileBetweenRevisions) {
  init();
  std::string root = commit("root", {{"f.txt", "a\nb\n"}, {"g.txt", "g\n"}});
  std::string second = commit("second", {{"f.txt", "a\nB\n"}});
  // An annotated tag is an object of its own that points to the commit, so comparing from "v1"
  // works only if the revision is followed through to a tree.
  git({"tag", "-a", "-m", "annotated", "v1", root});
  auto compare = [&](const std::string& from, const std::string& to, const std::string& file) {
    return call("compare_file", json{{"path", repo()}, {"from", from}, {"to", to}, {"file", file}});
  };
  json from_empty = ok(compare(std::string(kEmptyTreeId), root, "f.txt"));
  EXPECT_EQ(hunks_of(from_empty), (std::vector<Hunk>{{"@@ -0,0 +1,2 @@", {"+a", "+b"}}}));
  EXPECT_TRUE(from_empty["hunks"][0]["lines"][0]["oldLine"].is_null());
  EXPECT_EQ(ok(compare("v1", "HEAD", "f.txt")), ok(compare(root, second, "f.txt")));
  EXPECT_EQ(hunks_of(ok(compare(root, second, "f.txt"))),
            (std::vector<Hunk>{{"@@ -1,2 +1,2 @@", {" a", "-b", "+B"}}}));
  EXPECT_EQ(ok(compare(root, second, "g.txt"))["hunks"], json::array());

  EXPECT_EQ(err(compare("nope", second, "f.txt")), "revspec 'nope' not found");
  std::string blob = git({"rev-parse", "HEAD:f.txt"});
  // Git's output ends in a newline, which must go before the id can serve as a revision or match
  // the error text.
  blob.pop_back();
  EXPECT_EQ(err(compare(root, blob, "f.txt")),
            "the git_object of id '" + blob + "' can not be successfully peeled into a tree (git_object_t=2).");
}

}  // namespace
}  // namespace brisel
