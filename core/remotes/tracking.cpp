#include "core/remotes/tracking.h"

#include <algorithm>

#include "core/base/git.h"
#include "core/base/text.h"

namespace brisel {

Result<git_oid> reference_commit_id(const git_reference& ref) {
  auto commit = BRISEL_TRY(make<git_object>(git_reference_peel, &ref, GIT_OBJECT_COMMIT));
  return *git_object_id(commit.get());
}

RemoteResult<std::optional<AheadBehindDto>> read_tracking(git_repository& repo, std::string_view branch) {
  auto local = BRISEL_TRY(make<git_reference>(git_branch_lookup, &repo, std::string(branch).c_str(), GIT_BRANCH_LOCAL));
  auto upstream = make<git_reference>(git_branch_upstream, local.get());
  if (!upstream) return std::optional<AheadBehindDto>();
  git_oid here = BRISEL_TRY(reference_commit_id(*local));
  git_oid there = BRISEL_TRY(reference_commit_id(**upstream));
  AheadBehindDto counts;
  BRISEL_GIT(git_graph_ahead_behind(&counts.ahead, &counts.behind, &repo, &here, &there));
  return std::optional<AheadBehindDto>(counts);
}

namespace {

std::optional<std::string> configured_upstream(git_repository& repo, const std::string& branch) {
  GitBuf name;
  if (git_branch_upstream_name(&name.buf, &repo, ("refs/heads/" + branch).c_str()) < 0) return std::nullopt;
  if (!is_valid_utf8(name.view())) return std::nullopt;
  return std::string(name.view());
}

BranchTracking tracking_of(git_repository& repo, git_reference& local, std::string name) {
  BranchTracking t;
  t.branch = std::move(name);
  std::optional<std::string> configured = configured_upstream(repo, t.branch);
  auto upstream = make<git_reference>(git_branch_upstream, &local);
  if (!upstream) {
    if (configured) {
      constexpr std::string_view kRemotes = "refs/remotes/";
      t.upstream = configured->starts_with(kRemotes) ? configured->substr(kRemotes.size()) : *configured;
      t.gone = true;
    }
    return t;
  }
  const char* short_name = nullptr;
  if (git_branch_name(&short_name, upstream->get()) == 0 && is_valid_utf8(cstr_view(short_name))) t.upstream = short_name;
  else t.upstream = configured;
  auto here = reference_commit_id(local);
  auto there = reference_commit_id(**upstream);
  size_t ahead = 0, behind = 0;
  if (here && there && git_graph_ahead_behind(&ahead, &behind, &repo, &*here, &*there) == 0) {
    t.ahead = ahead;
    t.behind = behind;
  }
  return t;
}

}  // namespace

RemoteResult<std::vector<BranchTracking>> read_all_tracking(git_repository& repo) {
  auto it = BRISEL_TRY(make<git_branch_iterator>(git_branch_iterator_new, &repo, GIT_BRANCH_LOCAL));
  std::vector<BranchTracking> out;
  // An unreadable entry is skipped; a refs store that fails on every step is not read for ever.
  int failures_in_a_row = 0;
  for (;;) {
    git_reference* raw = nullptr;
    git_branch_t type;
    int rc = git_branch_next(&raw, &type, it.get());
    Reference ref(raw);
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) {
      if (++failures_in_a_row > 100) break;
      continue;
    }
    failures_in_a_row = 0;
    const char* name = nullptr;
    if (git_branch_name(&name, ref.get()) < 0 || !is_valid_utf8(cstr_view(name))) continue;
    out.push_back(tracking_of(repo, *ref, name));
  }
  std::sort(out.begin(), out.end(), [](const BranchTracking& a, const BranchTracking& b) { return a.branch < b.branch; });
  return out;
}

Result<std::optional<AheadBehindDto>> tracking(git_repository& repo, std::string_view branch) {
  return as_result(read_tracking(repo, branch));
}

Result<std::vector<BranchTracking>> tracking_all(git_repository& repo) { return as_result(read_all_tracking(repo)); }

}  // namespace brisel
