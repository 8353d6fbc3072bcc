// Thin ownership layer over libgit2: one unique_ptr type per handle with that type's own free
// function, the one-time library initialisation, and the conversion of a failed call into our Error.
#pragma once

#include <git2.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/base/result.h"

namespace brisel {

template <typename T, void (*Free)(T*)>
struct GitDeleter {
  void operator()(T* p) const noexcept {
    if (p != nullptr) Free(p);
  }
};

template <typename T, void (*Free)(T*)>
using GitPtr = std::unique_ptr<T, GitDeleter<T, Free>>;

// Each handle type with its own free function, and for objects their libgit2 object type, so
// that look-ups and peels can be typed: lookup<git_commit>(repo, id) answers an Owned<git_commit>.
template <typename T>
struct GitHandle;
#define BRISEL_GIT_HANDLE(T, FREE) \
  template <>                      \
  struct GitHandle<T> {            \
    static void free(T* p) { FREE(p); } \
  }
#define BRISEL_GIT_OBJECT(T, FREE, KIND)               \
  template <>                                          \
  struct GitHandle<T> {                                \
    static void free(T* p) { FREE(p); }                \
    static constexpr git_object_t kind = KIND;         \
  }
BRISEL_GIT_HANDLE(git_repository, git_repository_free);
BRISEL_GIT_HANDLE(git_reference, git_reference_free);
BRISEL_GIT_HANDLE(git_reference_iterator, git_reference_iterator_free);
BRISEL_GIT_OBJECT(git_commit, git_commit_free, GIT_OBJECT_COMMIT);
BRISEL_GIT_OBJECT(git_tree, git_tree_free, GIT_OBJECT_TREE);
BRISEL_GIT_OBJECT(git_blob, git_blob_free, GIT_OBJECT_BLOB);
BRISEL_GIT_OBJECT(git_tag, git_tag_free, GIT_OBJECT_TAG);
BRISEL_GIT_OBJECT(git_object, git_object_free, GIT_OBJECT_ANY);
BRISEL_GIT_HANDLE(git_tree_entry, git_tree_entry_free);
BRISEL_GIT_HANDLE(git_filter_list, git_filter_list_free);
BRISEL_GIT_HANDLE(git_index, git_index_free);
BRISEL_GIT_HANDLE(git_index_conflict_iterator, git_index_conflict_iterator_free);
BRISEL_GIT_HANDLE(git_diff, git_diff_free);
BRISEL_GIT_HANDLE(git_diff_stats, git_diff_stats_free);
BRISEL_GIT_HANDLE(git_patch, git_patch_free);
BRISEL_GIT_HANDLE(git_revwalk, git_revwalk_free);
BRISEL_GIT_HANDLE(git_config, git_config_free);
BRISEL_GIT_HANDLE(git_config_iterator, git_config_iterator_free);
BRISEL_GIT_HANDLE(git_signature, git_signature_free);
BRISEL_GIT_HANDLE(git_status_list, git_status_list_free);
BRISEL_GIT_HANDLE(git_blame, git_blame_free);
BRISEL_GIT_HANDLE(git_note, git_note_free);
BRISEL_GIT_HANDLE(git_note_iterator, git_note_iterator_free);
BRISEL_GIT_HANDLE(git_odb, git_odb_free);
BRISEL_GIT_HANDLE(git_odb_object, git_odb_object_free);
BRISEL_GIT_HANDLE(git_remote, git_remote_free);
BRISEL_GIT_HANDLE(git_reflog, git_reflog_free);
BRISEL_GIT_HANDLE(git_pathspec, git_pathspec_free);
BRISEL_GIT_HANDLE(git_branch_iterator, git_branch_iterator_free);
BRISEL_GIT_HANDLE(git_rebase, git_rebase_free);
BRISEL_GIT_HANDLE(git_annotated_commit, git_annotated_commit_free);
BRISEL_GIT_HANDLE(git_worktree, git_worktree_free);
BRISEL_GIT_HANDLE(git_submodule, git_submodule_free);
BRISEL_GIT_HANDLE(git_treebuilder, git_treebuilder_free);
BRISEL_GIT_HANDLE(git_merge_file_result, git_merge_file_result_free);
BRISEL_GIT_HANDLE(git_transaction, git_transaction_free);
#undef BRISEL_GIT_HANDLE
#undef BRISEL_GIT_OBJECT

template <typename T>
using Owned = GitPtr<T, GitHandle<T>::free>;

using Repository = Owned<git_repository>;
using Reference = Owned<git_reference>;
using ReferenceIterator = Owned<git_reference_iterator>;
using Commit = Owned<git_commit>;
using Tree = Owned<git_tree>;
using TreeEntry = Owned<git_tree_entry>;
using Blob = Owned<git_blob>;
using FilterList = Owned<git_filter_list>;
using Tag = Owned<git_tag>;
using Object = Owned<git_object>;
using Index = Owned<git_index>;
using Diff = Owned<git_diff>;
using DiffStats = Owned<git_diff_stats>;
using Patch = Owned<git_patch>;
using Revwalk = Owned<git_revwalk>;
using Config = Owned<git_config>;
using Signature = Owned<git_signature>;
using StatusList = Owned<git_status_list>;
using Blame = Owned<git_blame>;
using Note = Owned<git_note>;
using NoteIterator = Owned<git_note_iterator>;
using Odb = Owned<git_odb>;
using OdbObject = Owned<git_odb_object>;
using Remote = Owned<git_remote>;
using Reflog = Owned<git_reflog>;
using Pathspec = Owned<git_pathspec>;
using BranchIterator = Owned<git_branch_iterator>;

// libgit2's buffer is a plain struct that must be disposed of, not freed.
struct GitBuf {
  git_buf buf = GIT_BUF_INIT;
  GitBuf() = default;
  GitBuf(const GitBuf&) = delete;
  GitBuf& operator=(const GitBuf&) = delete;
  ~GitBuf() { git_buf_dispose(&buf); }
  std::string_view view() const { return {buf.ptr ? buf.ptr : "", buf.size}; }
};

struct StrArray {
  git_strarray array{nullptr, 0};
  StrArray() = default;
  StrArray(const StrArray&) = delete;
  StrArray& operator=(const StrArray&) = delete;
  ~StrArray() { git_strarray_dispose(&array); }
};

// Initialises libgit2 once per process; it is never shut down.
void ensure_git_init();

// Loads the certificate authorities libgit2 looked for when it started (left until now: see
// core/base/git.cpp). Call before libgit2 opens a connection; once is enough.
void load_tls_certificates();
// The path libgit2 looked for them at; empty when it looked for none (a build on another TLS
// library, which finds them itself).
const std::string& deferred_certificate_location();

// The message of libgit2's last error on this thread, captured at once: the next libgit2 call
// overwrites it, and in libgit2 1.5.1 git_error_last() can be NULL.
std::string git_error_text(int code);

// The Error for a failed libgit2 call with return code `code`.
Error git_failure(int code);

// A libgit2 call's return code as a Result<void>.
Result<void> git_check(int code);

// Hands a failed libgit2 call's error up at once, as our Error: `BRISEL_GIT(git_index_write(index));`.
#define BRISEL_GIT(...)                                                               \
  do {                                                                                \
    if (int brisel_git_rc_ = (__VA_ARGS__); brisel_git_rc_ < 0)                       \
      return std::unexpected(::brisel::git_failure(brisel_git_rc_));                  \
  } while (0)

// Calls a libgit2 constructor `int f(T** out, args...)` and answers the owned handle:
// `auto index = BRISEL_TRY(make<git_index>(git_repository_index, &repo));`.
template <typename T, typename... Params, typename... Args>
Result<Owned<T>> make(int (*create)(T**, Params...), Args&&... args) {
  T* raw = nullptr;
  int rc = create(&raw, std::forward<Args>(args)...);
  Owned<T> owned(raw);
  if (rc < 0) return std::unexpected(git_failure(rc));
  return owned;
}

// Typed look-up of an object by id: lookup<git_commit>(repo, id).
template <typename T>
Result<Owned<T>> lookup(git_repository& repo, const git_oid& id) {
  git_object* raw = nullptr;
  int rc = git_object_lookup(&raw, &repo, &id, GitHandle<T>::kind);
  Owned<T> owned(reinterpret_cast<T*>(raw));
  if (rc < 0) return std::unexpected(git_failure(rc));
  return owned;
}

// A commit, tree, blob or tag seen as the git_object it is, for calls that take any object.
template <typename T>
git_object* as_object(T& object) {
  static_assert(requires { GitHandle<std::remove_const_t<T>>::kind; }, "an object type");
  return reinterpret_cast<git_object*>(const_cast<std::remove_const_t<T>*>(&object));
}

// Peels an object (a tag, a commit) or a reference to the wanted type: peel<git_tree>(commit),
// peel<git_commit>(reference).
template <typename T, typename From>
Result<Owned<T>> peel(const From& from) {
  git_object* raw = nullptr;
  int rc = 0;
  if constexpr (std::is_same_v<From, git_reference>) {
    rc = git_reference_peel(&raw, &from, GitHandle<T>::kind);
  } else {
    static_assert(requires { GitHandle<From>::kind; }, "peel starts from an object or a reference");
    rc = git_object_peel(&raw, reinterpret_cast<const git_object*>(&from), GitHandle<T>::kind);
  }
  Owned<T> owned(reinterpret_cast<T*>(raw));
  if (rc < 0) return std::unexpected(git_failure(rc));
  return owned;
}

// Hex text of an object id.
std::string oid_hex(const git_oid& id);
// The first seven characters of it: how commits are named to the user.
std::string oid_short(const git_oid& id);

}  // namespace brisel
