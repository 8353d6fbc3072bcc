// The command table: every command the page can call, by name, with its handler. Each area keeps
// its rows beside its handlers (app/commands_<area>.cpp); command_table.cpp joins them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/binder.h"
#include "app/bridge.h"

namespace brisel {

using Handler = Answer (*)(const Call&);

struct CommandRow {
  std::string_view name;
  Binding binding;
};

// A row served by a hand-written handler that reads its own arguments.
template <Handler H>
constexpr Binding custom() {
  return Binding{[](const Call& call, const std::string_view*) { return H(call); }, {}};
}

// Rows of each area.
std::span<const CommandRow> startup_commands();
std::span<const CommandRow> session_commands();
std::span<const CommandRow> diff_commands();
std::span<const CommandRow> history_commands();
std::span<const CommandRow> working_tree_commands();
std::span<const CommandRow> graph_commands();
std::span<const CommandRow> watch_commands();
std::span<const CommandRow> branches_commands();
std::span<const CommandRow> stacks_commands();
std::span<const CommandRow> merge_commands();
std::span<const CommandRow> worktree_commands();
std::span<const CommandRow> commit_commands();
std::span<const CommandRow> stash_commands();
std::span<const CommandRow> forge_commands();
std::span<const CommandRow> remote_commands();

// Finds the command by its whole name, byte for byte, and runs its handler. Answers nothing when
// the name is not served; the caller then answers not_found_text.
std::optional<Answer> dispatch_command(const Call& call);

// "Command {} not found" with the name.
std::string not_found_text(std::string_view name);

}  // namespace brisel
