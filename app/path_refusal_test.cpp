// The diff and history views refuse a file argument that leaves the work tree or names the git
// directory, as staging does, before anything is read.
#include "tests/support/fixture.h"

namespace brisel {
namespace {

using nlohmann::json;
using testing::call;

class PathRefusal : public testing::GitFixture {};

TEST_F(PathRefusal, ReadCommandsRefusePathsOutsideTheWorkTree) {
  init();
  const std::string id = commit("base", {{"f", "x\n"}});
  const json base = {{"path", repo()}};
  struct Command {
    const char* name;
    json extra;
  };
  const Command commands[] = {
      {"stage", json::object()},
      {"file_diff", {{"staged", false}}},
      {"compare_file", {{"from", id}, {"to", "HEAD"}}},
      {"file_history", json::object()},
      {"blame", json::object()},
  };
  for (const Command& c : commands) {
    for (const char* file : {"../f", "/etc/passwd", ".git/config", "a/../../f", "sub/.GIT/config"}) {
      json args = base;
      args.update(c.extra);
      args["file"] = file;
      auto answer = call(c.name, args);
      EXPECT_FALSE(answer.ok) << c.name << " " << file << ": " << answer.text;
    }
  }
  // The refusal texts: staging's, and blame's own for the paths it refused before.
  EXPECT_EQ(testing::err(call("file_diff", {{"path", repo()}, {"file", "../f"}, {"staged", true}})),
            "../f leads out of the work tree — name a file inside it");
  EXPECT_EQ(testing::err(call("file_history", {{"path", repo()}, {"file", "/etc/passwd"}})),
            "/etc/passwd is an absolute path — name the file relative to the top of the work tree");
  EXPECT_EQ(testing::err(call("compare_file", {{"path", repo()}, {"from", id}, {"to", id}, {"file", ".git/config"}})),
            ".git/config lies in the git directory — only work-tree files can be changed here");
  EXPECT_EQ(testing::err(call("blame", {{"path", repo()}, {"file", "/etc/passwd"}})),
            "repo path `/etc/passwd` should be relative");
  EXPECT_EQ(testing::err(call("blame", {{"path", repo()}, {"file", ".git/config"}})),
            ".git/config lies in the git directory — only work-tree files can be changed here");
  // Inside the work tree nothing changed.
  EXPECT_TRUE(call("file_diff", {{"path", repo()}, {"file", "f"}, {"staged", false}}).ok);
  EXPECT_TRUE(call("blame", {{"path", repo()}, {"file", "f"}}).ok);
}

}  // namespace
}  // namespace brisel
