/*
 * Finds the repository that a path belongs to, looking upwards from that path, and hands it to the
 * caller as an owned handle or a readable failure.
 */
#include "core/repo.h"

#include <string>

namespace brisel {

Result<Repository> open_repo(std::string_view path) {
  ensure_git_init();
  // The C string below ends at its first nul, so "a\0b" would quietly search from "a" instead.
  if (path.find('\0') != std::string_view::npos) {
    return fail("data contained a nul byte that could not be represented as a string");
  }
  const std::string start(path);
  GitBuf found;
  int rc = git_repository_discover(&found.buf, start.c_str(), /*across_fs=*/1, /*ceiling_dirs=*/nullptr);
  if (rc < 0) {
    std::string message = git_error_text(rc);
    // libgit2 1.5.1 words this "from"; callers and the page know the message as "at".
    constexpr std::string_view kOld = "could not find repository from '";
    if (message.starts_with(kOld)) message.replace(0, kOld.size(), "could not find repository at '");
    return fail(std::move(message));
  }
  git_repository* raw = nullptr;
  rc = git_repository_open(&raw, found.buf.ptr);
  Repository repo(raw);
  if (rc < 0) return std::unexpected(git_failure(rc));
  return repo;
}

}  // namespace brisel
