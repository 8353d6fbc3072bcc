// Texts from the page handed to libgit2 as C strings. libgit2 reads a name only up to its first
// NUL byte, so "v1\0junk" would act on the tag v1: such a text is refused before it is used.
#pragma once

#include <string>
#include <string_view>

#include "core/base/result.h"

namespace brisel {

inline Result<std::string> c_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return fail("a name or revision cannot contain a NUL byte");
  return std::string(text);
}

}  // namespace brisel
