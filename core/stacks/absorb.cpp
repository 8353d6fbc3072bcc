#include "core/repo/objects.h"
#include "core/stacks/absorb.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "core/base/git.h"
#include "core/base/text.h"
#include "core/changes/commit.h"
#include "core/repo/ancestry.h"
#include "core/repo/index_lock.h"
#include "core/stacks/rewrite.h"
#include "core/repo/repo.h"

namespace brisel {
namespace {

// 100 commits: how far back absorb looks for the commit that owns a line. Lines older than that
// count as the trunk's.
constexpr size_t kAbsorbWalk = 100;

bool same(const git_oid& a, const git_oid& b) { return git_oid_equal(&a, &b) != 0; }

int record_hunk_line(const git_diff_delta* delta, const git_diff_hunk* hunk, const git_diff_line* line, void* payload) {
  if (hunk == nullptr || line->origin == GIT_DIFF_LINE_BINARY || line->origin == GIT_DIFF_LINE_FILE_HDR ||
      line->origin == GIT_DIFF_LINE_HUNK_HDR) {
    return 0;
  }
  auto& hunks = *static_cast<std::vector<WorktreeHunk>*>(payload);
  const char* path = delta->new_file.path != nullptr ? delta->new_file.path : delta->old_file.path;
  std::string header = utf8_lossy(std::string_view(hunk->header, hunk->header_len));
  while (!header.empty() && (header.back() == '\n' || header.back() == '\r' || header.back() == ' ' || header.back() == '\t')) {
    header.pop_back();
  }
  if (hunks.empty() || hunks.back().path != cstr_view(path) || hunks.back().header != header) {
    WorktreeHunk h;
    h.path = std::string(cstr_view(path));
    h.header = std::move(header);
    h.old_start = static_cast<uint32_t>(hunk->old_start);
    h.old_lines = static_cast<uint32_t>(hunk->old_lines);
    hunks.push_back(std::move(h));
  }
  if (line->origin == GIT_DIFF_LINE_ADDITION) hunks.back().added_lines.emplace_back(line->content, line->content_len);
  return 0;
}

// Blame at HEAD of each path, made once per path; none where the file cannot be blamed.
class BlameCache {
 public:
  BlameCache(git_repository& repo, git_commit& head) : repo_(repo), head_(head) {}

  git_blame* of(const std::string& path) {
    auto it = blames_.find(path);
    if (it == blames_.end()) it = blames_.emplace(path, make_blame(path)).first;
    return it->second ? it->second->get() : nullptr;
  }

 private:
  std::optional<Blame> make_blame(const std::string& path) {
    // Checked first: in libgit2 1.5.1 a blame that fails to find the file leaks its state.
    auto found = make<git_object>(git_object_lookup_bypath, as_object(head_), path.c_str(), GIT_OBJECT_BLOB);
    if (!found) return std::nullopt;
    git_blame_options opts = GIT_BLAME_OPTIONS_INIT;
    opts.newest_commit = *git_commit_id(&head_);
    // As the blame view does: a shallow clone's one boundary ends the blame instead of failing it.
    if (auto boundary = shallow_boundary(repo_); boundary.size() == 1) opts.oldest_commit = *boundary.begin();
    auto blame = make<git_blame>(git_blame_file, &repo_, path.c_str(), &opts);
    if (!blame) return std::nullopt;
    return std::move(*blame);
  }

