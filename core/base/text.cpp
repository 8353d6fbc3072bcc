/*
 * Checks and repairs UTF-8, lower-cases ASCII, splits lines and words durations. Both UTF-8
 * functions step through the bytes with valid_sequence: is_valid_utf8 stops at its first 0, while
 * utf8_lossy uses the reported bad length to skip ahead and go on.
 */
#include "core/base/text.h"

namespace brisel {
namespace {

// Length of the valid UTF-8 sequence starting at `i`, or 0 with `bad` set to the number of bytes
// that form the maximal invalid subpart (at least 1).
size_t valid_sequence(std::string_view s, size_t i, size_t& bad) {
  // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
  // checks.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  bad = 1;
  if (c < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only start overlong forms of ASCII, so they fall through to the invalid case.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    // Only the second byte has narrower bounds: E0 and F0 exclude overlong forms, ED excludes
    // surrogates, and F4 excludes values above U+10FFFF.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char b = byte(i + k);
    unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return 0;
    // Counts the bytes accepted so far: for E2 82 41, bad is 2 when 41 fails, so utf8_lossy writes
    // one U+FFFD and keeps the "A".
    bad = k + 1;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  size_t bad = 0;
  for (size_t i = 0; i < bytes.size();) {
    size_t n = valid_sequence(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  // Fast path: most texts are plain ASCII or already valid.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  size_t bad = 0;
  for (size_t i = 0; i < bytes.size();) {
    size_t n = valid_sequence(bytes, i, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The views point into `text`, whose bytes must outlive them. "a\nb" gives "a\n" and "b"; "a\n"
// gives one line, with no empty one after it.
std::vector<std::string_view> split_text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

std::string duration_text(std::chrono::milliseconds duration) {
  // The cast drops the fraction, so 1500 ms reads "1 second".
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  // Only whole minutes are worded as minutes: 120 s is "2 minutes", but 90 s stays "90 seconds".
  if (seconds >= 60 && seconds % 60 == 0) {
    const auto minutes = seconds / 60;
    return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
  }
  if (seconds >= 1) return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
  return std::to_string(duration.count()) + " ms";
}

}  // namespace brisel
