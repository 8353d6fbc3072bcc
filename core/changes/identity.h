// The name and e-mail address new commits carry (user.name, user.email), where the address comes
// from, and the repository's own identity: set for this repository alone, or removed so that the
// inherited one applies again.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/base/record.h"
#include "core/base/result.h"

namespace brisel {

enum class IdentitySource { local, inherited, unset };

std::string_view identity_source_text(IdentitySource source);

struct Identity {
  std::optional<std::string> name;   // absent when unset, unreadable or empty
  std::optional<std::string> email;  // likewise
  IdentitySource source = IdentitySource::unset;
};

template <>
struct Words<IdentitySource> {
  static constexpr std::string_view name = "IdentitySource";
  static constexpr std::array values = {IdentitySource::local, IdentitySource::inherited, IdentitySource::unset};
  static constexpr auto text = &identity_source_text;
};

template <>
struct Record<Identity> {
  static constexpr std::string_view name = "IdentityDto";
  static constexpr auto fields = std::tuple{
      field("name", &Identity::name),
      field("email", &Identity::email),
      field("source", &Identity::source)};
};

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
