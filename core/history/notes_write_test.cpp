// Writing and removing notes through the commands, checked with `git notes`.
#include <gtest/gtest.h>

#include <thread>

#include "core/history/notes.h"
#include "tests/support/fixture.h"

namespace brisel {
namespace {

using testing::call;
using testing::err;
using testing::ok;

// Runs the note commands on a repository with one commit and an identity in its own config, which
// the identity test takes away again.
class NoteWriting : public testing::GitFixture {
 protected:
  std::string head;
  void SetUp() override {
    init();
    head = commit("base", {{"f", "x\n"}});
    git({"config", "user.name", "Ada Tester"});
    git({"config", "user.email", "ada@example.com"});
  }
  // Hands back the raw result so that callers choose: ok and err judge it at once, while the
  // threaded test stores it and checks after joining.
  testing::CallResult set(const std::string& id, const std::string& ns, const std::string& message) {
    return call("set_note", {{"path", repo()}, {"id", id}, {"namespace", ns}, {"message", message}});
  }
  std::string show(const std::string& ref, const std::string& what = "HEAD") {
    return git({"notes", "--ref", ref, "show", what});
  }
};

TEST_F(NoteWriting, WritesReplacesAndRemoves) {
  // With another default set, the empty namespace below still has to land in refs/notes/commits,
  // not follow this setting.
  git({"config", "core.notesRef", "refs/notes/review"});
  ok(set(head, "", "  first  "));
  EXPECT_EQ(show("refs/notes/commits"), "  first  ") << "an empty namespace is refs/notes/commits";
  ok(set(head, "refs/notes/commits", "second"));
  EXPECT_EQ(show("refs/notes/commits"), "second");
  ok(set(head, "refs/notes/review", "review note"));
  EXPECT_EQ(ok(call("note_namespaces", {{"path", repo()}})),
            (nlohmann::json{"refs/notes/review", "refs/notes/commits"}));
  // A message of white space alone removes the note, so git then finds none to show.
  ok(set(head, "refs/notes/commits", " \n\t"));
  EXPECT_NE(git_result({"notes", "--ref", "refs/notes/commits", "show", "HEAD"}).exit_code, 0);
  ok(set(head, "refs/notes/commits", ""));  // removing a note that is not there
  EXPECT_EQ(git({"log", "-1", "--format=%an", "refs/notes/review"}), "Ada Tester\n");
}

TEST_F(NoteWriting, ShortIdsAreResolvedNeverZeroPadded) {
  ok(set(head.substr(0, 7), "", "by short id"));
  EXPECT_EQ(show("refs/notes/commits"), "by short id");
  // The listing is a 40-digit blob id, a space and the commit id, so position 41 starts the full
  // id; equality also shows there is just one note.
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
  // Removal asks for an identity too, even with no note to remove.
  EXPECT_EQ(err(set(head, "", "")), text);
  EXPECT_EQ(git({"for-each-ref", "refs/notes/"}), "");
}

// A notes commit belongs under refs/notes/: written onto a branch, a tag, HEAD or refs/stash it
// would replace what is there. git refuses those too.
TEST_F(NoteWriting, ANamespaceOutsideRefsNotesIsRefused) {
  commit("second", {{"f", "y\n"}});
  git({"tag", "v1"});
  git({"branch", "side"});
  // A changed tracked file gives stash something to save, so refs/stash exists and could be
  // overwritten.
  write("f", "stashed\n");
  git({"stash", "push", "-q"});
  const std::string refs = git({"for-each-ref"});
  // The reference listing does not show what HEAD points at, so its file is compared as well.
  const std::string head_file = read(".git/HEAD");
  // Near misses are among these: a short name, the bare prefix with and without its slash, a path
  // that climbs out through "..", and a longer word that shares the prefix's letters.
  for (const char* name : {"refs/heads/side", "refs/tags/v1", "HEAD", "refs/stash", "commits", "refs/notes",
                           "refs/notes/", "refs/notes/../heads/side", "refs/notesx"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(err(set(head, name, "a note")),
              std::string("notes are kept under refs/notes/ — ") + name + " is not a notes reference");
    EXPECT_EQ(err(set(head, name, "")), std::string("notes are kept under refs/notes/ — ") + name + " is not a notes reference");
  }
  EXPECT_EQ(git({"for-each-ref"}), refs);
  EXPECT_EQ(read(".git/HEAD"), head_file);
  ok(set(head, "refs/notes/review", "fine"));
  EXPECT_EQ(show("refs/notes/review", head), "fine");
}

// Twenty notes on twenty commits at once, and a removal among them, through the command table:
// each call waits its turn on the notes reference, every success is a note git shows.
TEST_F(NoteWriting, NotesWrittenAtOnceAllLand) {
  std::vector<std::string> commits;
  for (int i = 0; i < 20; ++i) commits.push_back(commit("c" + std::to_string(i), {{"f", std::to_string(i) + "\n"}}));
  // Only round 0 removes a real note; later rounds find none and must succeed all the same, while
  // the other calls replace the notes of the round before.
  ok(set(head, "", "to remove"));
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> calls;
    // Sized before the threads start: each call fills its own element, the removal the last one,
    // so no lock is needed and nothing is reallocated.
    std::vector<testing::CallResult> results(commits.size() + 1);
    for (size_t i = 0; i < commits.size(); ++i) {
      // The index is copied because the loop moves on; the round can stay a reference since the
      // join comes before it changes.
      calls.emplace_back([&, i] { results[i] = set(commits[i], "", "note " + std::to_string(round) + "." + std::to_string(i)); });
    }
    calls.emplace_back([&] { results.back() = set(head, "", ""); });
    for (auto& t : calls) t.join();
    for (size_t i = 0; i < commits.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(results[i].ok) << results[i];
      EXPECT_EQ(show("refs/notes/commits", commits[i]), "note " + std::to_string(round) + "." + std::to_string(i));
    }
    EXPECT_TRUE(results.back().ok) << results.back();
    EXPECT_NE(git_result({"notes", "show", head}).exit_code, 0);
    EXPECT_EQ(git_result({"fsck", "--no-progress", "--no-dangling"}).exit_code, 0);
  }
}

}  // namespace
}  // namespace brisel
