// Pushing a stash. libgit2's git_stash_save writes its commits with git_commit_create (which
// answers success for a write the disk refused), moves refs/stash and resets the work tree in one
// call that cannot be undone part-way; here the same commits are made, checked, entered in
// refs/stash under its lock, and the work tree is reset through the caller's journal.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "core/base/file_io.h"
#include "core/base/git.h"
#include "core/base/text.h"
#include "core/changes/stash.h"
#include "core/repo/objects.h"
#include "core/repo/ref_update.h"

namespace brisel {
namespace {

constexpr const char* kStashRef = "refs/stash";

// libgit2's words, which git's own stash shares in substance.
constexpr std::string_view kNothingToStash = "cannot stash changes - there is nothing to stash.";
constexpr std::string_view kNoInitialCommit = "cannot stash changes - you do not have the initial commit yet.";

Result<git_oid> write_commit(git_repository& repo, const git_signature& who, const std::string& message,
                             const git_oid& tree_id, std::vector<const git_commit*> parents) {
  auto tree = BRISEL_TRY(lookup<git_tree>(repo, tree_id));
  GitBuf buffer;
  BRISEL_GIT(git_commit_create_buffer(&buffer.buf, &repo, &who, &who, nullptr, message.c_str(), tree.get(),
                                      parents.size(), parents.data()));
  return write_object(repo, buffer.view(), GIT_OBJECT_COMMIT);
}

Result<git_oid> write_tree(git_repository& repo, git_index& index) { return write_index_tree(repo, index); }

// Adds the work tree's `path` to a free-standing index, as `git add` would store it.
Result<void> add_from_work_tree(git_repository& repo, git_index& into, const git_index* like, const std::string& path) {
  const std::string full = std::string(git_repository_workdir(&repo)) + path;
  struct stat st {};
  if (::lstat(full.c_str(), &st) != 0) return fail("could not read " + full + ": " + std::strerror(errno));
  git_index_entry entry{};
  BRISEL_GIT(git_blob_create_from_workdir(&entry.id, &repo, path.c_str()));
  if (S_ISLNK(st.st_mode)) {
    entry.mode = GIT_FILEMODE_LINK;
  } else {
    const git_index_entry* known = like != nullptr ? git_index_get_bypath(const_cast<git_index*>(like), path.c_str(), 0) : nullptr;
    const bool trusts_mode = like == nullptr || (git_index_caps(like) & GIT_INDEX_CAPABILITY_NO_FILEMODE) == 0;
    if (trusts_mode) {
      entry.mode = (st.st_mode & S_IXUSR) != 0 ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB;
    } else {
      entry.mode = known != nullptr ? known->mode : GIT_FILEMODE_BLOB;
    }
  }
  entry.file_size = static_cast<uint32_t>(st.st_size);
  entry.path = path.c_str();
  BRISEL_GIT(git_index_add(&into, &entry));
  return {};
}

struct Changes {
  std::vector<std::string> tracked;    // differ between HEAD, the index and the work tree
  std::vector<std::string> untracked;  // files, each on its own (folders are looked into)
};

Result<Changes> local_changes(git_repository& repo) {
  git_status_options options = GIT_STATUS_OPTIONS_INIT;
  options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  options.flags = GIT_STATUS_OPT_EXCLUDE_SUBMODULES | GIT_STATUS_OPT_INCLUDE_UNTRACKED |
                  GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS;
  auto list = BRISEL_TRY(make<git_status_list>(git_status_list_new, &repo, &options));
  Changes changes;
  const size_t count = git_status_list_entrycount(list.get());
  for (size_t i = 0; i < count; ++i) {
    const git_status_entry* entry = git_status_byindex(list.get(), i);
    const git_diff_delta* delta = entry->index_to_workdir != nullptr ? entry->index_to_workdir : entry->head_to_index;
    if (delta == nullptr) continue;
    const char* path = delta->new_file.path != nullptr ? delta->new_file.path : delta->old_file.path;
    if (entry->status == GIT_STATUS_WT_NEW) {
      changes.untracked.emplace_back(path);
    } else {
      changes.tracked.emplace_back(path);
      // A file staged for deletion that is still in the work tree counts with both.
      if (entry->head_to_index != nullptr && entry->head_to_index->old_file.path != nullptr) {
        changes.tracked.emplace_back(entry->head_to_index->old_file.path);
      }
    }
  }
  return changes;
}

// The tree of the index with every tracked path that changed taken from the work tree: git's
// stash "work tree" commit.
Result<git_oid> work_tree_tree(git_repository& repo, git_index& index, const git_tree& head, const Changes& changes) {
  auto copy = BRISEL_TRY(make<git_index>(git_index_new));
  const size_t count = git_index_entrycount(&index);
  for (size_t i = 0; i < count; ++i) BRISEL_GIT(git_index_add(copy.get(), git_index_get_byindex(&index, i)));
  const std::string workdir(git_repository_workdir(&repo));
  std::set<std::string> done;
  for (const std::string& path : changes.tracked) {
    if (!done.insert(path).second) continue;
    TreeEntry in_head;
    {
      git_tree_entry* raw = nullptr;
      if (git_tree_entry_bypath(&raw, &head, path.c_str()) == 0) in_head.reset(raw);
    }
    if (in_head && git_tree_entry_filemode(in_head.get()) == GIT_FILEMODE_COMMIT) continue;
    struct stat st {};
    const bool present = ::lstat((workdir + path).c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode));
    if (present) {
      BRISEL_TRY(add_from_work_tree(repo, *copy, &index, path));
    } else if (int rc = git_index_remove(copy.get(), path.c_str(), 0); rc < 0 && rc != GIT_ENOTFOUND) {
      BRISEL_GIT(rc);
    }
  }
  return write_tree(repo, *copy);
}

Result<git_oid> untracked_tree(git_repository& repo, const Changes& changes) {
  auto files = BRISEL_TRY(make<git_index>(git_index_new));
  for (const std::string& path : changes.untracked) BRISEL_TRY(add_from_work_tree(repo, *files, nullptr, path));
  return write_tree(repo, *files);
}

// "{branch}: {short id} {summary}\n", or "(no branch): …" on a detached HEAD.
Result<std::string> base_description(git_repository& repo, const git_commit& head) {
  auto ref = BRISEL_TRY(make<git_reference>(git_repository_head, &repo));
  std::string text;
  const std::string_view name = cstr_view(git_reference_name(ref.get()));
  text = name == "HEAD" ? "(no branch): " : std::string(name.substr(name.starts_with("refs/heads/") ? 11 : 0)) + ": ";
  text += oid_short(*git_commit_id(&head)) + " " + std::string(cstr_view(git_commit_summary(const_cast<git_commit*>(&head)))) + "\n";
  return text;
}

// Enters `id` as the newest stash, with a reflog entry as git writes one.
Result<void> add_stash_entry(git_repository& repo, const git_oid& id, const std::string& reflog) {
  BRISEL_GIT(git_reference_ensure_log(&repo, kStashRef));
  RefUpdate update = BRISEL_TRY(RefUpdate::lock(repo, {kStashRef}));
  update.set_target(kStashRef, id, reflog);
  return update.commit();
}

}  // namespace

