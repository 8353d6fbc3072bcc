// Writing commits: create_commit is the one way the core writes a commit object, signed where the
// repository's configuration asks for it; the commit commands (a new commit, an amend of HEAD, the
// commit that concludes a merge) are built on it.
#pragma once

#include <git2.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/git.h"
#include "core/base/result.h"
#include "core/changes/conflict_error.h"
#include "core/changes/rewrite_error.h"

namespace brisel {

// Writes a commit of `tree` with `parents` in order; the message is stored exactly as passed.
// When `update_ref` is named ("HEAD": the branch HEAD is on, or a detached HEAD itself), that
// reference moves to the new commit with a reflog entry, but only while it still points at the
// first parent (or, for a commit without parents, does not exist yet): a commit made meanwhile
// elsewhere is never dropped. A signing failure writes no commit and moves nothing; its text is
// the error's message.
Result<git_oid> create_commit(git_repository& repo, std::optional<std::string_view> update_ref,
                              const git_signature& author, const git_signature& committer, std::string_view message,
                              const git_tree& tree, std::span<const git_commit* const> parents);
Result<git_oid> create_commit(git_repository& repo, std::optional<std::string_view> update_ref,
                              const git_signature& author, const git_signature& committer, std::string_view message,
                              const git_tree& tree, const std::vector<Commit>& parents);

// Moves `name` (one level of symbolic reference followed: HEAD becomes its branch, also an unborn
// one) to `id` with the reflog message "commit: " and the message's first line, but only while
// it points at `was` (nullopt: while it does not exist). Otherwise it fails with a text that says
// the branch moved, and nothing moves.
Result<void> move_ref_for_commit(git_repository& repo, std::string_view name, const git_oid& id,
                                 std::string_view message, const std::optional<git_oid>& was);

// "commit: " and the message's first line (without a trailing carriage return).
std::string commit_reflog_message(std::string_view message);

// The index as a new commit on HEAD with the configured identity; no parent on an unborn branch.
// `message` is stored as given (the command trims it).
Result<git_oid> commit_from_index(git_repository& repo, std::string_view message);

// Replaces the commit at HEAD by one of the index's tree with the same parents and author, the
// configured committer and `message` (nullopt: the old message). HEAD's branch (or a detached
// HEAD) moves only while it still points at the old commit.
RewriteResult<git_oid> amend_head_commit(git_repository& repo, const std::optional<std::string>& message);

// Concludes a merge that stopped: a commit of the index with HEAD then every MERGE_HEAD commit as
// parents, HEAD moved to it, and the merge state cleaned up.
ConflictResult<git_oid> commit_merge_in_progress(git_repository& repo, std::string_view message);

// The message git prepared for the commit that concludes the operation in progress (MERGE_MSG),
// cleaned as git cleans a message the user saved from the editor: comment lines (core.commentChar,
// "#" by default) and trailing blanks removed, runs of blank lines made one, no blank line at
// either end, no final line end. None when there is no prepared message.
Result<std::optional<std::string>> merge_message(git_repository& repo);

// "A commit needs a message.": the text of a message that is blank once trimmed, answered before
// the repository is even opened.
inline constexpr std::string_view kCommitNeedsMessage = "A commit needs a message.";
Result<void> check_commit_message(std::string_view message);

// Commands.
Result<std::string> commit(git_repository& repo, std::string_view message);
Result<std::string> amend_head(git_repository& repo, std::optional<std::string> message);
Result<std::string> commit_merge(git_repository& repo, std::string message);

}  // namespace brisel
