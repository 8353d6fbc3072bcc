// Git notes as the history views read them: the notes references a repository has, and a
// commit's notes in each of them. Reading never fails: what cannot be read is left out.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/outcome.h"
#include "core/base/record.h"
#include "core/base/result.h"

namespace brisel {

// One note of a commit: the full name of its notes reference ("refs/notes/commits") and the
// note's text as stored. Written to JSON as {"namespace", "message"}. (`Note` names libgit2's
// note handle in core/base/git.h.)
struct NoteDto {
  std::string name_space;
  std::string message;
};

template <>
struct Record<NoteDto> {
  static constexpr std::string_view name = "NoteDto";
  static constexpr auto fields = std::tuple{
      field("namespace", &NoteDto::name_space),
      field("message", &NoteDto::message)};
};

// The full names of the references under refs/notes/, sorted by bytes without duplicates, the
// default notes reference (core.notesRef, else refs/notes/commits) first when it exists.
std::vector<std::string> list_note_namespaces(git_repository* repo);

// The commit's note in `name_space` when there is one that is valid UTF-8 and not blank.
std::optional<NoteDto> read_note(git_repository* repo, const git_oid& commit, std::string_view name_space);

// The commit's notes, one per notes reference that holds a non-blank note for it, in the order
// of list_note_namespaces.
std::vector<NoteDto> notes_for_commit(git_repository* repo, const git_oid& commit);

// The error of writing and removing notes: a libgit2 failure, or no identity to make the notes
// commit with.
struct NoteError {
  enum class Kind { Git, NoIdentity };
  Kind kind = Kind::Git;
  std::string message;  // Git: the libgit2 message

  NoteError() = default;
  NoteError(Error e) : kind(Kind::Git), message(std::move(e.message)) {}
  static NoteError no_identity();
  std::string text() const;
};

template <typename T>
using NoteResult = Outcome<T, NoteError>;

// Writes (replacing) the note of `commit` in `name_space`, with the configured identity.
NoteResult<void> write_note(git_repository& repo, const git_oid& commit, std::string_view name_space,
                            std::string_view message);

// Removes the note of `commit` in `name_space`; no note there is no error.
NoteResult<void> remove_note(git_repository& repo, const git_oid& commit, std::string_view name_space);

// Succeeds for the full name of a notes reference: a valid reference name under refs/notes/.
Result<void> check_notes_namespace(std::string_view name_space);

// Commands. `set_note` writes a non-blank message and removes the note for a blank one; an empty
// namespace is refs/notes/commits. An id of fewer than 40 digits is resolved as an abbreviated
// object id, never completed with zeros.
std::vector<std::string> note_namespaces(git_repository& repo);
Result<void> set_note(git_repository& repo, std::string id, std::string name_space, std::string message);

}  // namespace brisel
