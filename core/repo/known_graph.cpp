/*
 * Answers commit-graph questions from the shared KnownFacts when the same pair was asked before,
 * and otherwise runs libgit2 and keeps the result. Each key starts from the repository's scope and
 * a word for the question, then adds the two ids in the order given. Results can be kept because a
 * commit's id fixes its ancestry; errors are not kept, so the next call asks again.
 */
#include "core/repo/known_graph.h"

#include <optional>
#include <utility>

#include "core/base/known_facts.h"
#include "core/repo/fact_scope.h"

namespace brisel {

KnownGraph::KnownGraph(git_repository& repo) : repo_(repo), scope_(fact_scope(repo)) {}

int KnownGraph::merge_base(git_oid& out, const git_oid& one, const git_oid& two) {
  const FactKey key = FactKey(scope_, "merge-base").id(one).id(two);
  KnownFacts& known = KnownFacts::shared();
  if (auto base = known.find<std::optional<git_oid>>(key)) {
    // Two levels of optional: the outer one says the pair was asked before, the empty inner one
    // that it has no common ancestor.
    if (!*base) return GIT_ENOTFOUND;
    out = **base;
    return 0;
  }
  int rc = git_merge_base(&out, &repo_, &one, &two);
  if (rc == 0) known.keep(key, std::optional<git_oid>(out), 0);
  if (rc == GIT_ENOTFOUND) known.keep(key, std::optional<git_oid>(), 0);
  return rc;
}

int KnownGraph::ahead_behind(size_t& ahead, size_t& behind, const git_oid& local, const git_oid& upstream) {
  const FactKey key = FactKey(scope_, "ahead-behind").id(local).id(upstream);
  KnownFacts& known = KnownFacts::shared();
  if (auto counts = known.find<std::pair<size_t, size_t>>(key)) {
    ahead = counts->first;
    behind = counts->second;
    return 0;
  }
  int rc = git_graph_ahead_behind(&ahead, &behind, &repo_, &local, &upstream);
  if (rc == 0) known.keep(key, std::pair<size_t, size_t>(ahead, behind), 0);
  return rc;
}

int KnownGraph::descendant_of(const git_oid& commit, const git_oid& ancestor) {
  const FactKey key = FactKey(scope_, "descends").id(commit).id(ancestor);
  KnownFacts& known = KnownFacts::shared();
  if (auto descends = known.find<bool>(key)) return *descends ? 1 : 0;
  int rc = git_graph_descendant_of(&repo_, &commit, &ancestor);
  // Both 1 and 0 are answers worth keeping; a negative code is an error.
  if (rc >= 0) known.keep(key, rc == 1, 0);
  return rc;
}

}  // namespace brisel
