// Moving HEAD together with the work tree and the index: the safe checkout that switches or
// fast-forwards, with its writes saved in a journal, and the reflog entry git writes for a switch.
#pragma once

#include <git2.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/repo/ref_update.h"
#include "core/repo/work_tree_journal.h"

namespace brisel {

// The reflog entry of HEAD for a move from `from` to `to` (a reference's full name or an id), as
// git words it: "checkout: moving from main to topic".
std::string checkout_reflog(const RefValue& from, std::string_view to);

// A safe checkout of `target` over HEAD's tree, for a caller that holds the index lock: every path
// it writes is saved in `journal` first. Answers the paths in the way when it refused, in byte
// order (then nothing was written), else none.
Result<std::vector<std::string>> checkout_over_head(git_repository& repo, const git_commit& target,
                                                    WorkTreeJournal& journal);

// libgit2's words for a safe checkout that paths in the way refused, which the commands that move
// HEAD answer as they always have: "1 conflict prevents checkout".
std::string conflicts_prevent_checkout_text(size_t count);

// Moves the checked-out branch `ref_name` forward from `from` to `to` (a descendant), the work tree
// and the index with it by a safe checkout: all of it, or nothing when any step fails (another
// writer moved the branch or switched HEAD, a file is in the way, the disk is full).
Result<void> fast_forward_head(git_repository& repo, const std::string& ref_name, const git_oid& from,
                               const git_oid& to, std::string_view reflog);

}  // namespace brisel
