/*
 * Picks one remote name in a single pass: readable names are gathered until "origin" ends the scan
 * early, otherwise the first one gathered wins.
 */
#include "core/repo/default_remote.h"

#include <string_view>
#include <vector>

#include "core/base/git.h"

namespace brisel {

std::optional<std::string> default_remote(git_repository& repo) {
  StrArray names;
  if (git_remote_list(&names.array, &repo) < 0) return std::nullopt;
  std::vector<std::string> readable;
  for (size_t i = 0; i < names.array.count; ++i) {
    const char* name = names.array.strings[i];
    if (name == nullptr) continue;
    // The lookup is only a test of readability; an unreadable "origin" is passed over too.
    if (!make<git_remote>(git_remote_lookup, &repo, name)) continue;
    if (std::string_view(name) == "origin") return std::string(name);
    readable.emplace_back(name);
  }
  if (readable.empty()) return std::nullopt;
  return readable.front();
}

}  // namespace brisel
