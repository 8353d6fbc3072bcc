// Credentials for fetch, push and clone. libgit2 asks a callback whenever a server wants
// credentials; ours offers, each at most once per operation and in this order, the SSH agent, the
// default key files, the Git credential helpers of the user's own configuration, and (over HTTPS)
// the default credentials, recording what it offered so that a refusal can say what was tried.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace brisel {

// What one network operation has offered so far. Created empty before the operation, lent to
// the callback while it runs, read by the error mapping afterwards.
struct CredentialAttempts {
  std::vector<std::string> tried;  // "ssh-agent", "ssh key file", "credential helper", "default"
  bool agent_tried = false;
  int next_key = 0;  // how many of the three key files have been considered
  bool helper_tried = false;
  bool default_tried = false;
  // Every method was offered and the server still asked again: the callback ended the operation.
  bool exhausted = false;
};

// The credentials callback of every fetch, push and clone; `payload` is the operation's
// CredentialAttempts.
int offer_credential(git_credential** out, const char* url, const char* username_from_url, unsigned int allowed_types,
                     void* payload);

// Remote callbacks with offer_credential on `attempts` and nothing else.
git_remote_callbacks credential_callbacks(CredentialAttempts& attempts);

// The parts of a remote URL that a credential helper is told.
struct HelperTarget {
  std::optional<std::string> protocol;
  std::optional<std::string> host;  // a domain name only, with ":port" when the URL names a non-default port
  std::optional<std::string> path;  // without the leading "/"; set by the caller when useHttpPath asks for it
};
// Protocol, host and path of `url`; nothing for a text that is not a URL (an scp-like address).
HelperTarget helper_target(std::string_view url);

// The command line a helper value stands for, as git runs it: "!..." is a shell command, an
// absolute path is run as it is, any other word is "git credential-<word>".
std::string helper_command(std::string_view value);

struct UserPass {
  std::string username;
  std::string password;
};

// Runs the helpers that `config` (the user's own configuration, never a repository's) names for
// `url`, until a user name and password are both known.
Result<UserPass> credential_from_helpers(git_config& config, std::string_view url,
                                         std::optional<std::string_view> username_from_url);

}  // namespace brisel
