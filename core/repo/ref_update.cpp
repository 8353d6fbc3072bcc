/*
 * Moves references in three stages that share one State: lock() takes a transaction per name and
 * reads the value under it, the setters only queue changes, and commit() carries them out in
 * order. What commit() has written is recorded with its old and new value, and both its own
 * failure path and a later undo() walk that record backwards through put_back. Names have to be
 * locked before they are checked or changed, and a transaction that is dropped uncommitted
 * releases its lock.
 */
#include "core/repo/ref_update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/base/file_io.h"
#include "core/base/git.h"
#include "core/base/text.h"
#include "core/repo/lock_wait.h"

namespace brisel {
namespace {

using Transaction = Owned<git_transaction>;

// HEAD belongs to each worktree and sits in its own git directory, while the branches are shared
// in the common one. Both paths end in a slash, so refs/heads/main becomes
// ".../refs/heads/main.lock".
std::string lock_file_of(git_repository& repo, std::string_view name) {
  const char* dir = name == "HEAD" ? git_repository_path(&repo) : git_repository_commondir(&repo);
  return std::string(cstr_view(dir)) + std::string(name) + ".lock";
}

std::string shown_name(std::string_view name) {
  // 11 is the length of "refs/heads/"; a tag keeps its full name, such as refs/tags/v1.
  if (name.starts_with("refs/heads/")) name.remove_prefix(11);
  return std::string(name);
}

}  // namespace

bool RefValue::operator==(const RefValue& other) const {
  // Once this line has passed, both ids are present or both are absent, so other.id can be
  // dereferenced below.
  if (id.has_value() != other.id.has_value() || symbolic != other.symbolic) return false;
  return !id || git_oid_equal(&*id, &*other.id);
}

Result<RefValue> read_ref(git_repository& repo, std::string_view name) {
  git_reference* raw = nullptr;
  const int rc = git_reference_lookup(&raw, &repo, std::string(name).c_str());
  Reference ref(raw);
  // A missing reference is a value here, not a failure, so that callers can expect a name to be
  // free.
  if (rc == GIT_ENOTFOUND) return RefValue::none();
  BRISEL_GIT(rc);
  if (git_reference_type(ref.get()) == GIT_REFERENCE_SYMBOLIC) {
    return RefValue::to(std::string(cstr_view(git_reference_symbolic_target(ref.get()))));
  }
  const git_oid* id = git_reference_target(ref.get());
  if (id == nullptr) return RefValue::none();
  return RefValue::of(*id);
}

std::string ref_locked_text(git_repository& repo, std::string_view name) {
  return shown_name(name) + " is locked — " + lock_file_of(repo, name) +
         " exists: another git process seems to be running in this repository; if none is, remove that file";
}

std::string ref_moved_text(std::string_view name) {
  return shown_name(name) + " moved meanwhile — nothing was changed; look at it again and retry";
}

void remove_empty_reflog(git_repository& repo, std::string_view name) {
  // A failed read also returns: the log goes only when the reference is known to be absent.
  if (auto value = read_ref(repo, name); !value || value->id || value->symbolic) return;
  const std::string log = std::string(cstr_view(git_repository_commondir(&repo))) + "logs/" + std::string(name);
  struct stat facts {};
  // lstat does not follow a link, so a symbolic link in the log's place is left alone, as is a log
  // with any entry in it.
  if (::lstat(log.c_str(), &facts) == 0 && S_ISREG(facts.st_mode) && facts.st_size == 0) ::unlink(log.c_str());
}

struct RefUpdate::State {
  struct Change {
    enum class Kind { Target, Symbolic, Remove, Reflog } kind = Kind::Target;
    std::string name;
    git_oid id{};
    std::string target;
    std::string message;
    bool has_message = false;
    // Owned by State, not by Change: moving a Change copies this pointer, so a destructor on
    // Change would free the log twice.
    git_reflog* reflog = nullptr;
  };
  struct Node {
    std::string name;
    Transaction tx;
    RefValue before;
  };

  struct Written {
    std::string name;
    RefValue before;
    RefValue after;
  };

  git_repository& repo;
  std::vector<Node> nodes;
  std::vector<Change> changes;
  std::vector<Written> written;

