// Changes to the index under its lock: concurrent calls lose nothing, and a lock held by someone
// else makes every writing command refuse with nothing changed.
#include "core/repo/index_lock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/fixture.h"

namespace brisel {
namespace {

using nlohmann::json;
using testing::call;

class IndexLock : public testing::GitFixture {};

TEST_F(IndexLock, ConcurrentStagingLosesNothing) {
  init();
  std::map<std::string, std::string> files;
  for (int i = 0; i < 50; ++i) files["f" + std::to_string(i)] = "one\n";
  files["g"] = "a\nb\nc\n";
  commit("base", files);
  for (int i = 0; i < 50; ++i) write("f" + std::to_string(i), "two\n");
  write("g", "a\nB\nc\n");
  git({"add", "f0", "f1"});

  // Fifty stagings at once, plus an unstaging and a hunk staged among them. A call that waited
  // for the lock longer than it will (a loaded machine runs the fifty slowly) refuses with nothing
  // changed, as for a lock held by git, and is made again as a user would; anything else fails.
  std::vector<std::thread> calls;
  std::atomic<int> failures{0};
  auto until_done = [&](const std::string& command, const json& args) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      const testing::CallResult r = call(command, args);
      if (r.ok) return;
      if (!r.text.starts_with(kIndexLockedText) || std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << command << ": " << r.text;
        ++failures;
        return;
      }
    }
  };
  for (int i = 2; i < 50; ++i) {
    calls.emplace_back([&, i] { until_done("stage", {{"path", repo()}, {"file", "f" + std::to_string(i)}}); });
  }
  calls.emplace_back([&] { until_done("unstage", {{"path", repo()}, {"file", "f0"}}); });
  calls.emplace_back(
      [&] { until_done("stage_hunk", {{"path", repo()}, {"file", "g"}, {"header", "@@ -1,3 +1,3 @@"}, {"stage", true}}); });
  for (auto& t : calls) t.join();
  EXPECT_EQ(failures, 0);

  std::string expected;
  std::vector<std::string> names;
  for (int i = 1; i < 50; ++i) names.push_back("f" + std::to_string(i));
  names.push_back("g");
  std::sort(names.begin(), names.end());
  for (const auto& n : names) expected += n + "\n";
  EXPECT_EQ(git({"diff", "--cached", "--name-only"}), expected);
  EXPECT_EQ(git_result({"fsck", "--no-progress"}).exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists(at(".git/index.lock")));
}

TEST_F(IndexLock, AHeldLockMakesEveryWritingCommandRefuseWithNothingChanged) {
  init();
  commit("base", {{"f", "a\nb\n"}, {"staged", "x\n"}});
  write("f", "a\nc\n");
  write("staged", "y\n");
  git({"add", "staged"});
  std::ofstream(at(".git/index.lock")) << "";
  const std::string status = git({"status", "--porcelain"});

  const json file{{"path", repo()}, {"file", "f"}};
  const std::vector<std::pair<std::string, json>> writes = {
      {"stage", file},
      {"unstage", {{"path", repo()}, {"file", "staged"}}},
      {"untrack", file},
      {"discard", file},
      {"stage_hunk", {{"path", repo()}, {"file", "f"}, {"header", "@@ -1,2 +1,2 @@"}, {"stage", true}}},
      {"stage_lines", {{"path", repo()}, {"file", "f"}, {"header", "@@ -1,2 +1,2 @@"}, {"lines", {1}}, {"stage", true}}},
  };
  for (const auto& [command, args] : writes) {
    SCOPED_TRACE(command);
    EXPECT_TRUE(testing::err(call(command, args)).starts_with(kIndexLockedText));
    EXPECT_EQ(git({"status", "--porcelain"}), status);
    EXPECT_EQ(read("f"), "a\nc\n");
  }
  // The lock is someone else's: it stays.
  EXPECT_TRUE(std::filesystem::exists(at(".git/index.lock")));
}

}  // namespace
}  // namespace brisel
