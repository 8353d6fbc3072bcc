// Staging and unstaging one hunk, or chosen lines of it, from the diff the changes view shows.
// The page sends back a hunk header and line positions; the diff is rebuilt here from the HEAD,
// index and work-tree bytes, the hunk found again by its header, and the new index version of
// the file written as a blob and an index entry. The work tree is never touched.
//
// Staging (stage true) works on the diff from the index to the work tree and takes the chosen
// changes into the index. Unstaging (stage false) works on the diff from HEAD to the index, the
// one the staged view shows, and takes the chosen changes out of it: a chosen added line leaves
// the index, a chosen removed line comes back, everything else stays as the index has it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/git.h"
#include "core/base/result.h"
#include "core/base/text.h"

namespace brisel {

inline constexpr std::string_view kNoLinesChosen = "no lines were chosen";
inline constexpr std::string_view kHunkGone = "that hunk is no longer there — the file changed underneath it";

// One line of the found hunk: its raw bytes with the line end, libgit2's origin character
// (' ', '-', '+', or an end-of-file marker '=', '>', '<') and whether the caller chose it.
struct HunkLine {
  std::string content;
  char origin = ' ';
  bool chosen = true;
};

Result<void> stage_hunk(git_repository& repo, std::string_view file, std::string_view header, bool stage);

// "no lines were chosen" for an empty list, before anything is read.
Result<void> stage_lines(git_repository& repo, std::string_view file, std::string_view header,
                         const std::vector<uint64_t>& lines, bool stage);

// `lines` null chooses every line of the hunk. Positions the hunk does not have are ignored.
Result<void> stage_patch(git_repository* repo, std::string_view file, std::string_view header,
                         const std::vector<uint64_t>* lines, bool stage);

// The text that replaces the hunk's region of the index version. Within each block of '-' lines
// followed by '+' lines, paired by position, the '-' line comes before the '+' line. Staging keeps
// the unchosen '-' lines and the chosen '+' lines; unstaging keeps the chosen '-' lines (HEAD's,
// put back) and the unchosen '+' lines (the index's own).
std::string rebuild_hunk_text(const std::vector<HunkLine>& lines, bool stage);


}  // namespace brisel
