#include "core/history/notes.h"

#include <algorithm>

#include "core/base/git.h"
#include "core/base/text.h"
#include "core/base/white_space.h"

namespace brisel {
namespace {

std::string default_namespace(git_repository* repo) {
  GitBuf name;
  if (git_note_default_ref(&name.buf, repo) < 0 || name.buf.ptr == nullptr) return "refs/notes/commits";
  return std::string(name.view());
}

}  // namespace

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
  std::stable_partition(names.begin(), names.end(), [&](const std::string& n) { return n == fallback; });
  return names;
}

std::optional<NoteDto> read_note(git_repository* repo, const git_oid& commit, std::string_view name_space) {
  git_note* raw = nullptr;
  if (git_note_read(&raw, repo, std::string(name_space).c_str(), &commit) < 0) return std::nullopt;
  Note note(raw);
  std::string_view message = cstr_view(git_note_message(note.get()));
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

NoteError NoteError::no_identity() {
  NoteError e;
  e.kind = Kind::NoIdentity;
  return e;
}

std::string NoteError::text() const {
  if (kind == Kind::NoIdentity) return "set your name and email before writing a note — a note is a commit like any other";
  return message;
}

namespace {

NoteResult<Signature> note_signature(git_repository& repo) {
  auto me = make<git_signature>(git_signature_default, &repo);
  if (!me) return std::unexpected(NoteError::no_identity());
  return std::move(*me);
}

}  // namespace

NoteResult<void> write_note(git_repository& repo, const git_oid& commit, std::string_view name_space,
                            std::string_view message) {
  auto me = BRISEL_TRY(note_signature(repo));
  const std::string ref(name_space);
  const std::string text(message);
  git_oid note_id;
  BRISEL_GIT(git_note_create(&note_id, &repo, ref.c_str(), me.get(), me.get(), &commit, text.c_str(), 1));
  return {};
}

NoteResult<void> remove_note(git_repository& repo, const git_oid& commit, std::string_view name_space) {
  auto me = BRISEL_TRY(note_signature(repo));
  const std::string ref(name_space);
  int rc = git_note_remove(&repo, ref.c_str(), me.get(), me.get(), &commit);
  if (rc == GIT_ENOTFOUND) return {};
  BRISEL_GIT(rc);
  return {};
}

std::vector<std::string> note_namespaces(git_repository& repo) { return list_note_namespaces(&repo); }

Result<void> set_note(git_repository& repo, std::string id, std::string name_space, std::string message) {
  git_oid commit;
  BRISEL_GIT(git_oid_fromstrn(&commit, id.data(), id.size()));
  if (id.size() < GIT_OID_HEXSZ) {
    // A short id completed with zeros would name another object, or none: resolve it instead.
    auto object = BRISEL_TRY(make<git_object>(git_object_lookup_prefix, &repo, &commit, id.size(), GIT_OBJECT_ANY));
    commit = *git_object_id(object.get());
  }
  if (name_space.empty()) name_space = "refs/notes/commits";
  const bool blank = trim_end_white_space(trim_start_white_space(message)).empty();
  NoteResult<void> done = blank ? remove_note(repo, commit, name_space) : write_note(repo, commit, name_space, message);
  return with_text(std::move(done), [](const NoteError& e) { return e.text(); });
}

}  // namespace brisel
