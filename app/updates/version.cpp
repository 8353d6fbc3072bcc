/*
 * Turns version text into three numbers, pre-release identifiers and build text, and ranks two
 * parsed versions. Parsing peels the text from its end: build metadata goes first, since it may
 * itself contain "-", then the pre-release, and what remains must be exactly three numbers. The
 * ordering relies on the parser having refused leading zeros, so a Version filled in by other
 * means must keep that rule too.
 */
#include "app/updates/version.h"

#include <charconv>

namespace brisel::updates {
namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A number without leading zeros ("0" itself is fine), as semantic versions require.
std::optional<uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // A value beyond 64 bits comes back as an error, so 99999999999999999999 is refused, not
  // wrapped.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

bool identifier_chars(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = s.find(sep);
    // Without a further separator the whole rest is taken. "a..b" thus gives "a", "" and "b", and
    // an empty text gives one empty part, which the callers' checks refuse.
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  Version v;
  if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    for (std::string_view id : split(build, '.')) {
      if (!identifier_chars(id)) return std::nullopt;
    }
    v.build = std::string(build);
    text = text.substr(0, plus);
  }
  if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
    for (std::string_view id : split(text.substr(dash + 1), '.')) {
      // An identifier of digits alone must also fit 64 bits and have no leading zero: "01" is
      // refused, while "0a" passes as a word.
      if (!identifier_chars(id) || (all_digits(id) && !number(id))) return std::nullopt;
      v.pre_release.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // True ranks above false, so 1.0.0 against 1.0.0-rc.1 is greater, and two releases are equal.
    return a.pre_release.empty() <=> b.pre_release.empty();  // a release follows its pre-releases
  }
  for (size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    const bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      if (auto c = x.size() <=> y.size(); c != 0) return c;  // no leading zeros: longer is larger
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // The shared identifiers are all equal here: alpha against alpha.1 compares 1 with 2 and is
  // less.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace brisel::updates
