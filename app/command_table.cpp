// Every command the page can call, grouped by area.
//
// Adding a command is one row, one core function and one test: the row names the command, the
// core function that serves it (named as the command), the argument keys of its parameters in
// order, for a command that changes something, how its calls are kept in order (kWrite,
// kProgram; app/command_queue.h), and kCancellable for one that waits on a server or on a program
// the user's configuration names (the page then offers to cancel it); the binder (app/binder.h) reads the arguments by the parameter
// types, opens the repository for a `git_repository&` parameter and writes the answer from its
// record's declaration. The page's wrapper of the command, and its list of writes, are generated
// from the row (tools/contract.cpp).
#include <unordered_map>

#include "app/commands.h"
#include "app/running_calls.h"
#include "app/session.h"
#include "app/startup.h"
#include "app/watcher.h"
#include "core/branches/branches.h"
#include "core/branches/checkout.h"
#include "core/branches/conflict_regions.h"
#include "core/branches/conflicts.h"
#include "core/branches/merge.h"
#include "core/branches/submodules.h"
#include "core/branches/tags.h"
#include "core/branches/worktrees.h"
#include "core/changes/commit.h"
#include "core/changes/hunk_staging.h"
#include "core/changes/identity.h"
#include "core/changes/ignore.h"
#include "core/changes/signing.h"
#include "core/changes/staging.h"
#include "core/changes/stash.h"
#include "core/changes/status.h"
#include "core/changes/undo.h"
#include "core/forge/forge_accounts.h"
#include "core/forge/forge_pulls.h"
#include "core/history/blame.h"
#include "core/history/commit_detail.h"
#include "core/history/diff.h"
#include "core/history/file_history.h"
#include "core/history/graph.h"
#include "core/history/notes.h"
#include "core/remotes/clone.h"
#include "core/remotes/remote_branches.h"
#include "core/remotes/remotes.h"
#include "core/remotes/tracking.h"
#include "core/remotes/transfer.h"
#include "core/repo/open.h"
#include "core/stacks/absorb.h"
#include "core/stacks/patches.h"
#include "core/stacks/restack.h"
#include "core/stacks/rewrite.h"
#include "core/stacks/stacks.h"

