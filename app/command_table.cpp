#include <unordered_map>

#include "app/commands.h"

namespace brisel {
namespace {

using Table = std::unordered_map<std::string_view, const CommandRow*>;

const Table& table() {
  static const Table rows = [] {
    Table t;
    // One line per area, so that adding an area touches one line.
    const std::span<const CommandRow> areas[] = {
        startup_commands(),
        session_commands(),
        watch_commands(),
        graph_commands(),
        diff_commands(),
        history_commands(),
        working_tree_commands(),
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
