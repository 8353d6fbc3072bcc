// Paths and patterns from the page that used to select the wrong thing or nothing at all.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "tests/support/fixture.h"

namespace brisel {
namespace {

using nlohmann::json;
using testing::call;

class PathFaults : public testing::GitFixture {};

// "./f" and "f/" name f: each whole-file command acts on it, as it does for "f".
TEST_F(PathFaults, ALeadingDotSlashOrTrailingSlashNamesTheFile) {
  init();
  commit("base", {{"f", "one\n"}, {"g", "one\n"}});
  struct Case {
    std::string command;
    std::string file;
    std::string status_after;  // git status --porcelain for f afterwards
  };
  const std::vector<Case> cases = {
      {"stage", "./f", "M  f\n"},
      {"unstage", "f/", " M f\n"},
      {"discard", "./f", ""},
      {"untrack", "f/", "D  f\n?? f\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.file);
    git({"reset", "-q", "--hard"});
    write("f", "two\n");
    if (c.command == "unstage") git({"add", "f"});
    EXPECT_TRUE(call(c.command, {{"path", repo()}, {"file", c.file}}).ok);
    EXPECT_EQ(git({"status", "--porcelain", "--", "f"}), c.status_after);
  }
}

// On Linux a backslash is part of a name: "a\b" is its own file, not "a/b".
TEST_F(PathFaults, ABackslashIsPartOfTheName) {
  init();
  commit("base", {{"a\\b", "backslash\n"}, {"a/b", "slash\n"}});
  write("a\\b", "backslash 2\n");
  json diff = testing::ok(call("file_diff", {{"path", repo()}, {"file", "a\\b"}, {"staged", false}}));
  EXPECT_EQ(diff["hunks"][0]["lines"][1]["content"], "backslash 2");
  const std::string blame = testing::ok(call("blame", {{"path", repo()}, {"file", "a\\b"}})).dump();
  EXPECT_EQ(blame.find("\"slash\""), std::string::npos) << blame;
  EXPECT_NE(blame.find("\"backslash\""), std::string::npos) << blame;
  json history = testing::ok(call("file_history", {{"path", repo()}, {"file", "a\\b"}, {"limit", nullptr}}));
  EXPECT_EQ(history.size(), 1u);
}

// A path inside a submodule belongs to the submodule: staging it is refused, as git refuses it,
// and the submodule's own entry stays.
TEST_F(PathFaults, StagingAPathInsideASubmoduleIsRefused) {
  const std::string upstream = root() + "/upstream";
  init(upstream);
  git({"commit", "-q", "--allow-empty", "-m", "root"}, upstream);
  init();
  commit("base", {{"f", "x\n"}});
  git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", upstream, "sub"});
  git({"commit", "-q", "-m", "sub"});
  write("sub/f", "inside\n");
  EXPECT_EQ(testing::err(call("stage", {{"path", repo()}, {"file", "sub/f"}})), "`sub/f` is in submodule `sub`");
  EXPECT_EQ(git({"status", "--porcelain", "--ignore-submodules=all"}), "");
  EXPECT_EQ(git({"ls-files", "-s", "sub"}).substr(0, 6), "160000");
}

// One rule on one line, written whole, into a regular file only.
TEST_F(PathFaults, IgnoreWritesOneWholeRuleIntoARegularFile) {
  init();
  commit("base", {{".gitignore", "*.o\n"}});
  for (const std::string pattern : {std::string("build\n*"), std::string("a\rb"), std::string("a\0b", 3)}) {
    EXPECT_EQ(testing::err(call("ignore", {{"path", repo()}, {"pattern", pattern}, {"destination", "shared"}})),
              "an ignore rule is one line — it cannot hold a line break or a NUL byte");
  }
  EXPECT_EQ(read(".gitignore"), "*.o\n");

  std::filesystem::remove(at(".gitignore"));
  ASSERT_EQ(::mkfifo(at(".gitignore").c_str(), 0644), 0);
  EXPECT_EQ(testing::err(call("ignore", {{"path", repo()}, {"pattern", "x"}, {"destination", "shared"}})),
            "could not write " + at(".gitignore") + ": it is not a regular file");
}

}  // namespace
}  // namespace brisel
