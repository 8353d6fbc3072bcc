/*
 * Holds blame answers against the git program's own. The tests build scratch repositories through
 * the fixture, ask the `blame` command for a file and reduce its JSON chunks to runs of lines,
 * which are compared with runs parsed from `git blame --porcelain`. Line texts, refusals and the
 * libgit2 engine are checked on the same kind of repository, and the last test calls the line
 * splitter alone. Expected runs come from git at test time, since commit ids are not written down
 * here.
 */
#include "core/history/blame.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "core/repo/repo.h"
#include "tests/support/fixture.h"

namespace brisel {
namespace {

using nlohmann::json;
using testing::call;
using testing::err;
using testing::ok;

// Bounds are inclusive and count from 1, as in a chunk. The defaulted equality lets one EXPECT_EQ
// compare whole vectors of runs.
struct LineRun {
  std::string commit;
  uint64_t start, end;
  bool operator==(const LineRun&) const = default;
};

// GoogleTest prints runs through this when a comparison fails, for example `1a2b3c4:3-4`.
std::ostream& operator<<(std::ostream& os, const LineRun& r) {
  return os << r.commit.substr(0, 7) << ":" << r.start << "-" << r.end;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // A last line without a line feed ends where the text ends; pos then becomes size + 1 and the
    // loop stops. After "a\n" pos equals the size, so no empty line follows.
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

class Blame : public testing::GitFixture {
 protected:
  // Within the fixture this name hides brisel::blame, so a plain blame("f.txt") in a test goes
  // through the command and its JSON.
  json blame(const std::string& file) { return ok(call("blame", json{{"path", repo()}, {"file", file}})); }

  // The maximal runs of lines with one commit in `git blame --porcelain HEAD -- file`.
  std::vector<LineRun> git_runs(const std::string& file, const std::string& cwd = {}) {
    // Group 2 is the line's number in the blamed version; the number before it belongs to the
    // commit that introduced the line. The optional last number is there only on the first line of
    // a git group. File content cannot match, because porcelain output puts a tab before it.
    static const std::regex header("^([0-9a-f]{40}) [0-9]+ ([0-9]+)( [0-9]+)?$");
    std::vector<LineRun> runs;
    for (const std::string& line : lines_of(git({"blame", "--porcelain", "HEAD", "--", file}, cwd))) {
      std::smatch m;
      if (!std::regex_match(line, m, header)) continue;
      uint64_t n = std::stoull(m[2]);
      if (!runs.empty() && runs.back().commit == m[1] && runs.back().end + 1 == n) {
        runs.back().end = n;
      } else {
        runs.push_back({m[1], n, n});
      }
    }
    return runs;
  }

  static std::vector<LineRun> runs_of(const json& chunks) {
    std::vector<LineRun> runs;
    // Chunks are taken over without joining, so an answer that splits one commit's run in two
    // differs from git_runs.
    for (const auto& c : chunks) runs.push_back({c["commit"], c["start"], c["end"]});
    return runs;
  }
};

// c1 writes ten lines; c2 rewrites 3-4; c3 changes 7 and appends two; c4 drops line 1 and
// changes 9; another file's commit sits in between.
TEST_F(Blame, ChunksEqualGitBlameRunsAndCarryTheCommittedLines) {
  init();
  std::vector<std::string> text;
  for (int i = 1; i <= 10; ++i) text.push_back("line " + std::to_string(i));
  auto joined = [&] {
    std::string s;
    for (const auto& l : text) s += l + "\n";
    return s;
  };
  commit("c1", {{"f.txt", joined()}});
  text[2] = "three";
  text[3] = "four";
  commit("c2", {{"f.txt", joined()}});
  commit("other", {{"g.txt", "g\n"}});
  text[6] = "seven";
  text.push_back("eleven");
  text.push_back("twelve");
  commit("c3", {{"f.txt", joined()}});
  text.erase(text.begin());
  text[7] = "nine";
  std::string c4 = commit("c4", {{"f.txt", joined()}});

  // Uncommitted edits change neither the numbers nor the texts.
  write("f.txt", "rewritten\n");
  json chunks = blame("f.txt");
  EXPECT_EQ(runs_of(chunks), git_runs("f.txt"));
  std::vector<std::string> texts;
  for (const auto& c : chunks) {
    EXPECT_EQ(c["lines"].size(), c["end"].get<uint64_t>() - c["start"].get<uint64_t>() + 1);
    for (const auto& l : c["lines"]) texts.push_back(l);
  }
  // The chunks' lines put end to end must give all eleven committed lines, which rules out gaps,
  // overlaps and the rewritten working copy.
  EXPECT_EQ(texts, text);
  EXPECT_EQ(chunks[0]["short"], chunks[0]["commit"].get<std::string>().substr(0, 7));
  json nine;  // line 8 ("nine") is c4's only line
  for (const auto& c : chunks) {
    if (c["start"] == 8) nine = c;
  }
  EXPECT_EQ(nine["commit"], c4);
  EXPECT_EQ(nine["summary"], "c4");
  EXPECT_EQ(nine["author"], "Ada Tester");
  EXPECT_EQ(nine["time"], clock());
  EXPECT_EQ(nine["lines"], json::array({"nine"}));
}

// A shallow clone of a straight history: the boundary commit keeps the lines that are older than
// it, as git blame gives them to it.
TEST_F(Blame, ShallowCloneStopsAtItsBoundaryCommit) {
  init();
  commit("c1", {{"f.txt", "1\n2\n3\n"}});
  commit("c2", {{"f.txt", "1\nII\n3\n"}});
  commit("c3", {{"f.txt", "1\nII\n3\n4\n"}});
  commit("c4", {{"f.txt", "1\nII\n3\nIV\n"}});
  const std::string shallow = root() + "/shallow";
  git({"clone", "-q", "--depth", "2", "file://" + repo(), shallow}, root());
  json chunks = ok(call("blame", json{{"path", shallow}, {"file", "f.txt"}}));
  std::vector<LineRun> expected = git_runs("f.txt", shallow);
  EXPECT_EQ(runs_of(chunks), expected);
  EXPECT_EQ(expected.size(), 2u);
}

TEST_F(Blame, TextsComeFromTheBlamedVersionOfTheFile) {
  init();
  write("../outside.txt", "secret\n");
  std::filesystem::create_directories(at("dir"));
  // The link resolves to the file written outside the repository, so following it would yield
  // "secret". The committed blob of a link holds its target path, and that is the expected text.
  std::filesystem::create_symlink("../../outside.txt", at("dir/link"));
  commit("files", {{"dir/crlf.txt", "a\r\nb\r\n"}, {"empty.txt", ""}, {"dir/last.txt", "x\ny"}});
  EXPECT_EQ(blame("dir/link")[0]["lines"], json::array({"../../outside.txt"}));
  EXPECT_EQ(blame("dir/crlf.txt")[0]["lines"], json::array({"a", "b"}));
  // A backslash is part of a name on this system: "dir\\crlf.txt" is no file of the commit.
  EXPECT_EQ(err(call("blame", json{{"path", repo()}, {"file", "dir\\crlf.txt"}})),
            "the path 'dir\\crlf.txt' does not exist in the given tree");
  EXPECT_EQ(blame("dir/last.txt")[0]["lines"], json::array({"x", "y"}));
  // An empty file has no lines and so no chunks, rather than one chunk with an empty line.
  EXPECT_EQ(blame("empty.txt"), json::array());
  std::filesystem::remove(at("dir/crlf.txt"));
  EXPECT_EQ(blame("dir/crlf.txt")[0]["lines"], json::array({"a", "b"}));

  // A bare clone has no working tree to read, yet the whole answer must be the same.
  const std::string bare = root() + "/bare.git";
  git({"clone", "-q", "--bare", repo(), bare}, root());
  EXPECT_EQ(ok(call("blame", json{{"path", bare}, {"file", "dir/crlf.txt"}})), blame("dir/crlf.txt"));
}

TEST_F(Blame, UnusablePathsAreRefusedBeforeBlaming) {
  init();
  commit("base", {{"f.txt", "x\n"}, {"dir/g.txt", "g\n"}});
  // Some refusals come from the path's form, others from the lookup in HEAD's tree: backslash
  // paths pass the first and fail the second. The NUL case gives its length, as the literal would
  // otherwise end after "f".
  struct Case {
    std::string file, error;
  } cases[] = {
      {"", "repo path should not be empty"},
      {"/x", "repo path `/x` should be relative"},
      {"\\x", "the path '\\x' does not exist in the given tree"},  // a backslash is part of a name here
      {"./x", "repo path `./x` should not start with `.`"},
      {".", "repo path `.` should not start with `.`"},
      {"../x", "repo path `../x` should not start with `..`"},
      {"..\\x", "the path '..\\x' does not exist in the given tree"},
      {"C:x", "repo path `C:x` should be relative, not a windows prefix"},
      {"\\\\server\\share\\x", "the path '\\\\server\\share\\x' does not exist in the given tree"},
      {std::string("f\0.txt", 6), "data contained a nul byte that could not be represented as a string"},
      {"missing.txt", "the path 'missing.txt' does not exist in the given tree"},
      {"dir", "object at path 'dir' is not of the asked-for type 3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(err(call("blame", json{{"path", repo()}, {"file", c.file}})), c.error) << c.file;
  }
  // HEAD names a branch without commits here, so the missing reference is reported and not the
  // missing file.
  std::string empty = root() + "/empty";
  init(empty);
  EXPECT_EQ(err(call("blame", json{{"path", empty}, {"file", "f.txt"}})), "reference 'refs/heads/main' not found");
}

// A history with merged branches and a renamed file: the git program's answer, libgit2's and
// `git blame` itself agree run for run; settings that would make git answer otherwise (a list of
// revisions to skip, a text conversion) change nothing.
TEST_F(Blame, GitAndLibgit2EnginesAgreeThroughMergesAndRenames) {
  init();
  std::vector<std::string> text;
  for (int i = 0; i < 40; ++i) text.push_back("base " + std::to_string(i));
  auto joined = [&] {
    std::string s;
    for (const auto& l : text) s += l + "\n";
    return s;
  };
  commit("base", {{"old.txt", joined()}});
  for (int round = 0; round < 4; ++round) {
    const std::string topic = "topic" + std::to_string(round);
    git({"checkout", "-q", "-b", topic});
    text[round * 7 + 1] = "topic " + std::to_string(round);
    // The insertion point is at or above the edited line, which moves down by one: in round 1 the
    // edit at index 8 ends up at index 9.
    text.insert(text.begin() + round * 5, "topic insert " + std::to_string(round));
    commit(topic, {{"old.txt", joined()}});
    git({"checkout", "-q", "main"});
    // Main moves on in another file, so the merge joins two diverged branches without conflict,
    // and `text` still equals old.txt on main afterwards.
    commit("other " + std::to_string(round), {{"other.txt", std::to_string(round) + "\n"}});
    git({"merge", "-q", "--no-ff", "-m", "merge " + topic, topic});
    text[round * 3 + 20] = "main " + std::to_string(round);
    commit("main " + std::to_string(round), {{"old.txt", joined()}});
  }
  git({"mv", "old.txt", "new.txt"});
  text.push_back("after rename");
  commit("rename", {{"new.txt", joined()}});

  const std::vector<LineRun> expected = git_runs("new.txt");
  // Guards the comparison: were the rename not followed, all lines would fall to one commit and
  // the engines could agree on a single run.
  ASSERT_GT(expected.size(), 8u);
  auto repo_handle = open_repo(repo());
  ASSERT_TRUE(repo_handle);
  auto by_libgit2 = blame_by_libgit2(**repo_handle, "new.txt");
  ASSERT_TRUE(by_libgit2);
  JsonWriter w;
  // Written with the same JSON writer, so that the later comparisons cover authors, times,
  // summaries and texts besides the runs.
  write_json(w, *by_libgit2);
  const json libgit2_answer = json::parse(w.take());
  EXPECT_EQ(runs_of(libgit2_answer), expected);
  EXPECT_EQ(blame("new.txt"), libgit2_answer);

  const std::string skipped = git({"rev-parse", "HEAD~1"});
  write("../skip.txt", skipped);
  write(".gitattributes", "*.txt diff=upper\n");
  git({"config", "blame.ignoreRevsFile", root() + "/skip.txt"});
  // The trailing `<` makes the file name that git appends the input of tr; applied, the conversion
  // would turn the texts to upper case.
  git({"config", "diff.upper.textconv", "tr a-z A-Z <"});
  EXPECT_EQ(blame("new.txt"), libgit2_answer);
}

TEST(BlameLines, SplitAtLineFeedsDroppingCarriageReturnsBeforeThem) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_blame_lines(""), V{});
  EXPECT_EQ(split_blame_lines("a"), V{"a"});
  EXPECT_EQ(split_blame_lines("a\n"), V{"a"});
  // Only the carriage return right before a line feed goes; those inside or at the end of the last
  // line stay. The parentheses keep the macro from splitting the list at its commas.
  EXPECT_EQ(split_blame_lines("a\r\n\nb\rc\r"), (V{"a", "", "b\rc\r"}));
}

}  // namespace
}  // namespace brisel
