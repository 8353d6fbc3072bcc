/*
 * Reads notes through libgit2 and turns them into plain values that can be written as JSON. A
 * commit's notes are gathered by listing the notes references and trying each in turn, so the
 * listing's order is the order of the result. Failures become an empty list, an absent note or the
 * usual default name instead of an error.
 */
#include "core/notes.h"

#include <algorithm>

#include "core/git.h"
#include "core/text.h"
#include "core/white_space.h"

namespace brisel {
namespace {

std::string default_namespace(git_repository* repo) {
  GitBuf name;
  if (git_note_default_ref(&name.buf, repo) < 0 || name.buf.ptr == nullptr) return "refs/notes/commits";
  return std::string(name.view());
}

}  // namespace

void write_json(JsonWriter& w, const NoteDto& note) {
  w.begin_object();
  w.field("namespace", note.name_space);
  w.field("message", note.message);
  w.end_object();
}

std::vector<std::string> list_note_namespaces(git_repository* repo) {
  std::string fallback = default_namespace(repo);
  std::vector<std::string> names;
  git_reference_iterator* raw = nullptr;
  if (git_reference_iterator_glob_new(&raw, repo, "refs/notes/*") < 0) return names;
  ReferenceIterator iter(raw);
  for (;;) {
    const char* name = nullptr;
    int rc = git_reference_next_name(&name, iter.get());
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) continue;  // a reference that cannot be read is passed over
    std::string_view text = cstr_view(name);
    if (is_valid_utf8(text)) names.emplace_back(text);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  // Stable, so the rest stays sorted: Alpha, commits, review with review as the default becomes
  // review, Alpha, commits. A default that is not in the list moves nothing.
  std::stable_partition(names.begin(), names.end(), [&](const std::string& n) { return n == fallback; });
  return names;
}

std::optional<NoteDto> read_note(git_repository* repo, const git_oid& commit, std::string_view name_space) {
  git_note* raw = nullptr;
  if (git_note_read(&raw, repo, std::string(name_space).c_str(), &commit) < 0) return std::nullopt;
  // Takes ownership of the raw note, so each return below frees it.
  Note note(raw);
  std::string_view message = cstr_view(git_note_message(note.get()));
  // Trimming only decides whether the note is blank; the stored text is returned untrimmed.
  if (!is_valid_utf8(message) || trim_end_white_space(message).empty()) return std::nullopt;
  return NoteDto{std::string(name_space), std::string(message)};
}

std::vector<NoteDto> notes_for_commit(git_repository* repo, const git_oid& commit) {
  std::vector<NoteDto> notes;
  for (const std::string& name_space : list_note_namespaces(repo)) {
    if (auto note = read_note(repo, commit, name_space)) notes.push_back(std::move(*note));
  }
  return notes;
}

}  // namespace brisel
