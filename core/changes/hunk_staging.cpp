#include "core/changes/hunk_staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/base/file_io.h"
#include "core/base/paths.h"
#include "core/base/text.h"
#include "core/changes/staging.h"
#include "core/history/diff.h"
#include "core/repo/index_lock.h"
#include "core/repo/revisions.h"
#include "core/repo/repo.h"

namespace brisel {
namespace {

// What staging needs of one file: its HEAD and index blobs with their modes, and (for staging)
// its work-tree bytes as they would enter the object database.
struct FileVersions {
  Index index;
  Blob head_blob;
  git_filemode_t head_mode = GIT_FILEMODE_UNREADABLE;
  Blob index_blob;
  git_filemode_t index_mode = GIT_FILEMODE_UNREADABLE;
  bool in_work_tree = false;
  bool work_is_link = false;
  std::string work_bytes;
};

std::string_view blob_bytes(const Blob& blob) {
  if (!blob) return {};
  return {static_cast<const char*>(git_blob_rawcontent(blob.get())), static_cast<size_t>(git_blob_rawsize(blob.get()))};
}

git_filemode_t entry_file_mode(TreeEntry entry) { return git_tree_entry_filemode(entry.get()); }

Result<void> read_head_version(git_repository* repo, const std::string& path, FileVersions& v) {
  Commit head = BRISEL_TRY(head_commit_or_none(*repo));
  if (!head) return {};
  auto tree = peel<git_tree>(*head);
  if (!tree) return {};
  auto found = make<git_tree_entry>(git_tree_entry_bypath, tree->get(), path.c_str());
  if (!found) return {};
  TreeEntry entry = std::move(*found);
  const git_object_t type = git_tree_entry_type(entry.get());
  if (type == GIT_OBJECT_BLOB) v.head_blob = BRISEL_TRY(lookup<git_blob>(*repo, *git_tree_entry_id(entry.get())));
  if (type == GIT_OBJECT_BLOB || type == GIT_OBJECT_COMMIT) v.head_mode = entry_file_mode(std::move(entry));
  return {};
}

Result<void> read_index_version(git_repository* repo, const std::string& path, FileVersions& v) {
  git_index* raw = nullptr;
  if (int rc = git_repository_index(&raw, repo); rc < 0) return std::unexpected(git_failure(rc));
  v.index.reset(raw);
  const git_index_entry* entry = git_index_get_bypath(v.index.get(), path.c_str(), 0);
  if (entry == nullptr) {
    // A conflicted path has no hunks on the page (its diff shows none), so none is found here
    // either; a stage-0 entry written beside its conflict stages would leave a broken index.
    const git_index_entry *ancestor = nullptr, *ours = nullptr, *theirs = nullptr;
    if (git_index_conflict_get(&ancestor, &ours, &theirs, v.index.get(), path.c_str()) == 0) {
      return fail(std::string(kHunkGone));
    }
    return {};
  }
  v.index_mode = static_cast<git_filemode_t>(entry->mode);
  if (v.index_mode == GIT_FILEMODE_COMMIT) return {};
  git_blob* blob = nullptr;
  if (int rc = git_blob_lookup(&blob, repo, &entry->id); rc < 0) return std::unexpected(git_failure(rc));
  v.index_blob.reset(blob);
  return {};
}

// The work-tree file through the same input filters (line ends, ident) that the diff on the page
// applies, so that its hunk headers are found here and the blob is what `git add` would write.
// A link's content is its target; a directory, pipe or device in the file's place, or a linked
// folder on the way to it, counts as the file gone.
Result<void> read_work_version(git_repository* repo, const std::string& path, FileVersions& v) {
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr) return {};
  const std::string full = std::string(workdir) + path;
  const PathState state = work_tree_state(workdir, path);
  if (state.error != 0) return fail("could not read " + full + ": " + errno_text(state.error));
  if (state.kind != PathKind::file && state.kind != PathKind::link) return {};
  v.in_work_tree = true;
  if (state.kind == PathKind::link) {
    v.work_is_link = true;
    v.work_bytes = BRISEL_TRY(read_link(full));
    return {};
  }
  auto bytes = read_file_nofollow(full);
  if (!bytes) return std::unexpected(bytes.error());
  git_filter_list* raw = nullptr;
  int rc = git_filter_list_load(&raw, repo, nullptr, path.c_str(), GIT_FILTER_TO_ODB, GIT_FILTER_ALLOW_UNSAFE);
  FilterList filters(raw);
  if (rc < 0) return std::unexpected(git_failure(rc));
  if (!filters) {
    v.work_bytes = std::move(*bytes);
    return {};
  }
  GitBuf out;
  if (rc = git_filter_list_apply_to_buffer(&out.buf, filters.get(), bytes->data(), bytes->size()); rc < 0) {
    return std::unexpected(git_failure(rc));
  }
  v.work_bytes = std::string(out.view());
  return {};
}

Result<Patch> build_patch(const std::string& path, const FileVersions& v, bool stage) {
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  git_patch* raw = nullptr;
  int rc = stage ? git_patch_from_blob_and_buffer(&raw, v.index_blob.get(), path.c_str(), v.work_bytes.data(),
                                                  v.work_bytes.size(), path.c_str(), &opts)
                 : git_patch_from_blobs(&raw, v.head_blob.get(), path.c_str(), v.index_blob.get(), path.c_str(), &opts);
  Patch patch(raw);
  if (rc < 0) return std::unexpected(git_failure(rc));
  return patch;
}

struct FoundHunk {
  size_t index = 0;
  const git_diff_hunk* hunk = nullptr;
  size_t line_count = 0;
};

Result<FoundHunk> find_hunk(git_patch* patch, std::string_view header) {
  const std::string wanted = normalise_hunk_header(header);
  const size_t count = patch != nullptr ? git_patch_num_hunks(patch) : 0;
  for (size_t i = 0; i < count; ++i) {
    const git_diff_hunk* hunk = nullptr;
    size_t lines = 0;
    if (int rc = git_patch_get_hunk(&hunk, &lines, patch, i); rc < 0) return std::unexpected(git_failure(rc));
    if (normalise_hunk_header({hunk->header, hunk->header_len}) == wanted) return FoundHunk{i, hunk, lines};
  }
  return fail(std::string(kHunkGone));
}

Result<std::vector<HunkLine>> hunk_lines(git_patch* patch, const FoundHunk& found, const std::vector<uint64_t>* chosen) {
  std::vector<HunkLine> out;
  out.reserve(found.line_count);
  for (size_t j = 0; j < found.line_count; ++j) {
    const git_diff_line* line = nullptr;
    if (int rc = git_patch_get_line_in_hunk(&line, patch, found.index, j); rc < 0) return std::unexpected(git_failure(rc));
    HunkLine h;
    // libgit2's raw bytes, never a decoded form: a Latin-1 line must reach the index unchanged.
    h.content.assign(line->content, line->content_len);
    switch (line->origin) {
      case '+': case '-': case '<': case '=': case '>': case 'B': case 'F': case 'H': h.origin = line->origin; break;
      default: h.origin = ' ';
    }
    h.chosen = chosen == nullptr || std::find(chosen->begin(), chosen->end(), j) != chosen->end();
    out.push_back(std::move(h));
  }
  return out;
}

// A line without a line end can only be the last of its version. When a choice puts more after
// it, it gains the line end of what follows (CR LF or LF) rather than run into the next line.
void append_line(std::string& out, std::string_view line) {
  if (!out.empty() && out.back() != '\n' && !line.empty()) {
    const bool crlf = line.size() >= 2 && line.substr(line.size() - 2) == "\r\n";
    out.append(crlf ? "\r\n" : "\n");
  }
  out.append(line);
}

// The index version with the hunk's region replaced. `start` and `count` are the hunk's range on
// the index side; a range of no lines starts after line `start`, not at it.
std::string splice_region(std::string_view base, uint64_t start, uint64_t count, std::string_view region) {
  const std::vector<std::string_view> lines = split_text_lines(base);
  size_t before = static_cast<size_t>(count == 0 ? start : (start > 0 ? start - 1 : 0));
  before = std::min(before, lines.size());
  const size_t after = std::min(lines.size(), before + static_cast<size_t>(count));
  std::string out;
  out.reserve(base.size() + region.size());
  for (size_t i = 0; i < before; ++i) out.append(lines[i]);
  append_line(out, region);
  for (size_t i = after; i < lines.size(); ++i) append_line(out, lines[i]);
  return out;
}

Result<void> write_index_version(git_repository* repo, const std::string& path, FileVersions& v,
                                 const std::string& text, bool remove) {
  git_index* index = v.index.get();
  if (remove) {
    if (int rc = git_index_remove_bypath(index, path.c_str()); rc < 0) return std::unexpected(git_failure(rc));
    return {};
  }
  git_index_entry entry{};
  if (int rc = git_blob_create_from_buffer(&entry.id, repo, text.data(), text.size()); rc < 0) {
    return std::unexpected(git_failure(rc));
  }
  // The index's own mode first, so a staged chmod +x survives; then HEAD's; a new file is regular
  // and a new link a link.
  entry.mode = v.index_mode != GIT_FILEMODE_UNREADABLE ? v.index_mode
               : v.head_mode != GIT_FILEMODE_UNREADABLE ? v.head_mode
               : v.work_is_link                         ? GIT_FILEMODE_LINK
                                                        : GIT_FILEMODE_BLOB;
  entry.file_size = static_cast<uint32_t>(text.size());
  entry.path = path.c_str();
  if (int rc = git_index_add(index, &entry); rc < 0) return std::unexpected(git_failure(rc));
  return {};  // written by the index lock's owner
}

}  // namespace

