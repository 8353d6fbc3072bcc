#include "core/history/line_counts.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brisel {
namespace {

// Past this edit cost xdiff may stop searching for the shortest edit (it gives up exactness only
// beyond a cost of 256 in one search), so a longer edit is left to it.
constexpr long kMaxEdit = 200;
// Middles longer than this are left to xdiff. The work here grows with the middle's length only
// through one pass over its lines, so the bound is far above what a source file has.
constexpr size_t kMaxMiddle = 1'000'000;
// xdiff's cap on the count of matches beyond which a line counts as common.
constexpr size_t kMaxEqualLimit = 1024;

#if defined(__SSE2__)
__m128i load16(const char* p) { return _mm_loadu_si128(static_cast<const __m128i*>(static_cast<const void*>(p))); }
#endif

// The start of every line from `from` (itself a line start) to `to`, and `to` at the end: xdiff's
// lines each end after their line feed, and a last line without one is a line too. False when a
// NUL byte lies there (libgit2 takes such a text as binary).
bool find_line_starts(std::string_view text, size_t from, size_t to, std::vector<uint32_t>& starts) {
  const char* d = text.data();
  if (from < to) starts.push_back(static_cast<uint32_t>(from));
  size_t pos = from;
#if defined(__SSE2__)
  const __m128i feed = _mm_set1_epi8('\n'), nul = _mm_setzero_si128();
  __m128i nuls = _mm_setzero_si128();
  for (; pos + 16 <= to; pos += 16) {
    const __m128i v = load16(d + pos);
    nuls = _mm_or_si128(nuls, _mm_cmpeq_epi8(v, nul));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, feed)));
    while (mask != 0) {
      const size_t next = pos + static_cast<size_t>(std::countr_zero(mask)) + 1;
      if (next < to) starts.push_back(static_cast<uint32_t>(next));
      mask &= mask - 1;
    }
  }
  if (_mm_movemask_epi8(nuls) != 0) return false;
#endif
  for (; pos < to; ++pos) {
    if (d[pos] == '\0') return false;
    if (d[pos] == '\n' && pos + 1 < to) starts.push_back(static_cast<uint32_t>(pos + 1));
  }
  starts.push_back(static_cast<uint32_t>(to));
  return true;
}

uint64_t load8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The first `n` (below 8) of the eight bytes at `p`, the others zero.
// (A line near the end of its text is copied out first: the eight bytes must lie in the text.)
uint64_t load_first(const char* p, size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    return load8(p) & ((uint64_t{1} << (8 * n)) - 1);
  } else {
    return n == 0 ? 0 : load8(p) >> (8 * (8 - n));
  }
}

// The index of the first differing byte in the eight bytes loaded into `a` and `b`, which differ.
size_t first_difference(uint64_t a, uint64_t b) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<size_t>(std::countr_zero(a ^ b)) / 8;
  } else {
    return static_cast<size_t>(std::countl_zero(a ^ b)) / 8;
  }
}

// A hash of the line's bytes, eight at a time: equal lines have equal keys. Lines with equal keys
// are still compared byte for byte.
uint64_t line_key(std::string_view text, size_t start, size_t end) {
  const char* p = text.data() + start;
  size_t left = end - start;
  uint64_t h = left * 0x9E3779B97F4A7C15ULL;
  for (; left >= 8; p += 8, left -= 8) h = std::rotl((h ^ load8(p)) * 0xBF58476D1CE4E5B9ULL, 27);
  if (left > 0) {
    uint64_t last = 0;
    if (static_cast<size_t>(p - text.data()) + 8 <= text.size()) {
      last = load_first(p, left);
    } else {
      char copy[8] = {};
      std::memcpy(copy, p, left);
      last = load_first(copy, left);
    }
    h = std::rotl((h ^ last) * 0xBF58476D1CE4E5B9ULL, 27);
  }
  h ^= h >> 31;
  h *= 0x94D049BB133111EBULL;
  return h ^ (h >> 29);
}

