/*
 * Resolves HEAD or a revision text to a commit or tree by looking up an object and peeling it to
 * the type asked for. Failures pass up as errors; the two _or_none functions turn one case, the
 * unborn branch, into a null handle.
 */
#include "core/repo/revisions.h"

#include <string>

#include "core/base/paths.h"

namespace brisel {
namespace {

Result<Object> parse_revision(git_repository& repo, std::string_view revision) {
  // c_str() would end at the NUL, so "main\0x" would resolve as "main".
  if (revision.find('\0') != std::string_view::npos) return fail(std::string(kNulByteText));
  const std::string text(revision);
  return make<git_object>(git_revparse_single, &repo, text.c_str());
}

}  // namespace

Result<Commit> head_commit(git_repository& repo) {
  Reference head = BRISEL_TRY(make<git_reference>(git_repository_head, &repo));
  return peel<git_commit>(*head);
}

Result<Commit> head_commit_or_none(git_repository& repo) {
  auto head = make<git_reference>(git_repository_head, &repo);
  if (!head) {
    // Only a definite 1 means unborn; 0 or a negative error code keeps the first error.
    if (git_repository_head_unborn(&repo) == 1) return Commit();
    return std::unexpected(head.error());
  }
  return peel<git_commit>(**head);
}

Result<Tree> head_tree_or_none(git_repository& repo) {
  Commit commit = BRISEL_TRY(head_commit_or_none(repo));
  if (!commit) return Tree();
  return peel<git_tree>(*commit);
}

Result<Commit> revision_commit(git_repository& repo, std::string_view revision) {
  Object object = BRISEL_TRY(parse_revision(repo, revision));
  return peel<git_commit>(*object);
}

Result<Tree> revision_tree(git_repository& repo, std::string_view revision) {
  Object object = BRISEL_TRY(parse_revision(repo, revision));
  return peel<git_tree>(*object);
}

}  // namespace brisel