std::string rebuild_hunk_text(const std::vector<HunkLine>& lines, bool stage) {
  std::string out;
  size_t i = 0;
  while (i < lines.size()) {
    const char origin = lines[i].origin;
    if (origin == ' ') {
      append_line(out, lines[i++].content);
      continue;
    }
    if (origin != '-' && origin != '+') {
      ++i;
      continue;
    }
    const size_t minus_begin = i;
    while (i < lines.size() && lines[i].origin == '-') ++i;
    const size_t plus_begin = i;
    while (i < lines.size() && lines[i].origin == '+') ++i;
    const size_t m = plus_begin - minus_begin, n = i - plus_begin;
    for (size_t p = 0; p < std::max(m, n); ++p) {
      if (p < m) {
        const HunkLine& old_line = lines[minus_begin + p];
        if (old_line.chosen != stage) append_line(out, old_line.content);
      }
      if (p < n) {
        const HunkLine& new_line = lines[plus_begin + p];
        if (new_line.chosen == stage) append_line(out, new_line.content);
      }
    }
  }
  return out;
}

Result<void> stage_hunk(git_repository& repo, std::string_view file, std::string_view header, bool stage) {
  (void)BRISEL_TRY(require_work_tree(repo));
  return stage_patch(&repo, file, header, nullptr, stage);
}

