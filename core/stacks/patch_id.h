// Patch identities: what survives when a commit is amended, rebased or squashed is its change, not
// its id. A patch id is the id that `git patch-id --stable` gives for the change between two trees
// as `git diff-tree -p --no-renames` prints it, so that our answers agree with `git cherry` and
// with what the user can check by hand. Nothing here reports an error: a failure yields none and
// the caller treats the evidence as missing.
#pragma once

#include <git2.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/git.h"
#include "core/base/known_facts.h"
#include "core/base/result.h"

namespace brisel {

// What a patch id reads besides the objects and the settings in its scope (patch_id_scope): the
// attribute files of every folder that holds a changed path, from the top of the work tree down
// (.gitattributes in the work tree and in the index), any of which can make a file binary. A fact
// worked out from patch ids is kept with the folders whose attribute files it read and a digest
// of their state, and is taken again only while that state holds: a .gitattributes added, edited
// or staged later in any of those folders never leaves a stale answer.

// Records, on this thread and while it lives, the folders of the paths of every patch id made or
// taken. Recordings nest: what an inner one saw is also seen by the one around it.
class AttributeFolders {
 public:
  AttributeFolders();
  ~AttributeFolders();
  AttributeFolders(const AttributeFolders&) = delete;
  AttributeFolders& operator=(const AttributeFolders&) = delete;

  // The folders seen so far, sorted ("" is the top of the work tree).
  std::vector<std::string> folders() const;
  void add(const std::string& folder);

 private:
  AttributeFolders* outer_;
  std::vector<std::string> folders_;
};

// Tells the recording on this thread (if any) that a patch id of a change to these paths, or
// depending on these folders, was taken.
void note_patch_paths(const std::vector<std::string>& paths);
void note_attribute_folders(const std::vector<std::string>& folders);

// The folders whose attribute files apply to `paths`: each path's folder and every one above it.
std::vector<std::string> attribute_folders_of(const std::vector<std::string>& paths);

// The state of folders' attribute files as the repository's libgit2 reads them during one call,
// each folder read once.
class AttributeState {
 public:
  explicit AttributeState(git_repository& repo);
  ~AttributeState();
  AttributeState(const AttributeState&) = delete;
  AttributeState& operator=(const AttributeState&) = delete;

  // A digest of the attribute files of `folders`, each present or absent.
  std::string digest(const std::vector<std::string>& folders);

 private:
  const std::string& folder_state(const std::string& folder);

  git_repository& repo_;
  std::string workdir_;
  bool index_read_ = false;
  Index index_;
  std::unordered_map<std::string, std::string> folders_;
};

// A fact worked out from patch ids, with the folders whose attribute files it read and their
// state then.
template <typename T>
struct AttributeChecked {
  T value;
  std::vector<std::string> folders;
  std::string state;
};

// The fact kept under `key` while its folders' attribute files are as they were (and noted, for a
// recording around the call); none otherwise.
template <typename T>
std::optional<T> find_checked(const FactKey& key, AttributeState& attributes) {
  auto kept = KnownFacts::shared().find<AttributeChecked<T>>(key);
  if (kept == nullptr || attributes.digest(kept->folders) != kept->state) return std::nullopt;
  note_attribute_folders(kept->folders);
  return kept->value;
}

// Keeps `value`, worked out while `seen` recorded, under `key`.
template <typename T>
void keep_checked(const FactKey& key, T value, const AttributeFolders& seen, AttributeState& attributes,
                  size_t bytes = 0) {
  AttributeChecked<T> fact{std::move(value), seen.folders(), {}};
  fact.state = attributes.digest(fact.folders);
  for (const std::string& folder : fact.folders) bytes += sizeof folder + folder.size();
  KnownFacts::shared().keep(key, std::move(fact), bytes);
}

// One commit's patch identity.
struct CommitPatchId {
  git_oid patch_id;
  git_oid commit;
};

// The files one commit touches, sorted by their bytes.
struct CommitPathSet {
  std::vector<std::string> paths;
  git_oid commit;
};

// The changes of single-parent commits (against their first parent), remembered for the length
// of one command and kept between commands by commit id (core/base/known_facts.h): trunk commits
// recur across every branch that is examined and every refresh, and each is diffed once. Changed paths come from a tree diff alone; the patch id, which reads the blobs, is worked
// out only when a caller asks for it.
class ChangeCache {
 public:
  explicit ChangeCache(git_repository& repo);
  ~ChangeCache();
  ChangeCache(const ChangeCache&) = delete;
  ChangeCache& operator=(const ChangeCache&) = delete;

