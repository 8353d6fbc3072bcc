// Forge accounts: a host, the user's name there and a token kept by the user's Git credential
// helper. The hosts recorded as connected (`brisel.account.<host>.kind` in the user's global
// configuration) and the forge hosts of the repository's remotes are listed; a token is checked
// against the forge's account API, stored (connect) and forgotten (disconnect); and the
// repositories an account can see are listed.
#pragma once

#include <git2.h>

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/git.h"
#include "core/base/record.h"
#include "core/base/result.h"
#include "core/forge/forge_kind.h"

namespace brisel {

struct Account {
  std::string host;
  std::string username;
  bool connected = false;
  bool from_remote = false;
  ForgeKind kind = ForgeKind::plain;
};

// Where an account comes from: a remote of the repository, or the user's configuration.
struct AccountSource {
  static constexpr std::string_view name = "AccountSource";
  static constexpr std::array<std::string_view, 2> words = {"remote", "configured"};
};

struct AccountDto {
  std::string host;
  std::string kind;
  std::string username;
  bool connected = false;
  std::string source;  // "remote" or "configured"
};

template <>
struct Record<AccountDto> {
  static constexpr std::string_view name = "AccountDto";
  static constexpr auto fields = std::tuple{
      field("host", &AccountDto::host),
      field("kind", &AccountDto::kind),
      field("username", &AccountDto::username),
      field("connected", &AccountDto::connected),
      field<AccountSource>("source", &AccountDto::source)};
};
AccountDto to_account_dto(const Account& account);

struct AccountRepository {
  std::string full_name;
  std::string clone_url;
  std::string description;
  bool is_private = true;
  std::string default_branch;
};

template <>
struct Record<AccountRepository> {
  static constexpr std::string_view name = "AccountRepository";
  static constexpr auto fields = std::tuple{
      field("fullName", &AccountRepository::full_name),
      field("cloneUrl", &AccountRepository::clone_url),
      field("description", &AccountRepository::description),
      field("private", &AccountRepository::is_private),
      field("defaultBranch", &AccountRepository::default_branch)};
};

// The texts of the account errors.
Error account_git_error(std::string_view text);
Error account_unreachable(std::string_view text);
Error account_cannot_check(ForgeKind kind);

// Listing never fails: an unreadable configuration, remotes or credential store only leave hosts
// out or mark them not connected.
std::vector<Account> list_accounts(git_repository& repo);
// The user name the host reports for the secret.
Result<std::string> verify_account_token(std::string_view host, ForgeKind kind, std::string_view username,
                                         std::string_view secret);
Result<Account> store_account(git_repository& repo, std::string_view host, ForgeKind kind,
                              std::string_view username, std::string_view secret);
Result<void> forget_account(git_repository& repo, std::string_view host);
// The user's global Git configuration, for writing.
Result<Config> open_global_config(git_repository& repo);
// One GET of 20 seconds at most, with the account error texts; `url` must be on `api_host`.
Result<nlohmann::json> account_api_get(std::string_view api_host, std::string_view url, std::string_view header_name,
                                       std::string_view header_value);

std::optional<AccountRepository> account_repository_from_json(ForgeKind kind, const nlohmann::json& value);
Result<std::vector<AccountRepository>> list_account_repositories(std::string_view host, ForgeKind kind,
                                                                 std::string_view query);

// Commands.
std::vector<AccountDto> accounts(git_repository& repo);
Result<std::string> check_account(std::string_view host, std::string_view kind, std::string_view username,
                                  std::string_view secret);
Result<AccountDto> connect_account(git_repository& repo, std::string_view host, std::string_view kind,
                                   std::string_view username, std::string_view secret);
Result<void> disconnect_account(git_repository& repo, std::string_view host);
Result<std::vector<AccountRepository>> account_repositories(std::string_view host, std::string_view kind,
                                                            std::string_view query);

}  // namespace brisel