Result<void> stage_lines(git_repository& repo, std::string_view file, std::string_view header,
                         const std::vector<uint64_t>& lines, bool stage) {
  if (lines.empty()) return fail(std::string(kNoLinesChosen));
  (void)BRISEL_TRY(require_work_tree(repo));
  return stage_patch(&repo, file, header, &lines, stage);
}

Result<void> stage_patch_locked(git_repository* repo, const std::string& path, std::string_view header,
                                const std::vector<uint64_t>* lines, bool stage);

Result<void> stage_patch(git_repository* repo, std::string_view file, std::string_view header,
                         const std::vector<uint64_t>* lines, bool stage) {
  const std::string path = BRISEL_TRY(repo_path(file));
  // Read, changed and written under the index's lock: the index read below is the locked copy.
  return with_index_locked(*repo, [&](git_index&) { return stage_patch_locked(repo, path, header, lines, stage); });
}

Result<void> stage_patch_locked(git_repository* repo, const std::string& path, std::string_view header,
                                const std::vector<uint64_t>* lines, bool stage) {
  FileVersions v;
  if (auto r = read_head_version(repo, path, v); !r) return r;
  if (auto r = read_index_version(repo, path, v); !r) return r;
  if (v.head_mode == GIT_FILEMODE_COMMIT || v.index_mode == GIT_FILEMODE_COMMIT) {
    return fail("a submodule has no lines to stage — stage it as a whole");
  }
  if (stage) {
    if (auto r = read_work_version(repo, path, v); !r) return r;
  }

  auto patch = build_patch(path, v, stage);
  if (!patch) return std::unexpected(patch.error());
  auto found = find_hunk(patch->get(), header);
  if (!found) return std::unexpected(found.error());
  auto chosen = hunk_lines(patch->get(), *found, lines);
  if (!chosen) return std::unexpected(chosen.error());

  const git_diff_hunk& hunk = *found->hunk;
  const uint64_t start = static_cast<uint64_t>(stage ? hunk.old_start : hunk.new_start);
  const uint64_t count = static_cast<uint64_t>(stage ? hunk.old_lines : hunk.new_lines);
  const std::string text = splice_region(blob_bytes(v.index_blob), start, count, rebuild_hunk_text(*chosen, stage));

  // Taking every line of a file that is gone on the target side stages its absence, not an empty
  // file: a deletion in the work tree when staging, a file HEAD never had when unstaging.
  const bool target_missing = stage ? !v.in_work_tree : !v.head_blob;
  return write_index_version(repo, path, v, text, target_missing && text.empty() && v.index_mode != GIT_FILEMODE_UNREADABLE);
}

}  // namespace brisel
