#include "core/line_counts.h"

#include <string.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <cstring>
#include <string_view>
#include <vector>

namespace brisel {
namespace {

// Past this edit cost xdiff may stop searching for the shortest edit (it gives up exactness only
// beyond a cost of 256 in one search), so a longer edit is left to it.
constexpr long kMaxEdit = 200;
// Middles longer than this are left to xdiff: they are rare, and the work here grows with them.
constexpr size_t kMaxMiddle = 4000;
// xdiff's cap on the count of matches beyond which a line counts as common.
constexpr size_t kMaxEqualLimit = 1024;

// xdiff's lines: each ends after its line feed; a last line without one is a line too.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t pos = 0; pos < text.size();) {
    const size_t nl = text.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return lines;
}

size_t count_lines(std::string_view text) {
  const auto feeds = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

bool line_starts_at(std::string_view text, size_t at) { return at == 0 || text[at - 1] == '\n'; }

// How often `line` (one of xdiff's lines) is a whole line of `text`, counted up to `cap`.
size_t occurrences(std::string_view text, std::string_view line, size_t cap) {
  size_t count = 0;
  for (size_t pos = 0; count < cap && pos < text.size();) {
    const void* hit = memmem(text.data() + pos, text.size() - pos, line.data(), line.size());
    if (hit == nullptr) break;
    const auto at = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    if (line_starts_at(text, at) && (line.back() == '\n' || at + line.size() == text.size())) ++count;
    pos = at + 1;
  }
  return count;
}

// xdiff's square root by shifts: the count of matches from which a line is common.
size_t bogo_sqrt(size_t n) {
  size_t i = 1;
  for (; n > 0; n >>= 2) i <<= 1;
  return i;
}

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

// The length of the shortest edit from `x` to `y` (Myers' greedy search), none past kMaxEdit.
std::optional<long> shortest_edit(const std::vector<uint32_t>& x, const std::vector<uint32_t>& y) {
  const long n = static_cast<long>(x.size()), m = static_cast<long>(y.size());
  const long max = std::min(n + m, kMaxEdit);
  std::vector<long> furthest(static_cast<size_t>(2 * max + 3), 0);
  const long offset = max + 1;
  for (long d = 0; d <= max; ++d) {
    for (long k = -d; k <= d; k += 2) {
      long i = (k == -d || (k != d && furthest[offset + k - 1] < furthest[offset + k + 1]))
                   ? furthest[offset + k + 1]
                   : furthest[offset + k - 1] + 1;
      long j = i - k;
      while (i < n && j < m && x[i] == y[j]) ++i, ++j;
      furthest[offset + k] = i;
      if (i >= n && j >= m) return d;
    }
  }
  return std::nullopt;
}

// Distinct lines numbered in order of arrival: open addressing, no allocation per line.
class LineTable {
 public:
  explicit LineTable(size_t expected) : slots_(std::bit_ceil(expected * 2 + 2), kEmpty), mask_(slots_.size() - 1) {}

  // The line's number; a new line is numbered when `add` is true, else none.
  std::optional<uint32_t> find(std::string_view line, bool add) {
    const size_t hash = std::hash<std::string_view>{}(line);
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const uint32_t n = slots_[i];
      if (n == kEmpty) {
        if (!add || texts_.size() * 2 + 2 > slots_.size()) return std::nullopt;
        slots_[i] = static_cast<uint32_t>(texts_.size());
        texts_.push_back(line);
        hashes_.push_back(hash);
        return slots_[i];
      }
      if (hashes_[n] == hash && texts_[n] == line) return n;
    }
  }

  size_t size() const { return texts_.size(); }
  std::string_view text(uint32_t n) const { return texts_[n]; }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  std::vector<uint32_t> slots_;
  size_t mask_;
  std::vector<std::string_view> texts_;
  std::vector<size_t> hashes_;
};

}  // namespace

