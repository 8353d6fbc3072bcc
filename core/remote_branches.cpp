#include "core/remote_branches.h"

#include <algorithm>
#include <unordered_set>

#include "core/c_string.h"
#include "core/git.h"
#include "core/patch_id.h"
#include "core/text.h"
#include "core/trunk.h"

namespace brisel {
namespace {

// The configured remotes with their fetch refspecs, read once per listing. A remote-tracking
// branch belongs to the remote whose fetch refspec maps onto it, which is how libgit2 names a
// branch's remote; splitting at the first "/" would read "team/fork/topic" as remote "team".
class RemoteNames {
 public:
  explicit RemoteNames(git_repository& repo) {
    StrArray names;
    if (git_remote_list(&names.array, &repo) < 0) return;
    for (size_t i = 0; i < names.array.count; ++i) {
      auto remote = make<git_remote>(git_remote_lookup, &repo, names.array.strings[i]);
      if (remote) remotes_.push_back(std::move(*remote));
    }
  }

  // The remote of the branch `full_ref` whose short name is `short_name`. Where several remotes
  // map onto it ("team" and "team/fork"), the longest name that begins the short name wins; where
  // none does (a remote since removed), the part before the first "/".
  std::optional<std::pair<std::string, std::string>> split(const char* full_ref, std::string_view short_name) const {
    std::string_view best;
    for (const auto& remote : remotes_) {
      std::string_view rname = cstr_view(git_remote_name(remote.get()));
      if (rname.size() <= best.size() || !maps_onto(remote.get(), full_ref)) continue;
      if (short_name.size() > rname.size() && short_name.starts_with(rname) && short_name[rname.size()] == '/') best = rname;
    }
    if (best.empty()) {
      size_t slash = short_name.find('/');
      if (slash == std::string_view::npos) return std::nullopt;
      best = short_name.substr(0, slash);
    }
    return std::pair{std::string(best), std::string(short_name.substr(best.size() + 1))};
  }

 private:
  static bool maps_onto(git_remote* remote, const char* full_ref) {
    for (size_t i = 0, n = git_remote_refspec_count(remote); i < n; ++i) {
      const git_refspec* spec = git_remote_get_refspec(remote, i);
      if (git_refspec_direction(spec) == GIT_DIRECTION_FETCH && git_refspec_dst_matches(spec, full_ref)) return true;
    }
    return false;
  }

  std::vector<Remote> remotes_;
};

Result<std::unordered_set<std::string>> local_branch_names(git_repository& repo) {
  auto it = BRISEL_TRY(make<git_branch_iterator>(git_branch_iterator_new, &repo, GIT_BRANCH_LOCAL));
  std::unordered_set<std::string> names;
  git_reference* raw = nullptr;
  git_branch_t kind;
  while (git_branch_next(&raw, &kind, it.get()) == 0) {
    Reference ref(raw);
    const char* name = nullptr;
    if (git_branch_name(&name, ref.get()) == 0 && is_valid_utf8(cstr_view(name))) names.emplace(name);
  }
  return names;
}

std::optional<git_oid> peeled_tip(git_reference* ref) {
  auto commit = make<git_object>(git_reference_peel, ref, GIT_OBJECT_COMMIT);
  if (!commit) return std::nullopt;
  return *git_object_id(commit->get());
}

// The squash test: does one single-parent trunk commit above the merge base carry the same change
// as the whole branch? Each trunk commit's patch id is computed once per listing, however many
// branches walk past it.
class SquashSearch {
 public:
  SquashSearch(git_repository& repo, const git_oid& trunk) : repo_(repo), trunk_(trunk), changes_(repo) {}

  bool landed(const git_oid& tip) {
    git_oid base;
    if (git_merge_base(&base, &repo_, &tip, &trunk_) < 0 || git_oid_equal(&base, &tip)) return false;
    auto wanted = range_patch_id(repo_, base, tip);
    if (!wanted) return false;
    auto walk = make<git_revwalk>(git_revwalk_new, &repo_);
    if (!walk || git_revwalk_push(walk->get(), &trunk_) < 0) return false;
    (void)git_revwalk_hide(walk->get(), &base);  // a failed hide only makes the walk longer
    git_oid id;
    // An unreadable commit does not count towards the window; a walk that keeps failing still ends.
    for (int seen = 0, failed = 0; seen < kSquashSearchWindow && failed < kSquashSearchWindow;) {
      int rc = git_revwalk_next(&id, walk->get());
      if (rc == GIT_ITEROVER) break;
      if (rc < 0) {
        ++failed;
        continue;
      }
      ++seen;
      auto patch = changes_.commit_patch_id(id);
      if (patch && git_oid_equal(&*patch, &*wanted)) return true;
    }
    return false;
  }

