// The name and e-mail address new commits carry (user.name, user.email), where the address comes
// from, and the repository's own identity: set for this repository alone, or removed so that the
// inherited one applies again.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/base/json_writer.h"
#include "core/base/result.h"

namespace brisel {

enum class IdentitySource { local, inherited, unset };

std::string_view identity_source_text(IdentitySource source);

struct Identity {
  std::optional<std::string> name;   // absent when unset, unreadable or empty
  std::optional<std::string> email;  // likewise
  IdentitySource source = IdentitySource::unset;
};

// {name, email, source}.
void write_json(JsonWriter& w, const Identity& identity);

Result<Identity> read_identity(git_repository& repo);
// Sets user.name, then user.email, in the repository's own configuration, as given.
Result<void> write_local_identity(git_repository& repo, std::string_view name, std::string_view email);
// Deletes both keys from the repository's own configuration; a key that is not there is no error.
Result<void> clear_local_identity(git_repository& repo);

// Commands.
Result<Identity> identity(git_repository& repo);
Result<void> set_identity(git_repository& repo, std::string name, std::string email);
Result<void> clear_identity(git_repository& repo);

}  // namespace brisel
