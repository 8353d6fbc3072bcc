/*
 * Connects forge accounts: the token is kept by Git's credential helper, while a configuration key
 * for the host records its kind. Listing merges those keys with the hosts of the repository's
 * remotes, then asks for the stored user name of each. Connecting validates the input, checks the
 * token against the host's API where that is possible, hands it to git, reads it back and writes
 * the key last. Forgetting also handles the credential before the key. The functions at the end
 * are the entry points, and those given a kind as text parse it before calling the typed functions
 * above.
 */
#include "core/forge/forge_accounts.h"

#include <map>
#include <optional>

#include "core/base/git.h"
#include "core/repo/config_write.h"
#include "core/base/text.h"
#include "core/base/white_space.h"
#include "core/forge/forge_credential.h"
#include "core/forge/forge_http.h"

namespace brisel {
namespace {

std::string_view trim(std::string_view text) { return trim_end_white_space(trim_start_white_space(text)); }

constexpr long kAccountRequestSeconds = 20;
constexpr std::string_view kKeyPrefix = "brisel.account.";
constexpr std::string_view kKeySuffix = ".kind";

// For the host a.test this gives brisel.account.a.test.kind. Git takes everything between the
// first and the last dot as the subsection, so the dots inside a host do no harm.
std::string key_for(std::string_view host) {
  return std::string(kKeyPrefix) + std::string(host) + std::string(kKeySuffix);
}

Error unusable_host(std::string_view host) { return unusable_host_error(host); }

Error control_in_token() {
  return Error{"that token holds a control character — copy it again without line breaks or tabs"};
}

// Hosts come in byte order of their UTF-8 text.
struct ByBytes {
  bool operator()(const std::string& a, const std::string& b) const {
    return std::string_view(a).compare(std::string_view(b)) < 0;
  }
};

// What listing knows of one host. from_remote is true only when no configuration key names the
// host, even if a remote does too.
struct Entry {
  ForgeKind kind;
  bool from_remote;
};

// Keys are read from the user's global configuration only (~/.gitconfig, or Git's XDG file, which
// `git config --global` writes when it is the one that exists): a repository's own configuration
// must not make the program ask the credential helper about hosts the user never connected.
void read_configured(git_repository& repo, std::map<std::string, Entry, ByBytes>& hosts) {
  auto repo_config = make<git_config>(git_repository_config, &repo);
  if (!repo_config) return;
  // The XDG file comes first so that insert_or_assign lets ~/.gitconfig win when both name a host.
  // A level that cannot be opened is skipped, not reported.
  for (git_config_level_t level : {GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_GLOBAL}) {
    auto file = make<git_config>(git_config_open_level, repo_config->get(), level);
    if (!file) continue;
    auto snapshot = make<git_config>(git_config_snapshot, file->get());
    if (!snapshot) continue;
    auto it = make<git_config_iterator>(git_config_iterator_glob_new, snapshot->get(), "brisel.account.*.kind");
    if (!it) continue;
    git_config_entry* entry = nullptr;
    while (git_config_next(&entry, it->get()) == 0) {
      std::string_view name = cstr_view(entry->name);
      std::string_view value = cstr_view(entry->value);
      // libgit2 takes the pattern above as a regular expression, where a dot matches any
      // character, so the literal ends are tested again. 20 is the length of prefix and suffix
      // together, 15 + 5: brisel.account.kind has 19 characters and passes both tests by sharing a
      // dot, and the subtraction below would wrap around.
      if (!name.starts_with(kKeyPrefix) || !name.ends_with(kKeySuffix) || name.size() < 20) continue;
      if (!is_valid_utf8(value)) continue;
      auto kind = parse_forge_kind(value);
      if (!kind) continue;
      // brisel.account.a.test.kind has 26 characters, and 26 - 15 - 5 leaves the 6 of a.test.
      std::string host(name.substr(kKeyPrefix.size(), name.size() - kKeyPrefix.size() - kKeySuffix.size()));
      hosts.insert_or_assign(std::move(host), Entry{*kind, false});
    }
  }
}

std::optional<ForgeKind> kind_word(std::string_view word) {
  return is_valid_utf8(word) ? parse_forge_kind(word) : std::nullopt;
}

// A missing key, a null and a value of another type all give an empty string, because get would
// throw on anything but a string.
std::string json_text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Error account_git_error(std::string_view text) { return Error{"git would not answer: " + std::string(text)}; }
Error account_unreachable(std::string_view text) { return Error{"could not reach the host: " + std::string(text)}; }
Error account_cannot_check(ForgeKind kind) {
  return Error{"Brisel cannot check a " + std::string(forge_kind_name(kind)) +
               " token before storing it — it will be stored and used as given"};
}

AccountDto to_account_dto(const Account& account) {
  // The index relies on the order of AccountSource::words: first the word for a host known from a
  // remote, then the one for a configured host.
  return AccountDto{account.host, std::string(forge_kind_name(account.kind)), account.username,
                    account.connected, std::string(AccountSource::words[account.from_remote ? 0 : 1])};
}

std::vector<Account> list_accounts(git_repository& repo) {
  std::map<std::string, Entry, ByBytes> hosts;
  read_configured(repo, hosts);
  std::optional<std::string> word = configured_forge(repo);
  for (ForgeRemote& remote : collect_forge_remotes(repo, word)) {
    // try_emplace leaves an existing entry alone, so a kind the user configured wins over the one
    // derived from a remote, and of two remotes on the same host the first counts.
    hosts.try_emplace(std::move(remote.host), Entry{remote.kind, true});
  }
  std::vector<Account> out;
  out.reserve(hosts.size());
  for (const auto& [host, entry] : hosts) {
    std::optional<std::string> user = stored_username(host);
    // Connected means that a user name came back at all; an empty one still counts.
    out.push_back(Account{host, user.value_or(""), user.has_value(), entry.from_remote, entry.kind});
  }
  return out;
}

// Sends one GET and turns each way it can fail into an Error. The status is judged before the
// body, so only a reply below 300 and within the size cap reaches the JSON parser.
Result<nlohmann::json> account_api_get(std::string_view api_host, std::string_view url, std::string_view header_name,
                                       std::string_view header_value) {
  HttpOutcome outcome = https_get(HttpRequest{std::string(url), std::string(api_host), std::string(header_name),
                                              std::string(header_value), kAccountRequestSeconds});
  if (auto* down = std::get_if<HttpUnreachable>(&outcome)) return std::unexpected(account_unreachable(down->description));
  const HttpReply& reply = std::get<HttpReply>(outcome);
  if (reply.status == 401 || reply.status == 403) {
    return fail("the host did not accept that token — check it has not expired, and that it covers reading your account");
  }
  if (reply.status == 404) {
    return fail("that host has no account API where Brisel looked — check the host name, or the kind it was given");
  }
  // A redirect that was not followed is a failure too: its body is no account record.
  if (reply.status >= 300) {
    // The body may be a long page in any encoding, so it is made valid UTF-8 first and then cut to
    // 200 characters for the message.
    return fail("the host answered " + std::to_string(reply.status) + ": " +
                first_characters(utf8_lossy(reply.body), 200));
  }
  if (reply.over_cap) return std::unexpected(account_unreachable("the answer is larger than 10 MiB"));
  // The parser throws on malformed text; catching it here keeps the failure in the Result that
  // callers test.
  try {
    return nlohmann::json::parse(reply.body);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(account_unreachable(std::string("Failed to read JSON: ") + e.what()));
  }
}

// Asks the host whose token this is by reading its /user record. The result is the name the host
// reports, or the given username when the answer holds none. Nothing is stored.
Result<std::string> verify_account_token(std::string_view host, ForgeKind kind, std::string_view username,
                                         std::string_view secret) {
  std::optional<std::string> base = forge_api_base(ForgeRemote{std::string(host), {}, kind});
  if (!base) return std::unexpected(account_cannot_check(kind));
  std::string name;
  std::string value;
  switch (kind) {
    case ForgeKind::github: name = "Authorization", value = "Bearer " + std::string(secret); break;
    case ForgeKind::gitlab: name = "PRIVATE-TOKEN", value = std::string(secret); break;
    case ForgeKind::gitea: name = "Authorization", value = "token " + std::string(secret); break;
    // A kind may have an API base and still no known way to send its token, so it ends here before
    // any request.
    default: return std::unexpected(account_cannot_check(kind));
  }
  // Both checks must come before the request, as the host goes into the URL and the secret into a
  // header, which a line break would split.
  if (!is_usable_host(host)) return std::unexpected(unusable_host(host));
  if (has_control_character(secret)) return std::unexpected(control_in_token());
  auto user = BRISEL_TRY(account_api_get(forge_api_host(ForgeRemote{std::string(host), {}, kind}), *base + "/user",
                                         name, value));
  if (!user.is_object()) return std::string(username);
  // GitHub and Gitea call the account name login, GitLab calls it username. {"username": "dev1"}
  // misses the first lookup and gives dev1 by the second.
  auto member = user.find("login");
  if (member == user.end()) member = user.find("username");
  if (member != user.end() && member->is_string()) return member->get<std::string>();
  return std::string(username);
}

// Prefers the user's global level alone, so that a write cannot land in the repository's own
// configuration. When that level cannot be opened, Git's default set of files is used, which does
// not include the repository either.
Result<Config> open_global_config(git_repository& repo) {
  auto repo_config = make<git_config>(git_repository_config, &repo);
  if (repo_config) {
    auto global = make<git_config>(git_config_open_level, repo_config->get(), GIT_CONFIG_LEVEL_GLOBAL);
    if (global) return std::move(*global);
  }
  auto fallback = make<git_config>(git_config_open_default);
  if (!fallback) return std::unexpected(account_git_error(fallback.error().message));
  return std::move(*fallback);
}

Result<Account> store_account(git_repository& repo, std::string_view host_as_sent, ForgeKind kind,
                              std::string_view username, std::string_view secret) {
  std::string host(trim(host_as_sent));
  if (host.empty()) return fail("a host is needed");
  if (secret.empty()) return fail("a token or password is needed");
  // Repeated from verify_account_token because a kind that cannot be checked never gets there, yet
  // its host and secret still go to git.
  if (!is_usable_host(host)) return std::unexpected(unusable_host(host));
  if (has_control_character(secret)) return std::unexpected(control_in_token());
  std::string user(username);
  // Kinds without an account API are stored as given, unchecked.
  bool checkable = forge_api_base(ForgeRemote{host, {}, kind}) &&
                   (kind == ForgeKind::github || kind == ForgeKind::gitlab || kind == ForgeKind::gitea);
  // From here on the name the host reported replaces the typed one, and it is the one git stores.
  // A refused token returns here, before anything is written.
  if (checkable) user = BRISEL_TRY(verify_account_token(host, kind, username, secret));
  BRISEL_TRY(run_git_credential("approve", {{"protocol", "https"}, {"host", host}, {"username", user},
                                            {"password", std::string(secret)}}));
  // git answers an approve with nothing to store it in (no credential helper configured) exactly
  // as one that was stored: only asking for it back tells. Without it the account would show as
  // connected and every request would go without its token.
  CredentialPairs asked = {{"protocol", "https"}, {"host", host}};
  // Naming the user keeps git from answering with another account's credential for the same host.
  // An empty name is left out of the question.
  if (!user.empty()) asked.emplace_back("username", user);
  auto stored = BRISEL_TRY(run_git_credential("fill", asked));
  // Any password is not enough: a helper could answer with an older one for this host, so it must
  // equal the secret just sent.
  if (read_credential_answer(stored).password != std::string(secret)) {
    return fail("the token was not stored: git has no credential helper that keeps it — set credential.helper in "
                "your git configuration, then connect again");
  }
  auto global = BRISEL_TRY(open_global_config(repo));
  // This must be a word that parse_forge_kind accepts, or read_configured would skip the host on
  // the next listing.
  const std::string kind_name(forge_kind_name(kind));
  if (auto written = write_config([&] { return git_config_set_string(global.get(), key_for(host).c_str(), kind_name.c_str()); });
      !written) {
    return std::unexpected(account_git_error(written.error().message));
  }
  return Account{host, user, true, false, kind};
}

// An unusable host is not passed to git, but its key is still removed, so a malformed entry in the
// configuration can be cleared.
Result<void> forget_account(git_repository& repo, std::string_view host) {
  // A reject that could not run leaves the token stored: that is said, not answered as success.
  if (is_usable_host(host)) BRISEL_TRY(run_git_credential("reject", {{"protocol", "https"}, {"host", std::string(host)}}));
  auto global = BRISEL_TRY(open_global_config(repo));
  auto removed = write_config([&] {
    const int rc = git_config_delete_entry(global.get(), key_for(host).c_str());
    // A missing key counts as removed, so forgetting a host known only from a remote, or
    // forgetting one twice, succeeds.
    return rc == GIT_ENOTFOUND ? 0 : rc;
  });
  if (!removed) return std::unexpected(account_git_error(removed.error().message));
  return {};
}

// Maps one repository record to the common form. GitLab has its own field names; the other kinds
// share those of GitHub. A record without a full name or a clone URL gives nullopt, while a
// missing description or default branch just stays empty.
std::optional<AccountRepository> account_repository_from_json(ForgeKind kind, const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  AccountRepository r;
  if (kind == ForgeKind::gitlab) {
    r.full_name = json_text(value, "path_with_namespace");
    r.clone_url = json_text(value, "http_url_to_repo");
    auto visibility = value.find("visibility");
    // Only the exact word public makes it public; internal, a missing field or another type all
    // count as private.
    r.is_private = !(visibility != value.end() && visibility->is_string() && *visibility == "public");
  } else {
    r.full_name = json_text(value, "full_name");
    r.clone_url = json_text(value, "clone_url");
    auto priv = value.find("private");
    // The tests run left to right, so priv is read only when it exists and is a boolean. Only an
    // explicit false gives a public repository.
    r.is_private = priv == value.end() || !priv->is_boolean() || priv->get<bool>();
  }
  r.description = json_text(value, "description");
  r.default_branch = json_text(value, "default_branch");
  if (r.full_name.empty() || r.clone_url.empty()) return std::nullopt;
  return r;
}

// Finds the stored token for the host, asks its API for one page of at most 50 repositories and
// converts them. Further pages are not fetched, so a longer list is narrowed through the query.
Result<std::vector<AccountRepository>> list_account_repositories(std::string_view host, ForgeKind kind,
                                                                 std::string_view query) {
  std::optional<std::string> base = forge_api_base(ForgeRemote{std::string(host), {}, kind});
  if (!base) return std::unexpected(account_cannot_check(kind));
  // After this only three kinds remain, which is why the default case of the switch below can
  // stand for Gitea.
  if (kind != ForgeKind::github && kind != ForgeKind::gitlab && kind != ForgeKind::gitea) {
    return std::unexpected(account_cannot_check(kind));
  }
  if (!is_usable_host(host)) return std::unexpected(unusable_host(host));
  // No user name is given, so git chooses which credential for this host it returns.
  auto output = BRISEL_TRY(run_git_credential("fill", {{"protocol", "https"}, {"host", std::string(host)}}));
  std::optional<std::string> token = read_credential_answer(output).first_password;
  if (!token || token->empty()) {
    return fail("nothing is stored for " + std::string(host) + " — connect an account first");
  }
  // The token comes from the helper, where another program may have put it, so the check made when
  // connecting does not cover it.
  if (has_control_character(*token)) return std::unexpected(control_in_token());
  std::string trimmed(trim(query));
  // Encoding keeps the query inside its own parameter: a bare & in it would start a new one.
  std::string encoded = trimmed.empty() ? std::string() : percent_encode_component(trimmed);
  std::string url, name, value;
  switch (kind) {
    case ForgeKind::github:
      // GitHub's listing of one's own repositories takes no search text, so a query goes to the
      // search endpoint, limited by user:@me. The query cli is sent as q=cli+user:@me, where the
      // plus stands for a space.
      url = encoded.empty()
                ? *base + "/user/repos?per_page=50&sort=pushed&affiliation=owner,collaborator,organization_member"
                : *base + "/search/repositories?per_page=50&q=" + encoded + "+user:@me";
      name = "Authorization", value = "Bearer " + *token;
      break;
    case ForgeKind::gitlab:
      url = *base + "/projects?membership=true&per_page=50&order_by=last_activity_at" +
            (encoded.empty() ? std::string() : "&search=" + encoded);
      name = "PRIVATE-TOKEN", value = *token;
      break;
    default:
      url = *base + "/user/repos?limit=50" + (encoded.empty() ? std::string() : "&q=" + encoded);
      name = "Authorization", value = "token " + *token;
      break;
  }
  auto answer = BRISEL_TRY(account_api_get(forge_api_host(ForgeRemote{std::string(host), {}, kind}), url, name, value));
  const nlohmann::json* list = nullptr;
  // GitHub's search wraps its results in an object under items, while the plain listings answer
  // with a bare array. list points into answer, which must therefore outlive the loop below.
  if (answer.is_object()) {
    auto items = answer.find("items");
    if (items != answer.end() && items->is_array()) list = &*items;
  }
  if (list == nullptr && answer.is_array()) list = &answer;
  if (list == nullptr) return fail("the host answered something that is not a list of repositories");
  std::vector<AccountRepository> out;
  // A record that cannot be converted is left out without failing the rest, so an empty result is
  // still a success.
  for (const auto& element : *list) {
    if (auto repo = account_repository_from_json(kind, element)) out.push_back(std::move(*repo));
  }
  return out;
}

std::vector<AccountDto> accounts(git_repository& repo) {
  std::vector<AccountDto> out;
  for (const Account& account : list_accounts(repo)) out.push_back(to_account_dto(account));
  return out;
}

// Tests a token without storing it; connect_account runs the same check again before it stores
// one.
Result<std::string> check_account(std::string_view host, std::string_view kind, std::string_view username,
                                  std::string_view secret) {
  std::optional<ForgeKind> k = kind_word(kind);
  if (!k) return fail(std::string(kind) + " is not a host Brisel knows");
  return verify_account_token(host, *k, username, secret);
}

Result<AccountDto> connect_account(git_repository& repo, std::string_view host, std::string_view kind,
                                   std::string_view username, std::string_view secret) {
  std::optional<ForgeKind> k = kind_word(kind);
  if (!k) return fail(std::string(kind) + " is not a host Brisel knows");
  auto account = BRISEL_TRY(store_account(repo, host, *k, username, secret));
  return to_account_dto(account);
}

Result<void> disconnect_account(git_repository& repo, std::string_view host) { return forget_account(repo, host); }

// An unknown kind fails here, before git is asked for a credential.
Result<std::vector<AccountRepository>> account_repositories(std::string_view host, std::string_view kind,
                                                            std::string_view query) {
  std::optional<ForgeKind> k = kind_word(kind);
  if (!k) return fail(std::string(kind) + " is not a forge Brisel knows");
  return list_account_repositories(host, *k, query);
}

}  // namespace brisel
