// Writing and removing notes through the commands, checked with `git notes`.
#include <gtest/gtest.h>

#include "core/history/notes.h"
#include "tests/support/fixture.h"

namespace brisel {
namespace {

using testing::call;
using testing::err;
using testing::ok;

class NoteWriting : public testing::GitFixture {
 protected:
  std::string head;
  void SetUp() override {
    init();
    head = commit("base", {{"f", "x\n"}});
    git({"config", "user.name", "Ada Tester"});
    git({"config", "user.email", "ada@example.com"});
  }
  testing::CallResult set(const std::string& id, const std::string& ns, const std::string& message) {
    return call("set_note", {{"path", repo()}, {"id", id}, {"namespace", ns}, {"message", message}});
  }
  std::string show(const std::string& ref, const std::string& what = "HEAD") {
    return git({"notes", "--ref", ref, "show", what});
  }
};

TEST_F(NoteWriting, WritesReplacesAndRemoves) {
  git({"config", "core.notesRef", "refs/notes/review"});
  ok(set(head, "", "  first  "));
  EXPECT_EQ(show("refs/notes/commits"), "  first  ") << "an empty namespace is refs/notes/commits";
  ok(set(head, "refs/notes/commits", "second"));
  EXPECT_EQ(show("refs/notes/commits"), "second");
  ok(set(head, "refs/notes/review", "review note"));
  EXPECT_EQ(ok(call("note_namespaces", {{"path", repo()}})),
            (nlohmann::json{"refs/notes/review", "refs/notes/commits"}));
  ok(set(head, "refs/notes/commits", " \n\t"));
  EXPECT_NE(git_result({"notes", "--ref", "refs/notes/commits", "show", "HEAD"}).exit_code, 0);
  ok(set(head, "refs/notes/commits", ""));  // removing a note that is not there
  EXPECT_EQ(git({"log", "-1", "--format=%an", "refs/notes/review"}), "Ada Tester\n");
}

TEST_F(NoteWriting, ShortIdsAreResolvedNeverZeroPadded) {
  ok(set(head.substr(0, 7), "", "by short id"));
  EXPECT_EQ(show("refs/notes/commits"), "by short id");
  EXPECT_EQ(git({"notes", "list"}).substr(41), head + "\n");
  std::string refs = git({"for-each-ref", "refs/notes/"});
  // A prefix that names nothing: libgit2's text, nothing written.
  EXPECT_FALSE(err(set("0000000", "", "nowhere")).empty());
  EXPECT_FALSE(err(set("not-hex", "", "x")).empty());
  EXPECT_FALSE(err(set(head + "0", "", "x")).empty());
  EXPECT_EQ(git({"for-each-ref", "refs/notes/"}), refs);
}

TEST_F(NoteWriting, NoIdentityHasItsOwnText) {
  git({"config", "--unset", "user.name"});
  git({"config", "--unset", "user.email"});
  const std::string text = "set your name and email before writing a note — a note is a commit like any other";
  EXPECT_EQ(err(set(head, "", "hello")), text);
  EXPECT_EQ(err(set(head, "", "")), text);
  EXPECT_EQ(git({"for-each-ref", "refs/notes/"}), "");
}

}  // namespace
}  // namespace brisel
