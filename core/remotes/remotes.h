// A repository's remotes: the listing for the page (each with the forge it points at), adding,
// removing, renaming and re-pointing them, and the remote used when the user names none.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/git.h"
#include "core/base/record.h"
#include "core/remotes/remote_error.h"
#include "core/repo/default_remote.h"

namespace brisel {

struct RemoteInfo {
  std::string name;
  std::string url;  // empty when the remote has no URL or it is not UTF-8
};

struct RemoteDto {
  std::string name;
  std::string url;  // shown without a password it may hold
  std::string kind;
  std::string change_request;
  std::optional<std::string> web_url;
};

template <>
struct Record<RemoteDto> {
  static constexpr std::string_view name = "RemoteDto";
  static constexpr auto fields = std::tuple{
      field("name", &RemoteDto::name),
      field("url", &RemoteDto::url),
      field("kind", &RemoteDto::kind),
      field("changeRequest", &RemoteDto::change_request),
      field("webUrl", &RemoteDto::web_url)};
};

// The configured remotes in libgit2's order; a name that is not UTF-8 or cannot be looked up is
// left out.
RemoteResult<std::vector<RemoteInfo>> list_remotes(git_repository& repo);

// A remote looked up by name, a relative path URL taken from the repository's top folder as git
// takes it; NoSuchRemote when the look-up fails for any reason.
RemoteResult<Remote> find_remote(git_repository& repo, std::string_view name);

// The remote's fetch URL as text; empty when it has none or it is not UTF-8.
std::string remote_url_text(const git_remote& remote);

// The commands.
Result<std::vector<RemoteDto>> remotes(git_repository& repo);
Result<void> add_remote(git_repository& repo, std::string_view name, std::string_view url);
Result<void> remove_remote(git_repository& repo, std::string_view name);
Result<std::vector<std::string>> rename_remote(git_repository& repo, std::string_view from, std::string_view to);
Result<void> set_remote_url(git_repository& repo, std::string_view name, std::string_view url);

}  // namespace brisel
