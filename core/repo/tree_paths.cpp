#include "core/repo/tree_paths.h"

#include <cstring>

#include "core/base/git.h"

namespace brisel {
namespace {

bool is_tree(const git_tree_entry* entry) { return git_tree_entry_type(entry) == GIT_OBJECT_TREE; }

Result<Tree> subtree(git_repository& repo, const git_tree_entry* entry) {
  if (entry == nullptr || !is_tree(entry)) return Tree();
  return lookup<git_tree>(repo, *git_tree_entry_id(entry));
}

Result<void> walk(git_repository& repo, const git_tree* a, const git_tree* b, const std::string& prefix,
                  std::set<std::string>& paths);

// One side's entry has no counterpart (or a different one) on the other: every path under it
// differs.
Result<void> differ(git_repository& repo, const git_tree_entry* a, const git_tree_entry* b, const std::string& prefix,
                    std::set<std::string>& paths) {
  const std::string path = prefix + git_tree_entry_name(a != nullptr ? a : b);
  const bool a_tree = a != nullptr && is_tree(a);
  const bool b_tree = b != nullptr && is_tree(b);
  // A file on either side stands at the path itself; a folder is told by what lies under it.
  if ((a != nullptr && !a_tree) || (b != nullptr && !b_tree)) paths.insert(path);
  if (!a_tree && !b_tree) return {};
  Tree ta = BRISEL_TRY(subtree(repo, a_tree ? a : nullptr));
  Tree tb = BRISEL_TRY(subtree(repo, b_tree ? b : nullptr));
  return walk(repo, ta.get(), tb.get(), path + "/", paths);
}

// Both trees hold their entries in git's order (a folder's name sorts as if it ended in '/'), so
// one pass over both pairs them up.
int compare_entries(const git_tree_entry* a, const git_tree_entry* b) {
  const char* na = git_tree_entry_name(a);
  const char* nb = git_tree_entry_name(b);
  const size_t la = std::strlen(na), lb = std::strlen(nb);
  const size_t common = la < lb ? la : lb;
  if (int c = std::memcmp(na, nb, common); c != 0) return c;
  const unsigned char ca = la > common ? static_cast<unsigned char>(na[common]) : (is_tree(a) ? '/' : '\0');
  const unsigned char cb = lb > common ? static_cast<unsigned char>(nb[common]) : (is_tree(b) ? '/' : '\0');
  return ca < cb ? -1 : (ca > cb ? 1 : 0);
}

Result<void> walk(git_repository& repo, const git_tree* a, const git_tree* b, const std::string& prefix,
                  std::set<std::string>& paths) {
  const size_t na = a != nullptr ? git_tree_entrycount(a) : 0;
  const size_t nb = b != nullptr ? git_tree_entrycount(b) : 0;
  size_t i = 0, j = 0;
  while (i < na || j < nb) {
    const git_tree_entry* ea = i < na ? git_tree_entry_byindex(a, i) : nullptr;
    const git_tree_entry* eb = j < nb ? git_tree_entry_byindex(b, j) : nullptr;
    const int order = ea == nullptr ? 1 : (eb == nullptr ? -1 : compare_entries(ea, eb));
    if (order < 0) {
      BRISEL_TRY(differ(repo, ea, nullptr, prefix, paths));
      ++i;
    } else if (order > 0) {
      BRISEL_TRY(differ(repo, nullptr, eb, prefix, paths));
      ++j;
    } else {
      if (git_tree_entry_filemode(ea) != git_tree_entry_filemode(eb) ||
          !git_oid_equal(git_tree_entry_id(ea), git_tree_entry_id(eb))) {
        BRISEL_TRY(differ(repo, ea, eb, prefix, paths));
      }
      ++i;
      ++j;
    }
  }
  return {};
}

}  // namespace

Result<void> add_paths_between(git_repository& repo, const git_tree* a, const git_tree* b, std::set<std::string>& paths) {
  if (a != nullptr && b != nullptr && git_oid_equal(git_tree_id(a), git_tree_id(b))) return {};
  return walk(repo, a, b, "", paths);
}

}  // namespace brisel