// The count of bytes `a` and `b` begin with alike, up to `limit`.
size_t same_prefix(const char* a, const char* b, size_t limit) {
  size_t n = 0;
#if defined(__SSE2__)
  for (; n + 16 <= limit; n += 16) {
    const __m128i x = load16(a + n);
    const __m128i y = load16(b + n);
    const auto differ = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) ^ 0xFFFFu;
    if (differ != 0) return n + static_cast<size_t>(std::countr_zero(differ));
  }
#endif
  while (n + 8 <= limit) {
    const uint64_t x = load8(a + n), y = load8(b + n);
    if (x != y) return n + first_difference(x, y);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// The count of bytes the texts ending at `a_end` and `b_end` end with alike, up to `limit`.
size_t same_suffix(const char* a_end, const char* b_end, size_t limit) {
  size_t n = 0;
#if defined(__SSE2__)
  for (; n + 16 <= limit; n += 16) {
    const __m128i x = load16(a_end - n - 16);
    const __m128i y = load16(b_end - n - 16);
    const auto differ = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) ^ 0xFFFFu;
    if (differ != 0) return n + static_cast<size_t>(std::countl_zero(differ << 16));
  }
#endif
  while (n < limit && a_end[-1 - static_cast<long>(n)] == b_end[-1 - static_cast<long>(n)]) ++n;
  return n;
}

// xdiff's square root by shifts: the count of matches from which a line is common.
size_t bogo_sqrt(size_t n) {
  size_t i = 1;
  for (; n > 0; n >>= 2) i <<= 1;
  return i;
}

// The two texts as lines: `before` whole, and the middle of `after` (its first and last lines are
// those of `before`). Lines are numbered in `before`; the middles begin at line `head` of
// `before` and line 0 of `after_starts`.
struct Lines {
  std::string_view before, after;
  std::vector<uint32_t> starts;        // of every line of `before`, and its size
  std::vector<uint32_t> after_starts;  // of the middle lines of `after`, and the middle's end
  size_t head = 0;                     // lines before the middles
  size_t m1 = 0, m2 = 0;               // middle lines of each text

  std::string_view line(size_t n) const { return before.substr(starts[n], starts[n + 1] - starts[n]); }
  std::string_view after_line(size_t j) const {
    return after.substr(after_starts[j], after_starts[j + 1] - after_starts[j]);
  }
};

// The length of the shortest edit from the middle of `before` to that of `after` (Myers' greedy
// search, none past kMaxEdit), and the middle lines that one shortest edit removes and adds: the
// only lines that may match nothing in the other text. Lines are compared where they lie, a run
// of equal lines at a time.
std::optional<long> shortest_edit(const Lines& t, std::vector<uint32_t>& removed, std::vector<uint32_t>& added) {
  const long n = static_cast<long>(t.m1), m = static_cast<long>(t.m2);
  const char* a = t.before.data();
  const char* b = t.after.data();
  const uint32_t* sa = t.starts.data() + t.head;
  const uint32_t* sb = t.after_starts.data();
  const size_t end_a = sa[n], end_b = sb[m];
  const long max = std::min(n + m, kMaxEdit);
  const long offset = max + 1;
  std::vector<long> furthest(static_cast<size_t>(2 * max + 3), 0);
  std::vector<long> trace;  // furthest[-d..d] after each round d, for the way back
  long found = -1;
  for (long d = 0; d <= max && found < 0; ++d) {
    for (long k = -d; k <= d; k += 2) {
      long i = (k == -d || (k != d && furthest[offset + k - 1] < furthest[offset + k + 1]))
                   ? furthest[offset + k + 1]
                   : furthest[offset + k - 1] + 1;
      long j = i - k;
      if (i < n && j < m) {
        // Equal lines are equal bytes: find where the bytes part, then take the whole lines
        // before that point whose lengths agree.
        const size_t from_a = sa[i], from_b = sb[j];
        const size_t same = same_prefix(a + from_a, b + from_b, std::min(end_a - from_a, end_b - from_b));
        while (i < n && j < m && sa[i + 1] - from_a <= same && sa[i + 1] - sa[i] == sb[j + 1] - sb[j]) ++i, ++j;
      }
      furthest[offset + k] = i;
      if (i >= n && j >= m) {
        found = d;
        break;
      }
    }
    trace.insert(trace.end(), furthest.begin() + (offset - d), furthest.begin() + (offset + d + 1));
  }
  if (found < 0) return std::nullopt;
  // Back from the end, one edit a round: round d's values start at d * d in the trace.
  long i = n, j = m;
  for (long d = found; d > 0; --d) {
    const long k = i - j;
    const long* prev = trace.data() + (d - 1) * (d - 1) + (d - 1);  // prev[k'] for k' in [-(d-1), d-1]
    const bool down = k == -d || (k != d && prev[k - 1] < prev[k + 1]);
    const long from_k = down ? k + 1 : k - 1;
    const long from_i = prev[from_k], from_j = from_i - from_k;
    if (down) {
      added.push_back(static_cast<uint32_t>(from_j));
    } else {
      removed.push_back(static_cast<uint32_t>(from_i));
    }
    i = from_i;
    j = from_j;
  }
  return found;
}

