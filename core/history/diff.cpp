/*
 * Turns a libgit2 diff of one path into hunk and line records. The two public entry points, for
 * working-tree changes and for two revisions, first build a diff limited to that path, then hand
 * it to build_file_diff. That walks the diff once, and the callbacks gather everything into one
 * Walk passed as the payload. Errors from path checks, revision lookups or libgit2 end the call
 * early through the Result macros.
 */
#include "core/history/diff.h"

#include "core/base/paths.h"
#include "core/base/text.h"
#include "core/base/white_space.h"
#include "core/repo/repo.h"
#include "core/repo/revisions.h"

namespace brisel {
namespace {

// Options shared by every one-file diff: libgit2's defaults with three lines of context, limited
// to the one path. Pattern matching stays off: with it, a file named "a[1].txt" would also match
// "a1.txt" and line positions sent back to staging would point into another file.
struct OneFileOptions {
  std::string spec;
  char* specs[1];
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;

  explicit OneFileOptions(std::string pathspec) : spec(std::move(pathspec)) {
    // The options point into this object's own string and array, so a copy would still refer to
    // the original's memory; hence the deleted copies.
    specs[0] = spec.data();
    opts.context_lines = 3;
    opts.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    opts.pathspec = {specs, 1};
  }
  OneFileOptions(const OneFileOptions&) = delete;
  OneFileOptions& operator=(const OneFileOptions&) = delete;
};

// Untracked files are listed with their whole content, also inside untracked directories.
constexpr uint32_t kWorkingFlags =
    GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS | GIT_DIFF_SHOW_UNTRACKED_CONTENT;

struct Walk {
  FileDiffDto diff;
};

int on_file(const git_diff_delta* delta, float, void* payload) {
  auto* walk = static_cast<Walk*>(payload);
  // The flag is only ever set, so with several deltas one binary file marks the whole answer.
  if ((delta->flags & GIT_DIFF_FLAG_BINARY) != 0) walk->diff.binary = true;
  return 0;
}

char stored_origin(char origin) {
  switch (origin) {
    case '+': case '-': case '=': case '>': case '<': return origin;
    default: return ' ';
  }
}

std::optional<uint32_t> line_number(int n) {
  // libgit2 gives -1 for the side a line is missing from: an added line has old_lineno -1 and so
  // no old number.
  if (n < 0) return std::nullopt;
  return static_cast<uint32_t>(n);
}

int on_line(const git_diff_delta*, const git_diff_hunk* hunk, const git_diff_line* line, void* payload) {
  auto* walk = static_cast<Walk*>(payload);
  switch (line->origin) {
    case GIT_DIFF_LINE_BINARY: walk->diff.binary = true; return 0;
    // File and hunk headers arrive here as lines too; storing them would shift the positions
    // staging counts by.
    case GIT_DIFF_LINE_FILE_HDR:
    case GIT_DIFF_LINE_HUNK_HDR: return 0;
    default: break;
  }
  std::string header = hunk != nullptr ? normalise_hunk_header({hunk->header, hunk->header_len}) : std::string();
  // Only the last hunk is compared, so a header that returns after a different one opens a new
  // hunk.
  auto& hunks = walk->diff.hunks;
  // Hunks are delimited by a change of header only: staging finds them again by that text.
  if (hunks.empty() || hunks.back().header != header) {
    HunkDto h;
    h.header = std::move(header);
    if (hunk != nullptr) {
      h.old_start = hunk->old_start;
      h.old_lines = hunk->old_lines;
      h.new_start = hunk->new_start;
      h.new_lines = hunk->new_lines;
    }
    hunks.push_back(std::move(h));
  }
  std::string_view content(line->content, line->content_len);
  while (!content.empty() && content.back() == '\n') content.remove_suffix(1);
  hunks.back().lines.push_back(DiffLineDto{stored_origin(line->origin), line_number(line->old_lineno),
                                           line_number(line->new_lineno), std::string(content)});
  return 0;
}

}  // namespace

std::string normalise_hunk_header(std::string_view header_bytes) {
  std::string decoded = utf8_lossy(header_bytes);
  // Only the trimmed size is used, cutting the string in place: "@@ -1,2 +1,3 @@\n" becomes "@@
  // -1,2 +1,3 @@".
  decoded.resize(trim_end_white_space(decoded).size());
  return decoded;
}


Result<Diff> working_file_diff(git_repository* repo, std::string_view file, bool staged) {
  OneFileOptions options(BRISEL_TRY(file_argument(file)));
  // Added with |=, because plain assignment would drop the literal-path flag set by the
  // constructor.
  options.opts.flags |= kWorkingFlags;
  if (staged) {
    Tree head = BRISEL_TRY(head_tree_or_none(*repo));
    // A null tree counts as empty, so before the first commit each staged file shows as added.
    return make<git_diff>(git_diff_tree_to_index, repo, head.get(), nullptr, &options.opts);
  }
  return make<git_diff>(git_diff_index_to_workdir, repo, nullptr, &options.opts);
}

Result<FileDiffDto> build_file_diff(git_diff* diff, std::string_view path) {
  Walk walk;
  // No hunk callback is passed: on_line opens a hunk when its first line arrives.
  BRISEL_GIT(git_diff_foreach(diff, on_file, nullptr, nullptr, on_line, &walk));
  walk.diff.path = std::string(path);
  // A member is not moved implicitly on return; without std::move all hunks would be copied.
  return std::move(walk.diff);
}

Result<FileDiffDto> file_diff(git_repository& repo, std::string_view file, bool staged) {
  Diff diff = BRISEL_TRY(working_file_diff(&repo, file, staged));
  return build_file_diff(diff.get(), file);
}

Result<FileDiffDto> compare_file(git_repository& repo, std::string_view from, std::string_view to,
                                 std::string_view file) {
  Tree old_tree = BRISEL_TRY(revision_tree(repo, from));
  Tree new_tree = BRISEL_TRY(revision_tree(repo, to));
  OneFileOptions options(BRISEL_TRY(file_argument(file)));
  // The order of the trees sets the signs: lines found only in `to` come out as '+'.
  Diff diff = BRISEL_TRY(make<git_diff>(git_diff_tree_to_tree, &repo, old_tree.get(), new_tree.get(), &options.opts));
  return build_file_diff(diff.get(), file);
}

}  // namespace brisel
