#include "core/branches/submodules.h"

#include <algorithm>
#include <filesystem>

#include "core/base/git.h"
#include "core/base/net_stream.h"
#include "core/base/paths.h"
#include "core/base/text.h"
#include "core/repo/relative_paths.h"

namespace brisel {
namespace {

std::optional<std::string> hex_of(const git_oid* id) {
  return id ? std::optional<std::string>(oid_hex(*id)) : std::nullopt;
}

// git's default for the file protocol is "user", which its submodule commands treat as a refusal;
// only "always" lets them through.
bool file_protocol_allowed(git_repository& repo) {
  auto config = make<git_config>(git_repository_config_snapshot, &repo);
  if (!config) return false;
  for (const char* key : {"protocol.file.allow", "protocol.allow"}) {
    const char* value = nullptr;
    if (git_config_get_string(&value, config->get(), key) == 0) return std::string_view(value) == "always";
  }
  return false;
}

// Whether the update would reach the submodule's remote: it is not cloned yet, or its clone lacks
// the recorded commit.
bool needs_transfer(git_submodule& sm) {
  const git_oid* recorded = git_submodule_index_id(&sm);
  auto sub = make<git_repository>(git_submodule_open, &sm);
  if (!sub) return true;
  if (recorded == nullptr) return false;
  auto odb = make<git_odb>(git_repository_odb, sub->get());
  return !odb || !git_odb_exists(odb->get(), recorded);
}

// Whether the configuration already names the submodule's URL, as `git submodule init` leaves it.
bool submodule_recorded(git_repository& repo, git_submodule& sm) {
  auto config = make<git_config>(git_repository_config_snapshot, &repo);
  if (!config) return false;
  const std::string key = "submodule." + std::string(cstr_view(git_submodule_name(&sm))) + ".url";
  const char* value = nullptr;
  return git_config_get_string(&value, config->get(), key.c_str()) == 0;
}

int make_submodule_repository(git_repository** out, const char*, int, void* payload) {
  return git_submodule_repo_init(out, static_cast<git_submodule*>(payload), 1);
}

// The submodule's repository is made with an origin already, at the URL .gitmodules gives; the
// clone points it at the source resolved from that.
int point_origin(git_remote** out, git_repository* repo, const char* name, const char* url, void*) {
  if (int rc = git_remote_set_url(repo, name, url); rc < 0) return rc;
  return git_remote_lookup(out, repo, name);
}

// The first checkout of a submodule: recorded in the configuration as `git submodule init`
// records it, cloned from `source` into its folder of the work tree (its git directory under the
// superproject's modules/), and its recorded commit checked out with a detached HEAD. libgit2's
// own update names the folder by the submodule's relative path, which it then takes from the
// program's working directory: a folder of that name there fails the update.
Result<void> clone_submodule(git_repository& repo, git_submodule& sm, const std::string& source) {
  const git_oid* recorded = git_submodule_index_id(&sm);
  if (recorded == nullptr) {
    return fail("the submodule " + utf8_lossy(cstr_view(git_submodule_name(&sm))) +
                " has no commit recorded in the index — stage one first");
  }
  // `git submodule init` may have recorded it already; libgit2 1.5.1 keeps a reference to the
  // configuration when asked to record it again.
  if (!submodule_recorded(repo, sm)) BRISEL_GIT(git_submodule_init(&sm, 0));
  git_clone_options options = GIT_CLONE_OPTIONS_INIT;
  options.repository_cb = make_submodule_repository;
  options.repository_cb_payload = &sm;
  options.remote_cb = point_origin;
  options.checkout_opts.checkout_strategy = GIT_CHECKOUT_NONE;
  const std::string folder = against_repository(repo, cstr_view(git_submodule_path(&sm)));
  git_repository* raw = nullptr;
  const int rc = git_clone(&raw, source.c_str(), folder.c_str(), &options);
  Repository sub(raw);
  BRISEL_GIT(rc);
  BRISEL_GIT(git_repository_set_head_detached(sub.get(), recorded));
  git_checkout_options checkout = GIT_CHECKOUT_OPTIONS_INIT;
  checkout.checkout_strategy = GIT_CHECKOUT_SAFE;
  BRISEL_GIT(git_checkout_head(sub.get(), &checkout));
  return {};
}

// The submodule's folder, made again when it is gone from the work tree (libgit2 would fail to
// find its `.git` there; git makes it, as a fresh checkout has it). Nothing is made beyond a link.
Result<void> recreate_missing_folder(git_repository& repo, git_submodule& sm) {
  const char* workdir = git_repository_workdir(&repo);
  if (workdir == nullptr) return {};
  const std::string path(cstr_view(git_submodule_path(&sm)));
  BRISEL_TRY(check_inside_work_tree(path));
  if (path.empty() || work_tree_state(workdir, path).kind != PathKind::missing) return {};
  if (beyond_symlink(workdir, path)) {
    return fail(path + " lies beyond a symbolic link — the submodule's folder cannot be made there");
  }
  // A clone kept in the git directory would need its link and its files put back, which the
  // update does not do: said plainly rather than with libgit2's "attempt to reinitialize".
  const std::string kept = std::string(cstr_view(git_repository_commondir(&repo))) + "modules/" +
                           std::string(cstr_view(git_submodule_name(&sm)));
  if (path_state(kept).kind != PathKind::missing) {
    return fail("the folder of submodule " + utf8_lossy(cstr_view(git_submodule_name(&sm))) +
                " is gone while its clone is kept in the git directory — put it back with `git submodule update`");
  }
  std::error_code ec;
  std::filesystem::create_directories(std::string(workdir) + path, ec);
  if (ec) return fail("could not create " + std::string(workdir) + path + ": " + ec.message());
  return {};
}

int collect(git_submodule*, const char* name, void* payload) {
  static_cast<std::vector<std::string>*>(payload)->emplace_back(name);
  return 0;
}

}  // namespace

Result<std::vector<SubmoduleDto>> submodules(git_repository& repo) {
  std::vector<std::string> names;
  BRISEL_GIT(git_submodule_foreach(&repo, collect, &names));
  std::vector<SubmoduleDto> out;
  for (const std::string& name : names) {
    auto sm = make<git_submodule>(git_submodule_lookup, &repo, name.c_str());
    if (!sm) continue;
    SubmoduleDto dto;
    const std::string_view sm_name = cstr_view(git_submodule_name(sm->get()));
    dto.name = is_valid_utf8(sm_name) ? std::string(sm_name) : std::string();
    dto.path = utf8_lossy(cstr_view(git_submodule_path(sm->get())));
    if (const char* url = git_submodule_url(sm->get()); url != nullptr && is_valid_utf8(url)) dto.url = url;
    dto.recorded = hex_of(git_submodule_index_id(sm->get()));
    dto.checked_out = hex_of(git_submodule_wd_id(sm->get()));
    dto.initialised = dto.checked_out.has_value();
    dto.modified = dto.recorded && dto.checked_out && *dto.recorded != *dto.checked_out;
    out.push_back(std::move(dto));
  }
  std::stable_sort(out.begin(), out.end(), [](const SubmoduleDto& a, const SubmoduleDto& b) { return a.path < b.path; });
  return out;
}

Result<void> update_submodule(git_repository& repo, std::string_view name_text) {
  const std::string name(name_text);
  auto sm = BRISEL_TRY(make<git_submodule>(git_submodule_lookup, &repo, name.c_str()));
  if (needs_transfer(*sm)) {
    const char* url = git_submodule_url(sm.get());
    if (url == nullptr) return fail("the submodule " + name + " has no URL — set one in .gitmodules");
    GitBuf resolved;
    BRISEL_GIT(git_submodule_resolve_url(&resolved.buf, &repo, url));
    // A relative URL is resolved against the superproject's remote, which may itself be a relative
    // path: what is left relative is the superproject's, as git reads it.
    const std::string source =
        absolute_path_url(repo, resolved.view()).value_or(std::string(resolved.view()));
    if (is_local_url(source) && !file_protocol_allowed(repo)) {
      return fail("the submodule " + name + " comes from " + utf8_lossy(source) +
                  ", a local path — git fetches submodules from local paths only when protocol.file.allow is always");
    }
    if (!make<git_repository>(git_submodule_open, sm.get())) {
      load_tls_certificates();  // the clone may be over HTTPS
      return clone_submodule(repo, *sm, source);
    }
  }
  BRISEL_TRY(recreate_missing_folder(repo, *sm));
  load_tls_certificates();  // the update may clone or fetch
  NetworkWatch watch;
  git_submodule_update_options options = GIT_SUBMODULE_UPDATE_OPTIONS_INIT;
  NetworkWatch::add_progress_callbacks(options.fetch_opts.callbacks);
  if (int rc = git_submodule_update(sm.get(), 1, &options); rc < 0) {
    if (auto why = watch.gave_up()) return fail(*why);
    return std::unexpected(git_failure(rc));
  }
  return {};
}

}  // namespace brisel
