// Commands of the stash list: list, push, apply, pop and drop by index.
#include "app/commands.h"
#include "core/stash.h"

namespace brisel {
namespace {

constexpr CommandRow kRows[] = {
    {"stashes", bind<stashes>("path")},
    {"stash_push", bind<stash_push>("path", "message")},
    {"stash_apply", bind<stash_apply>("path", "index")},
    {"stash_pop", bind<stash_pop>("path", "index")},
    {"stash_drop", bind<stash_drop>("path", "index")},
};

}  // namespace

std::span<const CommandRow> stash_commands() { return kRows; }

}  // namespace brisel
