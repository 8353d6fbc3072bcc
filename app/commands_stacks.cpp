/*
 * Binds the one command for stacks, called with a path and a trunk.
 */
#include "app/commands.h"
#include "core/stacks.h"

namespace brisel {
namespace {

constexpr CommandRow kRows[] = {
    {"stacks", bind<stacks>("path", "trunk")},
};

}  // namespace

std::span<const CommandRow> stacks_commands() { return kRows; }

}  // namespace brisel
