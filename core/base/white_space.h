// Trimming by the Unicode White_Space property, for texts already decoded to valid UTF-8: hunk
// headers lose their trailing blanks and line end this way, and a commit body its leading blank
// lines. ASCII-only trimming would leave a no-break space or an ideographic space behind.
#pragma once

#include <string_view>

namespace brisel {

// True for the code points with the Unicode White_Space property.
bool is_white_space(char32_t c);

// `utf8` without its trailing / leading white space. `utf8` must be valid UTF-8.
std::string_view trim_end_white_space(std::string_view utf8);
std::string_view trim_start_white_space(std::string_view utf8);

}  // namespace brisel
