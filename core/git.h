// Thin ownership layer over libgit2: one unique_ptr type per handle with that type's own free
// function, the one-time library initialisation, and the conversion of a failed call into our Error.
#pragma once

#include <git2.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace brisel {

template <typename T, void (*Free)(T*)>
struct GitDeleter {
  void operator()(T* p) const noexcept {
    if (p != nullptr) Free(p);
  }
};

template <typename T, void (*Free)(T*)>
using GitPtr = std::unique_ptr<T, GitDeleter<T, Free>>;

using Repository = GitPtr<git_repository, git_repository_free>;
using Reference = GitPtr<git_reference, git_reference_free>;
using ReferenceIterator = GitPtr<git_reference_iterator, git_reference_iterator_free>;
using Commit = GitPtr<git_commit, git_commit_free>;
using Tree = GitPtr<git_tree, git_tree_free>;
using TreeEntry = GitPtr<git_tree_entry, git_tree_entry_free>;
using Blob = GitPtr<git_blob, git_blob_free>;
using FilterList = GitPtr<git_filter_list, git_filter_list_free>;
using Tag = GitPtr<git_tag, git_tag_free>;
using Object = GitPtr<git_object, git_object_free>;
using Index = GitPtr<git_index, git_index_free>;
using Diff = GitPtr<git_diff, git_diff_free>;
using DiffStats = GitPtr<git_diff_stats, git_diff_stats_free>;
using Patch = GitPtr<git_patch, git_patch_free>;
using Revwalk = GitPtr<git_revwalk, git_revwalk_free>;
using Config = GitPtr<git_config, git_config_free>;
using Signature = GitPtr<git_signature, git_signature_free>;
using StatusList = GitPtr<git_status_list, git_status_list_free>;
using Blame = GitPtr<git_blame, git_blame_free>;
using Note = GitPtr<git_note, git_note_free>;
using NoteIterator = GitPtr<git_note_iterator, git_note_iterator_free>;
using Odb = GitPtr<git_odb, git_odb_free>;
using OdbObject = GitPtr<git_odb_object, git_odb_object_free>;
using Remote = GitPtr<git_remote, git_remote_free>;
using Reflog = GitPtr<git_reflog, git_reflog_free>;
using Pathspec = GitPtr<git_pathspec, git_pathspec_free>;
using BranchIterator = GitPtr<git_branch_iterator, git_branch_iterator_free>;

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

// The message of libgit2's last error on this thread, captured at once: the next libgit2 call
// overwrites it, and in libgit2 1.5.1 git_error_last() can be NULL.
std::string git_error_text(int code);

// The Error for a failed libgit2 call with return code `code`.
Error git_failure(int code);

// A libgit2 call's return code as a Result<void>.
Result<void> git_check(int code);

// Hex text of an object id, and its first seven characters.
std::string oid_hex(const git_oid& id);
std::string oid_short(const git_oid& id);

}  // namespace brisel
