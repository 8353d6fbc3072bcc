#include "core/blame.h"

#include "core/commit_facts.h"
#include "core/git.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/history.h"
#include "core/repo.h"

namespace brisel {
namespace {

// On this system a backslash is a byte of a name, not a separator.
bool is_separator(char c) { return c == '/'; }

// HEAD's commit and its version of the file, found the way libgit2's blame finds them, so a
// failure answers the same message. Checking first matters: in libgit2 1.5.1 a blame that fails
// on these steps leaks its state. The version also gives the chunks their texts: blame numbers
// that version's lines, while the work-tree file may hold other lines (and reading it would
// follow a symbolic link out of the repository).
struct BlamedVersion {
  git_oid commit;
  std::string text;
};

Result<BlamedVersion> blamed_version(git_repository& repo, const std::string& repo_path) {
  BlamedVersion version;
  BRISEL_GIT(git_reference_name_to_id(&version.commit, &repo, "HEAD"));
  Commit commit = BRISEL_TRY(lookup<git_commit>(repo, version.commit));
  Object found = BRISEL_TRY(make<git_object>(git_object_lookup_bypath, as_object(*commit), repo_path.c_str(),
                                             GIT_OBJECT_BLOB));
  Blob blob = BRISEL_TRY(peel<git_blob>(*found));
  version.text.assign(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                      static_cast<size_t>(git_blob_rawsize(blob.get())));
  return version;
}

BlameChunkDto new_chunk(git_repository* repo, const git_oid& id) {
  BlameChunkDto chunk;
  chunk.commit = oid_hex(id);
  chunk.short_id = chunk.commit.substr(0, 7);
  chunk.author = "unknown";
  git_commit* raw = nullptr;
  if (git_commit_lookup(&raw, repo, &id) == 0) {
    Commit commit(raw);
    chunk.author = commit_author_name(commit.get());
    chunk.time = commit_time_seconds(commit.get());
    chunk.summary = commit_summary(commit.get());
  }
  return chunk;
}

}  // namespace

void write_json(JsonWriter& w, const BlameChunkDto& c) {
  w.begin_object();
  w.field("commit", c.commit);
  w.field("short", c.short_id);
  w.field("author", c.author);
  w.field("time", c.time);
  w.field("summary", c.summary);
  w.field("start", c.start);
  w.field("end", c.end);
  w.key("lines");
  write_json(w, c.lines);
  w.end_object();
}

Result<std::string> blame_repo_path(std::string_view file) {
  const std::string shown(file);
  if (file.empty()) return fail("repo path should not be empty");
  bool drive = file.size() >= 2 && file[1] == ':' &&
               ((file[0] >= 'A' && file[0] <= 'Z') || (file[0] >= 'a' && file[0] <= 'z'));
  bool unc = file.size() > 2 && is_separator(file[0]) && is_separator(file[1]) && !is_separator(file[2]);
  if (drive || unc) return fail("repo path `" + shown + "` should be relative, not a windows prefix");
  if (is_separator(file[0])) return fail("repo path `" + shown + "` should be relative");
  size_t first_end = 0;
  while (first_end < file.size() && !is_separator(file[first_end])) ++first_end;
  std::string_view first = file.substr(0, first_end);
  if (first == ".") return fail("repo path `" + shown + "` should not start with `.`");
  if (first == "..") return fail("repo path `" + shown + "` should not start with `..`");
  return file_argument(file);
}

std::vector<std::string_view> split_blame_lines(std::string_view text) {
  std::vector<std::string_view> lines = split_text_lines(text);
  for (std::string_view& line : lines) {
    if (line.ends_with("\r\n")) {
      line.remove_suffix(2);
    } else if (line.ends_with('\n')) {
      line.remove_suffix(1);
    }
  }
  return lines;
}

Result<std::vector<BlameChunkDto>> blame(git_repository& repo, std::string_view file) {
  auto repo_path = blame_repo_path(file);
  if (!repo_path) return std::unexpected(repo_path.error());
  auto version = blamed_version(repo, *repo_path);
  if (!version) return std::unexpected(version.error());
  git_blame_options opts = GIT_BLAME_OPTIONS_INIT;
  opts.flags |= GIT_BLAME_TRACK_COPIES_SAME_FILE;
  opts.newest_commit = version->commit;
  // libgit2 1.5.1 knows nothing of shallow clones: its blame fails on reaching a parent that was
  // never fetched. With one boundary commit (any clone of a straight history) it can stop there
  // and give that commit the remaining lines, as git does.
  if (auto boundary = shallow_boundary(repo); boundary.size() == 1) opts.oldest_commit = *boundary.begin();
  git_blame* raw = nullptr;
  int rc = git_blame_file(&raw, &repo, repo_path->c_str(), &opts);
  Blame blame(raw);
  if (rc < 0) return std::unexpected(git_failure(rc));

  const std::vector<std::string_view> lines = split_blame_lines(version->text);
  std::vector<BlameChunkDto> chunks;
  git_oid last_commit{};
  const uint32_t count = git_blame_get_hunk_count(blame.get());
  for (uint32_t i = 0; i < count; ++i) {
    const git_blame_hunk* hunk = git_blame_get_hunk_byindex(blame.get(), i);
    if (hunk == nullptr || hunk->lines_in_hunk == 0) continue;
    const uint64_t start = hunk->final_start_line_number;
    const uint64_t end = start + hunk->lines_in_hunk - 1;
    // Neighbouring hunks of one commit become one chunk; its commit was looked up once already.
    if (chunks.empty() || !git_oid_equal(&hunk->final_commit_id, &last_commit) || chunks.back().end + 1 != start) {
      chunks.push_back(new_chunk(&repo, hunk->final_commit_id));
      chunks.back().start = start;
      last_commit = hunk->final_commit_id;
    }
    BlameChunkDto& chunk = chunks.back();
    chunk.end = end;
    for (uint64_t n = start == 0 ? 1 : start; n <= end && n <= lines.size(); ++n) chunk.lines.emplace_back(lines[n - 1]);
  }
  return chunks;
}

}  // namespace brisel
