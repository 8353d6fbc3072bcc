/*
 * Binds remotes, tracking and transfers to their core functions, each row listing the keys its
 * function is called with. Every row but clone_repository starts from the path of a repository; a
 * clone has none yet, so it takes the url and where to put it.
 */
#include "app/commands.h"
#include "core/clone.h"
#include "core/remotes.h"
#include "core/tracking.h"
#include "core/transfer.h"

namespace brisel {
namespace {

constexpr CommandRow kRows[] = {
    {"remotes", bind<remotes>("path")},
    {"add_remote", bind<add_remote>("path", "name", "url")},
    {"remove_remote", bind<remove_remote>("path", "name")},
    {"rename_remote", bind<rename_remote>("path", "from", "to")},
    {"set_remote_url", bind<set_remote_url>("path", "name", "url")},
    {"tracking", bind<tracking>("path", "branch")},
    {"tracking_all", bind<tracking_all>("path")},
    {"fetch", bind<fetch>("path", "remote")},
    {"pull", bind<pull>("path", "remote")},
    {"push", bind<push>("path", "branch", "remote", "force")},
    {"clone_repository", bind<clone_repository>("url", "into")},
};

}  // namespace

std::span<const CommandRow> remote_commands() { return kRows; }

}  // namespace brisel
