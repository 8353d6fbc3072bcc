// The hooks git runs around a commit (pre-commit, prepare-commit-msg, commit-msg, post-commit),
// run as git runs them: from the top of the work tree (the git directory when there is none), with
// GIT_INDEX_FILE, the author and GIT_EDITOR=: in their environment, found in core.hooksPath or
// the hooks folder of the common git directory, and only when executable. A hook that refuses
// refuses the commit with what it printed; one that never answers is stopped at the child time
// limit, and the commit is not made.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace brisel {

// The hook's file when the repository has it and it is executable.
std::optional<std::string> hook_path(git_repository& repo, std::string_view name);

// pre-commit. The index is read again after it: a hook may stage files, and git commits what it
// staged.
Result<void> run_pre_commit_hook(git_repository& repo, const git_signature& author);

// prepare-commit-msg and commit-msg over `message` written to COMMIT_EDITMSG: `source` and
// `commit` are prepare-commit-msg's arguments ("message"; "commit" and the amended commit's id).
// Answers the message to commit: `message` itself when no hook changed the file, otherwise the
// file's text with surrounding white space removed. A message a hook left blank is refused, as
// git refuses it.
Result<std::string> run_message_hooks(git_repository& repo, const git_signature& author, std::string message,
                                      std::string_view source, const std::optional<std::string>& commit = {});

// post-commit; its outcome changes nothing, as for git: the commit is made.
void run_post_commit_hook(git_repository& repo, const git_signature& author);

}  // namespace brisel
