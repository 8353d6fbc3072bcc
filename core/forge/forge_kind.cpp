/*
 * Turns a remote's URL into a host, path parts and a forge kind, and builds web and API addresses
 * from that record. parse_remote_url splits the text, lets an override word or a guess settle the
 * kind, and then brings azure paths into one shape. The functions that take a repository read its
 * remotes through libgit2 and feed them to the same parser. The address builders see the finished
 * record alone, so they depend on the path shape the parser leaves.
 */
#include "core/forge/forge_kind.h"

#include <algorithm>

#include "core/base/git.h"
#include "core/base/text.h"
#include "core/base/white_space.h"
#include "core/repo/default_remote.h"

namespace brisel {
namespace {

std::string_view trim(std::string_view text) { return trim_end_white_space(trim_start_white_space(text)); }

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Leading and trailing slashes go before the ".git" test, since a trailing slash would hide the
// suffix: "/owner/repo.git/" becomes "owner/repo.git", then "owner/repo", and gives two parts. The
// suffix is dropped at the end of the whole text, so "a.git/b" keeps "a.git".
std::vector<std::string> path_parts(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  // "repo.git.git" is still the repository "repo".
  while (text.ends_with(".git")) text.remove_suffix(4);
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    if (slash > start) parts.emplace_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// The first match wins, so the order of the tests is part of the result: a host holding both
// "github" and "gitlab" is github, and a "_git" path part makes any host azure. Host names are
// compared in lower case, path parts as written.
ForgeKind guess_kind(std::string_view host, const std::vector<std::string>& path) {
  std::string lower = ascii_lower(host);
  // The legacy suffix starts with a dot, so "org.visualstudio.com" matches and the bare
  // "visualstudio.com" does not.
  if (!lower.empty() && (lower == kAzureHost || lower == kAzureSshHost ||
                         (lower.size() >= kAzureLegacySuffix.size() && lower.ends_with(kAzureLegacySuffix)))) {
    return ForgeKind::azure;
  }
  if (std::ranges::find(path, "_git") != path.end()) return ForgeKind::azure;
  if (contains(lower, "github")) return ForgeKind::github;
  if (contains(lower, "gitlab")) return ForgeKind::gitlab;
  if (contains(lower, "bitbucket")) return ForgeKind::bitbucket;
  if (contains(lower, "gitea") || contains(lower, "forgejo") || contains(lower, "codeberg")) return ForgeKind::gitea;
  return ForgeKind::plain;
}

// Azure DevOps writes its repositories as ORG/PROJECT/_git/REPO over HTTPS and v3/ORG/PROJECT/REPO
// over SSH; both become ORG, PROJECT, REPO.
std::vector<std::string> azure_path(std::vector<std::string> path) {
  auto git = std::ranges::find(path, "_git");
  if (git != path.end()) {
    std::vector<std::string> out(path.begin(), git);
    if (git + 1 != path.end()) out.push_back(*(git + 1));
    return out;
  }
  // Reached only without a "_git" part, and only a leading "v3" goes: v3/ORG/PROJECT/REPO is left
  // with three parts, the count forge_web_url looks for.
  if (!path.empty() && path.front() == "v3") path.erase(path.begin());
  return path;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(parts[i]);
  }
  return out;
}

// Replaces each "{}" in turn with the next value.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto value = values.begin();
  size_t i = 0;
  while (i < pattern.size()) {
    // Only the pattern is scanned, never an inserted value, so a path part that itself holds "{}"
    // is copied through untouched. Once the values run out, a further "{}" is copied as text.
    if (pattern.substr(i, 2) == "{}" && value != values.end()) {
      out.append(*value++);
      i += 2;
    } else {
      out.push_back(pattern[i++]);
    }
  }
  return out;
}

std::optional<ForgeRemote> remote_by_name(git_repository& repo, const char* name,
                                          std::optional<std::string_view> forge_word) {
  auto remote = make<git_remote>(git_remote_lookup, &repo, name);
  if (!remote) return std::nullopt;
  // The URL belongs to the remote object, so it is parsed before that object goes; the returned
  // record holds its own strings.
  const char* url = git_remote_url(remote->get());
  if (url == nullptr || !is_valid_utf8(url)) return std::nullopt;
  return parse_remote_url(url, forge_word);
}

}  // namespace

