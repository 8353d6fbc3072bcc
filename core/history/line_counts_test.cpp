#include "core/history/line_counts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/base/git.h"

namespace brisel {
namespace {

std::ostream& operator<<(std::ostream& os, const LineCounts& c) { return os << "+" << c.additions << " -" << c.deletions; }

// What libgit2's default diff of the two texts counts: the answer the quick count must give.
LineCounts libgit2_counts(const std::string& before, const std::string& after) {
  ensure_git_init();
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  git_patch* raw = nullptr;
  EXPECT_EQ(git_patch_from_buffers(&raw, before.data(), before.size(), "f", after.data(), after.size(), "f", &opts), 0);
  Patch patch(raw);
  size_t additions = 0, deletions = 0;
  EXPECT_EQ(git_patch_line_stats(nullptr, &additions, &deletions, patch.get()), 0);
  return {additions, deletions};
}

std::string join(const std::vector<std::string>& lines, bool final_newline, const char* end = "\n") {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    if (i + 1 < lines.size() || final_newline) out += end;
  }
  return out;
}

TEST(QuickLineCounts, EdgeCasesAgreeWithLibgit2) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"a\nb\n", "a\nb\n"},
      {"", "a\nb\n"},
      {"a\nb\n", ""},
      {"a", "a\n"},                      // the last line gains its line feed
      {"a\nb", "a\nb\nc"},               // a line added after one without a line feed
      {"a\nb\nc\n", "a\nc\n"},
      {"a\nb\nc\n", "a\nB\nc\n"},
      {"x\nx\nx\n", "x\nx\n"},           // which x went is not the question: the counts are
      {"a\r\nb\r\n", "a\nb\r\n"},        // a carriage return is part of the line
      {"a\nb\nc\nd\n", "d\nc\nb\na\n"},  // reversed: nothing shared at either end
      {"same\n", "same\nsame\n"},
      {"head\n1\n2\n3\ntail", "head\n1\n3\n4\ntail"},
  };
  for (const auto& [before, after] : cases) {
    const std::optional<LineCounts> quick = quick_line_counts(before, after);
    ASSERT_TRUE(quick.has_value()) << before << " -> " << after;
    EXPECT_EQ(*quick, libgit2_counts(before, after)) << before << " -> " << after;
  }
  // Binary (a NUL byte) is left to libgit2, which counts nothing for it.
  EXPECT_FALSE(quick_line_counts(std::string("a\0b\n", 4), "a\n"));
  EXPECT_FALSE(quick_line_counts("a\n", std::string("a\nb\0", 4)));
}

// Random edits of texts full of repeated lines (blank lines, braces: the lines xdiff may set aside
// as too common) and of unique ones, short and long, with and without a final line feed: whenever
// the quick count answers, it is libgit2's.
TEST(QuickLineCounts, RandomEditsAgreeWithLibgit2) {
  std::mt19937 rng(20261217);
  size_t answered = 0, with_common_lines = 0;
  constexpr int kCases = 1500;
  for (int n = 0; n < kCases; ++n) {
    const size_t length = rng() % 4 == 0 ? 800 + rng() % 1500 : rng() % 60;
    const unsigned repeats = rng() % 3;  // 0: all unique; 1: some repeated lines; 2: mostly repeated
    auto make_line = [&](size_t i) -> std::string {
      static const char* kRepeated[] = {"", "}", "{", "  return;", "x"};
      if (repeats > 0 && rng() % (repeats == 1 ? 5 : 2) == 0) return kRepeated[rng() % 5];
      return "line " + std::to_string(i) + " " + std::to_string(rng() % 1000);
    };
    std::vector<std::string> lines;
    for (size_t i = 0; i < length; ++i) lines.push_back(make_line(i));
    std::vector<std::string> edited = lines;
    const size_t edits = rng() % 10 == 0 ? 150 + rng() % 200 : 1 + rng() % 6;
    for (size_t e = 0; e < edits; ++e) {
      const size_t at = edited.empty() ? 0 : rng() % edited.size();
      switch (rng() % 4) {
        case 0:
          if (!edited.empty()) edited[at] = make_line(100000 + e);
          break;
        case 1: edited.insert(edited.begin() + static_cast<long>(at), make_line(200000 + e)); break;
        case 2:
          if (!edited.empty()) edited.erase(edited.begin() + static_cast<long>(at));
          break;
        default:  // a run of lines moved elsewhere
          if (edited.size() > 10) {
            const size_t from = rng() % (edited.size() - 5);
            std::vector<std::string> run(edited.begin() + static_cast<long>(from), edited.begin() + static_cast<long>(from + 5));
            edited.erase(edited.begin() + static_cast<long>(from), edited.begin() + static_cast<long>(from + 5));
            const size_t to = rng() % edited.size();
            edited.insert(edited.begin() + static_cast<long>(to), run.begin(), run.end());
          }
      }
    }
    const bool crlf = rng() % 8 == 0;
    const std::string before = join(lines, rng() % 5 != 0, crlf ? "\r\n" : "\n");
    const std::string after = join(edited, rng() % 5 != 0, crlf && rng() % 2 ? "\r\n" : "\n");
    const std::optional<LineCounts> quick = quick_line_counts(before, after);
    if (!quick) continue;
    ++answered;
    if (repeats == 2) ++with_common_lines;
    ASSERT_EQ(*quick, libgit2_counts(before, after)) << "case " << n << ":\n" << before << "\n--->\n" << after;
  }
  // The quick count answers for most edits, also in texts full of common lines.
  EXPECT_GT(answered, kCases / 2);
  EXPECT_GT(with_common_lines, kCases / 10);
}

