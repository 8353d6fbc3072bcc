// Moving commits between a repository and its remotes: fetch, pull (fast-forward only: it never
// merges or rebases) and push of one branch (plain, forced, or forced with a lease).
#pragma once

#include <git2.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/remotes/credentials.h"
#include "core/remotes/remote_error.h"

namespace brisel {

// How a push may overwrite the remote branch, read from the `force` text by exact comparison:
// "lease" and "yes"; anything else, or nothing, is a plain push.
enum class PushForce { none, lease, yes };
PushForce push_force_from(const std::optional<std::string>& text);

// Up to date (0), or fast-forwarded by that many commits.
struct PullOutcome {
  size_t fast_forwarded = 0;
};

// What a push's callbacks share: the credentials offered, the lease and the server's verdicts.
struct PushState {
  CredentialAttempts attempts;
  bool lease = false;
  std::optional<git_oid> expected;   // where the remote branch should be; none: it should not exist
  std::optional<std::string> stale;  // the remote reference that moved, set by the lease check
  std::optional<std::string> rejected;  // "<reference>: <the server's status>"
};

// The push-negotiation callback in lease mode: fails (and libgit2 sends nothing) when a reference
// about to be updated is not where the lease expects it.
int check_push_lease(const git_push_update** updates, size_t len, void* payload);

RemoteResult<void> fetch_remote(git_repository& repo, std::string_view remote);
RemoteResult<PullOutcome> pull_fast_forward(git_repository& repo, std::string_view remote);
RemoteResult<void> push_branch(git_repository& repo, std::string_view remote, std::string_view branch, PushForce force);

// The commands: `remote` none means the default remote.
Result<void> fetch(git_repository& repo, const std::optional<std::string>& remote);
Result<std::string> pull(git_repository& repo, const std::optional<std::string>& remote);
Result<void> push(git_repository& repo, std::string_view branch, const std::optional<std::string>& remote,
                  const std::optional<std::string>& force);

}  // namespace brisel
