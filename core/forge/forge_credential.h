// Forge tokens live in the user's Git credential store and nowhere else: this module runs
// `git credential fill|approve|reject` and reads its answer. The exchange runs from "/" with none
// of Git's location variables, so a repository's own `credential.helper = !cmd` never runs just
// because the program was started inside it, and it never prompts: no terminal, no askpass program
// asking the user for a password for a host that came from a remote URL.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"

namespace brisel {

using CredentialPairs = std::vector<std::pair<std::string, std::string>>;

// A host we are willing to ask a credential helper about or send a request to: letters, digits,
// hyphens and dots (which covers IPv4 addresses), nothing else.
bool is_usable_host(std::string_view host);

// True when the text holds a C0 control character or DEL; such a token would add request headers.
bool has_control_character(std::string_view text);

// "… is not a host name Brisel can use": the refusal of a host that fails is_usable_host.
Error unusable_host_error(std::string_view host);

// Runs `git credential <operation>` with the request already written as lines; answers its whole
// standard output (decoded lossily), or the system's text when git could not be run.
Result<std::string> credential_exchange(std::string_view operation, const CredentialPairs& pairs);

// Runs `git credential <operation>` with the pairs and answers its whole standard output (decoded
// lossily). A key or value with a line feed or NUL is never sent: fill answers "", approve and
// reject fail with "git would not answer: could not talk to git credential".
Result<std::string> run_git_credential(std::string_view operation, const CredentialPairs& pairs);

// What a fill answered: the last "username=" and "password=" lines (lines split at "\n", one "\r"
// before it dropped), and the first "password=" line.
struct CredentialAnswer {
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> first_password;
};
CredentialAnswer read_credential_answer(std::string_view output);

// The user name stored for the host with a non-empty secret; none otherwise, or when the host is
// not one we ask about, or the exchange failed.
std::optional<std::string> stored_username(std::string_view host);

}  // namespace brisel
