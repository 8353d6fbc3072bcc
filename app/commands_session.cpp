#include "app/commands.h"
#include "app/session.h"

namespace brisel {
namespace {

Answer handle_read_session(const Call&) { return respond_json(read_session()); }

Answer handle_write_session(const Call& call) {
  ArgReader args(call);
  nlohmann::json state = args.object("state");
  if (args.failed()) return args.refusal();
  return respond(write_session(state));
}

constexpr CommandRow kRows[] = {
    {"read_session", handle_read_session},
    {"write_session", handle_write_session},
};

}  // namespace

std::span<const CommandRow> session_commands() { return kRows; }

}  // namespace brisel
