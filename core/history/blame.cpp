#include "core/history/blame.h"

#include <algorithm>
#include <optional>

#include "core/base/cancel.h"
#include "core/base/git.h"
#include "core/base/paths.h"
#include "core/base/process.h"
#include "core/base/text.h"
#include "core/repo/ancestry.h"
#include "core/repo/commit_facts.h"
#include "core/repo/repo.h"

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

namespace {

// Chunks as runs of (commit, final line) pairs arrive in line order; a commit's facts are read
// once however many runs it has.
class ChunkBuilder {
 public:
  ChunkBuilder(git_repository& repo, const std::vector<std::string_view>& lines) : repo_(repo), lines_(lines) {}

  // Line `n` (from 1) of the blamed version was last changed by `id`.
  void add_line(const git_oid& id, uint64_t n) {
    if (chunks_.empty() || !git_oid_equal(&id, &last_) || chunks_.back().end + 1 != n) {
      chunks_.push_back(facts(id));
      chunks_.back().start = n;
      last_ = id;
    }
    BlameChunkDto& chunk = chunks_.back();
    chunk.end = n;
    if (n >= 1 && n <= lines_.size()) chunk.lines.emplace_back(lines_[n - 1]);
  }

  std::vector<BlameChunkDto> take() { return std::move(chunks_); }

  // Reads the facts of `id` now, ahead of its lines.
  void prefetch(const git_oid& id) { (void)facts(id); }

 private:
  BlameChunkDto facts(const git_oid& id) {
    auto [it, added] = known_.try_emplace(id);
    if (added) it->second = new_chunk(&repo_, id);
    return it->second;
  }

  git_repository& repo_;
  const std::vector<std::string_view>& lines_;
  std::vector<BlameChunkDto> chunks_;
  OidMap<BlameChunkDto> known_;
  git_oid last_{};
};

// libgit2's blame: slow on long histories (it rescans its hunk list once per commit and diffs
// whole trees with rename detection wherever the file changed), kept for when the git program
// cannot answer.
Result<std::vector<BlameChunkDto>> blame_with_libgit2(git_repository& repo, const std::string& repo_path,
                                                      const BlamedVersion& version,
                                                      const std::vector<std::string_view>& lines) {
  git_blame_options opts = GIT_BLAME_OPTIONS_INIT;
  opts.flags |= GIT_BLAME_TRACK_COPIES_SAME_FILE;
  opts.newest_commit = version.commit;
  // libgit2 1.5.1 knows nothing of shallow clones: its blame fails on reaching a parent that was
  // never fetched. With one boundary commit (any clone of a straight history) it can stop there
  // and give that commit the remaining lines, as git does.
  if (auto boundary = shallow_boundary(repo); boundary.size() == 1) opts.oldest_commit = *boundary.begin();
  git_blame* raw = nullptr;
  int rc = git_blame_file(&raw, &repo, repo_path.c_str(), &opts);
  Blame blame(raw);
  if (rc < 0) return std::unexpected(git_failure(rc));

  ChunkBuilder builder(repo, lines);
  const uint32_t count = git_blame_get_hunk_count(blame.get());
  for (uint32_t i = 0; i < count; ++i) {
    const git_blame_hunk* hunk = git_blame_get_hunk_byindex(blame.get(), i);
    if (hunk == nullptr || hunk->lines_in_hunk == 0) continue;
    const uint64_t start = hunk->final_start_line_number;
    for (uint64_t n = start; n < start + hunk->lines_in_hunk; ++n) builder.add_line(hunk->final_commit_id, n);
  }
  return builder.take();
}

// Reads `git blame --incremental` as it is written: each entry is a header line ("<id> <old line>
// <new line> <count>"), the commit's metadata the first time it appears, and a closing "filename"
// line. git writes an entry as soon as its walk settles those lines, so the commit's facts are
// read here while git is still walking; the metadata is skipped (the facts come from the commits
// and the texts from the blamed version). The entries come in the order git finds them; `take`
// gives the chunks in line order.
class IncrementalReader {
 public:
  explicit IncrementalReader(ChunkBuilder& builder) : builder_(builder) {}

  bool feed(std::string_view data) {
    pending_.append(data);
    size_t pos = 0;
    for (size_t nl; (nl = pending_.find('\n', pos)) != std::string::npos; pos = nl + 1) {
      if (!line(std::string_view(pending_).substr(pos, nl - pos))) return false;
    }
    pending_.erase(0, pos);
    return true;
  }

  bool finish() const { return pending_.empty() && expect_header_; }

