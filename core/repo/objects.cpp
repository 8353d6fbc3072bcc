#include "core/repo/objects.h"

#include <cerrno>

#include "core/base/file_io.h"
#include "core/base/git.h"
#include "core/base/text.h"

namespace brisel {
namespace {

std::string objects_folder(git_repository& repo) {
  return std::string(cstr_view(git_repository_commondir(&repo))) + "objects";
}

}  // namespace

// libgit2 words a refused write without the file ("failed to write out file: No space left on
// device"): the folder is named instead, with what the user can do.
Error object_write_failure(git_repository& repo, Error failure) {
  if (says_disk_full(failure.message)) return Error{write_failure_text(objects_folder(repo), ENOSPC)};
  if (failure.message.find(errno_text(EROFS)) != std::string::npos) {
    return Error{write_failure_text(objects_folder(repo), EROFS)};
  }
  return Error{with_write_advice(std::move(failure.message))};
}

Result<git_oid> write_object(git_repository& repo, std::string_view bytes, git_object_t type) {
  auto odb = BRISEL_TRY(make<git_odb>(git_repository_odb, &repo));
  git_oid id;
  if (int rc = git_odb_write(&id, odb.get(), bytes.data(), bytes.size(), type); rc < 0) {
    return std::unexpected(object_write_failure(repo, git_failure(rc)));
  }
  return id;
}

Result<git_oid> write_index_tree(git_repository& repo, git_index& index) {
  git_oid id;
  if (int rc = git_index_write_tree_to(&id, &index, &repo); rc < 0) {
    return std::unexpected(object_write_failure(repo, git_failure(rc)));
  }
  return id;
}

Result<void> check_written(git_repository& repo, const git_oid& id) {
  auto odb = BRISEL_TRY(make<git_odb>(git_repository_odb, &repo));
  if (git_odb_exists(odb.get(), &id) == 1) return {};
  // The write that failed left its reason behind, when nothing has overwritten it since.
  const git_error* last = git_error_last();
  Error failure{last != nullptr && last->message != nullptr ? last->message : ""};
  failure = object_write_failure(repo, std::move(failure));
  if (failure.message.empty() || (!says_disk_full(failure.message) && !says_read_only(failure.message))) {
    failure.message = "could not write " + oid_short(id) + " to " + objects_folder(repo) +
                      " — check that the disk has free space and the repository can be written";
  }
  return std::unexpected(std::move(failure));
}

}  // namespace brisel
