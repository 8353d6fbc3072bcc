// libgit2's graph questions (merge base, ahead and behind, descends from) answered once per pair of
// commits and kept between calls (core/base/known_facts.h): the answers depend on the two ids alone,
// and the stack view asks the same ones on every refresh.
#pragma once

#include <git2.h>

#include <cstddef>
#include <string>

namespace brisel {

class KnownGraph {
 public:
  explicit KnownGraph(git_repository& repo);

  git_repository& repo() const { return repo_; }
  const std::string& scope() const { return scope_; }

  // As git_merge_base: 0 with `out` set, GIT_ENOTFOUND, or another error (not kept).
  int merge_base(git_oid& out, const git_oid& one, const git_oid& two);
  // As git_graph_ahead_behind.
  int ahead_behind(size_t& ahead, size_t& behind, const git_oid& local, const git_oid& upstream);
  // As git_graph_descendant_of: 1, 0, or an error (not kept).
  int descendant_of(const git_oid& commit, const git_oid& ancestor);

 private:
  git_repository& repo_;
  std::string scope_;
};

}  // namespace brisel
