/*
 * Decides from the text of a URL alone whether it is local and whether it is relative, and turns a
 * relative one into an absolute path by putting the repository's top folder in front. The paths
 * are joined as text: "../x.git" keeps its "..", and nothing is looked up on disk.
 */
#include "core/repo/relative_paths.h"

#include "core/base/text.h"

namespace brisel {
namespace {

// `prefix` must be lower case, since only `text` is folded, and only its ASCII letters.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string repository_top(git_repository& repo) {
  const char* workdir = git_repository_workdir(&repo);
  std::string top(cstr_view(workdir != nullptr ? workdir : git_repository_path(&repo)));
  if (!top.empty() && top.back() != '/') top += '/';
  return top;
}

std::string against_repository(git_repository& repo, std::string_view path) {
  if (path.starts_with('/')) return std::string(path);
  return repository_top(repo) + std::string(path);
}

bool is_local_url(std::string_view url) {
  if (starts_with_nocase(url, "file://")) return true;
  if (url.find("://") != std::string_view::npos) return false;
  const size_t colon = url.find(':');
  const size_t slash = url.find('/');
  // In "C/x:y" the slash at 1 comes before the colon at 3, so it is a path; "host:x" has no slash
  // and is not.
  return colon == std::string_view::npos || (slash != std::string_view::npos && slash < colon);
}

bool is_relative_path_url(std::string_view url) {
  // The empty string needs its own test, because is_local_url answers true for it.
  return !url.empty() && !url.starts_with('/') && !starts_with_nocase(url, "file://") && is_local_url(url);
}

std::optional<std::string> absolute_path_url(git_repository& repo, std::string_view url) {
  if (!is_relative_path_url(url)) return std::nullopt;
  return against_repository(repo, url);
}

}  // namespace brisel