// Distinct lines numbered in order of arrival: open addressing on the lines' keys, no allocation
// per line.
class LineTable {
 public:
  explicit LineTable(size_t expected) : slots_(std::bit_ceil(expected * 2 + 2), kEmpty), mask_(slots_.size() - 1) {}

  // The line's number, a new one when it is new.
  uint32_t number(std::string_view line, uint64_t key) {
    for (size_t i = key & mask_;; i = (i + 1) & mask_) {
      const uint32_t n = slots_[i];
      if (n == kEmpty) {
        slots_[i] = static_cast<uint32_t>(texts_.size());
        texts_.push_back(line);
        keys_.push_back(key);
        return slots_[i];
      }
      if (keys_[n] == key && texts_[n] == line) return n;
    }
  }

  size_t size() const { return texts_.size(); }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  std::vector<uint32_t> slots_;
  size_t mask_;
  std::vector<std::string_view> texts_;
  std::vector<uint64_t> keys_;
};

// True when xdiff may set aside a common line of this middle: it does so only for a common line
// inside a run of lines that match nothing, so a common line with an unmatched line somewhere
// before it and somewhere after it is a risk. `matches` is each line's count of equal lines in the
// other text.
bool may_drop_common_line(const std::vector<size_t>& matches, size_t common) {
  const auto first_unmatched = std::find(matches.begin(), matches.end(), 0);
  if (first_unmatched == matches.end()) return false;
  const auto last_unmatched = std::find(matches.rbegin(), matches.rend(), 0).base() - 1;
  return std::any_of(first_unmatched, last_unmatched, [&](size_t m) { return m >= common; });
}

// A line's key from its length and its first and last eight bytes, without a loop: equal lines
// have equal keys. Keys sort lines into buckets whose counts bound the counts of their lines.
uint64_t bucket_key(std::string_view text, size_t start, size_t end) {
  const size_t length = end - start;
  uint64_t first = 0, last = 0;
  if (length >= 8) {
    first = load8(text.data() + start);
    last = load8(text.data() + end - 8);
  } else if (start + 8 <= text.size()) {
    first = load_first(text.data() + start, length);
  } else {
    char copy[8] = {};
    std::memcpy(copy, text.data() + start, length);
    first = load_first(copy, length);
  }
  const uint64_t h = (first ^ std::rotl(last, 23) ^ (length * 0x9E3779B97F4A7C15ULL)) * 0xBF58476D1CE4E5B9ULL;
  return h ^ (h >> 29);
}

