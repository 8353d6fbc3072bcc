#include "app/commands.h"
#include "core/restack.h"
#include "core/stacks.h"

namespace brisel {
namespace {

constexpr CommandRow kRows[] = {
    {"stacks", bind<stacks>("path", "trunk")},
    {"restack", bind<restack>("path", "branch", "parent", "from")},
    {"restack_stashing", bind<restack_stashing>("path", "branch", "parent", "from")},
};

}  // namespace

std::span<const CommandRow> stacks_commands() { return kRows; }

}  // namespace brisel
