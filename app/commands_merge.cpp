// Commands of merging and conflicts: merge, cherry-pick, revert, reset and abort; the conflicted
// files with their sides; resolution by side and region by region.
#include "app/commands.h"
#include "core/conflict_regions.h"
#include "core/conflicts.h"
#include "core/merge.h"

namespace brisel {
namespace {

constexpr CommandRow kRows[] = {
    {"merge", bind<merge>("path", "branch")},
    {"cherry_pick", bind<cherry_pick>("path", "rev")},
    {"revert", bind<revert>("path", "rev")},
    {"reset_to", bind<reset_to>("path", "rev", "mode")},
    {"abort_operation", bind<abort_operation>("path")},
    {"conflicts", bind<conflicts>("path")},
    {"conflict_side", bind<conflict_side>("path", "file", "side")},
    {"resolve_conflict", bind<resolve_conflict>("path", "file", "side")},
    {"conflict_regions", bind<conflict_regions>("path", "file")},
    {"resolve_regions", bind<resolve_regions>("path", "file", "content")},
};

}  // namespace

std::span<const CommandRow> merge_commands() { return kRows; }

}  // namespace brisel