  git_repository& repo_;
  git_commit& head_;
  std::map<std::string, std::optional<Blame>> blames_;
};

struct Placement {
  std::optional<git_oid> commit;  // none: unplaced
  UnplacedReason reason = UnplacedReason::NewFile;
  AbsorbHunk hunk;
};

AbsorbHunk whole(const WorktreeHunk& h) {
  return AbsorbHunk{h.path, h.header, h.added_lines, h.added_lines.size(), h.old_lines, h.old_start, h.old_lines};
}

Placement unplaced(const WorktreeHunk& h, UnplacedReason reason) {
  Placement p;
  p.reason = reason;
  p.hunk = whole(h);
  return p;
}

std::vector<Placement> attribute(const WorktreeHunk& h, BlameCache& blames, const OidSet& branch) {
  const uint32_t q = h.old_start, r = h.old_lines;
  if (r == 0 && q == 0) return {unplaced(h, UnplacedReason::NothingNextToIt)};
  git_blame* blame = blames.of(h.path);
  if (blame == nullptr) return {unplaced(h, UnplacedReason::NewFile)};
  std::vector<git_oid> owners;
  const uint32_t first = q, count = r > 0 ? r : 1;
  for (uint32_t n = 0; n < count; ++n) {
    const git_blame_hunk* b = git_blame_get_hunk_byline(blame, first + n);
    if (b == nullptr) return {unplaced(h, UnplacedReason::NothingNextToIt)};
    owners.push_back(b->final_commit_id);
  }
  std::vector<Placement> out;
  if (r > 0 && h.added_lines.size() == r) {
    // A same-size replacement is taken line by line: each run of one owner goes to that owner.
    for (uint32_t start = 0; start < r;) {
      uint32_t end = start + 1;
      while (end < r && same(owners[end], owners[start])) ++end;
      Placement p;
      p.hunk.path = h.path;
      p.hunk.header = h.header;
      p.hunk.added_lines.assign(h.added_lines.begin() + start, h.added_lines.begin() + end);
      p.hunk.added = p.hunk.removed = end - start;
      p.hunk.old_start = q + start;
      p.hunk.old_lines = end - start;
      if (branch.contains(owners[start])) {
        p.commit = owners[start];
      } else {
        p.reason = UnplacedReason::OnTrunk;
      }
      out.push_back(std::move(p));
      start = end;
    }
    return out;
  }
  for (const git_oid& o : owners) {
    if (!same(o, owners.front())) return {unplaced(h, UnplacedReason::SpansCommits)};
  }
  if (!branch.contains(owners.front())) return {unplaced(h, UnplacedReason::OnTrunk)};
  Placement p;
  p.commit = owners.front();
  p.hunk = whole(h);
  return {std::move(p)};
}

// The lines of a path in `tree`, as bytes with their line ends; none when it is no blob there.
std::string blob_text(git_tree& tree, const std::string& path) {
  auto found = make<git_object>(git_object_lookup_bypath, as_object(tree), path.c_str(), GIT_OBJECT_BLOB);
  if (!found) return {};
  auto blob = peel<git_blob>(**found);
  if (!blob) return {};
  return std::string(static_cast<const char*>(git_blob_rawcontent(blob->get())),
                     static_cast<size_t>(git_blob_rawsize(blob->get())));
}

std::optional<uint32_t> tree_mode(git_tree& tree, const std::string& path) {
  auto entry = make<git_tree_entry>(git_tree_entry_bypath, &tree, path.c_str());
  if (!entry) return std::nullopt;
  return static_cast<uint32_t>(git_tree_entry_filemode(entry->get()));
}

// An index entry that git must compare by content: no stat data of a work-tree file that may
// hold more than the entry's blob.
git_index_entry bare_entry(const std::string& path, const git_oid& id, uint32_t mode, size_t size) {
  git_index_entry e{};
  e.path = path.c_str();
  e.id = id;
  e.mode = mode;
  e.file_size = static_cast<uint32_t>(size);
  return e;
}

// The repository's index after the fixups: a path whose hunks were absorbed takes the new tip's
// version where nothing was staged, and keeps what was staged on top of it otherwise, so that
// staged changes that were not absorbed stay staged.
Result<void> carry_index(git_repository& repo, git_index& index, git_tree& head_tree, git_tree& tip_tree,
                         const std::set<std::string>& paths) {
  for (const std::string& path : paths) {
    const git_index_entry* staged = git_index_get_bypath(&index, path.c_str(), 0);
    auto head_entry = make<git_tree_entry>(git_tree_entry_bypath, &head_tree, path.c_str());
    auto tip_entry = make<git_tree_entry>(git_tree_entry_bypath, &tip_tree, path.c_str());
    if (staged == nullptr || !tip_entry) continue;  // a staged deletion stays staged
    const git_oid tip_id = *git_tree_entry_id(tip_entry->get());
    const std::string tip_text = blob_text(tip_tree, path);
    const uint32_t mode = staged->mode;
    git_oid id = tip_id;
    size_t size = tip_text.size();
    if (head_entry && !same(staged->id, *git_tree_entry_id(head_entry->get()))) {
      const std::string head_text = blob_text(head_tree, path);
      auto staged_blob = BRISEL_TRY(lookup<git_blob>(repo, staged->id));
      git_merge_file_input ancestor = GIT_MERGE_FILE_INPUT_INIT, ours = GIT_MERGE_FILE_INPUT_INIT,
                           theirs = GIT_MERGE_FILE_INPUT_INIT;
      ancestor.ptr = head_text.data();
      ancestor.size = head_text.size();
      ours.ptr = static_cast<const char*>(git_blob_rawcontent(staged_blob.get()));
      ours.size = static_cast<size_t>(git_blob_rawsize(staged_blob.get()));
      theirs.ptr = tip_text.data();
      theirs.size = tip_text.size();
      git_merge_file_result merged{};
      int rc = git_merge_file(&merged, &ancestor, &ours, &theirs, nullptr);
      Owned<git_merge_file_result> release(&merged);
      // Staged and absorbed changes that touch each other: the file is left unstaged against the
      // tip; the work tree still holds all of it.
      if (rc == 0 && merged.automergeable) {
        BRISEL_GIT(git_blob_create_from_buffer(&id, &repo, merged.ptr, merged.len));
        size = merged.len;
      }
    }
    const git_index_entry entry = bare_entry(path, id, mode, size);
    BRISEL_GIT(git_index_add(&index, &entry));
  }
  return {};
}

}  // namespace

std::string_view unplaced_reason_text(UnplacedReason reason) {
  switch (reason) {
    case UnplacedReason::NewFile: return "new file — no commit owns it yet";
    case UnplacedReason::OnTrunk: return "those lines are already on the trunk";
    case UnplacedReason::SpansCommits: return "spans several commits, so you choose";
    case UnplacedReason::NothingNextToIt: return "nothing next to it to attribute it to";
  }
  return "new file — no commit owns it yet";
}

std::string absorb_error_message(const AbsorbError& error) {
  switch (error.kind) {
    case AbsorbError::Kind::Git: return error.message;
    case AbsorbError::Kind::NothingToAbsorb: return "there are no uncommitted changes to absorb";
    case AbsorbError::Kind::NotOnBranch:
      return "absorb needs to be on a branch, so it knows which commits are safe to rewrite";
  }
  return error.message;
}

Result<std::vector<WorktreeHunk>> collect_worktree_hunks(git_diff& diff) {
  std::vector<WorktreeHunk> hunks;
  BRISEL_GIT(git_diff_foreach(&diff, nullptr, nullptr, nullptr, record_hunk_line, &hunks));
  return hunks;
}

std::string apply_hunks_to_lines(const std::vector<std::string_view>& lines, const std::vector<const AbsorbHunk*>& hunks) {
  std::string out;
  size_t p = 1;  // the next line of HEAD's version to copy, from 1
  auto copy_to = [&](size_t last) {
    for (; p <= last && p <= lines.size(); ++p) out.append(lines[p - 1]);
  };
  for (const AbsorbHunk* h : hunks) {
    // Lines above a replacement are copied up to the line before it; a pure insertion goes after
    // its line. The next line to copy is the first one after the lines the hunk replaced.
    copy_to(h->old_lines > 0 ? size_t{h->old_start} - 1 : size_t{h->old_start});
    for (const std::string& added : h->added_lines) out.append(added);
    p = std::max(p, size_t{h->old_start} + (h->old_lines > 0 ? h->old_lines : 1));
  }
  copy_to(lines.size());
  return out;
}

AbsorbResult<AbsorbPlan> plan_absorb(git_repository& repo, const git_oid& base) {
  auto head_ref = make<git_reference>(git_repository_head, &repo);
  if (!head_ref) return std::unexpected(AbsorbError(AbsorbError::Kind::NotOnBranch));
  auto head = BRISEL_TRY(peel<git_commit>(**head_ref));

  auto walk = BRISEL_TRY(make<git_revwalk>(git_revwalk_new, &repo));
  BRISEL_GIT(git_revwalk_push(walk.get(), git_commit_id(head.get())));
  (void)git_revwalk_hide(walk.get(), &base);
  std::vector<git_oid> order;
  OidSet branch;
  for (size_t n = 0; n < kAbsorbWalk; ++n) {
    git_oid id;
    int rc = git_revwalk_next(&id, walk.get());
    if (rc == GIT_ITEROVER) break;
    if (rc == 0 && branch.insert(id).second) order.push_back(id);
  }
  AbsorbPlan plan;
  if (order.empty()) return plan;

  auto tree = BRISEL_TRY(peel<git_tree>(*head));
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  opts.context_lines = 0;
  auto diff = BRISEL_TRY(make<git_diff>(git_diff_tree_to_workdir_with_index, &repo, tree.get(), &opts));
  auto hunks = BRISEL_TRY(collect_worktree_hunks(*diff));
  if (hunks.empty()) return std::unexpected(AbsorbError(AbsorbError::Kind::NothingToAbsorb));

  BlameCache blames(repo, *head);
  OidMap<std::vector<AbsorbHunk>> placed;
  for (const WorktreeHunk& h : hunks) {
    for (Placement& p : attribute(h, blames, branch)) {
      if (p.commit) {
        placed[*p.commit].push_back(std::move(p.hunk));
      } else {
        plan.unplaced.push_back(UnplacedHunk{p.hunk.path, p.hunk.header, p.reason});
      }
    }
  }
  for (const git_oid& id : order) {
    auto it = placed.find(id);
    if (it == placed.end()) continue;
    auto commit = BRISEL_TRY(lookup<git_commit>(repo, id));
    // The summary's bytes as they are: the fixup's message must match the target's for an
    // autosquash; the page's copy is decoded lossily on the way out.
    plan.targets.push_back(AbsorbTarget{id, std::string(cstr_view(git_commit_summary(commit.get()))), std::move(it->second)});
  }
  return plan;
}

AbsorbResult<std::vector<git_oid>> apply_absorb(git_repository& repo, const AbsorbPlan& plan) {
  if (plan.targets.empty()) return std::unexpected(AbsorbError(AbsorbError::Kind::NothingToAbsorb));
  auto me = BRISEL_TRY(make<git_signature>(git_signature_default, &repo));
  auto head_ref = BRISEL_TRY(make<git_reference>(git_repository_head, &repo));
  auto head = BRISEL_TRY(peel<git_commit>(*head_ref));
  auto head_tree = BRISEL_TRY(peel<git_tree>(*head));
  const git_oid old_tip = *git_commit_id(head.get());

  // HEAD's version of every path that receives hunks, split after each newline byte.
  std::map<std::string, std::string> texts;
  for (const AbsorbTarget& t : plan.targets) {
    for (const AbsorbHunk& h : t.hunks) {
      if (!texts.contains(h.path)) texts.emplace(h.path, blob_text(*head_tree, h.path));
    }
  }

  Commit tip = BRISEL_TRY(lookup<git_commit>(repo, old_tip));
  std::vector<const AbsorbHunk*> folded;
  std::vector<git_oid> written;
  for (const AbsorbTarget& target : plan.targets) {
    for (const AbsorbHunk& h : target.hunks) folded.push_back(&h);
    std::set<std::string> paths;
    for (const AbsorbHunk* h : folded) paths.insert(h->path);
    auto tip_tree = BRISEL_TRY(peel<git_tree>(*tip));
    auto index = BRISEL_TRY(make<git_index>(git_index_new));
    BRISEL_GIT(git_index_read_tree(index.get(), tip_tree.get()));
    for (const std::string& path : paths) {
      std::vector<const AbsorbHunk*> of_path;
      for (const AbsorbHunk* h : folded) {
        if (h->path == path) of_path.push_back(h);
      }
      std::stable_sort(of_path.begin(), of_path.end(),
                       [](const AbsorbHunk* a, const AbsorbHunk* b) { return a->old_start < b->old_start; });
      const std::string content = apply_hunks_to_lines(split_text_lines(texts[path]), of_path);
      git_oid blob;
      BRISEL_GIT(git_blob_create_from_buffer(&blob, &repo, content.data(), content.size()));
      const git_index_entry entry =
          bare_entry(path, blob, tree_mode(*head_tree, path).value_or(GIT_FILEMODE_BLOB), content.size());
      BRISEL_GIT(git_index_add(index.get(), &entry));
    }
    git_oid tree_id;
    tree_id = BRISEL_TRY(write_index_tree(repo, *index));
    if (same(tree_id, *git_tree_id(tip_tree.get()))) continue;
    auto tree = BRISEL_TRY(lookup<git_tree>(repo, tree_id));
    std::vector<Commit> parents;
    parents.push_back(std::move(tip));
    const git_oid made =
        BRISEL_TRY(create_commit(repo, std::nullopt, *me, *me, "fixup! " + target.summary, *tree, parents));
    tip = BRISEL_TRY(lookup<git_commit>(repo, made));
    written.push_back(made);
  }
  if (written.empty()) return std::unexpected(AbsorbError(AbsorbError::Kind::NothingToAbsorb));

  // HEAD's branch (or a detached HEAD itself) moves only while it still points at the commit the
  // fixups were built on; the index changes under its lock in the same step.
  auto again = BRISEL_TRY(make<git_reference>(git_repository_head, &repo));
  const std::string_view ref = git_reference_is_branch(again.get()) ? cstr_view(git_reference_name(again.get())) : "HEAD";
  if (!is_valid_utf8(ref)) return std::unexpected(AbsorbError(AbsorbError::Kind::NotOnBranch));
  const std::string ref_name(ref);
  const git_oid new_tip = *git_commit_id(tip.get());
  auto tip_tree = BRISEL_TRY(peel<git_tree>(*tip));
  std::set<std::string> paths;
  for (const AbsorbHunk* h : folded) paths.insert(h->path);
  BRISEL_TRY(with_index_locked(repo, [&](git_index& index) -> Result<void> {
    BRISEL_TRY(carry_index(repo, index, *head_tree, *tip_tree, paths));
    BRISEL_TRY(make<git_reference>(git_reference_create_matching, &repo, ref_name.c_str(), &new_tip, 1, &old_tip, "absorb"));
    return {};
  }));
  return written;
}

Result<AbsorbPlan> absorb_plan(git_repository& repo) {
  auto base = current_branch_base(repo);
  if (!base) {
    return fail(base.error().not_on_branch ? "absorb needs to be on a branch" : base.error().message);
  }
  return with_text(plan_absorb(repo, *base), absorb_error_message);
}

Result<uint64_t> absorb_apply(git_repository& repo) {
  (void)BRISEL_TRY(require_work_tree(repo));
  auto base = current_branch_base(repo);
  if (!base) {
    return fail(base.error().not_on_branch ? "absorb needs to be on a branch" : base.error().message);
  }
  auto plan = BRISEL_TRY(with_text(plan_absorb(repo, *base), absorb_error_message));
  auto written = BRISEL_TRY(with_text(apply_absorb(repo, plan), absorb_error_message));
  return written.size();
}

}  // namespace brisel
