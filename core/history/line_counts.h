// The lines one text adds and removes against another, as libgit2's diff statistics count them,
// without libgit2's diff where the answer is certain: libgit2's line diff (xdiff) hashes and sorts
// every line of both texts, which costs far more than finding the few lines that differ.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace brisel {

struct LineCounts {
  uint64_t additions = 0;
  uint64_t deletions = 0;
  bool operator==(const LineCounts&) const = default;
};

// The counts of libgit2's default line diff from `before` to `after`, when they are certain to be
// those of a shortest edit: the edit between the differing middles (after the lines the two texts
// begin and end with) is short, and no line there is one that xdiff may set aside as too common to
// match. None otherwise, and for texts libgit2 takes as binary: the caller asks libgit2.
std::optional<LineCounts> quick_line_counts(std::string_view before, std::string_view after);

}  // namespace brisel
