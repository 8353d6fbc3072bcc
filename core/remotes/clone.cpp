#include "core/remotes/clone.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "core/base/git.h"
#include "core/base/net_stream.h"
#include "core/remotes/credentials.h"
#include "core/remotes/file_transport.h"
#include "core/repo/relative_paths.h"

namespace brisel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNulText = "data contained a nul byte that could not be represented as a string";

// The folders on the way to `folder` (itself included) that do not exist yet, deepest first.
std::vector<fs::path> missing_folders(const fs::path& folder) {
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = folder; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  return missing;
}

}  // namespace

RemoteResult<Repository> clone_repository_into(std::string_view url, const std::string& folder) {
  ensure_git_init();
  use_git_for_file_remotes();
  load_tls_certificates();
  NetworkWatch watch;
  CredentialAttempts attempts;
  git_clone_options options = GIT_CLONE_OPTIONS_INIT;
  options.fetch_opts.callbacks = credential_callbacks(attempts);
  NetworkWatch::add_progress_callbacks(options.fetch_opts.callbacks);
  // Credentials never follow a redirect to another host.
  options.fetch_opts.follow_redirects = GIT_REMOTE_REDIRECT_NONE;
  const std::string url_text(url);
  git_repository* raw = nullptr;
  int rc = git_clone(&raw, url_text.c_str(), folder.c_str(), &options);
  Repository repo(raw);
  if (rc < 0 && watch.gave_up()) return remote_fail(remote_error::Git(*watch.gave_up()));
  if (rc < 0) return remote_fail(remote_error_from_git(git_fault(rc), url, attempts));
  return repo;
}

Result<std::string> clone_repository(std::string_view url, std::string_view into) {
  if (url.find('\0') != std::string_view::npos || into.find('\0') != std::string_view::npos) return fail(kNulText);
  const std::string folder(into);
  // Both would be taken from the program's working directory, which is wherever it was started.
  if (!folder.starts_with('/')) {
    return fail((folder.empty() ? std::string("no folder was given") : folder + " is not an absolute path") +
                " — give the full path of the folder to clone into");
  }
  if (is_relative_path_url(url)) {
    return fail(std::string(url) + " is a relative path — give the full path of the repository to clone");
  }
  std::vector<fs::path> created = missing_folders(folder);
  auto repo = clone_repository_into(url, folder);
  if (!repo) {
    // libgit2 removes the folder it made for the clone; the parents it made on the way go too,
    // so that a failed clone leaves nothing behind. rmdir only takes empty folders.
    std::error_code ec;
    for (const fs::path& p : created) fs::remove(p, ec);
    return fail(remote_error_message(repo.error()));
  }
  const char* workdir = git_repository_workdir(repo->get());
  return workdir != nullptr ? std::string(workdir) : folder;
}

}  // namespace brisel
