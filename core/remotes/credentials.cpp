#include "core/remotes/credentials.h"

#include <sys/stat.h>

#include <array>
#include <cstdlib>

#include "core/base/git.h"
#include "core/base/process.h"
#include "core/base/text.h"

namespace brisel {
namespace {

constexpr std::array<const char*, 3> kKeyFiles = {"id_ed25519", "id_ecdsa", "id_rsa"};
constexpr const char* kNoUsableCredential = "no usable credential";
constexpr const char* kHelpersGaveNothing = "failed to acquire username/password from local configuration";

// A failure of our own, reported to libgit2 without an error class so that the operation ends
// with exactly this text.
int callback_failure(const char* text) {
  git_error_set_str(GIT_ERROR_NONE, text);
  return GIT_ERROR;
}

std::string home_directory() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || !is_valid_utf8(home)) return {};
  return home;
}

bool path_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// libgit2 1.5.1 fails the whole operation, instead of asking for the next credential, when the
// agent cannot be reached ("no auth sock variable"). Without a socket to talk to, the agent counts
// as tried and the key files come next.
bool agent_reachable() {
  const char* sock = std::getenv("SSH_AUTH_SOCK");
  if (sock == nullptr || sock[0] == '\0') return false;
  struct stat st;
  return ::stat(sock, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool scheme_is(std::string_view url, std::string_view scheme) {
  if (url.size() <= scheme.size() || url[scheme.size()] != ':') return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

int offer_ssh(git_credential** out, CredentialAttempts& attempts, const std::string& user) {
  if (!attempts.agent_tried) {
    attempts.agent_tried = true;
    attempts.tried.push_back("ssh-agent");
    if (agent_reachable()) return git_credential_ssh_key_from_agent(out, user.c_str());
  }
  // Without a HOME there are no key files to offer: ".ssh" alone would be looked for wherever the
  // program happened to start.
  const std::string home = home_directory();
  if (home.empty()) attempts.next_key = static_cast<int>(kKeyFiles.size());
  const std::string dir = home + "/.ssh";
  while (attempts.next_key < static_cast<int>(kKeyFiles.size())) {
    std::string path = dir + "/" + kKeyFiles[static_cast<size_t>(attempts.next_key++)];
    if (!path_exists(path)) continue;
    attempts.tried.push_back("ssh key file");
    return git_credential_ssh_key_new(out, user.c_str(), nullptr, path.c_str(), nullptr);
  }
  return GIT_PASSTHROUGH;  // nothing left of the SSH methods
}

int offer_helpers(git_credential** out, CredentialAttempts& attempts, const char* url, const char* username) {
  attempts.helper_tried = true;
  attempts.tried.push_back("credential helper");
  git_config* raw = nullptr;
  int rc = git_config_open_default(&raw);
  Config config(raw);
  if (rc < 0) return rc;
  std::optional<std::string_view> user;
  if (username != nullptr) user = username;
  auto pair = credential_from_helpers(*config, url, user);
  if (!pair) return callback_failure(pair.error().message.c_str());
  return git_credential_userpass_plaintext_new(out, pair->username.c_str(), pair->password.c_str());
}

std::optional<std::string> config_string(git_config& config, const std::string& key) {
  GitBuf value;
  if (git_config_get_string_buf(&value.buf, &config, key.c_str()) < 0) return std::nullopt;
  return std::string(value.view());
}

std::optional<bool> config_bool(git_config& config, const std::string& key) {
  int value = 0;
  if (git_config_get_bool(&value, &config, key.c_str()) < 0) return std::nullopt;
  return value != 0;
}

// A value the credential protocol cannot carry: git refuses these as well, since a line feed
// would let a crafted URL add lines of its own ("host=" of another site) to what a helper reads.
bool unsafe_for_helper(std::string_view value) { return value.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos; }

struct HelperAnswer {
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::string stopped;  // the helper ran past its time or was cancelled: why it was stopped
};

HelperAnswer run_helper(const std::string& command, const HelperTarget& target, const std::optional<std::string>& username) {
  std::string input;
  auto line = [&](std::string_view key, const std::optional<std::string>& value) {
    if (value) input.append(key).append("=").append(*value).append("\n");
  };
  line("protocol", target.protocol);
  line("host", target.host);
  line("path", target.path);
  line("username", username);
  for (const auto* value : {&target.protocol, &target.host, &target.path, &username}) {
    if (*value && unsafe_for_helper(**value)) return {};
  }

  // As git runs a helper: through the shell, "get" handed over as an argument of the command.
  ProcessSpec spec;
  spec.argv = {"sh", "-c", command + " \"$@\"", command, "get"};
  spec.input = input;
  auto ran = run_process(spec);
  if (ran && ran->end != ProcessEnd::exited) return {.stopped = stopped_text("the credential helper", *ran)};
  if (!ran) {
    // No shell: the command's words, then "get".
    spec.argv.clear();
    size_t at = 0;
    while (at < command.size()) {
      size_t start = command.find_first_not_of(" \t\n", at);
      if (start == std::string::npos) break;
      size_t end = command.find_first_of(" \t\n", start);
      if (end == std::string::npos) end = command.size();
      spec.argv.push_back(command.substr(start, end - start));
      at = end;
    }
    if (spec.argv.empty()) return {};
    spec.argv.push_back("get");
    ran = run_process(spec);
    if (ran && ran->end != ProcessEnd::exited) return {.stopped = stopped_text("the credential helper", *ran)};
  }
  if (!ran || ran->exit_code != 0) return {};

  HelperAnswer answer;
  std::string_view out = ran->out;
  while (!out.empty()) {
    size_t end = out.find('\n');
    std::string_view entry = out.substr(0, end);
    out = end == std::string_view::npos ? std::string_view() : out.substr(end + 1);
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = entry.substr(0, eq);
    std::string_view value = entry.substr(eq + 1);
    // A NUL cannot reach libgit2's credential, which takes C strings.
    if (!is_valid_utf8(value) || value.find('\0') != std::string_view::npos) continue;
    if (key == "username") answer.username = std::string(value);
    else if (key == "password") answer.password = std::string(value);
  }
  return answer;
}

}  // namespace

HelperTarget helper_target(std::string_view url) {
  HelperTarget target;
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return target;
  auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!is_alpha(url[0])) return target;
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    bool ok = is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return target;
    scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  target.protocol = scheme;
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return target;
  rest.remove_prefix(2);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority;
  std::string_view port;
  bool ip = false;
  if (authority.starts_with("[")) {
    size_t close = authority.find(']');
    host = authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1);
    if (close != std::string_view::npos && close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
    ip = true;
  } else if (size_t pc = authority.rfind(':'); pc != std::string_view::npos) {
    host = authority.substr(0, pc);
    port = authority.substr(pc + 1);
  }
  if (!ip && !host.empty()) {
    // An IPv4 address ends in a number; a domain name's last label never is one.
    std::string_view last = host.substr(host.rfind('.') == std::string_view::npos ? 0 : host.rfind('.') + 1);
    ip = !last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos;
  }
  static constexpr std::pair<std::string_view, std::string_view> kDefaultPorts[] = {
      {"http", "80"}, {"https", "443"}, {"ws", "80"}, {"wss", "443"}, {"ftp", "21"}};
  bool special = false;
  for (const auto& [s, p] : kDefaultPorts) {
    if (scheme == s) {
      special = true;
      if (port == p) port = {};
    }
  }
  if (!ip && !host.empty()) {
    std::string h(host);
    if (special) {
      for (char& c : h)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!port.empty()) h.append(":").append(port);
    target.host = std::move(h);
  }
  std::string_view path = tail.substr(0, tail.find_first_of("?#"));
  if (path.starts_with("/")) path.remove_prefix(1);
  target.path = std::string(path);
  return target;
}

std::string helper_command(std::string_view value) {
  if (value.starts_with("!")) return std::string(value.substr(1));
  if (value.starts_with("/")) return std::string(value);
  return "git credential-" + std::string(value);
}

Result<UserPass> credential_from_helpers(git_config& config, std::string_view url,
                                         std::optional<std::string_view> username_from_url) {
  HelperTarget target = helper_target(url);
  std::optional<std::string> host_key;
  if (target.protocol && target.host) host_key = *target.protocol + "://" + *target.host;
  const std::string url_key = "credential." + std::string(url);

  std::vector<std::string> commands;
  for (const std::optional<std::string>& key :
       {std::optional<std::string>(url_key + ".helper"),
        host_key ? std::optional<std::string>("credential." + *host_key + ".helper") : std::nullopt,
        std::optional<std::string>("credential.helper")}) {
    if (!key) continue;
    auto value = config_string(config, *key);
    if (value && !value->empty()) commands.push_back(helper_command(*value));
  }

  std::optional<bool> use_path = config_bool(config, url_key + ".useHttpPath");
  if (!use_path && host_key) use_path = config_bool(config, "credential." + *host_key + ".useHttpPath");
  if (!use_path) use_path = config_bool(config, "credential.useHttpPath");
  if (!use_path.value_or(false) || (target.path && target.path->empty())) target.path.reset();

  std::optional<std::string> username;
  if (username_from_url) username = std::string(*username_from_url);
  std::optional<std::string> password;
  for (const std::string& command : commands) {
    if (username && password) break;
    HelperAnswer answer = run_helper(command, target, username);
    // A helper that never answered ends the search: the next one would only wait as long again.
    if (!answer.stopped.empty()) return fail(answer.stopped);
    if (!username) username = answer.username;
    if (!password) password = answer.password;
  }
  if (!username || !password) return fail(kHelpersGaveNothing);
  return UserPass{std::move(*username), std::move(*password)};
}

int offer_credential(git_credential** out, const char* url, const char* username_from_url, unsigned int allowed_types,
                     void* payload) {
  auto& attempts = *static_cast<CredentialAttempts*>(payload);
  if ((url != nullptr && !is_valid_utf8(url)) || (username_from_url != nullptr && !is_valid_utf8(username_from_url))) {
    return GIT_PASSTHROUGH;
  }
  const std::string ssh_user = username_from_url != nullptr && username_from_url[0] != '\0' ? username_from_url : "git";

  // An SSH URL without a user name: libgit2 asks for one before it asks for a key.
  if (allowed_types == GIT_CREDENTIAL_USERNAME) return git_credential_username_new(out, ssh_user.c_str());

  if (allowed_types & GIT_CREDENTIAL_SSH_KEY) {
    int rc = offer_ssh(out, attempts, ssh_user);
    if (rc != GIT_PASSTHROUGH) return rc;
  }
  if ((allowed_types & GIT_CREDENTIAL_USERPASS_PLAINTEXT) && !attempts.helper_tried) {
    return offer_helpers(out, attempts, url != nullptr ? url : "", username_from_url);
  }
  // The platform's single sign-on answers any server that asks; only over HTTPS is the server
  // the one the URL names.
  if ((allowed_types & GIT_CREDENTIAL_DEFAULT) && !attempts.default_tried && url != nullptr && scheme_is(url, "https")) {
    attempts.default_tried = true;
    attempts.tried.push_back("default");
    return git_credential_default_new(out);
  }
  attempts.exhausted = true;
  return callback_failure(kNoUsableCredential);
}

git_remote_callbacks credential_callbacks(CredentialAttempts& attempts) {
  git_remote_callbacks callbacks = GIT_REMOTE_CALLBACKS_INIT;
  callbacks.credentials = offer_credential;
  callbacks.payload = &attempts;
  return callbacks;
}

}  // namespace brisel
