#include "core/remotes/remote_error.h"

#include <git2.h>

#include "core/base/file_io.h"
#include "core/base/git.h"
#include "core/remotes/credentials.h"

namespace brisel {
namespace {

constexpr const char* kNothingOffered = "nothing — no credential type was offered";

template <class... F>
struct Visit : F... {
  using F::operator()...;
};

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

GitFault git_fault(int rc) {
  GitFault fault;
  fault.code = rc;
  // A local disk that is full or read-only is said as such, with what the user can do.
  fault.message = with_write_advice(git_error_text(rc));
  const git_error* last = git_error_last();
  fault.klass = last != nullptr ? last->klass : 0;
  return fault;
}

std::string url_without_password(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  size_t authority = scheme_end + 3;
  size_t end = url.find_first_of("/?#", authority);
  if (end == std::string_view::npos) end = url.size();
  size_t at = url.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < authority) return std::string(url);
  size_t colon = url.substr(0, at).find(':', authority);
  if (colon == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, colon)) + std::string(url.substr(at));
}

std::string remote_error_message(const RemoteError& error) {
  return std::visit(
      Visit{
          [](const remote_error::Git& e) { return e.message; },
          [](const remote_error::AuthRefused& e) {
            std::string tried;
            for (const auto& label : e.tried) tried += (tried.empty() ? "" : ", ") + label;
            return e.remote + " refused every credential available — tried " + tried +
                   ". Check `ssh-add -l` for an SSH remote, or that a credential helper is configured for HTTPS.";
          },
          [](const remote_error::HostKeyRejected& e) {
            return "the SSH host key of " + e.remote +
                   " is unknown or has changed — check the server's key fingerprint, then add it to "
                   "~/.ssh/known_hosts (connecting once with `ssh` offers to)";
          },
          [](const remote_error::LeaseStale& e) {
            return e.reference +
                   " has moved on the remote since you last fetched. Fetch and look at what arrived before forcing — "
                   "somebody else's commits are on the other end.";
          },
          [](const remote_error::NoSuchRemote& e) { return "there is no remote called " + e.name; },
          [](const remote_error::NoUpstream& e) {
            return e.branch + " is not tracking anything yet, so there is nowhere to push it without saying where";
          },
          [](const remote_error::Diverged& e) {
            return e.branch + " and its upstream have both moved — " + std::to_string(e.ahead) + " here, " +
                   std::to_string(e.behind) + " there. Brisel will not merge or rebase this for you: restack " +
                   e.branch + " onto its upstream so you can see what moves.";
          },
      },
      error);
}

RemoteError remote_error_from_git(const GitFault& fault, std::string_view url, const CredentialAttempts& attempts) {
  const std::string shown = url_without_password(url);
  if (fault.klass == GIT_ERROR_SSH && fault.code == GIT_ECERTIFICATE) return remote_error::HostKeyRejected{shown};
  // When the server refused everything offered, libgit2 ends the operation with our callback's
  // own failure rather than an authentication error; the user still needs to know what was tried.
  const bool refused_all = attempts.exhausted && !attempts.tried.empty();
  if (fault.klass == GIT_ERROR_SSH || fault.code == GIT_EAUTH || refused_all) {
    std::vector<std::string> tried = attempts.tried;
    if (tried.empty()) tried.push_back(kNothingOffered);
    return remote_error::AuthRefused{shown, std::move(tried)};
  }
  std::string message = fault.message;
  if (shown != url) replace_all(message, url, shown);
  return remote_error::Git(std::move(message));
}

}  // namespace brisel