// Dense edits among a few lines that recur everywhere: here xdiff sets common lines aside and its
// edit is often longer than the shortest one, which the quick count must recognise and leave alone.
TEST(QuickLineCounts, DenseEditsAmongCommonLinesAgreeWithLibgit2) {
  std::mt19937 rng(7);
  size_t answered = 0;
  for (int n = 0; n < 3000; ++n) {
    const size_t length = 20 + rng() % 400;
    std::vector<std::string> lines, edited;
    for (size_t i = 0; i < length; ++i) {
      lines.push_back(rng() % 3 == 0 ? "c" + std::to_string(rng() % 3) : "u" + std::to_string(rng() % 100000));
    }
    for (const std::string& line : lines) {
      const unsigned r = rng() % 10;
      if (r < 6) {
        edited.push_back(line);
      } else if (r < 8) {
        edited.push_back("n" + std::to_string(rng() % 100000));
      } else if (r < 9) {
        edited.push_back("c" + std::to_string(rng() % 3));
        edited.push_back(line);
      }
    }
    const std::string before = join(lines, true), after = join(edited, true);
    const std::optional<LineCounts> quick = quick_line_counts(before, after);
    if (!quick) continue;
    ++answered;
    ASSERT_EQ(*quick, libgit2_counts(before, after)) << "case " << n;
  }
  EXPECT_GT(answered, 100u);
}

// Whether the quick count answered; when it did, its answer must be libgit2's.
bool answers_as_libgit2(const std::string& before, const std::string& after) {
  const std::optional<LineCounts> quick = quick_line_counts(before, after);
  if (quick) EXPECT_EQ(*quick, libgit2_counts(before, after)) << before << "\n--->\n" << after;
  return quick.has_value();
}

// A build file's lines: many of one length that differ only in their middle bytes (one key
// bucket for many distinct lines), a few blank lines (fewer than xdiff's limit for common ones), and long files whose edits lie far apart,
// so the differing middle is nearly the whole file (also past 4000 lines in all).
TEST(QuickLineCounts, LongScatteredEditsAgreeWithLibgit2) {
  std::mt19937 rng(11);
  size_t answered = 0;
  constexpr int kCases = 60;
  for (int n = 0; n < kCases; ++n) {
    const size_t length = 1500 + rng() % 4000;
    auto rule = [&](size_t i) {
      char line[64];
      std::snprintf(line, sizeof line, "\t$(CC) -c src/%05zu.c -o obj/x.o", i);
      return std::string(rng() % 200 == 0 ? "" : line);
    };
    std::vector<std::string> lines;
    for (size_t i = 0; i < length; ++i) lines.push_back(rule(i));
    std::vector<std::string> edited = lines;
    const size_t edits = 2 + rng() % 12;
    for (size_t e = 0; e < edits; ++e) {
      const size_t at = e * edited.size() / edits + rng() % 5;  // spread over the whole file
      if (at >= edited.size()) continue;
      switch (rng() % 4) {
        case 0: edited[at] = rule(100000 + e); break;
        case 1: edited.insert(edited.begin() + static_cast<long>(at), rule(200000 + e)); break;
        case 2: edited.erase(edited.begin() + static_cast<long>(at)); break;
        default: edited.insert(edited.begin() + static_cast<long>(at), edited[(at + 7) % edited.size()]);  // a line again
      }
    }
    if (answers_as_libgit2(join(lines, rng() % 4 != 0), join(edited, rng() % 4 != 0))) ++answered;
  }
  // Nothing here is common enough for xdiff to set aside: every case is answered.
  EXPECT_EQ(answered, size_t{kCases});
}

// A line that recurs about as often as xdiff's limit for common lines (64 in a text of 2000
// lines), one recurrence between two changed lines and one more added there, the others near
// them or far: below the limit the quick count answers, and at or past it, it either agrees with
// libgit2 or leaves the count to it.
TEST(QuickLineCounts, RecurringLinesNearEditsAgreeWithLibgit2) {
  struct Case {
    size_t recurrences;  // of the line "}" before the edit; one more after it
    size_t gap;          // lines between the two changed lines
    bool must_answer;
  };
  const std::vector<Case> cases = {
      {10, 3, true}, {62, 3, true}, {62, 1500, true}, {63, 3, false}, {64, 1, false},
      {64, 1500, false}, {200, 40, false}, {1000, 2, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < 2000; ++i) lines.push_back("entry " + std::to_string(i));
    const size_t first = 200;
    lines[first + 1 + c.gap / 2] = "}";
    for (size_t r = 0; r + 1 < c.recurrences; ++r) lines[1000 + r * 1000 / (c.recurrences - 1)] = "}";
    std::vector<std::string> edited = lines;
    edited[first] = "changed";
    edited[first + c.gap] = "changed too";
    edited.insert(edited.begin() + static_cast<long>(first + 1 + c.gap / 2), "}");
    const bool answered = answers_as_libgit2(join(lines, true), join(edited, true));
    if (c.must_answer) EXPECT_TRUE(answered) << c.recurrences << " recurrences, gap " << c.gap;
  }
}

}  // namespace
}  // namespace brisel
