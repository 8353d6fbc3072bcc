// Semantic versions (MAJOR.MINOR.PATCH, an optional pre-release after "-" and build metadata after
// "+"), read and ordered as the semantic-versioning rules order them: a release is offered only
// when it is newer than the running program.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisel::updates {

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
  std::string build;                     // ignored when ordering
};

// A version text; one leading "v" is accepted ("v0.2.9"). None when the text is not a version.
std::optional<Version> parse_version(std::string_view text);

// Precedence: the numbers first, then a pre-release before its release, then the pre-release
// identifiers one by one (numbers numerically and before words, words in ASCII order, a shorter
// list first). Build metadata never counts.
std::strong_ordering compare_versions(const Version& a, const Version& b);

}  // namespace brisel::updates
