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

// std::expected of GCC 12 is not [[nodiscard]]; ours is, so an ignored failure is a build error
// (the build turns -Wunused-result into an error).
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(const std::expected<T, Error>& e) : std::expected<T, Error>(e) {}
  Result(std::expected<T, Error>&& e) : std::expected<T, Error>(std::move(e)) {}
};

// Shorthand for `return fail("text");` inside functions answering any Result<T>.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace brisel

// Propagation: `auto commit = BRISEL_TRY(lookup<git_commit>(repo, id));` hands a failure up
// unchanged and otherwise yields the value; `BRISEL_TRY(step());` does the same for Result<void>.
// A GNU statement expression: C++ has no operator for this, and a macro keeps each call one line.
#define BRISEL_TRY(...)                                                              \
  __extension__({                                                                   \
    auto brisel_try_result_ = (__VA_ARGS__);                                        \
    if (!brisel_try_result_) return std::unexpected(std::move(brisel_try_result_).error()); \
    *std::move(brisel_try_result_);                                                 \
  })