  // The lines each commit was given, in line order; none when a line has no commit or two.
  std::optional<std::vector<BlameChunkDto>> take(uint64_t line_count) {
    std::sort(runs_.begin(), runs_.end(), [](const Run& a, const Run& b) { return a.start < b.start; });
    uint64_t next = 1;
    for (const Run& run : runs_) {
      if (run.start != next || run.count > line_count - next + 1) return std::nullopt;
      for (uint64_t n = run.start; n < run.start + run.count; ++n) builder_.add_line(run.id, n);
      next = run.start + run.count;
    }
    if (next != line_count + 1) return std::nullopt;
    return builder_.take();
  }

 private:
  struct Run {
    git_oid id;
    uint64_t start;
    uint64_t count;
  };

  static bool number(std::string_view& text, uint64_t& out) {
    size_t digits = 0;
    out = 0;
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9' && digits < 18; ++digits) {
      out = out * 10 + static_cast<uint64_t>(text[digits] - '0');
    }
    if (digits == 0 || (digits < text.size() && text[digits] != ' ')) return false;
    text.remove_prefix(std::min(text.size(), digits + 1));
    return true;
  }

  bool line(std::string_view text) {
    if (!expect_header_) {
      // Metadata lines name their key first; "filename" closes the entry.
      if (text.starts_with("filename ")) expect_header_ = true;
      return true;
    }
    expect_header_ = false;
    Run run{};
    if (text.size() < GIT_OID_HEXSZ + 4 || text[GIT_OID_HEXSZ] != ' ' ||
        git_oid_fromstrn(&run.id, text.data(), GIT_OID_HEXSZ) < 0) {
      return false;
    }
    text.remove_prefix(GIT_OID_HEXSZ + 1);
    uint64_t source = 0;
    if (!number(text, source) || !number(text, run.start) || !number(text, run.count) || !text.empty()) return false;
    if (run.count == 0) return false;
    builder_.prefetch(run.id);
    runs_.push_back(run);
    return true;
  }

  ChunkBuilder& builder_;
  std::string pending_;
  bool expect_header_ = true;
  std::vector<Run> runs_;
};

// The git program's blame of the version, read as it is written. Nothing when git cannot be run or
// does not answer in full: the caller then blames with libgit2.
std::optional<std::vector<BlameChunkDto>> blame_with_git(git_repository& repo, const std::string& repo_path,
                                                         const BlamedVersion& version,
                                                         const std::vector<std::string_view>& lines) {
  ProcessSpec spec;
  const char* workdir = git_repository_workdir(&repo);
  // The top of the work tree (or the repository itself when bare) as the working directory, so
  // that git reads the path from the top whatever core.worktree says.
  spec.cwd = workdir != nullptr ? workdir : git_repository_path(&repo);
  // The commit by id, not HEAD, so that the lines are those of the version read above. Replace
  // refs, text conversion and a configured list of revisions to skip are left out: libgit2 reads
  // none of them, the answer must not change with them, and text conversion runs a configured
  // program.
  spec.argv = {"git", "--no-replace-objects", "--git-dir=" + std::string(git_repository_path(&repo)),
               "blame", "--incremental", "--no-textconv", "--ignore-revs-file=", oid_hex(version.commit),
               "--", repo_path};
  auto child = ChildProcess::start(spec);
  if (!child) return std::nullopt;
  ChunkBuilder builder(repo, lines);
  IncrementalReader reader(builder);
  bool readable = true;
  char buffer[65536];
  for (long r; (r = (*child)->read(buffer, sizeof buffer)) > 0;) {
    if (readable) readable = reader.feed(std::string_view(buffer, static_cast<size_t>(r)));
  }
  const ProcessOutput done = (*child)->finish();
  if (done.exit_code != 0 || !readable || !reader.finish()) return std::nullopt;
  // Every line of the version must have its commit; anything else is no answer.
  return reader.take(lines.size());
}

}  // namespace

Result<std::vector<BlameChunkDto>> blame(git_repository& repo, std::string_view file) {
  auto repo_path = blame_repo_path(file);
  if (!repo_path) return std::unexpected(repo_path.error());
  auto version = blamed_version(repo, *repo_path);
  if (!version) return std::unexpected(version.error());
  const std::vector<std::string_view> lines = split_blame_lines(version->text);
  if (auto chunks = blame_with_git(repo, *repo_path, *version, lines)) return std::move(*chunks);
  if (cancel_requested()) return fail(std::string(kCancelledText));
  return blame_with_libgit2(repo, *repo_path, *version, lines);
}

Result<std::vector<BlameChunkDto>> blame_by_libgit2(git_repository& repo, std::string_view file) {
  auto repo_path = blame_repo_path(file);
  if (!repo_path) return std::unexpected(repo_path.error());
  auto version = blamed_version(repo, *repo_path);
  if (!version) return std::unexpected(version.error());
  return blame_with_libgit2(repo, *repo_path, *version, split_blame_lines(version->text));
}

}  // namespace brisel