// True when no common line can lie between two unmatched lines of either middle, known from
// counts that are bounds (a bucket counts its lines and any other that shares it) and from
// taking every line the edit removes or adds as unmatched, which only widens the stretch looked
// at. False sends the question to the exact census.
template <class Count>
bool certainly_keeps_common_lines(const Lines& t, const std::vector<uint32_t>& removed,
                                  const std::vector<uint32_t>& added, size_t common) {
  const size_t lines = t.starts.size() - 1;
  // Two buckets a line: few lines share one, and the counts stay in the first level of cache.
  const unsigned bits = std::clamp(static_cast<unsigned>(std::bit_width(lines * 2)), 6u, 22u);
  const unsigned shift = 64 - bits;
  std::vector<Count> in_before(size_t{1} << bits, 0);
  std::vector<uint32_t> bucket(lines);
  for (size_t n = 0; n < lines; ++n) {
    bucket[n] = static_cast<uint32_t>(bucket_key(t.before, t.starts[n], t.starts[n + 1]) >> shift);
    ++in_before[bucket[n]];
  }
  // `after`'s middle: the kept lines are in the buckets of the lines they are kept as.
  std::vector<uint32_t> after_bucket(t.m2);
  for (size_t i = 0, j = 0, r = 0, a = 0; i < t.m1 || j < t.m2;) {
    if (r < removed.size() && removed[r] == i) {
      ++i, ++r;
    } else if (a < added.size() && added[a] == j) {
      after_bucket[j] = static_cast<uint32_t>(bucket_key(t.after, t.after_starts[j], t.after_starts[j + 1]) >> shift);
      ++j, ++a;
    } else if (i < t.m1 && j < t.m2) {
      after_bucket[j++] = bucket[t.head + i++];
    } else {
      return false;  // not an edit from one middle to the other: nothing is certain
    }
  }
  for (size_t j = added.empty() ? 0 : added.front(); added.size() >= 2 && j <= added.back(); ++j) {
    if (in_before[after_bucket[j]] >= common) return false;
  }
  std::vector<Count>& in_after = in_before;
  for (uint32_t i : removed) --in_after[bucket[t.head + i]];
  for (uint32_t j : added) ++in_after[after_bucket[j]];
  for (size_t i = removed.empty() ? 0 : removed.front(); removed.size() >= 2 && i <= removed.back(); ++i) {
    if (in_after[bucket[t.head + i]] >= common) return false;
  }
  return true;
}

bool certainly_keeps_common_lines(const Lines& t, const std::vector<uint32_t>& removed,
                                  const std::vector<uint32_t>& added, size_t common) {
  if (removed.size() < 2 && added.size() < 2) return true;
  // A bucket counts at most every line of either text.
  if (t.starts.size() + added.size() < UINT16_MAX) return certainly_keeps_common_lines<uint16_t>(t, removed, added, common);
  return certainly_keeps_common_lines<uint32_t>(t, removed, added, common);
}

}  // namespace

