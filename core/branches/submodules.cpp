#include "core/branches/submodules.h"

#include <algorithm>
#include <filesystem>

#include "core/base/git.h"
#include "core/base/net_stream.h"
#include "core/base/paths.h"
#include "core/base/text.h"

namespace brisel {
namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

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

bool is_local_url(std::string_view url) {
  if (starts_with_nocase(url, "file://")) return true;
  if (url.find("://") != std::string_view::npos) return false;
  // host:path (scp form) is ssh; a colon after the first slash belongs to a path.
  const size_t colon = url.find(':');
  const size_t slash = url.find('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) return false;
  return true;
}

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
    if (is_local_url(resolved.view()) && !file_protocol_allowed(repo)) {
      return fail("the submodule " + name + " comes from " + utf8_lossy(resolved.view()) +
                  ", a local path — git fetches submodules from local paths only when protocol.file.allow is always");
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
