// A damaged loose object answers an error instead of hanging: libgit2 1.5.1 inflates a truncated
// loose object for ever, so every read goes through our reader first.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/fixture.h"

namespace brisel {
namespace {

namespace fs = std::filesystem;

class ObjectStore : public testing::GitFixture {
 protected:
  // One commit of `f` (two lines) on main, every object loose.
  void SetUp() override {
    init();
    commit("one", {{"f", "a\nb\n"}});
    write("f", "a\nc\n");
  }

  std::string id_of(const std::string& spec) {
    std::string id = git({"rev-parse", spec});
    return id.substr(0, 40);
  }

  void truncate(const std::string& spec) {
    const std::string id = id_of(spec);
    const std::string file = at(".git/objects/" + id.substr(0, 2) + "/" + id.substr(2, 38));
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    fs::resize_file(file, 5);
    corrupt_id_ = id;
  }

  std::string corrupt_id_;
};

// The commands that read each kind of object, through the harness under a time limit: a hang
// shows as the limit's exit code (124) instead of the command's refusal (1).
TEST_F(ObjectStore, TruncatedObjectsAnswerAnErrorInsteadOfHanging) {
  struct Case {
    std::string object;
    std::string command;
    nlohmann::json args;
    bool names_the_object;  // the answer says which object is corrupt
  };
  const nlohmann::json file{{"path", repo()}, {"file", "f"}};
  const nlohmann::json head{{"path", repo()}, {"id", "HEAD"}};
  const std::vector<Case> cases = {
      {"HEAD:f", "blame", file, true},
      {"HEAD:f", "file_diff", {{"path", repo()}, {"file", "f"}, {"staged", false}}, true},
      {"HEAD:f", "stage_hunk", {{"path", repo()}, {"file", "f"}, {"header", "@@ -1,2 +1,2 @@"}, {"stage", true}}, true},
      {"HEAD:f", "discard", file, true},
      {"HEAD:f", "commit_detail", head, true},
      {"HEAD^{tree}", "commit_detail", head, true},
      {"HEAD", "commit_detail", head, false},
      {"HEAD", "commit_graph", {{"path", repo()}, {"limit", nullptr}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object + " " + c.command);
    SetUp();  // a fresh repository for each case
    truncate(c.object);
    ProcessSpec spec;
    spec.argv = {"timeout", "20", BRISEL_CALL_PATH, c.command, c.args.dump()};
    auto out = run_process(spec);
    ASSERT_TRUE(out.has_value());
    EXPECT_NE(out->exit_code, 124) << "hung";
    if (c.names_the_object) {
      EXPECT_EQ(out->exit_code, 1) << out->out << out->err;
      EXPECT_EQ(out->out, "\"object " + corrupt_id_ + " is corrupt\"\n");
    }
    // Nothing was lost: the work tree's edit is still there.
    EXPECT_EQ(read("f"), "a\nc\n");
    fs::remove_all(repo());
  }
}

// Loose objects still read, write and resolve by prefix as before, and alternates are followed.
TEST_F(ObjectStore, SoundObjectsReadAsBefore) {
  const std::string id = id_of("HEAD");
  EXPECT_EQ(testing::ok(testing::call("resolve_revision", {{"path", repo()}, {"rev", id.substr(0, 7)}})), id);
  EXPECT_TRUE(testing::call("stage", {{"path", repo()}, {"file", "f"}}).ok);
  EXPECT_EQ(git({"diff", "--cached", "--name-only"}), "f\n");

  const std::string borrower = root() + "/borrower";
  git({"clone", "-q", "--shared", repo(), borrower}, root());
  auto detail = testing::ok(testing::call("commit_detail", {{"path", borrower}, {"id", id}}));
  EXPECT_EQ(detail["summary"], "one");
}

}  // namespace
}  // namespace brisel
