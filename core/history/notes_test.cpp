/*
 * Checks how notes are read back: which notes references a repository has, in what order, and
 * which of a commit's notes come through. Notes are made with the git command in a repository that
 * starts with one commit, then read through an opened repository handle, so git itself is the
 * measure of what is stored. The tests share only the id of that base commit.
 */
#include "core/history/notes.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/repo/repo.h"
#include "tests/support/fixture.h"

namespace brisel {
namespace {

class Notes : public testing::GitFixture {
 protected:
  std::string head_commit;
  git_oid head_oid() {
    git_oid id;
    git_oid_fromstr(&id, head_commit.c_str());
    return id;
  }
  void SetUp() override {
    init();
    head_commit = commit("base", {{"f", "x\n"}});
  }
};

TEST_F(Notes, NamespacesPutTheDefaultReferenceFirstWhenItExists) {
  // Opens the repository anew for each listing, so a reference or setting git has just written is
  // seen.
  auto names = [&] {
    auto opened = open_repo(repo());
    return list_note_namespaces(opened->get());
  };
  EXPECT_TRUE(names().empty()) << "a repository without notes";
  git({"notes", "--ref", "refs/notes/review", "add", "-m", "r", "HEAD"});
  git({"notes", "add", "-m", "c", "HEAD"});
  git({"notes", "--ref", "refs/notes/Alpha", "add", "-m", "a", "HEAD"});
  // By bytes a capital A sorts before c and r; commits stands ahead of it only as the default
  // reference.
  EXPECT_EQ(names(), (std::vector<std::string>{"refs/notes/commits", "refs/notes/Alpha", "refs/notes/review"}));
  git({"config", "core.notesRef", "refs/notes/review"});
  EXPECT_EQ(names(), (std::vector<std::string>{"refs/notes/review", "refs/notes/Alpha", "refs/notes/commits"}));
  // The default now names a reference that does not exist, so nothing moves to the front and plain
  // byte order is left.
  git({"config", "core.notesRef", "refs/notes/none"});
  EXPECT_EQ(names(), (std::vector<std::string>{"refs/notes/Alpha", "refs/notes/commits", "refs/notes/review"}));
}

// A notes reference only in packed-refs, behind enough branches that it lies past the first piece
// of the file read.
TEST_F(Notes, ANotesReferenceFoundDeepInPackedRefs) {
  std::string updates;
  // Each line packs to 64 bytes (40 of id, a space, a 22-byte name, a line feed), so 600 make
  // 38400, past the 32768 checked below.
  for (int i = 0; i < 600; ++i) updates += "create refs/heads/branch-" + std::to_string(1000 + i) + " " + head_commit + "\n";
  ASSERT_EQ(git_result({"update-ref", "--stdin"}, {}, updates).exit_code, 0);
  git({"notes", "add", "-m", "packed", "HEAD"});
  git({"pack-refs", "--all"});
  std::filesystem::remove_all(at(".git/refs/notes"));
  ASSERT_GT(std::filesystem::file_size(at(".git/packed-refs")), 32768u);
  auto opened = open_repo(repo());
  EXPECT_EQ(list_note_namespaces(opened->get()), (std::vector<std::string>{"refs/notes/commits"}));
  auto notes = notes_for_commit(opened->get(), head_oid());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].message, "packed\n");
}

TEST_F(Notes, CommitNotesSkipBlankAndUndecodableNotesAndKeepTextAsStored) {
  // Notes made from stored blobs keep their text exactly; `git notes add -m` would tidy it.
  auto note_from = [&](const std::string& ref, const std::string& text) {
    write("../note.txt", text);
    std::string blob = git({"hash-object", "-w", root() + "/note.txt"});
    blob.pop_back();
    git({"notes", "--ref", ref, "add", "-C", blob, "HEAD"});
  };
  note_from("refs/notes/commits", "  first note  \n");
  note_from("refs/notes/blank", " \n\t\n");
  // A lone 0xE9 byte is not valid UTF-8, since the line feed after it cannot continue the
  // sequence.
  note_from("refs/notes/latin", "caf\xE9\n");
  note_from("refs/notes/review", "looks good\n");
  auto opened = open_repo(repo());
  auto notes = notes_for_commit(opened->get(), head_oid());
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].name_space, "refs/notes/commits");
  EXPECT_EQ(notes[0].message, "  first note  \n");
  EXPECT_EQ(notes[1].name_space, "refs/notes/review");
  EXPECT_EQ(notes[1].message, "looks good\n");
  git_oid other;
  git_oid_fromstr(&other, commit("second").c_str());
  EXPECT_TRUE(notes_for_commit(opened->get(), other).empty());
}

}  // namespace
}  // namespace brisel
