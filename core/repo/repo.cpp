#include "core/repo/repo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/base/file_io.h"
#include "core/store/object_store.h"

namespace brisel {
namespace {

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Whether `workdir`'s own `.git` leads to `git_dir`: the folder itself, or a `gitdir:` file
// naming it (a linked worktree, a submodule, a separate git directory seen from its work tree).
// A `.git` that is a link to either counts as what it leads to, as it does for git.
bool work_tree_points_back(const std::string& workdir, const std::string& git_dir) {
  const std::string dot_git = workdir + ".git";
  struct stat st;
  if (::stat(dot_git.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return same_file(dot_git, git_dir);
  if (!S_ISREG(st.st_mode) || st.st_size > 4096) return false;
  FileDescriptor fd(::open(dot_git.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  char buffer[4096];
  const ssize_t size = fd ? ::read(fd.get(), buffer, sizeof buffer) : -1;
  if (size <= 0) return false;
  const std::string text(buffer, static_cast<size_t>(size));
  if (!text.starts_with("gitdir: ")) return false;
  std::string target = text.substr(8);
  while (!target.empty() && (target.back() == '\n' || target.back() == '\r')) target.pop_back();
  if (target.empty()) return false;
  if (target.front() != '/') target = workdir + target;
  return same_file(target, git_dir);
}

bool work_tree_configured(git_repository& repo) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, &repo) < 0) return false;
  Config config(raw);
  const char* value = nullptr;
  return git_config_get_string(&value, config.get(), "core.worktree") == 0 && value != nullptr;
}

}  // namespace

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
  // libgit2 takes the parent of any git directory it opens as the work tree when nothing says
  // otherwise, so a separate git directory opened by its own path would treat the folder around
  // it as its files: listing, discarding and ignoring there. Git runs such a directory without a
  // work tree, and so do we, unless core.worktree names one or the work tree's `.git` leads back.
  const char* workdir = git_repository_workdir(repo.get());
  if (workdir != nullptr && !work_tree_points_back(workdir, git_repository_path(repo.get())) &&
      !work_tree_configured(*repo)) {
    const std::string git_dir = git_repository_path(repo.get());
    raw = nullptr;
    rc = git_repository_open_ext(&raw, git_dir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH | GIT_REPOSITORY_OPEN_BARE,
                                 /*ceiling_dirs=*/nullptr);
    repo.reset(raw);
    if (rc < 0) return fail(git_error_text(rc));
  }
  if (auto store = install_object_store(*repo); !store) return std::unexpected(store.error());
  return repo;
}

Result<std::string> require_work_tree(git_repository& repo) {
  const char* workdir = git_repository_workdir(&repo);
  if (workdir == nullptr) {
    return fail("this repository has no work tree (a bare repository, or a git directory opened by itself) — open "
                "the folder of its work tree");
  }
  return std::string(workdir);
}

}  // namespace brisel
