#include "core/history/commit_detail.h"

#include "core/base/git.h"
#include "core/base/text.h"
#include "core/base/white_space.h"
#include "core/history/diff_counts.h"
#include "core/repo/ancestry.h"
#include "core/repo/commit_facts.h"
#include "core/repo/repo.h"
#include "core/repo/revisions.h"

namespace brisel {
namespace {

std::string_view delta_path(const git_diff_delta* delta) {
  if (delta->new_file.path != nullptr) return delta->new_file.path;
  return cstr_view(delta->old_file.path);
}

int on_changed_file(const git_diff_delta* delta, float, void* payload) {
  auto* files = static_cast<std::vector<ChangedFileDto>*>(payload);
  files->push_back({std::string(delta_path(delta)), std::string(change_status_text(delta->status)), 0, 0});
  return 0;
}

// Lines arrive right after their own delta's file step, so they belong to the last file listed.
// Counting by path instead would give both halves of a type change (a deletion and an addition
// of one path) the sum of both, doubling the totals.
int on_changed_line(const git_diff_delta*, const git_diff_hunk*, const git_diff_line* line, void* payload) {
  auto* files = static_cast<std::vector<ChangedFileDto>*>(payload);
  if (files->empty()) return 0;
  if (line->origin == GIT_DIFF_LINE_ADDITION) ++files->back().additions;
  if (line->origin == GIT_DIFF_LINE_DELETION) ++files->back().deletions;
  return 0;
}

// The commit `id` names: exactly "HEAD", or a commit id in hexadecimal.
Result<Commit> find_commit(git_repository& repo, std::string_view id) {
  if (id == "HEAD") return head_commit(repo);
  git_oid oid;
  BRISEL_GIT(git_oid_fromstrn(&oid, id.data(), id.size()));
  return lookup<git_commit>(repo, oid);
}

// The tree of the commit a revision leads to.
Result<Tree> revision_commit_tree(git_repository& repo, std::string_view revision) {
  Commit commit = BRISEL_TRY(revision_commit(repo, revision));
  return peel<git_tree>(*commit);
}

// The first parent's tree, or none when there is no parent or it cannot be read.
Tree first_parent_tree(const git_commit* commit) {
  if (git_commit_parentcount(commit) == 0) return nullptr;
  auto parent = make<git_commit>(git_commit_parent, commit, 0u);
  if (!parent) return nullptr;
  auto tree = peel<git_tree>(**parent);
  return tree ? std::move(*tree) : nullptr;
}

// The changes as our own walk of the two trees finds them (core/history/diff_counts.h), where it can.
std::optional<std::vector<ChangedFileDto>> quick_tree_changes(git_repository& repo, const git_oid* old_tree,
                                                              const git_oid& new_tree) {
  auto changes = brisel::tree_changes(repo, old_tree, new_tree);
  if (!changes) return std::nullopt;
  std::vector<ChangedFileDto> files;
  files.reserve(changes->size());
  for (TreeChange& c : *changes) {
    files.push_back({std::move(c.path), std::string(change_status_text(c.status)), c.counts.additions, c.counts.deletions});
  }
  return files;
}

Result<std::vector<ChangedFileDto>> tree_changes(git_repository* repo, git_tree* old_tree, git_tree* new_tree) {
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  opts.context_lines = 3;
  Diff diff = BRISEL_TRY(make<git_diff>(git_diff_tree_to_tree, repo, old_tree, new_tree, &opts));
  // The counts on threads, as libgit2's walk of the diff would give them.
  const std::vector<LineCounts> counts = BRISEL_TRY(diff_line_counts(*repo, *diff));
  std::vector<ChangedFileDto> files;
  files.reserve(counts.size());
  for (size_t i = 0; i < counts.size(); ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    files.push_back({std::string(delta_path(delta)), std::string(change_status_text(delta->status)), counts[i].additions,
                     counts[i].deletions});
  }
  return files;
}

}  // namespace

std::string_view change_status_text(git_delta_t status) {
  switch (status) {
    case GIT_DELTA_ADDED: return "added";
    case GIT_DELTA_DELETED: return "deleted";
    case GIT_DELTA_RENAMED: return "renamed";
    case GIT_DELTA_COPIED: return "copied";
    default: return "modified";
  }
}

Result<std::vector<ChangedFileDto>> changed_files(git_diff* diff) {
  std::vector<ChangedFileDto> files;
  int rc = git_diff_foreach(diff, on_changed_file, nullptr, nullptr, on_changed_line, &files);
  if (rc < 0) return std::unexpected(git_failure(rc));
  return files;
}

std::string message_body(std::string_view message) {
  // The body starts where the summary ends: after the first paragraph, which libgit2 joins into
  // the summary. Starting at the second line would show a wrapped subject's tail twice.
  while (!message.empty() && message.front() == '\n') message.remove_prefix(1);
  size_t blank = message.find("\n\n");
  if (blank == std::string_view::npos) return {};
  return std::string(trim_start_white_space(message.substr(blank + 2)));
}

Result<CommitDetailDto> commit_detail(git_repository& repo, std::string_view id) {
  auto commit = find_commit(repo, id);
  if (!commit) return std::unexpected(commit.error());
  git_commit* c = commit->get();
  // A boundary commit of a shallow clone has no parents, as git reads it: libgit2 1.5.1 would
  // still name the parents that were never fetched, or compare with one that came along another
  // path.
  const bool boundary = shallow_boundary(repo).contains(*git_commit_id(c));
  std::optional<git_oid> parent_tree;
  if (!boundary && git_commit_parentcount(c) > 0) {
    if (auto parent = make<git_commit>(git_commit_parent, c, 0u)) parent_tree = *git_commit_tree_id(parent->get());
  }
  auto files = quick_tree_changes(repo, parent_tree ? &*parent_tree : nullptr, *git_commit_tree_id(c));
  if (!files) {
    Tree old_tree = boundary ? nullptr : first_parent_tree(c);
    Tree new_tree = BRISEL_TRY(make<git_tree>(git_commit_tree, c));
    auto by_libgit2 = tree_changes(&repo, old_tree.get(), new_tree.get());
    if (!by_libgit2) return std::unexpected(by_libgit2.error());
    files = std::move(*by_libgit2);
  }

  CommitDetailDto d;
  d.id = oid_hex(*git_commit_id(c));
  d.short_id = d.id.substr(0, 7);
  d.summary = commit_summary(c);
  std::string_view message = cstr_view(git_commit_message(c));
  d.body = is_valid_utf8(message) ? message_body(message) : std::string();
  d.author = commit_author_name(c);
  d.email = commit_author_email(c);
  d.time = commit_time_seconds(c);
  for (unsigned i = 0; !boundary && i < git_commit_parentcount(c); ++i) d.parents.push_back(oid_hex(*git_commit_parent_id(c, i)));
  d.files = std::move(*files);
  for (const auto& f : d.files) {
    d.additions += f.additions;
    d.deletions += f.deletions;
  }
  d.notes = notes_for_commit(&repo, *git_commit_id(c));
  return d;
}

Result<std::vector<ChangedFileDto>> compare(git_repository& repo, std::string_view from, std::string_view to) {
  {
    auto old_commit = revision_commit(repo, from);
    if (!old_commit) return std::unexpected(old_commit.error());
    auto new_commit = revision_commit(repo, to);
    if (!new_commit) return std::unexpected(new_commit.error());
    if (auto files = quick_tree_changes(repo, git_commit_tree_id(old_commit->get()), *git_commit_tree_id(new_commit->get()))) {
      return std::move(*files);
    }
  }
  auto old_tree = revision_commit_tree(repo, from);
  if (!old_tree) return std::unexpected(old_tree.error());
  auto new_tree = revision_commit_tree(repo, to);
  if (!new_tree) return std::unexpected(new_tree.error());
  return tree_changes(&repo, old_tree->get(), new_tree->get());
}

}  // namespace brisel