 private:
  git_repository& repo_;
  git_oid trunk_;
  ChangeCache changes_;
};

bool merged_into(git_repository& repo, const git_oid& tip, const git_oid& trunk) {
  return git_oid_equal(&tip, &trunk) || git_graph_descendant_of(&repo, &trunk, &tip) == 1;
}

// The reference on the remote that its fetch refspec maps onto `tracking_ref`
// ("refs/remotes/origin/topic" -> "refs/heads/topic"): the branch's merge setting.
Result<std::string> upstream_merge_ref(git_repository& repo, const std::string& remote_name, const char* tracking_ref) {
  auto remote = BRISEL_TRY(make<git_remote>(git_remote_lookup, &repo, remote_name.c_str()));
  for (size_t i = 0, n = git_remote_refspec_count(remote.get()); i < n; ++i) {
    const git_refspec* spec = git_remote_get_refspec(remote.get(), i);
    if (git_refspec_direction(spec) != GIT_DIRECTION_FETCH || !git_refspec_dst_matches(spec, tracking_ref)) continue;
    GitBuf merge;
    BRISEL_GIT(git_refspec_rtransform(&merge.buf, spec, tracking_ref));
    return std::string(merge.view());
  }
  return fail("no fetch refspec of " + remote_name + " maps onto " + std::string(tracking_ref));
}

}  // namespace

std::string_view landed_text(RemoteLanded landed) {
  switch (landed) {
    case RemoteLanded::Merged: return "merged";
    case RemoteLanded::Squashed: return "squashed";
    case RemoteLanded::No: break;
  }
  return "no";
}

void write_json(JsonWriter& w, const RemoteBranchDto& dto) {
  w.begin_object();
  w.field("remote", dto.remote);
  w.field("name", dto.name);
  w.field("full", dto.full);
  w.field("tip", oid_hex(dto.tip));
  w.field("hasLocal", dto.has_local);
  w.field("isHead", dto.is_head);
  w.field("landed", landed_text(dto.landed));
  w.end_object();
}

Result<std::vector<RemoteBranchDto>> remote_branches(git_repository& repo) {
  auto locals = BRISEL_TRY(local_branch_names(repo));
  auto it = BRISEL_TRY(make<git_branch_iterator>(git_branch_iterator_new, &repo, GIT_BRANCH_REMOTE));
  RemoteNames remotes(repo);
  std::vector<RemoteBranchDto> out;
  git_reference* raw = nullptr;
  git_branch_t kind;
  while (git_branch_next(&raw, &kind, it.get()) == 0) {
    Reference ref(raw);
    const char* short_name = nullptr;
    if (git_branch_name(&short_name, ref.get()) < 0 || !is_valid_utf8(cstr_view(short_name))) continue;
    auto split = remotes.split(git_reference_name(ref.get()), short_name);
    if (!split) continue;
    auto tip = peeled_tip(ref.get());
    if (!tip) continue;
    RemoteBranchDto dto{split->first, split->second, short_name, *tip, false, false, RemoteLanded::No};
    dto.has_local = locals.contains(dto.name);
    dto.is_head = dto.name == "HEAD";
    out.push_back(std::move(dto));
  }

  if (auto trunk = trunk_tip(&repo)) {
    SquashSearch squash(repo, *trunk);
    for (auto& dto : out) {
      if (merged_into(repo, dto.tip, *trunk)) {
        dto.landed = RemoteLanded::Merged;
      } else if (!dto.is_head && squash.landed(dto.tip)) {
        dto.landed = RemoteLanded::Squashed;
      }
    }
  }
  std::sort(out.begin(), out.end(), [](const RemoteBranchDto& a, const RemoteBranchDto& b) {
    return a.remote != b.remote ? a.remote < b.remote : a.name < b.name;
  });
  return out;
}

Result<std::string> track_remote_branch(git_repository& repo, std::string_view remote, std::string_view name,
                                        const std::optional<std::string>& local) {
  auto local_name = BRISEL_TRY(c_text(local ? std::string_view(*local) : name));
  auto remote_name = BRISEL_TRY(c_text(remote));
  auto upstream = BRISEL_TRY(c_text(remote_name + "/" + std::string(name)));
  auto tracked = BRISEL_TRY(make<git_reference>(git_branch_lookup, &repo, upstream.c_str(), GIT_BRANCH_REMOTE));
  auto tip = BRISEL_TRY(make<git_object>(git_reference_peel, tracked.get(), GIT_OBJECT_COMMIT));
  auto commit = BRISEL_TRY(lookup<git_commit>(repo, *git_object_id(tip.get())));
  // The upstream is written for the remote the caller named. libgit2's own setter asks which
  // remote maps onto the branch and gives up when two do ("team" and "team/fork"), after the
  // branch was made.
  auto merge = BRISEL_TRY(upstream_merge_ref(repo, remote_name, git_reference_name(tracked.get())));
  auto branch = BRISEL_TRY(make<git_reference>(git_branch_create, &repo, local_name.c_str(), commit.get(), 0));
  auto config = BRISEL_TRY(make<git_config>(git_repository_config, &repo));
  BRISEL_GIT(git_config_set_string(config.get(), ("branch." + local_name + ".remote").c_str(), remote_name.c_str()));
  BRISEL_GIT(git_config_set_string(config.get(), ("branch." + local_name + ".merge").c_str(), merge.c_str()));
  return local_name;
}

}  // namespace brisel
