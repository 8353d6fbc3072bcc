/*
 * Checks names in two layers: a full reference name is split at its slashes and each component is
 * tested alone, while the branch and tag checks first refuse what only matters for a short name,
 * then put the prefix in front and test the result as a full name.
 */
#include "core/repo/ref_names.h"

#include <string>

#include "core/base/text.h"

namespace brisel {
namespace {

bool bad_character(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == ' ' || c == '~' || c == '^' || c == ':' || c == '?' || c == '*' || c == '[' ||
         c == '\\';
}

// "x.lock/y" is refused as well as "x.lock", since the suffix counts in each component. A single
// trailing "." passes here; only the end of the whole name is checked for it.
bool valid_component(std::string_view component) {
  if (component.empty() || component.front() == '.') return false;
  if (component.ends_with(".lock")) return false;
  for (size_t i = 0; i < component.size(); ++i) {
    // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and count as control
    // characters.
    const auto c = static_cast<unsigned char>(component[i]);
    if (bad_character(c)) return false;
    if (c == '.' && i + 1 < component.size() && component[i + 1] == '.') return false;
    if (c == '@' && i + 1 < component.size() && component[i + 1] == '{') return false;
  }
  return true;
}

}  // namespace

bool is_valid_refname(std::string_view refname) {
  if (refname.empty() || refname == "@" || refname.ends_with('.')) return false;
  for (size_t start = 0;;) {
    const size_t slash = refname.find('/', start);
    const std::string_view component = refname.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!valid_component(component)) return false;
    if (slash == std::string_view::npos) return true;
    // After a trailing slash this equals the size, so the next component is empty and "a/" is
    // refused.
    start = slash + 1;
  }
}

Result<void> check_branch_name(std::string_view name) {
  if (name.empty() || name.front() == '-' || name == "HEAD" || !is_valid_refname("refs/heads/" + std::string(name))) {
    return fail("'" + utf8_lossy(name) + "' is not a valid branch name");
  }
  return {};
}

Result<void> check_tag_name(std::string_view name) {
  if (name.empty() || name.front() == '-' || !is_valid_refname("refs/tags/" + std::string(name))) {
    return fail("'" + utf8_lossy(name) + "' is not a valid tag name");
  }
  return {};
}

}  // namespace brisel
