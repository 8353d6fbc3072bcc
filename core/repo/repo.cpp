#include "core/repo/repo.h"

#include <string>

#include "core/store/object_store.h"

namespace brisel {

Result<Repository> open_repo(std::string_view path) {
  ensure_git_init();
  if (path.find('\0') != std::string_view::npos) {
    return fail("data contained a nul byte that could not be represented as a string");
  }
  const std::string start(path);
  // A relative path could only be taken from the program's working directory, which is wherever
  // it was started and names nothing the user chose.
  if (!start.starts_with('/')) {
    return fail((start.empty() ? std::string("no repository path was given") : "'" + start + "' is not an absolute path") +
                " — a repository is opened by its full path");
  }
  // Opened once, from the path given: libgit2's own search keeps the work tree it finds there (a
  // `gitdir:` file, core.worktree). Reopening the git directory it discovered would lose it, and
  // a separate git directory's own folder would become the work tree.
  git_repository* raw = nullptr;
  int rc = git_repository_open_ext(&raw, start.c_str(), GIT_REPOSITORY_OPEN_CROSS_FS, /*ceiling_dirs=*/nullptr);
  Repository repo(raw);
  if (rc < 0) {
    std::string message = git_error_text(rc);
    // libgit2 1.5.1 words this "from"; callers and the page know the message as "at".
    constexpr std::string_view kOld = "could not find repository from '";
    if (message.starts_with(kOld)) message.replace(0, kOld.size(), "could not find repository at '");
    return fail(std::move(message));
  }
  if (auto store = install_object_store(*repo); !store) return std::unexpected(store.error());
  return repo;
}

}  // namespace brisel
