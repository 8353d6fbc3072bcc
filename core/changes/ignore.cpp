/*
 * Adds ignore rules to a repository and answers what is asked before one is added: whether a path
 * can be ignored, which patterns would cover it, and which paths a pattern would hide. Adding a
 * rule trims and checks it, picks .gitignore or info/exclude, and appends one line unless the file
 * already holds it. The preview changes no rule file: it loads the rule into the libgit2
 * repository object, gathers the matches and clears the rule again. Between those two steps other
 * ignore queries on the same object would see the rule too.
 */
#include "core/changes/ignore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/base/file_io.h"
#include "core/base/paths.h"
#include "core/base/text.h"
#include "core/base/white_space.h"
#include "core/changes/status.h"

namespace brisel {
namespace {

std::string_view trim_white_space(std::string_view utf8) { return trim_start_white_space(trim_end_white_space(utf8)); }

void sort_unique(std::vector<std::string>& paths) {
  // std::unique drops only neighbouring duplicates, so the sort has to come first.
  std::stable_sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
}

// The file's bytes, or nothing when it does not exist. A symbolic link is refused: a cloned
// repository's .gitignore could point at any file of the user's.
Result<std::string> read_rule_file(const std::string& file) {
  struct stat st;
  // lstat describes a link itself where stat would follow it. A missing file counts as empty text:
  // it holds no rule and needs no line break before the new one.
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::string();
    return fail("could not read " + file + ": " + errno_text(errno));
  }
  if (S_ISLNK(st.st_mode)) return fail("could not write " + file + ": it is a symbolic link");
  // A directory goes on to the read below. A pipe, socket or device stops here, since opening or
  // reading one could block.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return fail("could not write " + file + ": it is not a regular file");
  return read_file_nofollow(file);
}

// Expects a rule already trimmed. The comparison is by text, not by meaning: a file holding
// "build/" does not hold "/build/". Lossy decoding affects only the compared copy.
bool holds_rule(std::string_view text, std::string_view rule) {
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string line = utf8_lossy(text.substr(start, end - start));
    if (trim_white_space(line) == rule) return true;
    // A last line without a line break has end at text.size(), so start passes the size and the
    // loop ends.
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string_view can_ignore_text(CanIgnore state) {
  switch (state) {
    case CanIgnore::yes: return "yes";
    case CanIgnore::already: return "already";
    case CanIgnore::tracked: return "tracked";
  }
  return "yes";
}

// The directory case leaves the switch and shares the final return with any value outside the
// enumerators.
std::string_view ignore_candidate_kind_text(IgnoreCandidateKind kind) {
  switch (kind) {
    case IgnoreCandidateKind::file: return "file";
    case IgnoreCandidateKind::kind: return "kind";
    case IgnoreCandidateKind::directory: break;
  }
  return "directory";
}

// Tracked is tested before already, because ignore rules have no effect on a path in the index
// even when one matches it. Only a refused path comes back as an error; if the index cannot be
// opened or the rule query fails, the check moves on towards yes.
Result<CanIgnore> can_ignore(git_repository& repo, std::string_view file) {
  BRISEL_TRY(check_repo_path(file));
  const std::string path(file);
  // A conflicted path has only stages 1 to 3, and is tracked all the same: ignoring it would hide
  // a file git still tracks.
  if (auto index = make<git_index>(git_repository_index, &repo)) {
    for (int stage = 0; stage <= 3; ++stage) {
      if (git_index_get_bypath(index->get(), path.c_str(), stage) != nullptr) return CanIgnore::tracked;
    }
  }
  int ignored = 0;
  if (git_status_should_ignore(&ignored, &repo, path.c_str()) == 0 && ignored) return CanIgnore::already;
  return CanIgnore::yes;
}

Result<void> ignore(git_repository& repo, std::string_view pattern, const std::optional<std::string>& destination) {
  // Any other destination, or none at all, selects .gitignore.
  const bool private_file = destination == "private";
  const std::string_view rule = trim_white_space(pattern);
  if (rule.empty()) return fail("an ignore rule cannot be empty");
  // One rule, one line: a line break would add rules the user never saw.
  if (rule.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) {
    return fail("an ignore rule is one line — it cannot hold a line break or a NUL byte");
  }

  std::string file;
  if (private_file) {
    // info/exclude lives in the common git directory, which is where Git reads it from a linked
    // worktree as well.
    std::string folder = std::string(git_repository_commondir(&repo)) + "info";
    std::error_code ec;
    // A folder that already exists is not an error here.
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail("could not create " + folder + ": " + ec.message());
    file = folder + "/exclude";
  } else {
    const char* workdir = git_repository_workdir(&repo);
    if (workdir == nullptr) return fail("a bare repository has nothing to ignore");
    // libgit2 gives the work tree path with a trailing slash, so the name is joined on directly.
    file = std::string(workdir) + ".gitignore";
  }

  auto text = read_rule_file(file);
  if (!text) return std::unexpected(text.error());
  // A rule already there is a success, and the file is not written.
  if (holds_rule(*text, rule)) return {};
  std::string addition;
  // Without this the rule would run into an unfinished last line: "a" plus rule "b" appends
  // "\nb\n" and gives "a\nb\n".
  if (!text->empty() && text->back() != '\n') addition += '\n';
  addition.append(rule);
  addition += '\n';
    // Appends rather than rewrites: the bytes already there stay exactly as they are, whatever their
  // encoding, and a link swapped in since the read is not followed.
  return append_file_nofollow(file, addition);
}

// Offers the exact file, then its extension, then its folders from the innermost outwards. For
// "src/lib/a.tar.gz" that is "/src/lib/a.tar.gz", "*.gz", "/src/lib/" and "/src/". The leading
// slash ties a pattern to the top of the work tree, and the trailing one makes it match folders
// only.
std::vector<IgnoreCandidate> ignore_candidates(std::string_view file) {
  const size_t first = file.find_first_not_of('/');
  const std::string_view path = first == std::string_view::npos ? std::string_view() : file.substr(first);
  std::vector<IgnoreCandidate> out;
  out.push_back({"/" + std::string(path), IgnoreCandidateKind::file});

  const size_t last_slash = path.rfind('/');
  const std::string_view name = last_slash == std::string_view::npos ? path : path.substr(last_slash + 1);
  const size_t dot = name.rfind('.');
  // Names such as "Makefile", ".profile" and "notes." have no extension to offer.
  if (dot != std::string_view::npos && dot != 0 && dot + 1 != name.size()) {
    out.push_back({"*." + std::string(name.substr(dot + 1)), IgnoreCandidateKind::kind});
  }
  for (size_t slash = last_slash; slash != std::string_view::npos;) {
    out.push_back({"/" + std::string(path.substr(0, slash)) + "/", IgnoreCandidateKind::directory});
    // At 0, slash - 1 would wrap to the largest size_t and the search would start again from the
    // end.
    slash = slash == 0 ? std::string_view::npos : path.rfind('/', slash - 1);
  }
  return out;
}

// Copies the paths in index order, leaving out those that are not valid UTF-8. A conflicted path
// appears once for each stage it has.
std::vector<std::string> index_paths(git_index* index) {
  std::vector<std::string> out;
  const size_t count = git_index_entrycount(index);
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    if (e == nullptr) continue;
    std::string_view path = cstr_view(e->path);
    if (is_valid_utf8(path)) out.emplace_back(path);
  }
  return out;
}

namespace {

Result<std::vector<std::string>> hidden_paths(git_repository* repo) {
  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  // Ignored folders are not recursed into, so a wholly ignored folder comes back as one entry
  // instead of one per file.
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_INCLUDE_IGNORED |
               GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  git_status_list* raw = nullptr;
  int rc = git_status_list_new(&raw, repo, &opts);
  StatusList list(raw);
  if (rc < 0) return std::unexpected(git_failure(rc));
  std::vector<std::string> out;
  const size_t count = git_status_list_entrycount(list.get());
  for (size_t i = 0; i < count; ++i) {
    const git_status_entry* e = git_status_byindex(list.get(), i);
    // Paths hidden by rules already on disk count as well as those the previewed rule hides.
    if (e == nullptr || !(e->status & GIT_STATUS_IGNORED)) continue;
    std::string path(status_entry_path(*e));
    if (path.empty() || !is_valid_utf8(path)) continue;
    int ignored = 0;
    if (git_status_should_ignore(&ignored, repo, path.c_str()) == 0 && ignored) out.push_back(std::move(path));
  }
  return out;
}

// Must run while the previewed rule is loaded, since both lists come from the rules active in the
// repository object.
Result<IgnorePreview> preview_with_rule(git_repository* repo, const std::vector<std::string>& tracked_paths) {
  IgnorePreview preview;
  auto ignored = hidden_paths(repo);
  if (!ignored) return std::unexpected(ignored.error());
  preview.ignored = std::move(*ignored);
  for (const std::string& path : tracked_paths) {
    int hit = 0;
    // This asks the rules without looking at the index, so it can match files git already tracks.
    // A failed query counts as no match.
    if (git_status_should_ignore(&hit, repo, path.c_str()) == 0 && hit) preview.tracked.push_back(path);
  }
  // A conflicted path has up to three index entries; the page lists each path once.
  sort_unique(preview.ignored);
  sort_unique(preview.tracked);
  return preview;
}

}  // namespace

Result<IgnorePreview> ignore_preview(git_repository& repo, std::string_view pattern) {
  const std::string rule(trim_white_space(pattern));
  // An empty pattern gives an empty preview, where adding one is an error.
  if (rule.empty()) return IgnorePreview{};

  git_index* raw = nullptr;
  if (int rc = git_repository_index(&raw, &repo); rc < 0) return std::unexpected(git_failure(rc));
  Index index(raw);
  const std::vector<std::string> tracked_paths = index_paths(index.get());

  if (int rc = git_ignore_add_rule(&repo, rule.c_str()); rc < 0) return std::unexpected(git_failure(rc));
  // The result is held, not returned at once on failure, so that the clear below still runs.
  // Otherwise the rule would stay active for later queries on this repository object.
  auto preview = preview_with_rule(&repo, tracked_paths);
  // This drops every rule added in memory to the object, not just this one. If it fails, its error
  // replaces the preview.
  if (int rc = git_ignore_clear_internal_rules(&repo); rc < 0) return std::unexpected(git_failure(rc));
  return preview;
}

}  // namespace brisel
