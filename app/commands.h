// The command table: every command the page can call, by name, with the binding that serves it
// (app/command_table.cpp).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/binder.h"
#include "app/bridge.h"

namespace brisel {

// What a command does to the repository it names, which decides how it is queued
// (app/command_queue.h): reads run side by side; the writes to one repository run one at a time,
// in order; `program` commands change the program's own state (the session file, the watch) and
// run one at a time among themselves.
enum class CommandAccess { read, write, program };

// What else a row says about its calls besides their access, combined with |.
namespace command_trait {
// Served to the window's page as a streamed response (see is_streamed_command).
inline constexpr unsigned streamed = 1u << 0;
// Waits on something outside the program that may never answer: a server, or a program the
// user's configuration or the repository names (a signing program, a hook, a credential helper,
// `git am` with its hooks). The page names each such call with a job id, so that it can offer to
// cancel it (cancel_command, app/running_calls.h).
inline constexpr unsigned cancellable = 1u << 1;
}  // namespace command_trait

struct CommandRow {
  std::string_view name;
  Binding binding;
  CommandAccess access = CommandAccess::read;
  unsigned traits = 0;
  bool streamed() const { return (traits & command_trait::streamed) != 0; }
  bool cancellable() const { return (traits & command_trait::cancellable) != 0; }
};

// Every row, in the table's order (the order of the generated wrappers).
std::span<const CommandRow> command_rows();

// Whether the command's answer is large enough that the window serves it as the body of a response
// of its own scheme, parsed as it arrives, instead of one string through the message handler.
bool is_streamed_command(std::string_view name);

// Finds the command by its whole name, byte for byte, and runs its handler. Answers nothing when
// the name is not served; the caller then answers not_found_text.
std::optional<Answer> dispatch_command(const Call& call);

// The access of the command's row; a name that is not served reads (it only answers an error).
CommandAccess command_access(std::string_view name);

// Every command's name, with its access, in the table's order.
std::vector<std::pair<std::string_view, CommandAccess>> command_accesses();

// "Command {} not found" with the name.
std::string not_found_text(std::string_view name);

}  // namespace brisel
