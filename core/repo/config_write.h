// Writing git's configuration files as two writers meet. libgit2 takes `config.lock` for each
// write and gives up at once when another writer holds it ("failed to lock file … for writing",
// or "failed to create locked file" when both try in the same instant); a second window, a
// terminal's git or a second call of ours is then a failure the user can do nothing with.
#pragma once

#include <git2.h>

#include <functional>

#include "core/base/result.h"

namespace brisel {

// Runs `write` (a libgit2 call that writes a configuration file) again while another writer
// holds the file's lock and the lock keeps changing hands; a lock that stays is answered "the
// configuration is locked — {lock file} exists: another git process seems to be running; if none
// is, remove that file". Other failures keep libgit2's text, with what the user can do about a
// full disk or a read-only file system.
Result<void> write_config(const std::function<int()>& write);

// Changes several values of one configuration level together (a name and an e-mail): the level's
// file is locked first, `change` sets and deletes values, and they are written in one go, or none
// of them when anything fails.
Result<void> change_config_together(git_config& level, const std::function<Result<void>()>& change);

}  // namespace brisel