Result<git_oid> push_stash(git_repository& repo, IndexLock& lock, WorkTreeJournal& journal,
                           std::optional<std::string_view> message) {
  if (git_repository_is_bare(&repo) == 1) return fail("cannot stash in a bare repository — it has no work tree");
  // A status pass with the update-index flag writes refreshed file information into the copy, so
  // that files only touched (not changed) are not stashed as changes.
  {
    git_status_options refresh = GIT_STATUS_OPTIONS_INIT;
    refresh.flags = GIT_STATUS_OPT_UPDATE_INDEX;
    (void)make<git_status_list>(git_status_list_new, &repo, &refresh);
  }
  auto me = BRISEL_TRY(make<git_signature>(git_signature_default, &repo));
  Reference head_ref;
  {
    git_reference* raw = nullptr;
    const int rc = git_repository_head(&raw, &repo);
    head_ref.reset(raw);
    if (rc == GIT_EUNBORNBRANCH) return fail(std::string(kNoInitialCommit));
    BRISEL_GIT(rc);
  }
  auto head = BRISEL_TRY(peel<git_commit>(*head_ref));
  auto head_tree = BRISEL_TRY(peel<git_tree>(*head));
  const Changes changes = BRISEL_TRY(local_changes(repo));
  if (changes.tracked.empty() && changes.untracked.empty()) return fail(std::string(kNothingToStash));

  // The commits first: they change nothing that anyone sees.
  git_index& index = lock.index();
  const std::string base = BRISEL_TRY(base_description(repo, *head));
  const git_oid index_tree_id = BRISEL_TRY(write_tree(repo, index));
  const git_oid index_commit_id = BRISEL_TRY(write_commit(repo, *me, "index on " + base, index_tree_id, {head.get()}));
  const git_oid files_tree_id = BRISEL_TRY(untracked_tree(repo, changes));
  const git_oid files_commit_id = BRISEL_TRY(write_commit(repo, *me, "untracked files on " + base, files_tree_id, {}));
  const git_oid work_tree_id = BRISEL_TRY(work_tree_tree(repo, index, *head_tree, changes));
  std::string text;
  if (message) {
    text = "On " + base.substr(0, base.find(':')) + ": " + std::string(*message) + "\n";
  } else {
    text = "WIP on " + base;
  }
  auto index_commit = BRISEL_TRY(lookup<git_commit>(repo, index_commit_id));
  auto files_commit = BRISEL_TRY(lookup<git_commit>(repo, files_commit_id));
  const git_oid stash_id =
      BRISEL_TRY(write_commit(repo, *me, text, work_tree_id, {head.get(), index_commit.get(), files_commit.get()}));

  // Saved before anything is written: every change and every untracked file the reset takes away.
  for (const std::string& path : changes.tracked) BRISEL_TRY(journal.save(path));
  for (const std::string& path : changes.untracked) BRISEL_TRY(journal.save(path));

  std::string reflog = text;
  while (!reflog.empty() && (reflog.back() == '\n' || reflog.back() == ' ')) reflog.pop_back();
  BRISEL_TRY(add_stash_entry(repo, stash_id, reflog));

  git_checkout_options reset = GIT_CHECKOUT_OPTIONS_INIT;
  reset.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_REMOVE_UNTRACKED;
  journal.watch(reset);
  if (int rc = git_checkout_tree(&repo, reinterpret_cast<git_object*>(head.get()), &reset); rc < 0) {
    Error failure{with_write_advice(git_error_text(rc))};
    (void)journal.put_back();
    (void)drop_stash(repo, stash_id);
    return std::unexpected(std::move(failure));
  }
  return stash_id;
}

}  // namespace brisel
