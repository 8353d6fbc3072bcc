#include "core/history/notes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "core/base/file_io.h"
#include "core/base/git.h"
#include "core/base/text.h"
#include "core/base/white_space.h"
#include "core/repo/objects.h"
#include "core/repo/ref_update.h"

namespace brisel {
namespace {

std::string default_namespace(git_repository* repo) {
  GitBuf name;
  if (git_note_default_ref(&name.buf, repo) < 0 || name.buf.ptr == nullptr) return "refs/notes/commits";
  return std::string(name.view());
}

// Whether the file holds `text`, read piece by piece through one small buffer: packed-refs on a
// repository of many tags is large, and only its bytes are wanted, not a copy of them. A file
// that cannot be read may hold anything.
bool file_may_hold(const std::string& path, std::string_view text) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return true;
  char buffer[16384];
  // Each piece starts with the last bytes of the one before, so a match across two is found.
  const size_t carry = text.size() - 1;
  size_t kept = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer + kept, sizeof buffer - kept);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return true;
    if (n == 0) return false;
    const std::string_view piece(buffer, kept + static_cast<size_t>(n));
    if (piece.find(text) != std::string_view::npos) return true;
    kept = std::min(carry, piece.size());
    std::memmove(buffer, piece.data() + piece.size() - kept, kept);
  }
}

// Whether any reference under refs/notes/ can exist: a folder for loose ones, or a name in
// packed-refs. libgit2's listing parses every packed reference first, which on a repository of
// many tags is most of the work of showing one commit that has no notes.
bool may_have_notes(git_repository* repo) {
  const char* dir = git_repository_commondir(repo);
  if (dir == nullptr || *dir == '\0') return true;
  const std::string common = dir;
  struct stat st {};
  if (::lstat((common + "refs/notes").c_str(), &st) == 0) return true;
  const std::string packed = common + "packed-refs";
  if (::lstat(packed.c_str(), &st) != 0) return errno != ENOENT;
  return file_may_hold(packed, "refs/notes/");
}

}  // namespace

std::vector<std::string> list_note_namespaces(git_repository* repo) {
  if (!may_have_notes(repo)) return {};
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

namespace {

// Changes the notes reference `name_space` by one notes commit made on its current tip. The
// reference is locked before its tip is read, so that notes written at the same time (twenty
// commits annotated at once) queue up and each lands on the one before, never beside it:
// libgit2's git_note_create moves a new notes reference without looking, and answers success for
// a notes commit the disk refused.
NoteResult<void> change_notes(git_repository& repo, std::string_view name_space,
                              const std::function<int(git_oid*, git_commit*)>& make) {
  const std::string ref(name_space);
  RefUpdate update = BRISEL_TRY(RefUpdate::lock(repo, {ref}));
  const RefValue tip = BRISEL_TRY(read_ref(repo, ref));
  Commit parent;
  if (tip.id) parent = BRISEL_TRY(lookup<git_commit>(repo, *tip.id));
  git_oid made;
  const int rc = make(&made, parent.get());
  if (rc == GIT_ENOTFOUND) return {};  // nothing to remove
  if (rc < 0) return std::unexpected(NoteError(object_write_failure(repo, git_failure(rc))));
  BRISEL_TRY(check_written(repo, made));
  auto commit = BRISEL_TRY(lookup<git_commit>(repo, made));
  const std::string reflog = std::string(parent ? "commit: " : "commit (initial): ") +
                             std::string(cstr_view(git_commit_summary(commit.get())));
  update.set_target(ref, made, reflog);
  BRISEL_TRY(update.commit());
  return {};
}

}  // namespace

NoteResult<void> write_note(git_repository& repo, const git_oid& commit, std::string_view name_space,
                            std::string_view message) {
  auto me = BRISEL_TRY(note_signature(repo));
  const std::string text(message);
  return change_notes(repo, name_space, [&](git_oid* made, git_commit* parent) {
    git_oid blob;
    return git_note_commit_create(made, &blob, &repo, parent, me.get(), me.get(), &commit, text.c_str(), 1);
  });
}

NoteResult<void> remove_note(git_repository& repo, const git_oid& commit, std::string_view name_space) {
  auto me = BRISEL_TRY(note_signature(repo));
  return change_notes(repo, name_space, [&](git_oid* made, git_commit* parent) {
    if (parent == nullptr) return static_cast<int>(GIT_ENOTFOUND);
    return git_note_commit_remove(made, &repo, parent, me.get(), me.get(), &commit);
  });
}

Result<void> check_notes_namespace(std::string_view name_space) {
  int valid = 0;
  const std::string name(name_space);
  if (name.find('\0') == std::string::npos && name.starts_with("refs/notes/") &&
      git_reference_name_is_valid(&valid, name.c_str()) == 0 && valid) {
    return {};
  }
  return fail("notes are kept under refs/notes/ — " + utf8_lossy(name) + " is not a notes reference");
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
  // A notes commit written onto a branch, a tag, HEAD or refs/stash would replace what is there.
  BRISEL_TRY(check_notes_namespace(name_space));
  const bool blank = trim_end_white_space(trim_start_white_space(message)).empty();
  NoteResult<void> done = blank ? remove_note(repo, commit, name_space) : write_note(repo, commit, name_space, message);
  return with_text(std::move(done), [](const NoteError& e) { return e.text(); });
}

}  // namespace brisel
