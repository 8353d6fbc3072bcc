#include "core/changes/staging.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/base/paths.h"
#include "core/repo/index_lock.h"
#include "core/repo/revisions.h"
#include "core/repo/repo.h"

namespace brisel {
namespace {

// lstat, so that a link whose target is missing is still a link to stage. A file beyond a linked
// folder is not in the work tree, nor is a pipe, socket or device (the status lists those as
// deleted, and reading a pipe would wait forever).
PathKind work_tree_kind(git_repository* repo, const std::string& path) {
  const char* workdir = git_repository_workdir(repo);
  return workdir == nullptr ? PathKind::missing : work_tree_state(workdir, path).kind;
}

bool exists_in_work_tree(git_repository* repo, const std::string& path) {
  const PathKind kind = work_tree_kind(repo, path);
  return kind == PathKind::file || kind == PathKind::link || kind == PathKind::folder;
}

// What HEAD's tree has at `path`: a blob, a tree, a commit (submodule), or GIT_OBJECT_INVALID.
git_object_t head_entry_type(git_commit* head, const std::string& path) {
  auto tree = peel<git_tree>(*head);
  if (!tree) return GIT_OBJECT_INVALID;
  auto entry = make<git_tree_entry>(git_tree_entry_bypath, tree->get(), path.c_str());
  return entry ? git_tree_entry_type(entry->get()) : GIT_OBJECT_INVALID;
}

bool is_link_or_special(git_repository* repo, const std::string& path) {
  const PathKind kind = work_tree_kind(repo, path);
  return kind == PathKind::link || kind == PathKind::other;
}

bool is_folder_with_content(git_repository* repo, const std::string& path) {
  if (work_tree_kind(repo, path) != PathKind::folder) return false;
  std::error_code ec;
  return !std::filesystem::is_empty(std::string(git_repository_workdir(repo)) + path, ec) || ec;
}

// Staging `sub/f` where `sub` is a submodule or a nested repository would replace the
// submodule's entry by a file of its own; git refuses it, and so do we.
Result<void> refuse_inside_submodule(git_repository& repo, const std::string& path) {
  const char* workdir = git_repository_workdir(&repo);
  if (workdir == nullptr) return {};
  auto index = BRISEL_TRY(make<git_index>(git_repository_index, &repo));
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string outer = path.substr(0, slash);
    const git_index_entry* entry = git_index_get_bypath(index.get(), outer.c_str(), 0);
    const bool gitlink = entry != nullptr && (entry->mode & 0170000) == 0160000;
    if (gitlink || path_state(std::string(workdir) + outer + "/.git").kind != PathKind::missing) {
      return fail("`" + path + "` is in submodule `" + outer + "`");
    }
  }
  return {};
}

// The page's `file` as the one path a whole-file command acts on, read literally: a "." or an
// empty component is refused as the index refuses it (libgit2's own words), and so is a path
// inside a submodule, so that unstage, untrack and discard refuse what stage refuses instead of
// doing nothing and answering success.
Result<std::string> index_path(git_repository& repo, std::string_view file) {
  (void)BRISEL_TRY(require_work_tree(repo));
  std::string path = BRISEL_TRY(repo_path(file));
  for (size_t start = 0;;) {
    const size_t slash = path.find('/', start);
    const std::string_view part = std::string_view(path).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == ".") return fail("invalid path: '" + path + "'");
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  BRISEL_TRY(refuse_inside_submodule(repo, path));
  return path;
}

// `path` as a pattern of libgit2's path list that matches that one path and nothing else. With
// pattern matching turned off the list cannot name a path with a backslash at all, so matching
// stays on and every character it would read as a pattern or an escape is escaped: "x\\*" names
// the file "x\*", not "x*" and every name that starts with x.
std::string literal_pathspec(const std::string& path) {
  std::string out;
  out.reserve(path.size() + 4);
  for (size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '\\' || c == '*' || c == '?' || c == '[' || c == ']' || (i == 0 && c == '!')) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

Result<void> reset_index_entry(git_index& index, git_commit& commit, const std::string& path) {
  Tree tree = BRISEL_TRY(peel<git_tree>(commit));

  // libgit2's own reset reads the path list as a pathspec, so "[ab].txt" would also reset a.txt;
  // the entry is built from HEAD's tree entry instead.
  git_tree_entry* raw_entry = nullptr;
  int rc = git_tree_entry_bypath(&raw_entry, tree.get(), path.c_str());
  TreeEntry head_entry(raw_entry);
  if (rc < 0 && rc != GIT_ENOTFOUND) return std::unexpected(git_failure(rc));
  if (head_entry && git_tree_entry_type(head_entry.get()) == GIT_OBJECT_TREE) head_entry.reset();

  if (!head_entry) {
    BRISEL_GIT(git_index_remove_bypath(&index, path.c_str()));
    return {};
  }
  rc = git_index_conflict_remove(&index, path.c_str());
  if (rc < 0 && rc != GIT_ENOTFOUND) return std::unexpected(git_failure(rc));
  // An entry that already matches keeps its cached file data, so the next status stays cheap.
  const git_index_entry* current = git_index_get_bypath(&index, path.c_str(), 0);
  if (current != nullptr && current->mode == git_tree_entry_filemode(head_entry.get()) &&
      git_oid_equal(&current->id, git_tree_entry_id(head_entry.get()))) {
    return {};
  }
  git_index_entry entry{};
  entry.mode = git_tree_entry_filemode(head_entry.get());
  entry.id = *git_tree_entry_id(head_entry.get());
  entry.path = path.c_str();
  BRISEL_GIT(git_index_add(&index, &entry));
  return {};
}

Result<void> stage(git_repository& repo, std::string_view file) {
  const std::string path = BRISEL_TRY(index_path(repo, file));
  return with_index_locked(repo, [&](git_index& index) -> Result<void> {
    BRISEL_GIT(exists_in_work_tree(&repo, path) ? git_index_add_bypath(&index, path.c_str())
                                                : git_index_remove_bypath(&index, path.c_str()));
    return {};
  });
}

Result<void> unstage(git_repository& repo, std::string_view file) {
  const std::string path = BRISEL_TRY(index_path(repo, file));
  Commit head = BRISEL_TRY(head_commit_or_none(repo));
  return with_index_locked(repo, [&](git_index& index) -> Result<void> {
    if (head) return reset_index_entry(index, *head, path);
    BRISEL_GIT(git_index_remove_bypath(&index, path.c_str()));
    return {};
  });
}

Result<void> untrack(git_repository& repo, std::string_view file) {
  const std::string path = BRISEL_TRY(index_path(repo, file));
  return with_index_locked(repo, [&](git_index& index) -> Result<void> {
    BRISEL_GIT(git_index_remove_bypath(&index, path.c_str()));
    return {};
  });
}

Result<void> discard(git_repository& repo, std::string_view file) {
  const std::string path = BRISEL_TRY(index_path(repo, file));
  // The checkout would write through the link into whatever folder it points at.
  if (const char* workdir = git_repository_workdir(&repo); workdir != nullptr && beyond_symlink(workdir, path)) {
    return fail(path + " lies beyond a symbolic link — discarding it would write outside the work tree");
  }
  Commit head = BRISEL_TRY(head_commit_or_none(repo));
  const git_object_t in_head = head ? head_entry_type(head.get(), path) : GIT_OBJECT_INVALID;
  // Restoring a file where a folder now stands would delete the folder with the untracked files
  // in it. (A submodule's folder is left alone by the checkout.)
  if (in_head == GIT_OBJECT_BLOB && is_folder_with_content(&repo, path)) {
    return fail(path + " is a folder in the work tree now — discarding it would delete the files in it");
  }
  // The work tree is touched only once the index is locked and readable: an index that cannot be
  // written must not cost the user the edit being thrown away only halfway.
  return with_index_locked(repo, [&](git_index& index) -> Result<void> {
    if (head) {
      // A failed reset still leaves the checkout to restore what it can; its answer is the one given.
      (void)reset_index_entry(index, *head, path);
    }
    // Where HEAD has a folder, `file` names no file of HEAD's: it is untracked and stays. The
    // checkout would take the name for the folder and write it out in the file's place.
    if (in_head == GIT_OBJECT_TREE) return {};
    // A link (or a pipe or device) where HEAD has a file: the checkout would write HEAD's content
    // through it, into the file it points at wherever that is, or wait on the pipe forever. It is
    // the change being thrown away; it goes first.
    if (in_head == GIT_OBJECT_BLOB && is_link_or_special(&repo, path)) {
      const std::string full = std::string(git_repository_workdir(&repo)) + path;
      if (::unlink(full.c_str()) != 0) return fail("could not remove " + full + ": " + std::strerror(errno));
    }
    git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
    opts.checkout_strategy = GIT_CHECKOUT_FORCE;
    std::string pattern = literal_pathspec(path);
    char* paths[] = {pattern.data()};
    opts.paths.strings = paths;
    opts.paths.count = 1;
    BRISEL_GIT(git_checkout_head(&repo, &opts));
    return {};
  });
}

}  // namespace brisel
