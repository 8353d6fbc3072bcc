// Outcomes of core functions that fail with their area's own error enumeration (RewriteError,
// ConflictError, NoteError, ...) rather than a bare Error.
#pragma once

#include <expected>
#include <type_traits>
#include <utility>

#include "core/base/result.h"

namespace brisel {

// [[nodiscard]] like Result. An area error constructible from Error lets BRISEL_TRY and BRISEL_GIT
// hand a libgit2 failure up as its Git case.
template <typename T, typename E>
class [[nodiscard]] Outcome : public std::expected<T, E> {
 public:
  using std::expected<T, E>::expected;
  Outcome(const std::expected<T, E>& e) : std::expected<T, E>(e) {}
  Outcome(std::expected<T, E>&& e) : std::expected<T, E>(std::move(e)) {}
};

// An Outcome as a command answers it: the value, or the error's text.
template <typename T, typename E, typename Text>
Result<T> with_text(Outcome<T, E>&& outcome, Text text) {
  if (!outcome) return std::unexpected(Error{text(outcome.error())});
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*outcome);
  }
}

}  // namespace brisel