namespace brisel {

// A blank message is refused before the repository is opened.
template <>
struct PreCheck<commit> {
  static Result<void> check(const binder::RepoSlot&, const std::string& message) {
    return check_commit_message(message);
  }
};

namespace {

// A row without an access only reads.
constexpr CommandAccess kRead = CommandAccess::read;
constexpr CommandAccess kWrite = CommandAccess::write;
constexpr CommandAccess kProgram = CommandAccess::program;
// The answer can run to hundreds of megabytes: the window serves it as the body of a response the
// page parses as it reads (app/shell/shell.cpp, ui/src/bridge/transport.ts).
constexpr unsigned kStreamed = command_trait::streamed;
// Waits on a server or on a program named by the user's configuration or the repository, which
// may never answer: the page gives each call a job id and offers to cancel it while it runs.
constexpr unsigned kCancellable = command_trait::cancellable;

constexpr CommandRow kCommands[] = {
    // Start-up: how the program was started and installed.
    {"startup_view", bind<startup_view>()},
    {"startup_paths", bind<startup_paths>()},
    {"install_kind", bind<install_kind>()},

    // Session: the page's state kept between runs.
    {"read_session", bind<read_session>()},
    {"write_session", bind<write_session>("state"), kProgram},

    // Watch: telling the page that the repository changed behind its back.
    {"watch_repository", bind<watch_repository>("path"), kProgram},
    {"unwatch_repository", bind<unwatch_repository>(), kProgram},

    // Cancelling: a call the page named with a job id stops, and its program with it.
    {"cancel_command", bind<cancel_command>("job")},

    // Opening a repository, where HEAD stands, and revisions.
    {"open_repository", bind<open_repository>("path")},
    {"head_description", bind<head_description>("path")},
    {"resolve_revision", bind<resolve_revision>("path", "rev")},

    // History: the commit graph, a commit's details, comparing revisions, blame, file history.
    {"commit_graph", bind<commit_graph>("path", "limit", "connections"), kRead, kStreamed},
    {"commit_detail", bind<commit_detail>("path", "id")},
    {"compare", bind<compare>("path", "from", "to")},
    {"blame", bind<blame>("path", "file")},
    {"file_history", bind<file_history>("path", "file", "limit")},

    // Diffs of one file: staged or unstaged, or between two revisions.
    {"file_diff", bind<file_diff>("path", "file", "staged")},
    {"compare_file", bind<compare_file>("path", "from", "to", "file")},

    // Working tree: status, staging by file, hunk and line, discard, untrack, ignore rules.
    {"working_tree", bind<working_tree>("path")},
    {"stage", bind<stage>("path", "file"), kWrite},
    {"unstage", bind<unstage>("path", "file"), kWrite},
    {"untrack", bind<untrack>("path", "file"), kWrite},
    {"discard", bind<discard>("path", "file"), kWrite},
    {"stage_hunk", bind<stage_hunk>("path", "file", "header", "stage"), kWrite},
    {"stage_lines", bind<stage_lines>("path", "file", "header", "lines", "stage"), kWrite},
    {"can_ignore", bind<can_ignore>("path", "file")},
    {"ignore", bind<ignore>("path", "pattern", "destination"), kWrite},
    {"ignore_candidates", bind<ignore_candidates>("file")},
    {"ignore_preview", bind<ignore_preview>("path", "pattern")},

    // Commits: new commits, amends and merge commits (signed where the repository asks for it),
    // the signing format, identity, notes and undo.
    {"commit", bind<commit>("path", "message"), kWrite, kCancellable},
    {"amend_head", bind<amend_head>("path", "message"), kWrite, kCancellable},
    {"commit_merge", bind<commit_merge>("path", "message"), kWrite, kCancellable},
    {"merge_message", bind<merge_message>("path")},
    {"signing", bind<signing>("path")},
    {"identity", bind<identity>("path")},
    {"set_identity", bind<set_identity>("path", "name", "email"), kWrite},
    {"clear_identity", bind<clear_identity>("path"), kWrite},
    {"note_namespaces", bind<note_namespaces>("path")},
    {"set_note", bind<set_note>("path", "id", "namespace", "message"), kWrite},
    {"undoable", bind<undoable>("path")},
    {"undo", bind<undo>("path", "to", "keepChanges"), kWrite},

    // Stashes: list, push, apply, pop and drop by index.
    {"stashes", bind<stashes>("path")},
    {"stash_push", bind<stash_push>("path", "message"), kWrite},
    {"stash_apply", bind<stash_apply>("path", "index"), kWrite},
    {"stash_pop", bind<stash_pop>("path", "index"), kWrite},
    {"stash_drop", bind<stash_drop>("path", "index"), kWrite},

    // Stacks: the trunk and the branch stacks, restack.
    {"stacks", bind<stacks>("path", "trunk")},
    {"restack", bind<restack>("path", "branch", "parent", "from"), kWrite, kCancellable},
    {"restack_stashing", bind<restack_stashing>("path", "branch", "parent", "from"), kWrite, kCancellable},

    // History editing: rewriting the current branch, absorbing hunks as fixups, patch series.
    {"rewrite_plan", bind<rewrite_plan>("path")},
    {"rewrite_apply", bind<rewrite_apply>("path", "steps"), kWrite, kCancellable},
    {"absorb_plan", bind<absorb_plan>("path")},
    {"absorb_apply", bind<absorb_apply>("path"), kWrite, kCancellable},
    {"export_patches", bind<export_patches>("path", "commits", "into"), kWrite},
    {"apply_patches", bind<apply_patches>("path", "files"), kWrite, kCancellable},
    {"continue_patching", bind<continue_patching>("path"), kWrite, kCancellable},
    {"skip_patch", bind<skip_patch>("path"), kWrite, kCancellable},
    {"abort_patching", bind<abort_patching>("path"), kWrite},

    // Branches, tags and checkout.
    {"create_branch", bind<create_branch>("path", "name", "at", "switch"), kWrite},
    {"delete_branch", bind<delete_branch>("path", "name", "force"), kWrite},
    {"rename_branch", bind<rename_branch>("path", "from", "to"), kWrite},
    {"remote_branches", bind<remote_branches>("path")},
    {"track_remote_branch", bind<track_remote_branch>("path", "remote", "name", "local"), kWrite},
    {"tags", bind<tags>("path")},
    {"create_tag", bind<create_tag>("path", "name", "rev", "message"), kWrite},
    {"delete_tag", bind<delete_tag>("path", "name"), kWrite},
    {"checkout", bind<checkout>("path", "branch"), kWrite},
    {"checkout_stashing", bind<checkout_stashing>("path", "branch"), kWrite},
    {"checkout_commit", bind<checkout_commit>("path", "rev"), kWrite},
    {"delete_finished", bind<delete_finished>("path", "branches"), kWrite},

    // Remotes: the remote list, tracking, fetch, pull, push and clone.
    {"remotes", bind<remotes>("path")},
    {"add_remote", bind<add_remote>("path", "name", "url"), kWrite},
    {"remove_remote", bind<remove_remote>("path", "name"), kWrite},
    {"rename_remote", bind<rename_remote>("path", "from", "to"), kWrite},
    {"set_remote_url", bind<set_remote_url>("path", "name", "url"), kWrite},
    {"tracking", bind<tracking>("path", "branch")},
    {"tracking_all", bind<tracking_all>("path")},
    {"fetch", bind<fetch>("path", "remote"), kWrite, kCancellable},
    {"pull", bind<pull>("path", "remote"), kWrite, kCancellable},
    {"push", bind<push>("path", "branch", "remote", "force"), kWrite, kCancellable},
    {"clone_repository", bind<clone_repository>("url", "into"), kWrite, kCancellable},

    // Merging and conflicts: merge, cherry-pick, revert, reset and abort; conflicted files with
    // their sides; resolution by side and region by region.
    {"merge", bind<merge>("path", "branch"), kWrite, kCancellable},
    {"cherry_pick", bind<cherry_pick>("path", "rev"), kWrite, kCancellable},
    {"revert", bind<revert>("path", "rev"), kWrite, kCancellable},
    {"reset_to", bind<reset_to>("path", "rev", "mode"), kWrite},
    {"abort_operation", bind<abort_operation>("path"), kWrite},
    {"conflicts", bind<conflicts>("path")},
    {"conflict_side", bind<conflict_side>("path", "file", "side")},
    {"resolve_conflict", bind<resolve_conflict>("path", "file", "side"), kWrite},
    {"conflict_regions", bind<conflict_regions>("path", "file")},
    {"resolve_regions", bind<resolve_regions>("path", "file", "content"), kWrite},

    // Worktrees and submodules.
    {"worktrees", bind<worktrees>("path")},
    {"add_worktree", bind<add_worktree>("path", "at", "branch"), kWrite},
    {"remove_worktree", bind<remove_worktree>("path", "name", "force"), kWrite},
    {"prune_worktrees", bind<prune_worktrees>("path"), kWrite},
    {"submodules", bind<submodules>("path")},
    {"update_submodule", bind<update_submodule>("path", "name"), kWrite, kCancellable},

    // Forges: accounts, their repositories, change requests and their links.
    {"pull_requests", bind<pull_requests>("path"), kRead, kCancellable},
    {"pull_request", bind<pull_request>("path", "number"), kRead, kCancellable},
    {"pull_discussion", bind<pull_discussion>("path", "number"), kRead, kCancellable},
    {"change_request_url", bind<change_request_url>("path", "branch")},
    {"accounts", bind<accounts>("path")},
    {"connect_account", bind<connect_account>("path", "host", "kind", "username", "secret"), kWrite, kCancellable},
    {"check_account", bind<check_account>("host", "kind", "username", "secret"), kRead, kCancellable},
    {"disconnect_account", bind<disconnect_account>("path", "host"), kWrite, kCancellable},
    {"account_repositories", bind<account_repositories>("host", "kind", "query"), kRead, kCancellable},
};

using Table = std::unordered_map<std::string_view, const CommandRow*>;

const Table& table() {
  static const Table rows = [] {
    Table t;
    for (const CommandRow& row : kCommands) t.emplace(row.name, &row);
    return t;
  }();
  return rows;
}

}  // namespace

std::span<const CommandRow> command_rows() { return kCommands; }

bool is_streamed_command(std::string_view name) {
  auto it = table().find(name);
  return it != table().end() && it->second->streamed();
}

namespace binder {
// Commands that read the process arguments or emit events, called without a window (a test, a
// harness built without one), see an empty context.
AppContext& detached_context() {
  static AppContext context;
  return context;
}
}  // namespace binder

std::optional<Answer> dispatch_command(const Call& call) {
  auto it = table().find(call.command);
  if (it == table().end()) return std::nullopt;
  if (call.job.empty() || call.app == nullptr) return it->second->binding.invoke(call, it->second->binding.keys.data());
  // Named by the page: cancel_command can reach it while it runs, and the caller's own stop holds too.
  RunningCalls::Entry entry(call.app->running, std::string(call.job), call.stop);
  // Cancelled while it waited for its turn: it does not start at all.
  if (entry.token().stop_requested()) return std::unexpected(std::string(kCancelledText));
  Call named = call;
  named.stop = entry.token();
  return it->second->binding.invoke(named, it->second->binding.keys.data());
}

CommandAccess command_access(std::string_view name) {
  auto it = table().find(name);
  return it == table().end() ? CommandAccess::read : it->second->access;
}

std::vector<std::pair<std::string_view, CommandAccess>> command_accesses() {
  std::vector<std::pair<std::string_view, CommandAccess>> out;
  for (const CommandRow& row : kCommands) out.emplace_back(row.name, row.access);
  return out;
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace brisel
