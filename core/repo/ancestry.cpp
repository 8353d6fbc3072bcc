/*
 * Works out which commits come before which. commit_parents needs the set read by shallow_boundary
 * to stop where a shallow clone does, while topological_time_order runs on the numbered tables
 * alone and touches no repository. walk_commits leaves order and hiding to libgit2 and takes no
 * boundary set.
 */
#include "core/repo/ancestry.h"

#include <fstream>
#include <queue>
#include <string>

#include "core/base/git.h"

namespace brisel {

OidSet shallow_boundary(git_repository& repo) {
  OidSet out;
  std::ifstream file(std::string(git_repository_commondir(&repo)) + "shallow", std::ios::binary);
  std::string line;
  while (std::getline(file, line)) {
    git_oid id;
    // Only the first 40 characters count, so a trailing carriage return does no harm. Shorter or
    // unparsable lines are skipped, and a missing file leaves the set empty.
    if (line.size() >= GIT_OID_HEXSZ && git_oid_fromstrn(&id, line.data(), GIT_OID_HEXSZ) == 0) out.insert(id);
  }
  return out;
}

std::vector<git_oid> commit_parents(const git_commit& commit, const OidSet& boundary) {
  std::vector<git_oid> parents;
  if (!boundary.empty() && boundary.contains(*git_commit_id(&commit))) return parents;
  const unsigned count = git_commit_parentcount(&commit);
  parents.reserve(count);
  for (unsigned i = 0; i < count; ++i) parents.push_back(*git_commit_parent_id(&commit, i));
  return parents;
}

std::vector<uint32_t> topological_time_order(const WalkTables& t) {
  const size_t n = t.size();
  std::vector<uint32_t> pending(n, 0);  // children not yet emitted
  // Counted per link: a parent named twice by one child is also taken down twice below.
  for (uint32_t p : t.parent_list) ++pending[p];

  struct Ready {
    int64_t time;
    uint64_t seq;
    uint32_t commit;
  };
  const auto later = [](const Ready& a, const Ready& b) {  // the heap's top is the newest, first ready
    return a.time != b.time ? a.time < b.time : a.seq > b.seq;
  };
  std::priority_queue<Ready, std::vector<Ready>, decltype(later)> ready(later);
  uint64_t seq = 0;
  for (uint32_t c = 0; c < n; ++c) {
    if (pending[c] == 0) ready.push({t.times[c], seq++, c});
  }
  std::vector<uint32_t> order;
  order.reserve(n);
  while (!ready.empty()) {
    uint32_t c = ready.top().commit;
    ready.pop();
    order.push_back(c);
    for (uint32_t p : t.parents(c)) {
      // A parent enters the heap only once its last child is out, whatever the clocks say: a
      // parent stamped 200 still follows its child stamped 100.
      if (--pending[p] == 0) ready.push({t.times[p], seq++, p});
    }
  }
  return order;
}

Result<std::vector<git_oid>> walk_commits(git_repository& repo, const git_oid& tip, const git_oid* hidden,
                                          unsigned sorting) {
  auto walk = BRISEL_TRY(make<git_revwalk>(git_revwalk_new, &repo));
  if (sorting != GIT_SORT_NONE) BRISEL_GIT(git_revwalk_sorting(walk.get(), sorting));
  BRISEL_GIT(git_revwalk_push(walk.get(), &tip));
  if (hidden != nullptr) BRISEL_GIT(git_revwalk_hide(walk.get(), hidden));
  std::vector<git_oid> ids;
  git_oid id;
  int rc;
  while ((rc = git_revwalk_next(&id, walk.get())) == 0) ids.push_back(id);
  // GIT_ITEROVER is the normal end; another code fails the call and drops the ids gathered so far.
  if (rc != GIT_ITEROVER) BRISEL_GIT(rc);
  return ids;
}

}  // namespace brisel
