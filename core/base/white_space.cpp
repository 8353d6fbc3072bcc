/*
 * Trims from either end one whole code point at a time and stops at the first that is not white
 * space; the result is a view into the caller's bytes and must not outlive them.
 */
#include "core/base/white_space.h"

namespace brisel {
namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes the code point that starts at `i` of valid UTF-8 and answers its length.
size_t decode_at(std::string_view s, size_t i, char32_t& out) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) {
    out = c;
    return 1;
  }
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  // Keeps the lead byte's payload bits. For E3 80 80, n is 3 and the mask 0x0F, so v starts at 3
  // and two shifts by 6 make it 0x3000.
  char32_t v = c & (0x7F >> n);
  for (size_t k = 1; k < n && i + k < s.size(); ++k) v = (v << 6) | (byte(i + k) & 0x3F);
  out = v;
  return n;
}

}  // namespace

bool is_white_space(char32_t c) {
  if (c >= 0x09 && c <= 0x0D) return true;
  if (c >= 0x2000 && c <= 0x200A) return true;
  switch (c) {
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000:
      return true;
    default:
      return false;
  }
}

std::string_view trim_end_white_space(std::string_view utf8) {
  size_t end = utf8.size();
  while (end > 0) {
    // Steps back to the lead byte, so a multi-byte space is dropped whole.
    size_t start = end - 1;
    while (start > 0 && is_continuation(static_cast<unsigned char>(utf8[start]))) --start;
    char32_t c = 0;
    decode_at(utf8, start, c);
    if (!is_white_space(c)) break;
    end = start;
  }
  return utf8.substr(0, end);
}

std::string_view trim_start_white_space(std::string_view utf8) {
  size_t i = 0;
  while (i < utf8.size()) {
    char32_t c = 0;
    size_t n = decode_at(utf8, i, c);
    if (!is_white_space(c)) break;
    i += n;
  }
  return utf8.substr(i);
}

}  // namespace brisel
