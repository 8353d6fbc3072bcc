// Git notes as the history views read them: the notes references a repository has, and a
// commit's notes in each of them. Reading never fails: what cannot be read is left out.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_writer.h"

namespace brisel {

// One note of a commit: the full name of its notes reference ("refs/notes/commits") and the
// note's text as stored. Written to JSON as {"namespace", "message"}. (`Note` names libgit2's
// note handle in core/git.h.)
struct NoteDto {
  std::string name_space;
  std::string message;
};

void write_json(JsonWriter& w, const NoteDto& note);

// The full names of the references under refs/notes/, sorted by bytes without duplicates, the
// default notes reference (core.notesRef, else refs/notes/commits) first when it exists.
std::vector<std::string> list_note_namespaces(git_repository* repo);

// The commit's note in `name_space` when there is one that is valid UTF-8 and not blank.
std::optional<NoteDto> read_note(git_repository* repo, const git_oid& commit, std::string_view name_space);

// The commit's notes, one per notes reference that holds a non-blank note for it, in the order
// of list_note_namespaces.
std::vector<NoteDto> notes_for_commit(git_repository* repo, const git_oid& commit);

}  // namespace brisel
