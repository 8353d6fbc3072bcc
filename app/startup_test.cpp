/*
 * Checks how the command line splits into leading directories and a requested view, and that the
 * harness hands its arguments to the same logic. One table feeds both startup_paths_in and
 * startup_view_in, so each row fixes both answers for one argument list. A second test covers
 * relative names, and the last runs the command through the harness.
 */
#include "app/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/fixture.h"

namespace brisel {
namespace {

namespace fs = std::filesystem;

TEST(Startup, PathsAndViewFromArguments) {
  testing::TempDir tmp;
  const std::string a = tmp.path() + "/dirA", b = tmp.path() + "/dirB", link = tmp.path() + "/linkA";
  fs::create_directories(a);
  fs::create_directories(b);
  fs::create_directory_symlink(a, link);
  std::ofstream(tmp.path() + "/notes.txt") << "x";
  const std::string notes = tmp.path() + "/notes.txt";

  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> paths;
    std::optional<std::string> view;
  };
  // "---history" loses one "--" and leaves "-history", which is no view, while "----changes" loses
  // two and matches. Repeated directories stay repeated.
  const Case cases[] = {
      {{}, {}, std::nullopt},
      {{a, "--changes", b}, {a}, "changes"},
      {{notes, a}, {}, std::nullopt},
      {{"--History"}, {}, std::nullopt},
      {{"--pulls"}, {}, "pulls"},
      {{"--pulls:"}, {}, "pulls:"},
      {{"--pulls:17"}, {}, "pulls:17"},
      {{"--pull"}, {}, std::nullopt},
      {{"----changes"}, {}, "changes"},
      {{"---history"}, {}, std::nullopt},
      {{"history", "--changes"}, {}, "history"},
      {{"bogus", "--changes"}, {}, std::nullopt},
      {{a, a}, {a, a}, std::nullopt},
      {{link}, {a}, std::nullopt},
      {{a + "/../dirB"}, {b}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Both functions start at index 1, so a program name has to fill index 0.
    std::vector<std::string> argv = {"brisel"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(startup_paths_in(argv), c.paths) << ::testing::PrintToString(c.args);
    EXPECT_EQ(startup_view_in(argv), c.view) << ::testing::PrintToString(c.args);
  }
}

TEST(Startup, RelativeDirectoryIsAnsweredAbsolute) {
  testing::TempDir tmp;
  fs::create_directories(tmp.path() + "/rel");
  auto old = fs::current_path();
  fs::current_path(tmp.path());
  auto paths = startup_paths_in({"brisel", "rel"});
  // Restored before the check, so that later tests run in the folder they expect.
  fs::current_path(old);
  EXPECT_EQ(paths, std::vector<std::string>{tmp.path() + "/rel"});
}

TEST(Startup, HarnessPassesProcessArguments) {
  testing::TempDir tmp;
  auto out = testing::run_harness({"--argv", tmp.path(), "--changes", "--", "startup_paths", "{}"});
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.out, "[\"" + tmp.path() + "\"]\n");
}

}  // namespace
}  // namespace brisel
