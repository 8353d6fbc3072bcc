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

struct CommandRow {
  std::string_view name;
  Binding binding;
  // Served to the window's page as a streamed response (see is_streamed_command).
  bool streamed = false;
};

// Every row, in the table's order (the order of the generated wrappers).
std::span<const CommandRow> command_rows();

// Whether the command's answer is large enough that the window serves it as the body of a response
// of its own scheme, parsed as it arrives, instead of one string through the message handler.
bool is_streamed_command(std::string_view name);

// Finds the command by its whole name, byte for byte, and runs its handler. Answers nothing when
// the name is not served; the caller then answers not_found_text.
std::optional<Answer> dispatch_command(const Call& call);

// "Command {} not found" with the name.
std::string not_found_text(std::string_view name);

}  // namespace brisel
