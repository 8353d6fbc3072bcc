/*
 * Finds the commit that stands for the main line by trying sources in order: the configured
 * branch, four usual local names, then origin's HEAD. Each lookup yields an empty optional on
 * failure, which lets trunk_tip go on to the next source without reporting errors.
 */
#include "core/repo/trunk.h"

#include <array>
#include <string_view>

#include "core/base/git.h"
#include "core/base/text.h"

namespace brisel {
namespace {

// Order is priority: with both main and develop present, main wins.
constexpr std::array<const char*, 4> kFallbackNames = {"main", "master", "trunk", "develop"};

// Peeling follows symbolic references and annotated tags; a reference that ends at a tree or blob
// gives none.
std::optional<git_oid> peeled_commit(git_reference* ref) {
  git_object* raw = nullptr;
  if (git_reference_peel(&raw, ref, GIT_OBJECT_COMMIT) < 0) return std::nullopt;
  Object commit(raw);
  return *git_object_id(commit.get());
}

}  // namespace

std::optional<std::string> configured_trunk(git_repository* repo) {
  git_config* raw = nullptr;
  if (git_repository_config(&raw, repo) < 0) return std::nullopt;
  Config config(raw);
  GitBuf value;
  if (git_config_get_string_buf(&value.buf, config.get(), "brisel.trunk") < 0) return std::nullopt;
  if (!is_valid_utf8(value.view())) return std::nullopt;
  return std::string(value.view());
}

std::optional<git_oid> named_branch_tip(git_repository* repo, const std::string& name) {
  // A name with a NUL byte cannot name a branch, and libgit2 would read only its first part.
  if (name.find('\0') != std::string::npos) return std::nullopt;
  git_reference* raw = nullptr;
  if (git_branch_lookup(&raw, repo, name.c_str(), GIT_BRANCH_LOCAL) < 0) return std::nullopt;
  Reference branch(raw);
  return peeled_commit(branch.get());
}

std::optional<git_oid> trunk_tip(git_repository* repo) {
  if (auto name = configured_trunk(repo)) {
    // A configured "origin/main" is sought as refs/heads/origin/main; without such a local branch
    // the usual names get their turn.
    if (auto tip = named_branch_tip(repo, *name)) return tip;
  }
  for (const char* name : kFallbackNames) {
    if (auto tip = named_branch_tip(repo, name)) return tip;
  }
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo, "refs/remotes/origin/HEAD") < 0) return std::nullopt;
  Reference origin_head(raw);
  return peeled_commit(origin_head.get());
}

}  // namespace brisel