std::optional<LineCounts> quick_line_counts(std::string_view before, std::string_view after) {
  // libgit2 takes a text with a NUL byte (in its first 8000 bytes) as binary and counts nothing.
  if (before.find('\0') != std::string_view::npos || after.find('\0') != std::string_view::npos) return std::nullopt;
  // The lines both texts begin with and end with, as xdiff trims them before anything else,
  // found by comparing bytes: a line that ends before the first differing byte is common.
  const size_t shorter = std::min(before.size(), after.size());
  constexpr size_t kBlock = 64;
  size_t same = 0;
  while (same + kBlock <= shorter && std::memcmp(before.data() + same, after.data() + same, kBlock) == 0) same += kBlock;
  while (same < shorter && before[same] == after[same]) ++same;
  size_t head = same;  // bytes of the common first lines
  while (head > 0 && before[head - 1] != '\n') --head;
  if (same == before.size() && same == after.size()) return LineCounts{};
  // From the end, over at most what the first lines left of the shorter text.
  size_t back = 0;
  while (back + kBlock <= shorter - head &&
         std::memcmp(before.data() + before.size() - back - kBlock, after.data() + after.size() - back - kBlock, kBlock) == 0) {
    back += kBlock;
  }
  while (back < shorter - head && before[before.size() - 1 - back] == after[after.size() - 1 - back]) ++back;
  size_t tail = back;  // bytes of the common last lines: they start where both texts start a line
  while (tail > 0 && !(line_starts_at(before, before.size() - tail) && line_starts_at(after, after.size() - tail))) --tail;
  const std::string_view middle_a = before.substr(head, before.size() - head - tail);
  const std::string_view middle_b = after.substr(head, after.size() - head - tail);
  const std::vector<std::string_view> a = split_lines(middle_a), b = split_lines(middle_b);
  const size_t m1 = a.size(), m2 = b.size();
  if (m1 == 0 || m2 == 0) return LineCounts{m2, m1};
  if (m1 + m2 > kMaxMiddle) return std::nullopt;

  // xdiff sets aside the middle lines that match nothing in the other text (no edit can keep
  // them), and may set aside common ones too, which can lengthen its edit: then it decides. The
  // limit is the smaller of the two texts' so that either reading of it is covered.
  const size_t common = std::min({bogo_sqrt(count_lines(before)), bogo_sqrt(count_lines(after)), kMaxEqualLimit});
  // The middles' lines as numbers, and how often each occurs in either middle and in the lines
  // both texts share (read from `before`; `after` holds the same there).
  LineTable number(m1 + m2);
  std::vector<uint32_t> x(m1), y(m2);
  for (size_t i = 0; i < m1; ++i) x[i] = *number.find(a[i], true);
  for (size_t j = 0; j < m2; ++j) y[j] = *number.find(b[j], true);
  std::vector<size_t> in_a(number.size(), 0), in_b(number.size(), 0), shared(number.size(), 0);
  for (uint32_t n : x) ++in_a[n];
  for (uint32_t n : y) ++in_b[n];
  const std::string_view shared_head = before.substr(0, head), shared_tail = before.substr(before.size() - tail);
  if (number.size() <= 16) {
    // A few distinct lines: searched for in the shared bytes.
    for (uint32_t n = 0; n < number.size(); ++n) {
      shared[n] = occurrences(shared_head, number.text(n), common) + occurrences(shared_tail, number.text(n), common);
    }
  } else {
    // Many (the edits lie far apart, so little is shared): the shared lines are looked up.
    for (std::string_view part : {shared_head, shared_tail}) {
      for (size_t pos = 0; pos < part.size();) {
        const size_t nl = part.find('\n', pos);
        const size_t end = nl == std::string_view::npos ? part.size() : nl + 1;
        if (auto n = number.find(part.substr(pos, end - pos), false)) ++shared[*n];
        pos = end;
      }
    }
  }
  std::vector<size_t> matches(m1);
  for (size_t i = 0; i < m1; ++i) matches[i] = shared[x[i]] + in_b[x[i]];
  if (may_drop_common_line(matches, common)) return std::nullopt;
  matches.resize(m2);
  for (size_t j = 0; j < m2; ++j) matches[j] = shared[y[j]] + in_a[y[j]];
  if (may_drop_common_line(matches, common)) return std::nullopt;

  const std::optional<long> edit = shortest_edit(x, y);
  if (!edit) return std::nullopt;
  // Every shortest edit of length d adds (d + m2 - m1) / 2 lines and removes the rest.
  const long grow = static_cast<long>(m2) - static_cast<long>(m1);
  return LineCounts{static_cast<uint64_t>((*edit + grow) / 2), static_cast<uint64_t>((*edit - grow) / 2)};
}

}  // namespace brisel
