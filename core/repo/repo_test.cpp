#include "core/repo/repo.h"

#include <gtest/gtest.h>

#include <filesystem>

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
