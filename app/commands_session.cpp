/*
 * Binds the reading and writing of the session; neither row names a repository.
 */
#include "app/commands.h"
#include "app/session.h"

namespace brisel {
namespace {

constexpr CommandRow kRows[] = {
    {"read_session", bind<read_session>()},
    {"write_session", bind<write_session>("state")},
};

}  // namespace

std::span<const CommandRow> session_commands() { return kRows; }

}  // namespace brisel