std::optional<ForgeKind> parse_forge_kind(std::string_view word) {
  std::string lower = ascii_lower(trim(word));
  if (lower.empty()) return std::nullopt;
  struct Word {
    std::string_view word;
    ForgeKind kind;
  };
  // The words must be written in lower case, because the input is lowered before the comparison.
  // "none" and "plain" name a kind, unlike an unknown word: they stop parse_remote_url from
  // guessing.
  static constexpr Word kWords[] = {
      {"github", ForgeKind::github},       {"gitlab", ForgeKind::gitlab},
      {"azure", ForgeKind::azure},         {"vsts", ForgeKind::azure},
      {"azuredevops", ForgeKind::azure},   {"azure-devops", ForgeKind::azure},
      {"bitbucket", ForgeKind::bitbucket}, {"gitea", ForgeKind::gitea},
      {"forgejo", ForgeKind::gitea},       {"plain", ForgeKind::plain},
      {"none", ForgeKind::plain},
  };
  for (const Word& w : kWords)
    if (w.word == lower) return w.kind;
  return std::nullopt;
}

ForgeRemote parse_remote_url(std::string_view url, std::optional<std::string_view> forge_word) {
  std::string_view text = trim(url);
  std::string_view host;
  std::string_view path;
  if (size_t scheme = text.find("://"); scheme != std::string_view::npos) {
    std::string_view rest = text.substr(scheme + 3);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // The user part goes before the port is cut: in "user:word@host:22" the first colon belongs to
    // the user part, and cutting there would leave "user" as the host.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    host = authority.substr(0, authority.find(':'));
  } else if (size_t colon = text.find(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    if (size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    path = text.substr(colon + 1);
  } else {
    path = text;
  }
  ForgeRemote remote{std::string(host), path_parts(path), ForgeKind::plain};
  std::optional<ForgeKind> given = forge_word ? parse_forge_kind(*forge_word) : std::nullopt;
  remote.kind = given ? *given : guess_kind(remote.host, remote.path);
  // azure_path removes "_git", which guess_kind looks for, so it has to run after the kind is
  // settled.
  if (remote.kind == ForgeKind::azure) remote.path = azure_path(std::move(remote.path));
  return remote;
}

std::optional<std::string> configured_forge(git_repository& repo) {
  auto config = make<git_config>(git_repository_config, &repo);
  if (!config) return std::nullopt;
  GitBuf value;
  if (git_config_get_string_buf(&value.buf, config->get(), "brisel.forge") < 0) return std::nullopt;
  if (!is_valid_utf8(value.view())) return std::nullopt;
  return std::string(value.view());
}

std::optional<ForgeRemote> forge_remote(git_repository& repo) {
  std::optional<std::string> word = configured_forge(repo);
  std::optional<std::string> name = default_remote(repo);
  if (!name) return std::nullopt;
  return remote_by_name(repo, name->c_str(), word ? std::optional<std::string_view>(*word) : std::nullopt);
}

// Unlike forge_remote, this takes the override from its caller and does not read the configured
// word.
std::vector<ForgeRemote> collect_forge_remotes(git_repository& repo, std::optional<std::string_view> forge_word) {
  std::vector<ForgeRemote> out;
  StrArray names;
  if (git_remote_list(&names.array, &repo) < 0) return out;
  for (size_t i = 0; i < names.array.count; ++i) {
    const char* name = names.array.strings[i];
    if (name == nullptr || !is_valid_utf8(name)) continue;
    auto remote = remote_by_name(repo, name, forge_word);
    if (remote && remote->kind != ForgeKind::plain && !remote->host.empty()) out.push_back(std::move(*remote));
  }
  return out;
}

std::optional<std::string> forge_web_url(const ForgeRemote& remote) {
  if (remote.path.empty()) return std::nullopt;
  // A local path (or a drive letter, or a folder before a colon) names no web server: a link
  // such as "https:///srv/x" would lead nowhere.
  if (remote.host.empty() || remote.host.find_first_of("/\\") != std::string::npos) return std::nullopt;
  // Puts back the marker that azure_path took out, which is done only when organisation, project
  // and repository are all there; two or four parts are joined as they stand.
  if (remote.kind == ForgeKind::azure && remote.path.size() == 3) {
    return fill("https://{}/{}/{}/_git/{}", {remote.host, remote.path[0], remote.path[1], remote.path[2]});
  }
  return fill("https://{}/{}", {remote.host, join(remote.path, "/")});
}

std::string percent_encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Without the cast a byte above 0x7F can be negative where char is signed, and the shift would
    // index before the table. For "é" the first byte 0xC3 gives 12 and 3, so "%C3".
    auto c = static_cast<unsigned char>(ch);
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// Both branch names are encoded, slashes included, before they go in: "feature/login" becomes
// "feature%2Flogin". The values must follow the order of the placeholders, and that differs: the
// compare pages name the target first, the others the source.
std::optional<std::string> new_change_request_url(const ForgeRemote& remote, std::string_view source,
                                                  std::string_view target) {
  std::optional<std::string> web = forge_web_url(remote);
  if (!web) return std::nullopt;
  std::string from = percent_encode_component(source);
  std::string into = percent_encode_component(target);
  switch (remote.kind) {
    case ForgeKind::github: return fill("{}/compare/{}...{}?expand=1", {*web, into, from});
    case ForgeKind::gitlab:
      return fill(
          "{}/-/merge_requests/new?merge_request%5Bsource_branch%5D={}&merge_request%5Btarget_branch%5D={}",
          {*web, from, into});
    case ForgeKind::azure: return fill("{}/pullrequestcreate?sourceRef={}&targetRef={}", {*web, from, into});
    case ForgeKind::bitbucket: return fill("{}/pull-requests/new?source={}&dest={}", {*web, from, into});
    case ForgeKind::gitea: return fill("{}/compare/{}...{}", {*web, into, from});
    case ForgeKind::plain: return std::nullopt;
  }
  return std::nullopt;
}

// The public hosts are matched exactly, so "GitHub.com" in mixed case gets "/api/v3" on its own
// host. forge_api_host makes the same comparisons, and the two must change together: a request's
// URL has to be on the host given with it.
std::optional<std::string> forge_api_base(const ForgeRemote& remote) {
  switch (remote.kind) {
    case ForgeKind::github:
      if (remote.host == kGithubHost) return std::string(kGithubApi);
      return fill("https://{}/api/v3", {remote.host});
    case ForgeKind::gitlab: return fill("https://{}/api/v4", {remote.host});
    case ForgeKind::azure:
      if (remote.path.empty()) return std::nullopt;
      return fill("https://{}/{}/_apis", {kAzureHost, remote.path[0]});
    case ForgeKind::bitbucket:
      if (remote.host == kBitbucketHost) return std::string(kBitbucketApi);
      return fill("https://{}/rest/api/1.0", {remote.host});
    case ForgeKind::gitea: return fill("https://{}/api/v1", {remote.host});
    case ForgeKind::plain: return std::nullopt;
  }
  return std::nullopt;
}

std::string forge_api_host(const ForgeRemote& remote) {
  if (remote.kind == ForgeKind::github && remote.host == kGithubHost) return std::string(kGithubApiHost);
  if (remote.kind == ForgeKind::bitbucket && remote.host == kBitbucketHost) return std::string(kBitbucketApiHost);
  if (remote.kind == ForgeKind::azure) return std::string(kAzureHost);
  return remote.host;
}

}  // namespace brisel
