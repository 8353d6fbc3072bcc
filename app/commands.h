// The command table: every command the page can call, by name, with the binding that serves it
// (app/command_table.cpp).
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

// Rows of an area kept in a file of its own (app/commands_<area>.cpp), joined to the table by one
// line in app/command_table.cpp.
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
