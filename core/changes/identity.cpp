#include "core/changes/identity.h"

#include "core/base/git.h"
#include "core/repo/config_write.h"

namespace brisel {
namespace {

std::optional<std::string> non_empty(git_config& config, const char* key) {
  const char* value = nullptr;
  if (git_config_get_string(&value, &config, key) < 0 || value == nullptr || value[0] == '\0') return std::nullopt;
  return std::string(value);
}

Result<Config> local_level(git_repository& repo) {
  auto merged = BRISEL_TRY(make<git_config>(git_repository_config, &repo));
  return make<git_config>(git_config_open_level, merged.get(), GIT_CONFIG_LEVEL_LOCAL);
}

// A control character has no place in a name or an address: a NUL would cut the value short, and
// a line break or carriage return would be written into the configuration file and into every
// commit header made with it.
Result<void> refuse_control_characters(std::string_view what, std::string_view value) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      return fail("the " + std::string(what) + " cannot hold a control character (a line break, a tab, a NUL) — type it on one line");
    }
  }
  return {};
}

}  // namespace

std::string_view identity_source_text(IdentitySource source) {
  switch (source) {
    case IdentitySource::local: return "local";
    case IdentitySource::inherited: return "inherited";
    case IdentitySource::unset: return "unset";
  }
  return "unset";
}

Result<Identity> read_identity(git_repository& repo) {
  auto merged = BRISEL_TRY(make<git_config>(git_repository_config, &repo));
  // A snapshot reads every level as one consistent picture; string reads need one anyway.
  auto snapshot = BRISEL_TRY(make<git_config>(git_config_snapshot, merged.get()));
  Identity identity;
  identity.name = non_empty(*snapshot, "user.name");
  identity.email = non_empty(*snapshot, "user.email");
  bool local = false;
  if (auto level = make<git_config>(git_config_open_level, snapshot.get(), GIT_CONFIG_LEVEL_LOCAL)) {
    local = non_empty(**level, "user.email").has_value();
  }
  if (!identity.email) identity.source = IdentitySource::unset;
  else identity.source = local ? IdentitySource::local : IdentitySource::inherited;
  return identity;
}

// The name and the e-mail go together: a writer at the same time (a terminal's git config)
// waits or is waited for, and a failure writes neither.
Result<void> write_local_identity(git_repository& repo, std::string_view name, std::string_view email) {
  BRISEL_TRY(refuse_control_characters("name", name));
  BRISEL_TRY(refuse_control_characters("email address", email));
  auto local = BRISEL_TRY(local_level(repo));
  return change_config_together(*local, [&]() -> Result<void> {
    BRISEL_GIT(git_config_set_string(local.get(), "user.name", std::string(name).c_str()));
    BRISEL_GIT(git_config_set_string(local.get(), "user.email", std::string(email).c_str()));
    return {};
  });
}

Result<void> clear_local_identity(git_repository& repo) {
  auto local = BRISEL_TRY(local_level(repo));
  return change_config_together(*local, [&]() -> Result<void> {
    for (const char* key : {"user.name", "user.email"}) {
      if (int rc = git_config_delete_entry(local.get(), key); rc < 0 && rc != GIT_ENOTFOUND) BRISEL_GIT(rc);
    }
    return {};
  });
}

Result<Identity> identity(git_repository& repo) { return read_identity(repo); }
Result<void> set_identity(git_repository& repo, std::string name, std::string email) {
  return write_local_identity(repo, name, email);
}
Result<void> clear_identity(git_repository& repo) { return clear_local_identity(repo); }

}  // namespace brisel
