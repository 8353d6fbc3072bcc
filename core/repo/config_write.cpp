/*
 * Repeats configuration writes that fail on a held lock and words the failures that remain.
 * write_config repeats the whole write, so its callable may run several times;
 * change_config_together repeats only the taking of the lock, then runs its change once and
 * commits.
 */
#include "core/repo/config_write.h"

#include <optional>
#include <string>

#include "core/base/file_io.h"
#include "core/base/git.h"
#include "core/repo/lock_wait.h"

namespace brisel {
namespace {

using Transaction = Owned<git_transaction>;

// The lock file libgit2 names in its message: "failed to lock file '{path}' for writing".
std::string lock_file_named(const std::string& message) {
  // A message with '/r/config.lock' in quotes gives /r/config.lock; one without a pair of quotes
  // gives the plain file name.
  const size_t open = message.find('\'');
  const size_t close = open == std::string::npos ? std::string::npos : message.find('\'', open + 1);
  if (close == std::string::npos) return "config.lock";
  return message.substr(open + 1, close - open - 1);
}

std::string locked_text(const std::string& lock_file) {
  return "the configuration is locked — " + lock_file +
         " exists: another git process seems to be running; if none is, remove that file";
}

// Runs `attempt` until it stops failing for a held lock, or the lock stands still.
Result<void> retry_locked(const std::function<int()>& attempt) {
  std::optional<LockWait> wait;
  for (;;) {
    const int rc = attempt();
    if (rc >= 0) return {};
    Error failure = git_failure(rc);
    if (rc != GIT_ELOCKED) return fail(with_write_advice(std::move(failure.message)));
    const std::string lock_file = lock_file_named(failure.message);
    // Made once, at the first held lock, so that one wait object spans the later attempts.
    if (!wait) wait.emplace(lock_file);
    if (!wait->again()) return fail(locked_text(lock_file));
  }
}

}  // namespace

Result<void> write_config(const std::function<int()>& write) { return retry_locked(write); }

Result<void> change_config_together(git_config& level, const std::function<Result<void>()>& change) {
  Transaction tx;
  BRISEL_TRY(retry_locked([&] {
    git_transaction* raw = nullptr;
    const int rc = git_config_lock(&raw, &level);
    tx.reset(raw);
    return rc;
  }));
  // A failed change returns here, and destroying tx gives up the lock with nothing written.
  BRISEL_TRY(change());
  if (int rc = git_transaction_commit(tx.get()); rc < 0) return fail(with_write_advice(git_error_text(rc)));
  return {};
}

}  // namespace brisel
