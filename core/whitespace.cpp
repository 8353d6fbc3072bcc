#include "core/whitespace.h"

namespace brisel {
namespace {

unsigned char byte_at(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

// The code point of the well-formed sequence at [begin, begin + len), or U+FFFD.
char32_t decode(std::string_view s, size_t begin, size_t len) {
  unsigned char lead = byte_at(s, begin);
  char32_t c;
  size_t need;
  if (lead < 0x80) return lead;
  if ((lead & 0xE0) == 0xC0) {
    c = lead & 0x1F, need = 1;
  } else if ((lead & 0xF0) == 0xE0) {
    c = lead & 0x0F, need = 2;
  } else if ((lead & 0xF8) == 0xF0) {
    c = lead & 0x07, need = 3;
  } else {
    return 0xFFFD;
  }
  if (need + 1 != len) return 0xFFFD;
  for (size_t k = 1; k <= need; ++k) {
    unsigned char b = byte_at(s, begin + k);
    if ((b & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (b & 0x3F);
  }
  return c;
}

size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

}  // namespace

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_start_space(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t len = sequence_length(byte_at(text, i));
    if (i + len > text.size() || !is_unicode_space(decode(text, i, len))) break;
    i += len;
  }
  return text.substr(i);
}

std::string_view trim_end_space(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    size_t begin = end - 1;
    while (begin > 0 && end - begin < 4 && (byte_at(text, begin) & 0xC0) == 0x80) --begin;
    if (sequence_length(byte_at(text, begin)) != end - begin) break;
    if (!is_unicode_space(decode(text, begin, end - begin))) break;
    end = begin;
  }
  return text.substr(0, end);
}

std::string_view trim_space(std::string_view text) { return trim_end_space(trim_start_space(text)); }

}  // namespace brisel
