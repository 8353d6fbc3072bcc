/*
 * Answers what the program was started with and how it was installed. The two startup handlers
 * take no arguments from the page: they work from the process arguments kept in the call's app
 * context.
 */
#include "app/app_context.h"
#include "app/commands.h"
#include "app/startup.h"

namespace brisel {
namespace {

// Returns a reference, so the empty list for a call without an app is static: a local one would be
// gone before the caller read it.
const std::vector<std::string>& process_args(const Call& call) {
  static const std::vector<std::string> none;
  return call.app != nullptr ? call.app->process_args : none;
}

Answer handle_startup_view(const Call& call) {
  return respond(Result<std::optional<std::string>>(startup_view(process_args(call))));
}

Answer handle_startup_paths(const Call& call) {
  return respond(Result<std::vector<std::string>>(startup_paths(process_args(call))));
}

Answer handle_install_kind(const Call&) { return respond(Result<std::string>(install_kind())); }

constexpr CommandRow kRows[] = {
    {"startup_view", custom<handle_startup_view>()},
    {"startup_paths", custom<handle_startup_paths>()},
    {"install_kind", custom<handle_install_kind>()},
};

}  // namespace

std::span<const CommandRow> startup_commands() { return kRows; }

}  // namespace brisel
