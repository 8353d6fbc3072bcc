// Paths and URLs that name a place relative to something. git runs in the top of the work tree
// (the git directory of a bare repository), so a relative path it is given, a remote's relative
// URL included, means a place beside the repository. This program has no such place of its own:
// its working directory is wherever it was started from, and nothing it does may depend on it.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>

namespace brisel {

// The folder git would run in for this repository: the work tree, else the git directory; with a
// trailing slash.
std::string repository_top(git_repository& repo);

// `path` when it is absolute, else `path` taken from repository_top.
std::string against_repository(git_repository& repo, std::string_view path);

// True for a URL that git reaches through the file protocol: file:// and plain paths. A colon
// before the first slash makes an scp-like "host:path", which is ssh.
bool is_local_url(std::string_view url);

// True for a plain path that is not absolute ("../shared.git", "mirror"): a URL git resolves
// against the folder it runs in.
bool is_relative_path_url(std::string_view url);

// The absolute form of a relative path URL, taken from repository_top; none for any other URL,
// which means the same wherever the program runs.
std::optional<std::string> absolute_path_url(git_repository& repo, std::string_view url);

}  // namespace brisel
