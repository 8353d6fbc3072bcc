/*
 * Starts and stops the watch kept in the app context. A call that carries no app context has
 * nothing to watch with, and both commands then answer success without doing anything.
 */
#include "app/app_context.h"
#include "app/commands.h"
#include "app/watcher.h"

namespace brisel {
namespace {

Answer handle_watch_repository(const Call& call) {
  ArgReader args(call);
  std::string path = args.text("path");
  if (args.failed()) return args.refusal();
  // Tested after the arguments, so a bad path argument is refused even without an app.
  if (call.app == nullptr) return respond(Result<void>());
  return respond(start_watching(*call.app, path));
}

Answer handle_unwatch_repository(const Call& call) {
  if (call.app != nullptr) stop_watching(call.app->watched);
  return respond(Result<void>());
}

constexpr CommandRow kRows[] = {
    {"watch_repository", custom<handle_watch_repository>()},
    {"unwatch_repository", custom<handle_unwatch_repository>()},
};

}  // namespace

std::span<const CommandRow> watch_commands() { return kRows; }

}  // namespace brisel
