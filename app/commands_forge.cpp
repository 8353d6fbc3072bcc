/*
 * Binds the pull request and account functions of the core to the keys the page sends, with no
 * handler code of its own. Most rows name a repository by path; check_account and
 * account_repositories go by host and kind instead, so they can be called without a repository.
 */
#include "app/commands.h"
#include "core/forge_accounts.h"
#include "core/forge_pulls.h"

namespace brisel {
namespace {

constexpr CommandRow kRows[] = {
    {"pull_requests", bind<pull_requests>("path")},
    {"pull_request", bind<pull_request>("path", "number")},
    {"pull_discussion", bind<pull_discussion>("path", "number")},
    {"change_request_url", bind<change_request_url>("path", "branch")},
    {"accounts", bind<accounts>("path")},
    {"connect_account", bind<connect_account>("path", "host", "kind", "username", "secret")},
    {"check_account", bind<check_account>("host", "kind", "username", "secret")},
    {"disconnect_account", bind<disconnect_account>("path", "host")},
    {"account_repositories", bind<account_repositories>("host", "kind", "query")},
};

}  // namespace

std::span<const CommandRow> forge_commands() { return kRows; }

}  // namespace brisel
