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
};

// Finds the command by its whole name, byte for byte, and runs its handler. Answers nothing when
// the name is not served; the caller then answers not_found_text.
std::optional<Answer> dispatch_command(const Call& call);

// "Command {} not found" with the name.
std::string not_found_text(std::string_view name);

}  // namespace brisel
