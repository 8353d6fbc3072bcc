#include "core/branches/conflict_regions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/fixture.h"

namespace brisel {
namespace {

using nlohmann::json;
using testing::call;
using testing::err;
using testing::ok;
using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

// A region as one comparable text: "S:a|b", "H:ours|…/theirs|…/base|…" or ".../-" without a base.
std::string show(const FileRegion& r) {
  const auto join = [](const Lines& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? "|" : "") + lines[i];
    return out;
  };
  if (!r.hunk) return "S:" + join(r.lines);
  return "H:" + join(r.ours) + "/" + join(r.theirs) + "/" + (r.base ? "[" + join(*r.base) + "]" : "-");
}

std::vector<std::string> show_all(const std::optional<std::vector<FileRegion>>& regions) {
  std::vector<std::string> out;
  if (regions) {
    for (const auto& r : *regions) out.push_back(show(r));
  }
  return out;
}

// The file rebuilt with one side of every hunk taken, as the page builds a resolution: lines
// joined by the file's line ending, a final one only when the file had it.
std::string rebuild(const std::vector<FileRegion>& regions, bool ours) {
  std::string out;
  const std::string& eol = regions.front().line_ending;
  bool first = true;
  for (const auto& r : regions) {
    for (const auto& line : r.hunk ? (ours ? r.ours : r.theirs) : r.lines) {
      if (!first) out += eol;
      out += line;
      first = false;
    }
  }
  if (!first && regions.front().final_newline) out += eol;
  return out;
}

class ConflictRegions : public testing::GitFixture {};

// Conflicted texts made by `git merge-file -p` itself; taking every "ours" or "theirs" hunk must
// give what `git merge-file -p --ours/--theirs` gives.
TEST_F(ConflictRegions, SplitsWhatGitMergeFileWrites) {
  struct Case {
    const char* name;
    std::string base, ours, theirs;
    bool diff3;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"plain", "a\nb\nc\n", "a\nB1\nc\n", "a\nB2\nc\n", false, {"S:a", "H:B1/B2/-", "S:c"}},
      {"diff3 with base", "a\nb\nc\n", "a\nB1\nc\n", "a\nB2\nc\n", true, {"S:a", "H:B1/B2/[b]", "S:c"}},
      {"diff3 empty base", "a\nc\n", "a\nx\nc\n", "a\ny\nc\n", true, {"S:a", "H:x/y/[]", "S:c"}},
      {"two hunks", "1\n2\n3\n4\n5\n6\n7\n8\n9\n", "1\nA\n3\n4\n5\n6\n7\nC\n9\n",
       "1\nB\n3\n4\n5\n6\n7\nD\n9\n", false, {"S:1", "H:A/B/-", "S:3|4|5|6|7", "H:C/D/-", "S:9"}},
      {"whole file", "x\n", "o\n", "t\n", false, {"H:o/t/-"}},
      {"crlf", "a\r\nb\r\nc\r\n", "a\r\nB1\r\nc\r\n", "a\r\nB2\r\nc\r\n", true, {"S:a", "H:B1/B2/[b]", "S:c"}},
      {"crlf without a final line end", "a\r\nb\r\nc", "a\r\nB1\r\nc", "a\r\nB2\r\nc", false,
       {"S:a", "H:B1/B2/-", "S:c"}},
      {"no final line end", "a\nb\nc", "a\nB1\nc", "a\nB2\nc", false, {"S:a", "H:B1/B2/-", "S:c"}},
      // A run of eight marker characters inside a side is text, not a marker.
      {"long runs are text", "a\nb\nc\n", "a\n||||||||\n========\nc\n", "a\n>>>>>>>>\nc\n", true,
       {"S:a", "H:|||||||||========/>>>>>>>>/[b]", "S:c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("base", c.base);
    write("ours", c.ours);
    write("theirs", c.theirs);
    std::vector<std::string> args = {"merge-file", "-p"};
    if (c.diff3) args.push_back("--diff3");
    const auto with = [&](std::vector<std::string> extra) {
      std::vector<std::string> a = args;
      a.insert(a.end(), extra.begin(), extra.end());
      a.insert(a.end(), {"ours", "base", "theirs"});
      return git_result(a).out;
    };
    const std::string merged = with({});
    auto regions = split_regions(merged);
    ASSERT_TRUE(regions.has_value()) << merged;
    EXPECT_EQ(show_all(regions), c.expected) << merged;
    const std::string eol = std::string(c.name).starts_with("crlf") ? "\r\n" : "\n";
    EXPECT_EQ((*regions)[0].line_ending, eol);
    EXPECT_EQ((*regions)[0].final_newline, c.base.ends_with('\n'));
    EXPECT_EQ(rebuild(*regions, true), with({"--ours"}));
    EXPECT_EQ(rebuild(*regions, false), with({"--theirs"}));
  }
}

TEST(ConflictRegionMarkers, OrderAndShapeRules) {
  struct Case {
    const char* text;
    std::vector<std::string> expected;  // empty: no regions (null)
  };
  const std::vector<Case> cases = {
      {"plain text\n", {}},
      {"", {}},
      {"<<<<<<< HEAD\n=======\nt\n>>>>>>> b\n", {"H:/t/-"}},
      {"<<<<<<<\no\n|||||||\n=======\n>>>>>>>\n", {"H:o//[]"}},
      {"a\n=======\nb\n", {}},                                        // a split marker alone is text
      {"a\n=======\n<<<<<<< x\no\n=======\nt\n>>>>>>> y\n", {"S:a|=======", "H:o/t/-"}},
      {"<<<<<<< x\no\n=======\nt\n", {}},                            // ends inside the conflict
      {">>>>>>> y\n", {}},                                           // close outside
      {"|||||||\n", {}},                                             // base outside
      {"<<<<<<< x\n<<<<<<< x\n", {}},                                // open inside
      {"<<<<<<< x\no\n=======\nt\n=======\n>>>>>>> y\n", {}},        // second split
      {"<<<<<<< x\no\n=======\n||||||| b\n>>>>>>> y\n", {}},         // base after split
      {"<<<<<<< x\no\n||||||| b\n<<<<<<< z\n", {}},                  // open in base
      {"<<<<<<<< x\no\n=======\nt\n>>>>>>> y\n", {}},                // eight '<': text, then a stray split/close
      {"<<<<<<<x\n", {}},                                            // no white space after the marker
      {"<<<<<<<\to\nx\n=======\ny\n>>>>>>>\nlast", {"H:x/y/-", "S:last"}},
      {"<<<<<<< x\r\no\r\n=======\r\nt\r\n>>>>>>> y\r\n", {"H:o/t/-"}},
      {"a\rb\n<<<<<<< x\n=======\n>>>>>>> y\n", {"S:a\rb", "H://-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(show_all(split_regions(c.text)), c.expected);
  }
  EXPECT_EQ(split_regions("a\r\n<<<<<<< x\n=======\n>>>>>>> y\n")->front().line_ending, "\r\n");
  EXPECT_EQ(show_all(split_regions("<<<<\no\n====\nt\n>>>>\n", 4)), std::vector<std::string>{"H:o/t/-"});
}

class RegionCommands : public testing::GitFixture {
 protected:
  // main and topic both change line two of f.
  void conflicted_merge(const std::string& base = "a\nb\nc\n") {
    init();
    commit("base", {{"f", base}, {"other", "1\n"}, {"d/g", "g\n"}});
    git({"checkout", "-q", "-b", "topic"});
    commit("theirs", {{"f", "a\nT\nc\n"}, {"d/g", "theirs\n"}});
    git({"checkout", "-q", "main"});
    commit("ours", {{"f", "a\nO\nc\n"}, {"d/g", "ours\n"}});
    EXPECT_NE(git_result({"merge", "-q", "topic"}).exit_code, 0);
  }
};

TEST_F(RegionCommands, RegionsOfAConflictedFileAndTheirResolution) {
  conflicted_merge();
  json regions = ok(call("conflict_regions", json{{"path", repo()}, {"file", "f"}}));
  EXPECT_EQ(regions, json::parse(R"([
    {"kind":"settled","lines":["a"],"lineEnding":"\n","finalNewline":true},
    {"kind":"hunk","ours":["O"],"theirs":["T"],"base":null,"lineEnding":"\n","finalNewline":true},
    {"kind":"settled","lines":["c"],"lineEnding":"\n","finalNewline":true}])"));
  // Not conflicted, outside the work tree, missing: null, never an error.
  for (const char* file : {"other", "../f", "nope"}) {
    EXPECT_TRUE(ok(call("conflict_regions", json{{"path", repo()}, {"file", file}})).is_null()) << file;
  }

  ok(call("resolve_regions", json{{"path", repo()}, {"file", "f"}, {"content", "a\r\nmine\r\nc"}}));
  EXPECT_EQ(read("f"), "a\r\nmine\r\nc");
  EXPECT_EQ(git({"ls-files", "-u", "--", "f"}), "");
  EXPECT_EQ(git({"show", ":0:f"}), "a\r\nmine\r\nc");
}

TEST_F(RegionCommands, ResolveRegionsRefusesWhatItMustNotWrite) {
  conflicted_merge();
  const std::string before = read("f");
  EXPECT_EQ(err(call("resolve_regions", json{{"path", repo()}, {"file", "other"}, {"content", "x"}})),
            "other is not conflicted — there is nothing to resolve");
  EXPECT_EQ(read("other"), "1\n");
  EXPECT_NE(err(call("resolve_regions", json{{"path", repo()}, {"file", "../f"}, {"content", "x"}})), "");
  EXPECT_EQ(read("f"), before);
  EXPECT_NE(git({"ls-files", "-u"}), "");

  // Its folder gone: the write fails with the system's reason and nothing is staged.
  fs::rename(at("d"), at("d-moved"));
  EXPECT_EQ(err(call("resolve_regions", json{{"path", repo()}, {"file", "d/g"}, {"content", "x"}})),
            "could not write d/g: No such file or directory");
  EXPECT_NE(git({"ls-files", "-u", "--", "d/g"}), "");
  fs::rename(at("d-moved"), at("d"));

  // A link standing at the path is replaced, not written through.
  write("outside", "keep\n");
  std::filesystem::remove(at("f"));
  std::filesystem::create_symlink(at("outside"), at("f"));
  ok(call("resolve_regions", json{{"path", repo()}, {"file", "f"}, {"content", "done\n"}}));
  EXPECT_EQ(read("outside"), "keep\n");
  EXPECT_FALSE(std::filesystem::is_symlink(at("f")));
  EXPECT_EQ(read("f"), "done\n");
}

}  // namespace
}  // namespace brisel
