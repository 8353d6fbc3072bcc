// Every command the page can call, grouped by area.
//
// Adding a command is one row, one core function and one test: the row names the command, the
// core function that serves it (named as the command) and the argument keys of its parameters in
// order; the binder (app/binder.h) reads the arguments by the parameter types, opens the
// repository for a `git_repository&` parameter and writes the answer with the record's writer.
// An area kept in a file of its own (app/commands_<area>.cpp exporting <area>_commands()) joins
// the table with one line in `areas` below.
#include <unordered_map>

#include "app/commands.h"
#include "app/session.h"
#include "app/startup.h"
#include "app/watcher.h"
#include "core/blame.h"
#include "core/commit_detail.h"
#include "core/diff.h"
#include "core/file_history.h"
#include "core/graph.h"
#include "core/hunk_staging.h"
#include "core/ignore.h"
#include "core/open.h"
#include "core/staging.h"
#include "core/status.h"

namespace brisel {
namespace {

constexpr CommandRow kCommands[] = {
    // Start-up: how the program was started and installed.
    {"startup_view", bind<startup_view>()},
    {"startup_paths", bind<startup_paths>()},
    {"install_kind", bind<install_kind>()},

    // Session: the page's state kept between runs.
    {"read_session", bind<read_session>()},
    {"write_session", bind<write_session>("state")},

    // Watch: telling the page that the repository changed behind its back.
    {"watch_repository", bind<watch_repository>("path")},
    {"unwatch_repository", bind<unwatch_repository>()},

    // Opening a repository, where HEAD stands, and revisions.
    {"open_repository", bind<open_repository>("path")},
    {"head_description", bind<head_description>("path")},
    {"resolve_revision", bind<resolve_revision>("path", "rev")},

    // History: the commit graph, a commit's details, comparing revisions, blame, file history.
    {"commit_graph", bind<commit_graph>("path", "limit")},
    {"commit_detail", bind<commit_detail>("path", "id")},
    {"compare", bind<compare>("path", "from", "to")},
    {"blame", bind<blame>("path", "file")},
    {"file_history", bind<file_history>("path", "file", "limit")},

    // Diffs of one file: staged or unstaged, or between two revisions.
    {"file_diff", bind<file_diff>("path", "file", "staged")},
    {"compare_file", bind<compare_file>("path", "from", "to", "file")},

    // Working tree: status, staging by file, hunk and line, discard, untrack, ignore rules.
    {"working_tree", bind<working_tree>("path")},
    {"stage", bind<stage>("path", "file")},
    {"unstage", bind<unstage>("path", "file")},
    {"untrack", bind<untrack>("path", "file")},
    {"discard", bind<discard>("path", "file")},
    {"stage_hunk", bind<stage_hunk>("path", "file", "header", "stage")},
    {"stage_lines", bind<stage_lines>("path", "file", "header", "lines", "stage")},
    {"can_ignore", bind<can_ignore>("path", "file")},
    {"ignore", bind<ignore>("path", "pattern", "destination")},
    {"ignore_candidates", bind<ignore_candidates>("file")},
    {"ignore_preview", bind<ignore_preview>("path", "pattern")},
};

using Table = std::unordered_map<std::string_view, const CommandRow*>;

const Table& table() {
  static const Table rows = [] {
    Table t;
    // One line per area kept in a file of its own.
    const std::span<const CommandRow> areas[] = {
        kCommands,
        branches_commands(),
        stacks_commands(),
        merge_commands(),
        worktree_commands(),
        commit_commands(),
        stash_commands(),
        forge_commands(),
        remote_commands(),
    };
    for (auto area : areas) {
      for (const CommandRow& row : area) t.emplace(row.name, &row);
    }
    return t;
  }();
  return rows;
}

}  // namespace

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
  return it->second->binding.invoke(call, it->second->binding.keys.data());
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace brisel
