// Restack: replays a branch's own commits onto its parent's current tip and moves the branch
// there. The replay runs in memory (merged trees, commits written through create_commit, so they
// are signed where the repository asks): HEAD, the index and the work tree are touched only when
// the restacked branch is the one checked out, and then only by a safe checkout of the new tip.
// Any failure leaves everything as it was.
#pragma once

#include <git2.h>

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "core/base/outcome.h"
#include "core/base/record.h"
#include "core/base/result.h"

namespace brisel {

struct RestackError {
  enum class Kind { Git, Busy, Dirty, Conflict, CheckedOutElsewhere, WouldDrop };
  Kind kind = Kind::Git;
  std::string message;                                       // Git: the libgit2 message
  git_repository_state_t state = GIT_REPOSITORY_STATE_NONE;  // Busy
  std::optional<std::string> path;                           // Conflict: the first conflicted path
  std::string branch;                                        // CheckedOutElsewhere, WouldDrop
  std::string where;       // CheckedOutElsewhere: the other worktree; WouldDrop: the parent
  std::string commit;      // WouldDrop: the short id and summary of the commit left out

  RestackError() = default;
  RestackError(Error e) : kind(Kind::Git), message(std::move(e.message)) {}
};

std::string restack_error_message(const RestackError& error);

template <typename T>
using RestackResult = Outcome<T, RestackError>;

// The branch's new tip after replaying its commits after `from` (else after its merge base with
// the parent) onto the parent's tip.
RestackResult<git_oid> restack_branch(git_repository& repo, const std::string& branch, const std::string& parent,
                                      const std::optional<git_oid>& from);

struct RestackOutcome {
  git_oid tip{};
  bool in_stash = false;
};

// restack_branch with the local changes carried through a stash.
RestackResult<RestackOutcome> restack_with_stash(git_repository& repo, const std::string& branch,
                                                 const std::string& parent, const std::optional<git_oid>& from);

struct RestackDto {
  std::optional<git_oid> tip;  // none when local changes stopped it
  bool dirty = false;
};

struct RestackStashingDto {
  git_oid tip{};
  bool in_stash = false;
};

template <>
struct Record<RestackDto> {
  static constexpr std::string_view name = "RestackDto";
  static constexpr auto fields = std::tuple{
      field("tip", &RestackDto::tip),
      field("dirty", &RestackDto::dirty)};
};

template <>
struct Record<RestackStashingDto> {
  static constexpr std::string_view name = "RestackStashingDto";
  static constexpr auto fields = std::tuple{
      field("tip", &RestackStashingDto::tip),
      field("inStash", &RestackStashingDto::in_stash)};
};

// Commands.
Result<RestackDto> restack(git_repository& repo, std::string branch, std::string parent, std::optional<std::string> from);
Result<RestackStashingDto> restack_stashing(git_repository& repo, std::string branch, std::string parent,
                                            std::optional<std::string> from);

}  // namespace brisel
