// The forge behind a remote: the kinds of hosting service and their words, a remote URL taken apart
// into host and path parts, the repository's `brisel.forge` override, and the web addresses built
// from a parsed remote (the repository's page, a new change request's page, the API base).
// Everything here is a pure function of its inputs except the two reads of configuration and remotes.
#pragma once

#include <git2.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisel {

// The order is the index into both tables below.
enum class ForgeKind : uint8_t { github = 0, gitlab = 1, azure = 2, bitbucket = 3, gitea = 4, plain = 5 };

// How a kind is written in answers and in Git configuration values.
inline constexpr std::array<std::string_view, 6> FORGE_KIND_NAMES = {"github", "gitlab", "azure",
                                                                     "bitbucket", "gitea", "plain"};
// What each forge calls a change request.
inline constexpr std::array<std::string_view, 6> CHANGE_REQUEST_NOUNS = {
    "pull request", "merge request", "pull request", "pull request", "pull request", "change"};

inline std::string_view forge_kind_name(ForgeKind kind) { return FORGE_KIND_NAMES[static_cast<size_t>(kind)]; }
inline std::string_view change_request_noun(ForgeKind kind) {
  return CHANGE_REQUEST_NOUNS[static_cast<size_t>(kind)];
}

// The hosts the guess and the API bases know by name.
inline constexpr std::string_view kGithubHost = "github.com";
inline constexpr std::string_view kGithubApiHost = "api.github.com";
inline constexpr std::string_view kGithubApi = "https://api.github.com";
inline constexpr std::string_view kBitbucketHost = "bitbucket.org";
inline constexpr std::string_view kBitbucketApiHost = "api.bitbucket.org";
inline constexpr std::string_view kBitbucketApi = "https://api.bitbucket.org/2.0";
inline constexpr std::string_view kAzureHost = "dev.azure.com";
inline constexpr std::string_view kAzureSshHost = "ssh.dev.azure.com";
inline constexpr std::string_view kAzureLegacySuffix = ".visualstudio.com";

// One parsed remote.
struct ForgeRemote {
  // As written in the URL without user part and port; letter case kept; empty for a local path.
  std::string host;
  // The non-empty parts of the URL's path, as written (no decoding, no case change).
  std::vector<std::string> path;
  ForgeKind kind = ForgeKind::plain;

  bool operator==(const ForgeRemote&) const = default;
};

// The kind a word names (trimmed, ASCII case ignored); none for any other word.
std::optional<ForgeKind> parse_forge_kind(std::string_view word);

// Takes any text apart; never fails. `forge_word` overrides the guessed kind when it names a kind.
ForgeRemote parse_remote_url(std::string_view url, std::optional<std::string_view> forge_word = std::nullopt);

// The value of `brisel.forge` at any level of the repository's configuration; none when unset,
// unreadable or not UTF-8.
std::optional<std::string> configured_forge(git_repository& repo);

// The repository's forge remote: the default remote's URL parsed with the override; none when
// there is no remote or it cannot be read.
std::optional<ForgeRemote> forge_remote(git_repository& repo);

// The remotes, in Git's order, whose parsed kind is not plain and whose host is not empty.
std::vector<ForgeRemote> collect_forge_remotes(git_repository& repo, std::optional<std::string_view> forge_word);

// The repository's web page; none without path parts or without a host (a local path).
std::optional<std::string> forge_web_url(const ForgeRemote& remote);

// The forge page that starts a change request from `source` into `target`; none for plain remotes
// and remotes without path parts.
std::optional<std::string> new_change_request_url(const ForgeRemote& remote, std::string_view source,
                                                  std::string_view target);

// The text's UTF-8 bytes made safe for one URL path segment or query value: unreserved
// characters kept, every other byte as %XX (upper-case hex).
std::string percent_encode_component(std::string_view text);

// The forge's web API base, without a trailing "/"; none for plain and for azure without path.
std::optional<std::string> forge_api_base(const ForgeRemote& remote);

// The host that forge_api_base's address names: the remote's host, except where a public forge
// serves its API from a host of its own (GitHub's, Bitbucket Cloud's, Azure DevOps').
std::string forge_api_host(const ForgeRemote& remote);

}  // namespace brisel
