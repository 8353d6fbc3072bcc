#include "core/remotes/remotes.h"

#include "core/base/git.h"
#include "core/repo/config_write.h"
#include "core/base/text.h"
#include "core/forge/forge_kind.h"
#include "core/repo/relative_paths.h"

namespace brisel {
namespace {

// A text with a NUL would reach libgit2 cut short, and name another remote than the one given.
Result<void> no_nul(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return fail("data contained a nul byte that could not be represented as a string");
  return {};
}

}  // namespace

std::string remote_url_text(const git_remote& remote) {
  std::string_view url = cstr_view(git_remote_url(&remote));
  return is_valid_utf8(url) ? std::string(url) : std::string();
}

RemoteResult<std::vector<RemoteInfo>> list_remotes(git_repository& repo) {
  StrArray names;
  BRISEL_GIT(git_remote_list(&names.array, &repo));
  std::vector<RemoteInfo> out;
  for (size_t i = 0; i < names.array.count; ++i) {
    const char* name = names.array.strings[i];
    if (!is_valid_utf8(cstr_view(name))) continue;
    auto remote = make<git_remote>(git_remote_lookup, &repo, name);
    if (!remote) continue;
    out.push_back({name, remote_url_text(**remote)});
  }
  return out;
}

Result<std::vector<RemoteDto>> remotes(git_repository& repo) {
  const std::optional<std::string> forge = configured_forge(repo);
  auto list = BRISEL_TRY(as_result(list_remotes(repo)));
  std::vector<RemoteDto> out;
  out.reserve(list.size());
  for (auto& info : list) {
    ForgeRemote parsed = parse_remote_url(info.url, forge);
    out.push_back({std::move(info.name), url_without_password(info.url), std::string(forge_kind_name(parsed.kind)),
                   std::string(change_request_noun(parsed.kind)), forge_web_url(parsed)});
  }
  return out;
}

RemoteResult<Remote> find_remote(git_repository& repo, std::string_view name) {
  BRISEL_TRY(no_nul(name));
  auto remote = make<git_remote>(git_remote_lookup, &repo, std::string(name).c_str());
  if (!remote) return remote_fail(remote_error::NoSuchRemote{std::string(name)});
  // A relative path ("../shared.git") names a place beside the repository, as git reads it;
  // libgit2 would take it from the program's working directory. Only this handle's URLs change,
  // not the configuration.
  if (auto url = absolute_path_url(repo, cstr_view(git_remote_url(remote->get())))) {
    BRISEL_GIT(git_remote_set_instance_url(remote->get(), url->c_str()));
  }
  if (auto url = absolute_path_url(repo, cstr_view(git_remote_pushurl(remote->get())))) {
    BRISEL_GIT(git_remote_set_instance_pushurl(remote->get(), url->c_str()));
  }
  return std::move(*remote);
}

Result<void> add_remote(git_repository& repo, std::string_view name, std::string_view url) {
  BRISEL_TRY(no_nul(name));
  BRISEL_TRY(no_nul(url));
  const std::string c_name(name), c_url(url);
  return write_config([&] {
    git_remote* raw = nullptr;
    const int rc = git_remote_create(&raw, &repo, c_name.c_str(), c_url.c_str());
    git_remote_free(raw);
    return rc;
  });
}

Result<void> remove_remote(git_repository& repo, std::string_view name) {
  BRISEL_TRY(as_result(find_remote(repo, name)));
  const std::string c_name(name);
  return write_config([&] { return git_remote_delete(&repo, c_name.c_str()); });
}

Result<std::vector<std::string>> rename_remote(git_repository& repo, std::string_view from, std::string_view to) {
  BRISEL_TRY(no_nul(to));
  auto remote = BRISEL_TRY(as_result(find_remote(repo, from)));
  const std::string old_name(from), new_name(to);

  // libgit2 1.5.1 copies the remote's configuration section value by value with single-valued
  // sets, which fails on the second fetch refspec ("entry is not unique due to being a multivar")
  // half-way through the rename: the remote is left under both names. So the fetch refspecs of
  // such a remote are taken out before the rename and written back under the new name after it,
  // the default one rewritten as libgit2 rewrites it and the others answered as left alone.
  const std::string old_default = "+refs/heads/*:refs/remotes/" + old_name + "/*";
  std::vector<std::string> lifted;
  if (git_remote_refspec_count(remote.get()) > 1) {
    StrArray fetch;
    BRISEL_GIT(git_remote_get_fetch_refspecs(&fetch.array, remote.get()));
    for (size_t i = 0; i < fetch.array.count; ++i) lifted.emplace_back(cstr_view(fetch.array.strings[i]));
  }
  if (lifted.size() > 1) {
    // Checked first, so that a refused rename changes nothing.
    int valid = 0;
    BRISEL_GIT(git_remote_name_is_valid(&valid, new_name.c_str()));
    if (!valid) return fail("'" + new_name + "' is not a valid remote name.");
    if (make<git_remote>(git_remote_lookup, &repo, new_name.c_str())) return fail("remote '" + new_name + "' already exists");
    auto config = BRISEL_TRY(make<git_config>(git_repository_config, &repo));
    BRISEL_TRY(write_config([&] { return git_config_delete_multivar(config.get(), ("remote." + old_name + ".fetch").c_str(), ".*"); }));
  } else {
    lifted.clear();
  }
  StrArray problems;
  if (auto renamed = write_config([&] { return git_remote_rename(&problems.array, &repo, old_name.c_str(), new_name.c_str()); });
      !renamed) {
    for (const auto& spec : lifted) (void)write_config([&] { return git_remote_add_fetch(&repo, old_name.c_str(), spec.c_str()); });
    return std::unexpected(renamed.error());
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < problems.array.count; ++i) {
    std::string_view spec = cstr_view(problems.array.strings[i]);
    if (is_valid_utf8(spec)) out.emplace_back(spec);
  }
  for (const auto& spec : lifted) {
    const bool is_default = spec == old_default;
    const std::string written = is_default ? "+refs/heads/*:refs/remotes/" + new_name + "/*" : spec;
    BRISEL_TRY(write_config([&] { return git_remote_add_fetch(&repo, new_name.c_str(), written.c_str()); }));
    if (!is_default && is_valid_utf8(spec)) out.push_back(spec);
  }
  return out;
}

Result<void> set_remote_url(git_repository& repo, std::string_view name, std::string_view url) {
  BRISEL_TRY(no_nul(url));
  BRISEL_TRY(as_result(find_remote(repo, name)));
  const std::string c_name(name), c_url(url);
  return write_config([&] { return git_remote_set_url(&repo, c_name.c_str(), c_url.c_str()); });
}

}  // namespace brisel
