#include "core/repo/repo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/fixture.h"

namespace brisel {
namespace {

class OpenRepo : public testing::GitFixture {};

std::string workdir_of(const Repository& repo) {
  const char* w = git_repository_workdir(repo.get());
  return w ? w : "";
}

TEST_F(OpenRepo, DiscoversFromAnywhereInsideARepository) {
  init();
  commit("first", {{"sub/dir/file.txt", "x\n"}});
  for (const std::string& start : {repo(), at("sub"), at("sub/dir"), at(".git"), at(".git/refs")}) {
    auto r = open_repo(start);
    ASSERT_TRUE(r.has_value()) << start << ": " << r.error().message;
    EXPECT_EQ(workdir_of(*r), repo() + "/") << start;
  }
  const std::string bare = root() + "/bare.git";
  git({"clone", "-q", "--bare", repo(), bare}, root());
  auto b = open_repo(bare);
  ASSERT_TRUE(b.has_value()) << b.error().message;
  EXPECT_TRUE(git_repository_is_bare(b->get()));
}

// A git directory kept apart from its work tree (`git init --separate-git-dir`), opened by its own
// path, has no work tree, as git sees it: the folder around it is not its files. Commands that
// need a work tree say so and write nothing there.
TEST_F(OpenRepo, ASeparateGitDirectoryOpenedByItselfHasNoWorkTree) {
  const std::string git_dir = root() + "/store/repo.git";
  std::filesystem::create_directories(root() + "/store");
  git({"init", "-q", "-b", "main", "--separate-git-dir=" + git_dir, repo()}, root());
  commit("first", {{"f", "one\n"}});
  write("f", "two\n");
  std::filesystem::create_directories(root() + "/store/loose");
  std::ofstream(root() + "/store/loose/x") << "not in any repository\n";
  EXPECT_NE(git_result({"status"}, git_dir).err.find("must be run in a work tree"), std::string::npos);

  for (const std::string& start : {git_dir, git_dir + "/refs"}) {
    auto r = open_repo(start);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(workdir_of(*r), "") << start;
  }
  // From the work tree it is the work tree, as before.
  auto from_work_tree = open_repo(repo());
  ASSERT_TRUE(from_work_tree.has_value());
  EXPECT_EQ(workdir_of(*from_work_tree), repo() + "/");

  const std::string no_work_tree =
      "this repository has no work tree (a bare repository, or a git directory opened by itself) — open the folder of "
      "its work tree";
  using nlohmann::json;
  const std::pair<std::string, json> refused[] = {
      {"working_tree", json::object()},
      {"stage", {{"file", "f"}}},
      {"unstage", {{"file", "f"}}},
      {"untrack", {{"file", "f"}}},
      {"discard", {{"file", "f"}}},
      {"stage_hunk", {{"file", "f"}, {"header", "@@ -1 +1 @@"}, {"stage", true}}},
      {"commit", {{"message", "x"}}},
      {"amend_head", {{"message", "x"}}},
  };
  const std::string index_before = git({"ls-files", "-s"});
  for (auto [command, args] : refused) {
    args["path"] = git_dir;
    EXPECT_EQ(testing::err(testing::call(command, args)), no_work_tree) << command;
  }
  EXPECT_EQ(testing::err(testing::call("ignore", json{{"path", git_dir}, {"pattern", "*.o"}, {"destination", nullptr}})),
            "a bare repository has nothing to ignore");
  EXPECT_FALSE(std::filesystem::exists(root() + "/store/.gitignore"));
  EXPECT_EQ(git({"ls-files", "-s"}), index_before);
  EXPECT_EQ(read("f"), "two\n");
  EXPECT_EQ(git({"log", "--format=%s"}), "first\n");
}

TEST_F(OpenRepo, FailuresAnswerTheLibraryMessageAlone) {
  const std::string outside = root() + "/plain";
  std::filesystem::create_directories(outside);
  auto r = open_repo(outside);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "could not find repository at '" + outside + "'");

  auto nul = open_repo(std::string("a\0b", 3));
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().message, "data contained a nul byte that could not be represented as a string");
}

// A relative path could only be taken from the program's working directory: run from the folder
// that holds the repository, it still names nothing.
TEST_F(OpenRepo, ARelativePathIsRefusedWhereverTheProgramRuns) {
  init();
  for (const std::string& path : {std::string("repo"), std::string("./repo"), std::string()}) {
    const ProcessOutput out = testing::run_harness({"working_tree", nlohmann::json{{"path", path}}.dump()}, {}, root());
    EXPECT_EQ(out.exit_code, 1) << path;
    const std::string said = path.empty() ? "no repository path was given" : "'" + path + "' is not an absolute path";
    EXPECT_EQ(out.out, nlohmann::json(said + " — a repository is opened by its full path").dump() + "\n") << path;
  }
}

}  // namespace
}  // namespace brisel
