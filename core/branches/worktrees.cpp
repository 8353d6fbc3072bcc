/*
 * Lists, adds, removes and prunes linked worktrees with libgit2, making its own file system checks
 * before it deletes a directory. The records live under worktrees/ in the common git directory,
 * which a linked worktree shares with the main one. list() opens each existing worktree to learn
 * its branch and also serves add_worktree's check for a branch in use, whereas worktree_holding
 * reads the HEAD files of the records. Removal keeps a strict order: lock, identity of the
 * directory, unsaved work unless forced, the directory, and last the record, because the identity
 * check needs that record.
 */
#include "core/branches/worktrees.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/base/file_io.h"
#include "core/base/git.h"
#include "core/base/text.h"

namespace brisel {
namespace {

namespace fs = std::filesystem;

std::string text_of(std::string_view bytes) { return utf8_lossy(bytes); }

// Paths compared component by component: a trailing or doubled separator makes no difference.
bool same_path(std::string_view a, std::string_view b) {
  // Appending an empty component gives both sides a final separator: "/a//b" and "/a/b/" both
  // become "/a/b/". Only the text is compared, so two routes to one directory through a symbolic
  // link count as different.
  return fs::path(std::string(a)).lexically_normal() / "" == fs::path(std::string(b)).lexically_normal() / "";
}

std::optional<std::string> head_name(git_repository& repo) {
  git_reference* raw = nullptr;
  // Also fails on a branch without commits yet, which then shows as no branch. A detached HEAD
  // succeeds and has the shorthand "HEAD".
  if (git_repository_head(&raw, &repo) < 0) {
    Reference none(raw);
    return std::nullopt;
  }
  Reference head(raw);
  const std::string_view name = cstr_view(git_reference_shorthand(head.get()));
  if (!is_valid_utf8(name)) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> branch_in(const std::string& dir) {
  auto opened = make<git_repository>(git_repository_open, dir.c_str());
  // A directory that does not open as a repository costs this entry its branch, not the caller its
  // whole list.
  if (!opened) return std::nullopt;
  return head_name(**opened);
}

bool exists_nofollow(const std::string& path) {
  struct stat st;
  // lstat looks at the entry itself, so a dangling symbolic link counts as existing: add_worktree
  // refuses that path and prune_worktrees keeps its record.
  return ::lstat(path.c_str(), &st) == 0;
}

// The main work tree, also when the repository was opened through a linked worktree: the
// common directory's own repository. None for a bare repository.
std::optional<std::string> main_workdir(git_repository& repo) {
  if (!git_repository_is_worktree(&repo)) {
    const char* workdir = git_repository_workdir(&repo);
    return workdir ? std::optional<std::string>(workdir) : std::nullopt;
  }
  // Needed because the workdir of a repository opened through a linked worktree is that linked
  // directory, not the main one.
  auto common = make<git_repository>(git_repository_open, git_repository_commondir(&repo));
  if (!common || git_repository_is_bare(common->get())) return std::nullopt;
  const char* workdir = git_repository_workdir(common->get());
  return workdir ? std::optional<std::string>(workdir) : std::nullopt;
}

// The branch a HEAD file names ("ref: refs/heads/topic"), or none for a detached or unreadable one.
// Read from the file itself, so that a worktree whose directory is gone still answers.
std::optional<std::string> head_file_branch(const std::string& git_dir) {
  // The argument must end in a separator, since "HEAD" is appended as it is. The answer is the
  // full reference name, "refs/heads/topic", and callers must compare it with a full name.
  auto text = read_file_nofollow(git_dir + "HEAD");
  if (!text) return std::nullopt;
  std::string_view head = *text;
  if (!head.starts_with("ref: ")) return std::nullopt;
  head.remove_prefix(5);
  while (!head.empty() && (head.back() == '\n' || head.back() == '\r' || head.back() == ' ')) head.remove_suffix(1);
  return std::string(head);
}

Result<std::vector<WorktreeDto>> list(git_repository& repo) {
  std::vector<WorktreeDto> out;
  const char* opened = git_repository_workdir(&repo);
  if (auto main = main_workdir(repo)) {
    const bool current = opened != nullptr && same_path(*main, opened);
    // "main" is a fixed label here, not the branch. HEAD belongs to each work tree, so when the
    // caller came in through a linked one the main directory is opened separately to read its own.
    out.push_back({"main", *main, current ? head_name(repo) : branch_in(*main), true, current, false});
  }
  StrArray names;
  BRISEL_GIT(git_worktree_list(&names.array, &repo));
  for (size_t i = 0; i < names.array.count; ++i) {
    const std::string name = names.array.strings[i];
    if (!is_valid_utf8(name)) continue;
    auto wt = make<git_worktree>(git_worktree_lookup, &repo, name.c_str());
    // A record that cannot be loaded is passed over, so that one damaged entry does not fail the
    // list.
    if (!wt) continue;
    const std::string path(cstr_view(git_worktree_path(wt->get())));
    WorktreeDto dto{name, path, std::nullopt, false, false, !exists_nofollow(path)};
    // A missing directory has nothing to open, so its branch stays empty.
    if (!dto.missing) dto.branch = branch_in(path);
    // A bare repository has no work tree, opened is null, and no entry is current.
    dto.is_current = opened != nullptr && same_path(path, opened);
    out.push_back(std::move(dto));
  }
  return out;
}

// The worktree's `.git` file must lead back to this repository's record of it; anything else is
// a directory we did not make, and is not deleted.
bool points_back(git_repository& repo, const std::string& dir, const std::string& name) {
  const std::string dotgit = dir + "/.git";
  struct stat st;
  // The main work tree normally has a .git directory rather than a file and fails here; so does a
  // symbolic link in its place.
  if (::lstat(dotgit.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto content = read_file_nofollow(dotgit);
  if (!content) return false;
  std::string_view text = *content;
  if (text.rfind("gitdir: ", 0) != 0) return false;
  text.remove_prefix(8);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  fs::path target(std::string{text});
  // A relative path counts from the worktree's directory, not from the process's current one.
  if (target.is_relative()) target = fs::path(dir) / target;
  std::error_code e1, e2;
  // canonical() resolves links and requires the path to exist, so a record or target that is gone
  // counts as a mismatch. The name is part of the path: a directory belonging to another record of
  // the same repository does not match either.
  const fs::path expected = fs::canonical(fs::path(git_repository_commondir(&repo)) / "worktrees" / name, e1);
  const fs::path actual = fs::canonical(target, e2);
  return !e1 && !e2 && expected == actual;
}

// Directories no removal may touch: the root, HOME, the main work tree, and any folder that holds
// the repository itself.
bool protected_directory(git_repository& repo, const fs::path& dir) {
  // The argument must already be canonical, since it is compared by components with resolved
  // paths.
  if (dir == dir.root_path()) return true;
  // True when dir is the inner path or one of its ancestors. For inner "/a/repo/.git", both "/a"
  // and "/a/repo" match, but "/a/re" does not, because whole components are compared.
  const auto inside = [&](const fs::path& inner) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(inner, ec);
    if (ec) return false;
    auto d = dir.begin();
    auto r = real.begin();
    for (; d != dir.end() && !d->empty(); ++d, ++r) {
      if (r == real.end() || *d != *r) return false;
    }
    return true;
  };
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    std::error_code ec;
    // HOME is matched as a whole, so a worktree somewhere below it can still be removed.
    if (fs::weakly_canonical(home, ec) == dir) return true;
  }
  if (inside(git_repository_commondir(&repo))) return true;
  if (auto main = main_workdir(repo); main && inside(*main)) return true;
  return false;
}

// git's test: a `modules` folder in the worktree's own git directory, or a submodule of its
// index whose folder holds a checkout (a `.git` in it).
bool holds_submodules(git_repository& worktree) {
  struct stat st;
  // For a linked worktree this is its own folder under worktrees/, not the common directory, so
  // submodules of the main work tree do not count. The path ends in a separator.
  const std::string modules = std::string(cstr_view(git_repository_path(&worktree))) + "modules";
  if (::lstat(modules.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  auto index = make<git_index>(git_repository_index, &worktree);
  const char* workdir = git_repository_workdir(&worktree);
  if (!index || workdir == nullptr) return false;
  const size_t count = git_index_entrycount(index->get());
  for (size_t i = 0; i < count; ++i) {
    const git_index_entry* entry = git_index_get_byindex(index->get(), i);
    // A submodule is stored in the index as an entry with the mode of a commit.
    if (entry == nullptr || entry->mode != GIT_FILEMODE_COMMIT) continue;
    // The .git may be a file or a directory; its presence is enough. A submodule that was never
    // checked out has none and does not hold up the removal.
    if (::lstat((std::string(workdir) + entry->path + "/.git").c_str(), &st) == 0) return true;
  }
  return false;
}

// Asked after a failed lookup, to tell a name that does not exist from a record that does but
// cannot be loaded.
bool has_worktree_named(git_repository& repo, const std::string& name) {
  StrArray names;
  if (git_worktree_list(&names.array, &repo) < 0) return true;  // cannot tell: libgit2's own text stands
  for (size_t i = 0; i < names.array.count; ++i) {
    if (name == cstr_view(names.array.strings[i])) return true;
  }
  return false;
}

}  // namespace

std::string worktree_name_for(std::string_view branch) {
  std::string name;
  for (size_t i = 0; i < branch.size();) {
    const unsigned char c = static_cast<unsigned char>(branch[i]);
    // The bound keeps the result to ASCII, whatever isalnum accepts in the current locale.
    if (std::isalnum(c) && c < 0x80) {
      name += static_cast<char>(c);
      ++i;
    } else if (c == '_' || c == '-') {
      name += static_cast<char>(c);
      ++i;
    } else {
      // In "fix/ünicode" the slash gives one "-" and the two bytes of "ü" another, so the name is
      // "fix--nicode". The loop below still tests the first byte in c while i moves on.
      name += '-';
      // One "-" for one character: skip the continuation bytes of a UTF-8 sequence.
      ++i;
      while (c >= 0xC0 && i < branch.size() && (static_cast<unsigned char>(branch[i]) & 0xC0) == 0x80) ++i;
    }
  }
  const size_t first = name.find_first_not_of('-');
  // Nothing but replaced characters or dashes, as for "ü" or "/": the empty answer makes
  // add_worktree refuse the branch.
  if (first == std::string::npos) return {};
  // For "-x-" both searches find position 1, so the length is 1 - 1 + 1 and "x" remains.
  return name.substr(first, name.find_last_not_of('-') - first + 1);
}

Result<std::vector<WorktreeDto>> worktrees(git_repository& repo) { return list(repo); }

std::string branch_held_text(std::string_view branch, std::string_view dir) {
  return std::string(branch) + " is already checked out in " + text_of(dir) +
         " — git allows a branch in one worktree at a time";
}

std::optional<std::string> worktree_holding(git_repository& repo, std::string_view branch) {
  const std::string ref = "refs/heads/" + std::string(branch);
  const std::string common(cstr_view(git_repository_commondir(&repo)));
  const std::string opened(cstr_view(git_repository_path(&repo)));
  // The main work tree, when this is a linked one (a bare repository has none).
  if (git_repository_is_worktree(&repo) && head_file_branch(common) == ref) {
    // With a bare main repository there is no directory to name, and the search goes on with the
    // linked worktrees.
    if (auto main = main_workdir(repo)) return *main;
  }
  StrArray names;
  if (git_worktree_list(&names.array, &repo) < 0) {
    // The failure is answered as none, so its message is cleared and cannot be taken for that of a
    // later call.
    git_error_clear();
    return std::nullopt;
  }
  for (size_t i = 0; i < names.array.count; ++i) {
    const std::string admin = common + "worktrees/" + names.array.strings[i] + "/";
    // opened is the git directory of the worktree in use, which for a linked one is its record
    // folder, so this skips the caller's own record.
    if (same_path(admin, opened) || head_file_branch(admin) != ref) continue;
    auto wt = make<git_worktree>(git_worktree_lookup, &repo, names.array.strings[i]);
    // The branch is held even when libgit2 cannot load the record; the record's folder then stands
    // in for the directory.
    return wt ? std::string(cstr_view(git_worktree_path(wt->get()))) : admin;
  }
  return std::nullopt;
}

Result<std::string> add_worktree(git_repository& repo, std::string_view at_text, std::string_view branch_text) {
  const std::string at(at_text), branch(branch_text);
  // This check and the ones down to the existing path come before the branch is created, so a
  // refusal here leaves no new branch.
  if (at.empty() || at.front() != '/') {
    return fail((at.empty() ? std::string("no directory was given") : at + " is not an absolute path") +
                " — give the full path of the new worktree's directory");
  }
  auto entries = BRISEL_TRY(list(repo));
  for (const auto& entry : entries) {
    if (!entry.missing && entry.branch == branch) {
      return fail(branch_held_text(branch, entry.path));
    }
  }
  const std::string name = worktree_name_for(branch);
  if (name.empty()) {
    return fail(branch + " gives no worktree name — a branch for a worktree needs a letter or digit in its name");
  }
  // Different branches can give one name: "a/b" and "a-b" both become "a-b", and the second is
  // refused here.
  if (auto existing = make<git_worktree>(git_worktree_lookup, &repo, name.c_str()); existing) {
    return fail("there is already a worktree called " + name + " — remove or prune it first");
  }
  if (exists_nofollow(at)) return fail(at + " already exists — choose a new directory for the worktree");

  auto local = make<git_reference>(git_branch_lookup, &repo, branch.c_str(), GIT_BRANCH_LOCAL);
  // Any failed lookup is read as no such branch. The creation below runs without force, so it
  // fails rather than move a branch that exists after all.
  const bool created = !local;
  if (!local) {
    // Without a commit at HEAD there is nothing to start the branch from, and the call ends here
    // with libgit2's error.
    auto head = BRISEL_TRY(make<git_reference>(git_repository_head, &repo));
    auto peeled = BRISEL_TRY(make<git_object>(git_reference_peel, head.get(), GIT_OBJECT_COMMIT));
    auto commit = BRISEL_TRY(lookup<git_commit>(repo, *git_object_id(peeled.get())));
    local = make<git_reference>(git_branch_create, &repo, branch.c_str(), commit.get(), 0);
    if (!local) return std::unexpected(local.error());
  }
  git_worktree_add_options opts = GIT_WORKTREE_ADD_OPTIONS_INIT;
  // Without a reference libgit2 would make a branch called after the worktree, "feature-login"
  // instead of "feature/login".
  opts.ref = local->get();
  auto wt = make<git_worktree>(git_worktree_add, &repo, name.c_str(), at.c_str(), &opts);
  if (!wt) {
    // The branch was made for this worktree only, at HEAD: a failed add leaves nothing behind.
    if (created) (void)git_branch_delete(local->get());
    return std::unexpected(wt.error());
  }
  return std::string(cstr_view(git_worktree_path(wt->get())));
}

Result<void> remove_worktree(git_repository& repo, std::string_view name_text, bool force) {
  const std::string name(name_text);
  auto wt = make<git_worktree>(git_worktree_lookup, &repo, name.c_str());
  // libgit2 reports a name it does not know as "unknown error".
  if (!wt && !has_worktree_named(repo, name)) return fail("there is no worktree called " + text_of(name));
  if (!wt) return std::unexpected(wt.error());
  const std::string path(cstr_view(git_worktree_path(wt->get())));
  const char* opened = git_repository_workdir(&repo);
  // Holds with force as well: the caller would lose the directory it is working in.
  if (opened != nullptr && same_path(path, opened)) {
    return fail("that is the repository's own directory, not a worktree added beside it");
  }
  GitBuf reason;
  // Negative is an error, zero is unlocked and positive is locked. Force does not override a lock.
  const int locked = git_worktree_is_locked(&reason.buf, wt->get());
  if (locked < 0) BRISEL_GIT(locked);
  if (locked > 0) {
    std::string why = text_of(reason.view());
    while (!why.empty() && std::isspace(static_cast<unsigned char>(why.back()))) why.pop_back();
    return fail(text_of(path) + " is locked" + (why.empty() ? "" : " (" + why + ")") +
                " — unlock it with git worktree unlock before removing it");
  }
  struct stat st;
  // When the directory is already gone, the checks and the deletion are skipped and only the
  // record is dropped.
  if (::lstat(path.c_str(), &st) == 0) {
    const std::string shown = text_of(path);
    std::error_code ec;
    // protected_directory needs the resolved path, while the link test relies on lstat of the
    // recorded one: a link is refused even if it leads to a proper worktree.
    const fs::path real = fs::canonical(path, ec);
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || ec || protected_directory(repo, real) ||
        !points_back(repo, path, name)) {
      return fail(shown + " is not a worktree directory of this repository — nothing was removed");
    }
    // Force skips the checks for unsaved work in this block and none of those above.
    if (!force) {
      auto opened_wt = make<git_repository>(git_repository_open, path.c_str());
      if (!opened_wt) {
        return fail("could not read the status of " + shown + ": " + opened_wt.error().message +
                    " — remove it with force if you are sure");
      }
      git_status_options opts = GIT_STATUS_OPTIONS_INIT;
      opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
      // Untracked files count as work. Ignored files are not asked for, so they do not stop the
      // removal and go with the directory.
      opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED;
      auto status = make<git_status_list>(git_status_list_new, opened_wt->get(), &opts);
      if (!status) {
        return fail("could not read the status of " + shown + ": " + status.error().message +
                    " — remove it with force if you are sure");
      }
      if (git_status_list_entrycount(status->get()) > 0) {
        return fail(shown + " has uncommitted changes — commit or discard them before removing it");
      }
      // As git refuses: a submodule checked out in the worktree may hold commits that were never
      // pushed anywhere, and they would go with the folder.
      if (holds_submodules(**opened_wt)) {
        return fail(shown + " holds submodules — commits in them that were never pushed would be lost; remove it "
                            "with force if you are sure");
      }
    }
    // remove_all deletes a link inside the tree, never what it points at.
    fs::remove_all(path, ec);
    // Pruning comes after this, so a deletion that fails part way leaves the record in place.
    if (ec) return fail("could not remove " + shown + ": " + ec.message());
  }
  git_worktree_prune_options prune = GIT_WORKTREE_PRUNE_OPTIONS_INIT;
  // Only the record: the directory was checked and removed above, not by libgit2.
  prune.flags = GIT_WORKTREE_PRUNE_VALID;
  // A lock set in the meantime still stops this, because the flag for pruning locked worktrees is
  // not given.
  BRISEL_GIT(git_worktree_prune(wt->get(), &prune));
  return {};
}

Result<PruneCount> prune_worktrees(git_repository& repo) {
  StrArray names;
  BRISEL_GIT(git_worktree_list(&names.array, &repo));
  PruneCount pruned;
  for (size_t i = 0; i < names.array.count; ++i) {
    const std::string name = names.array.strings[i];
    if (!is_valid_utf8(name)) continue;
    auto wt = make<git_worktree>(git_worktree_lookup, &repo, name.c_str());
    if (!wt) continue;
    if (exists_nofollow(std::string(cstr_view(git_worktree_path(wt->get()))))) continue;
    git_worktree_prune_options prune = GIT_WORKTREE_PRUNE_OPTIONS_INIT;
    prune.flags = GIT_WORKTREE_PRUNE_VALID;
    // A record that libgit2 declines to prune, such as a locked one, is left out of the count and
    // does not stop the others.
    if (git_worktree_prune(wt->get(), &prune) == 0) ++pruned.count;
  }
  return pruned;
}

}  // namespace brisel
