// Trimming by the Unicode White_Space property (ASCII blanks and line ends, NEL, no-break space,
// the general-punctuation spaces, ideographic space), on UTF-8 text. Bytes that do not decode
// are never white space, so trimming raw bytes is safe too.
#pragma once

#include <string_view>

namespace brisel {

bool is_unicode_space(char32_t c);

std::string_view trim_start_space(std::string_view text);
std::string_view trim_end_space(std::string_view text);
std::string_view trim_space(std::string_view text);

}  // namespace brisel
