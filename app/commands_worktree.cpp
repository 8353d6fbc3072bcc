// Commands of worktrees and submodules.
#include "app/commands.h"
#include "core/submodules.h"
#include "core/worktrees.h"

namespace brisel {
namespace {

// Each row starts with the repository's path; remove_worktree and update_submodule then pick their
// target by name.
constexpr CommandRow kRows[] = {
    {"worktrees", bind<worktrees>("path")},
    {"add_worktree", bind<add_worktree>("path", "at", "branch")},
    {"remove_worktree", bind<remove_worktree>("path", "name", "force")},
    {"prune_worktrees", bind<prune_worktrees>("path")},
    {"submodules", bind<submodules>("path")},
    {"update_submodule", bind<update_submodule>("path", "name")},
};

}  // namespace

// Views the static table above, so the caller may keep the span but does not own the rows.
std::span<const CommandRow> worktree_commands() { return kRows; }

}  // namespace brisel
