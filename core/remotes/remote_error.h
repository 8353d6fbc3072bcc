// The error of all remote work (the remote commands, fetch, pull, push, tracking and clone) with
// the texts the user reads, and the mapping of a failed network operation onto it: a refused
// authentication names what was tried, a rejected SSH host key says so.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/result.h"

namespace brisel {

struct CredentialAttempts;

// A failed libgit2 call as libgit2 reported it: message, error class and return code, captured at
// the failing call (the next libgit2 call overwrites them).
struct GitFault {
  std::string message;
  int klass = 0;
  int code = -1;
};
GitFault git_fault(int rc);

namespace remote_error {
struct Git {
  std::string message;
  Git(std::string text) : message(std::move(text)) {}
  Git(Error e) : message(std::move(e.message)) {}
};
struct AuthRefused {
  std::string remote;
  std::vector<std::string> tried;
};
// libgit2 reports an unknown or changed SSH host key with the SSH class too; telling the user
// that every credential was refused would send them looking in the wrong place.
struct HostKeyRejected {
  std::string remote;
};
struct LeaseStale {
  std::string reference;
};
struct NoSuchRemote {
  std::string name;
};
struct NoUpstream {
  std::string branch;
};
struct Diverged {
  std::string branch;
  size_t ahead = 0;
  size_t behind = 0;
};
}  // namespace remote_error

using RemoteError = std::variant<remote_error::Git, remote_error::AuthRefused, remote_error::HostKeyRejected,
                                 remote_error::LeaseStale, remote_error::NoSuchRemote, remote_error::NoUpstream,
                                 remote_error::Diverged>;

template <typename T>
class [[nodiscard]] RemoteResult : public std::expected<T, RemoteError> {
 public:
  using std::expected<T, RemoteError>::expected;
  // A plain failure (a libgit2 call through BRISEL_GIT, a Result of a base module) is the Git variant.
  RemoteResult(std::unexpected<Error> e) : std::expected<T, RemoteError>(std::unexpected(RemoteError(remote_error::Git(std::move(e).error())))) {}
};

inline std::unexpected<RemoteError> remote_fail(RemoteError e) { return std::unexpected(std::move(e)); }

std::string remote_error_message(const RemoteError& error);

// The Result a command answers: the value, or the error's text.
template <typename T>
Result<T> as_result(RemoteResult<T>&& r) {
  if (!r) return fail(remote_error_message(r.error()));
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(*r);
}

// A failed fetch, push or clone as the user reads it. `url` is shown without its password.
RemoteError remote_error_from_git(const GitFault& fault, std::string_view url, const CredentialAttempts& attempts);

// `url` with the password of its user part removed ("https://ann:pw@host/x" -> "https://ann@host/x"),
// so that neither a listing nor an error text shows it.
std::string url_without_password(std::string_view url);

}  // namespace brisel
