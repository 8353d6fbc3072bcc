// The work-tree files an operation is about to write, saved before it writes them, so that a step
// failing after it (a full disk, a locked reference, a folder that cannot be written) can put the
// work tree back exactly as it was instead of leaving it half switched.
#pragma once

#include <git2.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace brisel {

class WorkTreeJournal {
 public:
  // An `outer` journal (the whole command's, around this one step's) saves every path this one
  // saves, so that it can still put back what the step wrote after the step itself succeeded.
  explicit WorkTreeJournal(git_repository& repo, WorkTreeJournal* outer = nullptr);
  WorkTreeJournal(const WorkTreeJournal&) = delete;
  WorkTreeJournal& operator=(const WorkTreeJournal&) = delete;

  // Saves what stands at the repository path `path` now (a folder with everything in it), unless
  // it was saved before: the first state seen is the one put back.
  Result<void> save(std::string_view path);
  // Every path that differs between two trees (either may be null: an empty tree).
  Result<void> save_changes_between(const git_tree* from, const git_tree* to);

  // Hooks the journal into a checkout's options: every file the checkout is about to write, and
  // every untracked or ignored file it is about to remove, is saved before it writes anything
  // (libgit2 announces them all while it plans). A notification callback already set is still
  // called first. Removals of tracked files are not announced: save_changes_between covers them.
  void watch(git_checkout_options& options);

  // Puts every saved path back as it was. Paths that could not be put back are named in the error.
  Result<void> put_back();

  bool empty() const { return saved_.empty(); }

 private:
  enum class Kind { absent, file, link, folder, other };
  struct Saved {
    Kind kind = Kind::absent;
    unsigned mode = 0;
    bool in_store = false;  // the bytes are a blob of the object database
    git_oid blob{};
    std::string bytes;  // the file's bytes when not in the store, or the link's target
  };

  Result<void> save_full(const std::string& path);
  Result<void> restore(const std::string& path, const Saved& saved);
  static int notify(git_checkout_notify_t why, const char* path, const git_diff_file* baseline,
                    const git_diff_file* target, const git_diff_file* workdir, void* payload);

  git_repository& repo_;
  WorkTreeJournal* outer_ = nullptr;
  std::string workdir_;
  std::map<std::string, Saved> saved_;
  git_checkout_notify_cb inner_cb_ = nullptr;
  void* inner_payload_ = nullptr;
  unsigned inner_flags_ = 0;
  bool saves_untracked_ = false;
  bool saves_ignored_ = false;
  std::string failure_;
};

// `failure`, once `journal` has put the work tree back (saying so when that failed too).
Error after_putting_back(WorkTreeJournal& journal, Error failure);

}  // namespace brisel
