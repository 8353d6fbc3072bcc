// Errors as values. Every fallible core function answers a Result: the value, or an Error whose
// message is the exact text the user sees (a libgit2 message, or one of our fixed texts).
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace brisel {

struct Error {
  std::string message;
};

template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for `return fail("text");` inside functions answering any Result<T>.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace brisel
