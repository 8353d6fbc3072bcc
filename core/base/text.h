// Texts from Git are bytes. These helpers turn them into UTF-8 for the page without ever failing:
// an invalid sequence becomes U+FFFD, so one odd file name never fails a whole answer.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace brisel {

bool is_valid_utf8(std::string_view bytes);

// `bytes` with every invalid UTF-8 sequence replaced by U+FFFD (the maximal-subpart rule).
std::string utf8_lossy(std::string_view bytes);

// `text` with the ASCII letters A to Z lower-cased; every other byte kept.
std::string ascii_lower(std::string_view text);

// Null-safe view of a C string from libgit2.
inline std::string_view cstr_view(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// A time limit as a person reads it: "2 minutes", "30 seconds", "1 second", "500 ms".
std::string duration_text(std::chrono::milliseconds duration);

// Lines of a text, each ending after its line feed (kept, with any carriage return before it);
// a remainder without a line feed is the last line; an empty text has none.
std::vector<std::string_view> split_text_lines(std::string_view text);

}  // namespace brisel