  ~State() {
    for (Change& change : changes) {
      if (change.reflog != nullptr) git_reflog_free(change.reflog);
    }
  }

  // The pointer stays valid because nodes stops growing once lock() has returned.
  Node* node(std::string_view name) {
    for (Node& n : nodes) {
      if (n.name == name) return &n;
    }
    return nullptr;
  }
};

RefUpdate::RefUpdate(std::unique_ptr<State> state) : state_(std::move(state)) {}
// These are defined here because unique_ptr needs the complete State to destroy it, and the header
// only declares it.
RefUpdate::RefUpdate(RefUpdate&&) noexcept = default;
RefUpdate& RefUpdate::operator=(RefUpdate&&) noexcept = default;
RefUpdate::~RefUpdate() = default;

Result<RefUpdate> RefUpdate::lock(git_repository& repo, std::vector<std::string> names) {
  // Sorting gives the common order and also brings duplicates together for unique; locking one
  // name twice would make the update wait for itself.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  auto state = std::unique_ptr<State>(new State{repo, {}, {}, {}});
  for (const std::string& name : names) {
    // The transaction is held in a local until its lock is taken; any return from this loop
    // destroys state as well, which releases the locks already gathered.
    Transaction tx = BRISEL_TRY(make<git_transaction>(git_transaction_new, &repo));
    LockWait wait(lock_file_of(repo, name));
    for (;;) {
      const int rc = git_transaction_lock_ref(tx.get(), name.c_str());
      if (rc == 0) break;
      if (rc == GIT_ELOCKED && wait.again()) continue;
      if (rc == GIT_ELOCKED) return fail(ref_locked_text(repo, name));
      Error failure = git_failure(rc);
      // libgit2 reports a full or read-only disk only in its message text, so the matching errno
      // is supplied here to word the failure.
      if (says_disk_full(failure.message)) return fail(write_failure_text(lock_file_of(repo, name), ENOSPC));
      if (says_read_only(failure.message)) return fail(write_failure_text(lock_file_of(repo, name), EROFS));
      return std::unexpected(std::move(failure));
    }
    // Read only after the lock is held; read earlier, the value could change before the lock was
    // taken.
    RefValue before = BRISEL_TRY(read_ref(repo, name));
    state->nodes.push_back(State::Node{name, std::move(tx), std::move(before)});
  }
  return RefUpdate(std::move(state));
}

Result<void> RefUpdate::expect(std::string_view name, const RefValue& expected) {
  const State::Node* node = state_->node(name);
  if (node == nullptr) return fail("internal: " + std::string(name) + " was not locked");
  if (!(node->before == expected)) return fail(ref_moved_text(name));
  return {};
}

// Only queues the change. Whether the name was locked is found out in commit(), not here.
void RefUpdate::set_target(std::string_view name, const git_oid& id, std::string_view message) {
  State::Change change;
  change.kind = State::Change::Kind::Target;
  change.name = name;
  change.id = id;
  change.message = message;
  change.has_message = true;
  state_->changes.push_back(std::move(change));
}

void RefUpdate::set_symbolic(std::string_view name, std::string_view target, std::string_view message) {
  State::Change change;
  change.kind = State::Change::Kind::Symbolic;
  change.name = name;
  change.target = target;
  change.message = message;
  change.has_message = true;
  state_->changes.push_back(std::move(change));
}

void RefUpdate::remove(std::string_view name) {
  State::Change change;
  change.kind = State::Change::Kind::Remove;
  change.name = name;
  state_->changes.push_back(std::move(change));
}

void RefUpdate::set_reflog(std::string_view name, git_reflog* reflog) {
  State::Change change;
  change.kind = State::Change::Kind::Reflog;
  change.name = name;
  change.reflog = reflog;
  state_->changes.push_back(std::move(change));
}

namespace {

// Puts a reference that this update already wrote back to what it held before, unless someone
// has written it since.
void put_back(git_repository& repo, const std::string& name, const RefValue& before, const RefValue& written,
              const char* message) {
  const auto now = read_ref(repo, name);
  // Another writer's value is left standing, and so is a reference that cannot be read.
  if (!now || !(*now == written)) return;
  git_reference* raw = nullptr;
  if (before.id) {
    // With an id on both sides, libgit2 compares the current id again as it writes, which closes
    // the gap after the read above. A removed or symbolic reference has no id to compare, so it is
    // simply overwritten.
    if (written.id) {
      (void)git_reference_create_matching(&raw, &repo, name.c_str(), &*before.id, 1, &*written.id, message);
    } else {
      (void)git_reference_create(&raw, &repo, name.c_str(), &*before.id, 1, message);
    }
  } else if (before.symbolic) {
    (void)git_reference_symbolic_create(&raw, &repo, name.c_str(), before.symbolic->c_str(), 1, message);
  } else if (git_reference_lookup(&raw, &repo, name.c_str()) == 0) {
    (void)git_reference_delete(raw);
  }
  // Deleting a reference does not free its object, and freeing null does nothing, so this one call
  // serves every branch.
  git_reference_free(raw);
}

}  // namespace

Result<void> RefUpdate::commit() {
  // Every reference gets its own transaction, so that the changes land in the order given and a
  // failure part-way knows what it has to put back.
  auto& written = state_->written;
  // Goes backwards, so that the last reference written is the first restored.
  auto undo = [&] {
    for (auto it = written.rbegin(); it != written.rend(); ++it) {
      put_back(state_->repo, it->name, it->before, it->after, "put back after a failed update");
    }
    written.clear();
  };
  std::vector<std::string> done;
  for (State::Change& change : state_->changes) {
    State::Node* node = state_->node(change.name);
    if (node == nullptr) {
      undo();
      return fail("internal: " + change.name + " was not locked");
    }
    git_transaction* tx = node->tx.get();
    const char* message = change.has_message ? change.message.c_str() : nullptr;
    int rc = 0;
    RefValue after;
    switch (change.kind) {
      case State::Change::Kind::Target:
        rc = git_transaction_set_target(tx, change.name.c_str(), &change.id, nullptr, message);
        after = RefValue::of(change.id);
        break;
      case State::Change::Kind::Symbolic:
        rc = git_transaction_set_symbolic_target(tx, change.name.c_str(), change.target.c_str(), nullptr, message);
        after = RefValue::to(change.target);
        break;
      case State::Change::Kind::Remove:
        rc = git_transaction_remove(tx, change.name.c_str());
        after = RefValue::none();
        break;
      case State::Change::Kind::Reflog:
        rc = git_transaction_set_reflog(tx, change.name.c_str(), change.reflog);
        // Rewriting the log leaves the value as it was, so if no other change follows for this
        // name, it is recorded as unchanged.
        after = node->before;
        break;
    }
    // The reflog only: the reference's own change comes with the next change of the same name.
    const bool more_for_this_ref = std::any_of(&change + 1, state_->changes.data() + state_->changes.size(),
                                               [&](const State::Change& c) { return c.name == change.name; });
    // With set_reflog and then set_target on one name, the first pass only stages the log and the
    // second commits both together.
    if (rc == 0 && !more_for_this_ref) rc = git_transaction_commit(tx);
    if (rc < 0) {
      // Taken before undo(), whose own libgit2 calls could replace the last error.
      Error failure = git_failure(rc);
      undo();
      if (!node->before.id && !node->before.symbolic) remove_empty_reflog(state_->repo, change.name);
      if (says_disk_full(failure.message)) return fail(write_failure_text(lock_file_of(state_->repo, change.name), ENOSPC));
      return std::unexpected(std::move(failure));
    }
    if (!more_for_this_ref) {
      // Reached once per reference, at its last change, so undo restores each one in a single step
      // from its value under the lock.
      written.push_back({change.name, node->before, after});
      node->tx.reset();  // committed: its locks are gone
    }
  }
  // References locked only to hold them still are let go unchanged.
  for (State::Node& node : state_->nodes) node.tx.reset();
  return {};
}

void RefUpdate::undo(std::string_view message) {
  // A string_view need not end in a NUL, and libgit2 takes a C string.
  const std::string text(message);
  for (auto it = state_->written.rbegin(); it != state_->written.rend(); ++it) {
    put_back(state_->repo, it->name, it->before, it->after, text.c_str());
  }
  // Emptied so that a second undo does nothing.
  state_->written.clear();
}

}  // namespace brisel
