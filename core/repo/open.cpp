/*
 * Gathers what is shown about a repository and its HEAD, and resolves revision expressions to
 * commit ids. For a detached HEAD, head_description also searches the local branches for those
 * that contain the commit, by libgit2's own ancestry test in a full clone and by a parent walk
 * here in a shallow one. A HEAD that cannot be resolved is answered as none and not as an error.
 */
#include "core/repo/open.h"

#include <algorithm>
#include <unordered_set>

#include "core/base/git.h"
#include "core/base/text.h"
#include "core/repo/ancestry.h"
#include "core/repo/commit_facts.h"
#include "core/repo/repo.h"
#include "core/repo/revisions.h"

namespace brisel {
namespace {

std::optional<std::string> utf8_or_none(const char* text) {
  std::string_view view = cstr_view(text);
  if (!is_valid_utf8(view)) return std::nullopt;
  return std::string(view);
}

// Whether `tip` descends from `ancestor` in a shallow clone, whose boundary commits are roots:
// libgit2 1.5.1 fails its own test (and leaks) as soon as its walk asks for a parent that was
// never fetched. Answers 1 yes, 0 no, -1 when a commit cannot be read.
int descends_in_shallow(git_repository* repo, const git_oid& tip, const git_oid& ancestor, const OidSet& boundary) {
  // A depth-first walk with its own stack, so long histories do not deepen the call stack. The
  // `seen` set queues a commit once even when several merges lead to it. Only parents are compared
  // with `ancestor`, so a tip equal to it is not found here; the caller tests that case first.
  std::vector<git_oid> pending{tip};
  OidSet seen{tip};
  while (!pending.empty()) {
    git_oid id = pending.back();
    pending.pop_back();
    auto commit = lookup<git_commit>(*repo, id);
    if (!commit) return -1;
    for (const git_oid& parent : commit_parents(**commit, boundary)) {
      if (git_oid_equal(&parent, &ancestor)) return 1;
      if (seen.insert(parent).second) pending.push_back(parent);
    }
  }
  return 0;
}

// The local branches whose tip is `head` or descends from it, in byte order.
Result<std::vector<std::string>> branches_containing(git_repository* repo, const git_oid& head) {
  const OidSet boundary = shallow_boundary(*repo);
  git_branch_iterator* raw = nullptr;
  int rc = git_branch_iterator_new(&raw, repo, GIT_BRANCH_LOCAL);
  // Owned before the code is checked, so that the early return frees it too.
  BranchIterator iter(raw);
  if (rc < 0) return std::unexpected(git_failure(rc));
  std::vector<std::string> names;
  for (;;) {
    git_reference* ref_raw = nullptr;
    git_branch_t type;
    rc = git_branch_next(&ref_raw, &type, iter.get());
    Reference ref(ref_raw);
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) return std::unexpected(git_failure(rc));
    const char* name = nullptr;
    if ((rc = git_branch_name(&name, ref.get())) < 0) return std::unexpected(git_failure(rc));
    if (!is_valid_utf8(cstr_view(name))) continue;
    git_object* tip_raw = nullptr;
    // A branch that does not lead to a commit is skipped, and the rest are still listed.
    if (git_reference_peel(&tip_raw, ref.get(), GIT_OBJECT_COMMIT) < 0) continue;
    Object tip(tip_raw);
    const git_oid* tip_id = git_object_id(tip.get());
    // git_graph_descendant_of does not count a commit as its own descendant, so a branch sitting
    // exactly on HEAD has to be matched here.
    if (git_oid_equal(tip_id, &head)) {
      names.emplace_back(name);
      continue;
    }
    int descends = boundary.empty() ? git_graph_descendant_of(repo, tip_id, &head)
                                    : descends_in_shallow(repo, *tip_id, head, boundary);
    // An error is negative and so leaves the branch out, just as a plain no does.
    if (descends == 1) names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::string path_display_name(std::string_view path) {
  std::string_view last;
  size_t pos = 0;
  while (pos < path.size()) {
    size_t slash = path.find('/', pos);
    size_t end = slash == std::string_view::npos ? path.size() : slash;
    std::string_view part = path.substr(pos, end - pos);
    // "." components vanish and ".." replaces what came before without naming anything.
    if (part == "..") {
      last = {};
    } else if (!part.empty() && part != ".") {
      last = part;
    }
    // Steps past the slash; after a last part without one, this is beyond the end and stops the
    // loop.
    pos = end + 1;
  }
  // "/srv/app/" gives "app", since the empty parts around slashes are passed over. "/srv/app/.."
  // ends with `last` cleared, so the whole path is answered.
  return last.empty() ? std::string(path) : std::string(last);
}

Result<std::optional<HeadDescriptionDto>> head_description(git_repository& repo) {
  auto head = make<git_reference>(git_repository_head, &repo);
  if (!head) return std::optional<HeadDescriptionDto>();
  Commit commit = BRISEL_TRY(peel<git_commit>(**head));
  int rc = git_repository_head_detached(&repo);
  // Must come before the comparison below, where a negative code would read as a HEAD on a branch.
  BRISEL_GIT(rc);

  HeadDescriptionDto d;
  d.detached = rc == 1;
  // Points into `commit`, which has to stay alive until the id and summary are copied out.
  const git_oid& id = *git_commit_id(commit.get());
  if (d.detached) {
    auto branches = branches_containing(&repo, id);
    if (!branches) return std::unexpected(branches.error());
    d.on_branches = std::move(*branches);
  } else {
    d.branch = utf8_or_none(git_reference_shorthand(head->get()));
  }
  d.commit = oid_hex(id);
  d.summary = commit_summary(commit.get());
  return std::optional<HeadDescriptionDto>(std::move(d));
}

std::optional<std::string> resolve_revision(git_repository& repo, std::string_view rev) {
  auto commit = revision_commit(repo, rev);
  // Whatever the reason for the failure, the caller sees only none.
  if (!commit) return std::nullopt;
  return oid_hex(*git_commit_id(commit->get()));
}

Result<OpenedRepoDto> open_repository(std::string_view path) {
  auto repo = open_repo(path);
  if (!repo) return std::unexpected(repo.error());
  OpenedRepoDto r;
  const char* workdir = git_repository_workdir(repo->get());
  r.path = workdir != nullptr ? std::string(workdir) : std::string(path);
  r.name = path_display_name(r.path);
  git_reference* raw = nullptr;
  // When HEAD does not resolve, as in a new repository without commits, opening still succeeds,
  // with `head` none and `detached` false.
  if (git_repository_head(&raw, repo->get()) == 0) {
    Reference head(raw);
    r.head = utf8_or_none(git_reference_shorthand(head.get()));
    r.detached = git_repository_head_detached(repo->get()) == 1;
  }
  return r;
}

}  // namespace brisel