  git_repository& repo() const { return repo_; }
  // Where what is learnt from this cache's patch ids is kept between calls (patch_id_scope).
  const std::string& scope() const { return scope_; }
  // The attribute files this call's patch ids read.
  AttributeState& attributes() { return attributes_; }

  // The paths that commit `id` changes against its first parent (none when it has not exactly
  // one parent or cannot be read).
  const std::vector<std::string>* commit_paths(const git_oid& id);
  // The patch id of commit `id` against its first parent; none also for an empty change.
  std::optional<git_oid> commit_patch_id(const git_oid& id);

  // 1 for a commit with exactly one parent, 0 for a root or merge commit, -1 when the commit or
  // its change cannot be read.
  int shape(const git_oid& id);

  // The first 50 results of a walk from `tip` hiding `base` (a base that cannot be hidden is
  // left visible); none when the walk fails.
  const std::optional<std::vector<git_oid>>& window(const git_oid& tip, const git_oid& base);
  // Records that walk's results when the caller has already made the same walk (longer).
  void seed_window(const git_oid& tip, const git_oid& base, const std::vector<git_oid>& walked);

  // How many tree diffs were made (for the benchmark).
  size_t tree_diffs() const { return tree_diffs_; }

  struct Entry;

 private:
  Entry& entry(const git_oid& id);
  void read_entry(const git_oid& id, Entry& e);
  void keep(const git_oid& id, const Entry& e);

  git_repository& repo_;
  std::string scope_;
  AttributeState attributes_;
  struct Table;
  std::unique_ptr<Table> table_;
  size_t tree_diffs_ = 0;
};

// The patch id of the whole difference from commit `from` to commit `to`; none on any failure
// and for an empty difference (git prints no patch id for it either).
std::optional<git_oid> range_patch_id(git_repository& repo, const git_oid& from, const git_oid& to);

// The patch id of the diff `diff` as `git patch-id --stable` computes it; none when it is empty.
std::optional<git_oid> diff_patch_id(git_repository& repo, git_diff& diff);

// The tree diff that every patch id and path set is made from: git's defaults for plumbing
// (no rename detection, indent heuristic on).
git_diff_options change_diff_options();

// The tree diff of a change from `from` to `to` with those options. Counted, for the benchmark.
std::optional<Diff> change_diff(git_repository& repo, git_tree* from, git_tree* to);

// How many change diffs this process has made.
size_t change_diffs_made();

// How many patch ids this thread has made that hold an abbreviated blob id (of a binary change):
// their length depends on which objects the repository holds, not on the ids alone, so what was
// worked out from one is not kept between calls.
size_t unsettled_patch_ids();

// The scope under which facts worked out from patch ids are kept between calls: the repository's
// (core/repo/fact_scope.h) with the settings a patch id reads (core.quotePath, and the attribute
// files that apply to every path: the repository's, the user's and the system's). The attribute
// files of the work tree's folders are checked for each fact instead (AttributeChecked).
std::string patch_id_scope(git_repository& repo);

// The patch id of each single-parent commit among the first 50 commits that a walk from `tip`
// hiding `base` yields, newest first; none when the walk fails or a commit cannot be read.
std::optional<std::vector<CommitPatchId>> commit_patch_ids(ChangeCache& cache, const git_oid& tip,
                                                           const git_oid& base);

// The changed paths of the same commits, oldest first.
std::optional<std::vector<CommitPathSet>> commit_path_sets(ChangeCache& cache, const git_oid& tip,
                                                           const git_oid& base);

}  // namespace brisel
