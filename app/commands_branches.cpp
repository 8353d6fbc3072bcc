// Commands of branches, tags and checkout: local and remote-tracking branches, tags, switching
// branches and visiting commits. Each row binds its argument keys to the core function.
#include "app/commands.h"
#include "core/branches.h"
#include "core/checkout.h"
#include "core/remote_branches.h"
#include "core/tags.h"

namespace brisel {

template <>
struct ArgRecord<FinishedDto> {
  static constexpr std::array<std::string_view, 3> fields = {"name", "landedIn", "squashed"};
  static FinishedDto parse(ArgReader& r) {
    FinishedDto dto;
    dto.name = r.text("name");
    dto.landed_in = r.optional_text("landedIn");
    dto.squashed = r.boolean("squashed");
    return dto;
  }
};

namespace {

constexpr CommandRow kRows[] = {
    {"create_branch", bind<create_branch>("path", "name", "at", "switch")},
    {"delete_branch", bind<delete_branch>("path", "name", "force")},
    {"rename_branch", bind<rename_branch>("path", "from", "to")},
    {"remote_branches", bind<remote_branches>("path")},
    {"track_remote_branch", bind<track_remote_branch>("path", "remote", "name", "local")},
    {"tags", bind<tags>("path")},
    {"create_tag", bind<create_tag>("path", "name", "rev", "message")},
    {"delete_tag", bind<delete_tag>("path", "name")},
    {"checkout", bind<checkout>("path", "branch")},
    {"checkout_stashing", bind<checkout_stashing>("path", "branch")},
    {"checkout_commit", bind<checkout_commit>("path", "rev")},
    {"delete_finished", bind<delete_finished>("path", "branches")},
};

}  // namespace

std::span<const CommandRow> branches_commands() { return kRows; }

}  // namespace brisel
