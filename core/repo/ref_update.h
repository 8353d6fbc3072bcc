// Moving references the way git does when two writers meet: each reference is locked first
// (`<ref>.lock`, waiting briefly for another writer), checked against the value the command read,
// and written only at the end, so that nothing moves when an earlier step fails and nothing moves
// from a value someone else has changed meanwhile.
#pragma once

#include <git2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace brisel {

// What a reference holds: a commit id, the name of another reference, or nothing (it does not
// exist).
struct RefValue {
  std::optional<git_oid> id;
  std::optional<std::string> symbolic;

  static RefValue none() { return {}; }
  static RefValue of(const git_oid& id) { return {id, std::nullopt}; }
  static RefValue to(std::string name) { return {std::nullopt, std::move(name)}; }
  bool operator==(const RefValue& other) const;
};

// The value of `name` as it stands (not following a symbolic reference).
Result<RefValue> read_ref(git_repository& repo, std::string_view name);

// "{name} is locked — {path} exists: another git process seems to be running in this
// repository; if none is, remove that file".
std::string ref_locked_text(git_repository& repo, std::string_view name);

// The text that says a reference changed under a command: "{shown} moved meanwhile — nothing was
// changed; look at it again and retry" with the branch's short name.
std::string ref_moved_text(std::string_view name);

// Removes the reflog of `name` when the reference does not exist and its log is empty: what a
// creation that failed on a full disk leaves behind.
void remove_empty_reflog(git_repository& repo, std::string_view name);

class RefUpdate {
 public:
  // Locks every reference named (each once, in name order, so that two updates never wait on each
  // other in a circle). A reference locked by someone else for longer than a moment fails the
  // whole update with ref_locked_text, and nothing is locked any more.
  static Result<RefUpdate> lock(git_repository& repo, std::vector<std::string> names);

  RefUpdate(RefUpdate&&) noexcept;
  RefUpdate& operator=(RefUpdate&&) noexcept;
  ~RefUpdate();

  // Fails with ref_moved_text unless the locked reference `name` holds `expected`: read under the
  // lock, the answer stays true until commit.
  Result<void> expect(std::string_view name, const RefValue& expected);

  // Changes to make on commit, in the order given; `message` is the reflog entry's (none: no entry).
  void set_target(std::string_view name, const git_oid& id, std::string_view message);
  void set_symbolic(std::string_view name, std::string_view target, std::string_view message);
  void remove(std::string_view name);
  // Replaces the reflog of `name` (taking ownership); its target then moves without an entry.
  void set_reflog(std::string_view name, git_reflog* reflog);

  // Writes the changes in order and lets go of every lock. When one fails, the ones already
  // written are put back to the values they held, and the failure is answered.
  Result<void> commit();

  // After a commit, for a later step of the same command that failed: puts every reference this
  // update wrote back to the value it held, unless someone has moved it since, with `message` as
  // the reflog entry.
  void undo(std::string_view message);

 private:
  struct State;
  explicit RefUpdate(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace brisel