std::optional<LineCounts> quick_line_counts(std::string_view before, std::string_view after) {
  if (before.size() >= UINT32_MAX || after.size() >= UINT32_MAX) return std::nullopt;
  // The lines both texts begin with and end with, as xdiff trims them before anything else,
  // found by comparing bytes: a line that ends before the first differing byte is common.
  const size_t shorter = std::min(before.size(), after.size());
  const size_t same = same_prefix(before.data(), after.data(), shorter);
  if (same == before.size() && same == after.size()) {
    // libgit2 takes a text with a NUL byte as binary and counts nothing. (Past this point the
    // search for line starts finds one, in all of `before` and the middle of `after`, and the
    // rest of `after` is bytes of `before`.)
    if (before.find('\0') != std::string_view::npos) return std::nullopt;
    return LineCounts{};
  }
  size_t head = same;  // bytes of the common first lines
  while (head > 0 && before[head - 1] != '\n') --head;
  // From the end, over at most what the first lines left of the shorter text.
  const size_t back = same_suffix(before.data() + before.size(), after.data() + after.size(), shorter - head);
  const auto line_starts_at = [](std::string_view text, size_t at) { return at == 0 || text[at - 1] == '\n'; };
  size_t tail = back;  // bytes of the common last lines: they start where both texts start a line
  while (tail > 0 && !(line_starts_at(before, before.size() - tail) && line_starts_at(after, after.size() - tail))) --tail;

  Lines t;
  t.before = before;
  t.after = after;
  if (!find_line_starts(before, 0, head, t.starts)) return std::nullopt;
  t.starts.pop_back();
  t.head = t.starts.size();
  if (!find_line_starts(before, head, before.size() - tail, t.starts)) return std::nullopt;
  t.starts.pop_back();
  t.m1 = t.starts.size() - t.head;
  if (!find_line_starts(before, before.size() - tail, before.size(), t.starts)) return std::nullopt;
  if (!find_line_starts(after, head, after.size() - tail, t.after_starts)) return std::nullopt;
  t.m2 = t.after_starts.size() - 1;
  if (t.m1 == 0 || t.m2 == 0) return LineCounts{t.m2, t.m1};
  if (t.m1 + t.m2 > kMaxMiddle) return std::nullopt;

  std::vector<uint32_t> removed, added;
  const std::optional<long> edit = shortest_edit(t, removed, added);
  if (!edit) return std::nullopt;
  // Every shortest edit of length d adds (d + m2 - m1) / 2 lines and removes the rest.
  const long grow = static_cast<long>(t.m2) - static_cast<long>(t.m1);
  const LineCounts counts{static_cast<uint64_t>((*edit + grow) / 2), static_cast<uint64_t>((*edit - grow) / 2)};

  // xdiff sets aside the middle lines that match nothing in the other text (no edit can keep
  // them), and may set aside common ones too, which can lengthen its edit: then it decides. The
  // limit is the smaller of the two texts' so that either reading of it is covered.
  const size_t lines_before = t.starts.size() - 1, lines_after = lines_before - t.m1 + t.m2;
  const size_t common = std::min({bogo_sqrt(lines_before), bogo_sqrt(lines_after), kMaxEqualLimit});
  std::sort(removed.begin(), removed.end());
  std::sort(added.begin(), added.end());
  if (certainly_keeps_common_lines(t, removed, added, common)) return counts;

  // Else exactly: every line of `before` numbered, and counted; `after` holds the same lines but
  // for the ones the edit removes and adds, so its counts follow from those, and its middle lines
  // that the edit keeps have the numbers of the lines they are kept as.
  LineTable table(lines_before + added.size());
  std::vector<uint32_t> number(lines_before);
  for (size_t n = 0; n < lines_before; ++n) {
    number[n] = table.number(t.line(n), line_key(before, t.starts[n], t.starts[n + 1]));
  }
  std::vector<uint32_t> after_number(t.m2);
  for (size_t i = 0, j = 0, r = 0, a = 0; i < t.m1 || j < t.m2;) {
    if (r < removed.size() && removed[r] == i) {
      ++i, ++r;
    } else if (a < added.size() && added[a] == j) {
      after_number[j] = table.number(t.after_line(j), line_key(after, t.after_starts[j], t.after_starts[j + 1]));
      ++j, ++a;
    } else if (i < t.m1 && j < t.m2) {
      after_number[j++] = number[t.head + i++];
    } else {
      return std::nullopt;  // not an edit from one middle to the other: nothing is certain
    }
  }
  std::vector<size_t> in_before(table.size(), 0);
  for (uint32_t n : number) ++in_before[n];
  std::vector<size_t> in_after = in_before;
  for (uint32_t i : removed) --in_after[number[t.head + i]];
  for (uint32_t j : added) ++in_after[after_number[j]];

  std::vector<size_t> matches(t.m1);
  for (size_t i = 0; i < t.m1; ++i) matches[i] = in_after[number[t.head + i]];
  if (may_drop_common_line(matches, common)) return std::nullopt;
  matches.resize(t.m2);
  for (size_t j = 0; j < t.m2; ++j) matches[j] = in_before[after_number[j]];
  if (may_drop_common_line(matches, common)) return std::nullopt;

  return counts;
}

}  // namespace brisel
