#include "core/remotes/transfer.h"

#include "core/base/git.h"
#include "core/repo/head_move.h"
#include "core/base/net_stream.h"
#include "core/base/text.h"
#include "core/remotes/file_transport.h"
#include "core/remotes/remotes.h"
#include "core/remotes/tracking.h"

namespace brisel {
namespace {

constexpr const char* kNoRemotes = "this repository has no remotes";

// A redirect to another host must not take the user's credentials along; one within the same
// host still works.
constexpr git_remote_redirect_t kRedirects = GIT_REMOTE_REDIRECT_NONE;

Result<std::string> chosen_remote(git_repository& repo, const std::optional<std::string>& remote) {
  if (remote) return *remote;
  auto name = default_remote(repo);
  if (!name) return fail(kNoRemotes);
  return *name;
}

int push_credentials(git_credential** out, const char* url, const char* user, unsigned int allowed, void* payload) {
  return offer_credential(out, url, user, allowed, &static_cast<PushState*>(payload)->attempts);
}

// libgit2 reports a reference the server refused (a hook, a protected branch) only here; the push
// itself still answers success.
int note_rejection(const char* refname, const char* status, void* payload) {
  auto& state = *static_cast<PushState*>(payload);
  if (status != nullptr && !state.rejected) {
    state.rejected = utf8_lossy(cstr_view(refname)) + ": " + utf8_lossy(cstr_view(status));
  }
  return 0;
}

// A branch pushed for the first time tracks what it was pushed to, as `git push -u` makes it:
// otherwise it would count as never pushed and have nothing to pull from. A branch that already
// has an upstream keeps it. The push has happened either way, so a failure here is not reported.
void publish_upstream(git_repository& repo, std::string_view remote, const std::string& branch) {
  auto config = make<git_config>(git_repository_config, &repo);
  if (!config) return;
  const std::string section = "branch." + branch;
  git_config_entry* raw = nullptr;
  if (git_config_get_entry(&raw, config->get(), (section + ".merge").c_str()) == 0) {
    git_config_entry_free(raw);
    return;
  }
  const std::string remote_name(remote);
  if (git_config_set_string(config->get(), (section + ".remote").c_str(), remote_name.c_str()) < 0 ||
      git_config_set_string(config->get(), (section + ".merge").c_str(), ("refs/heads/" + branch).c_str()) < 0) {
    git_error_clear();
  }
}

}  // namespace

PushForce push_force_from(const std::optional<std::string>& text) {
  if (text == "lease") return PushForce::lease;
  if (text == "yes") return PushForce::yes;
  return PushForce::none;
}

int check_push_lease(const git_push_update** updates, size_t len, void* payload) {
  auto& state = *static_cast<PushState*>(payload);
  for (size_t i = 0; i < len; ++i) {
    const git_push_update& update = *updates[i];
    bool stale = state.expected ? !git_oid_equal(&update.src, &*state.expected) : !git_oid_is_zero(&update.src);
    if (!stale) continue;
    std::string_view name = cstr_view(update.dst_refname);
    state.stale = is_valid_utf8(name) ? std::string(name) : std::string("the branch");
    git_error_set_str(GIT_ERROR_NONE, "stale");
    return GIT_ERROR;
  }
  return 0;
}

RemoteResult<void> fetch_remote(git_repository& repo, std::string_view name) {
  use_git_for_file_remotes();
  load_tls_certificates();
  auto remote = BRISEL_TRY(find_remote(repo, name));
  NetworkWatch watch;
  CredentialAttempts attempts;
  git_fetch_options options = GIT_FETCH_OPTIONS_INIT;
  options.callbacks = credential_callbacks(attempts);
  NetworkWatch::add_progress_callbacks(options.callbacks);
  options.follow_redirects = kRedirects;
  StrArray configured;
  BRISEL_GIT(git_remote_get_fetch_refspecs(&configured.array, remote.get()));
  std::vector<char*> specs;
  for (size_t i = 0; i < configured.array.count; ++i) {
    if (is_valid_utf8(cstr_view(configured.array.strings[i]))) specs.push_back(configured.array.strings[i]);
  }
  git_strarray refspecs{specs.data(), specs.size()};
  int rc = git_remote_fetch(remote.get(), &refspecs, &options, nullptr);
  if (rc < 0 && watch.gave_up()) return remote_fail(remote_error::Git(*watch.gave_up()));
  if (rc < 0) return remote_fail(remote_error_from_git(git_fault(rc), remote_url_text(*remote), attempts));
  return {};
}

RemoteResult<PullOutcome> pull_fast_forward(git_repository& repo, std::string_view remote) {
  BRISEL_TRY(fetch_remote(repo, remote));
  auto head = BRISEL_TRY(make<git_reference>(git_repository_head, &repo));
  std::string_view short_name = cstr_view(git_reference_shorthand(head.get()));
  if (!is_valid_utf8(short_name)) return remote_fail(remote_error::NoUpstream{"HEAD"});
  const std::string branch(short_name);
  int detached = git_repository_head_detached(&repo);
  if (detached < 0) return std::unexpected(git_failure(detached));
  if (detached == 1) return remote_fail(remote_error::NoUpstream{branch});

  auto local = BRISEL_TRY(make<git_reference>(git_branch_lookup, &repo, branch.c_str(), GIT_BRANCH_LOCAL));
  auto upstream = make<git_reference>(git_branch_upstream, local.get());
  if (!upstream) return remote_fail(remote_error::NoUpstream{branch});
  git_oid here = BRISEL_TRY(reference_commit_id(*local));
  git_oid there = BRISEL_TRY(reference_commit_id(**upstream));
  if (git_oid_equal(&here, &there)) return PullOutcome{};
  size_t ahead = 0, behind = 0;
  BRISEL_GIT(git_graph_ahead_behind(&ahead, &behind, &repo, &here, &there));
  if (behind == 0) return PullOutcome{};
  if (ahead > 0) return remote_fail(remote_error::Diverged{branch, ahead, behind});

  // Moved only from where it stood when the pull began, with the work tree, all or nothing.
  BRISEL_TRY(fast_forward_head(repo, "refs/heads/" + branch, here, there, "pull: fast-forward"));
  return PullOutcome{behind};
}

RemoteResult<void> push_branch(git_repository& repo, std::string_view name, std::string_view branch, PushForce force) {
  use_git_for_file_remotes();
  load_tls_certificates();
  auto remote = BRISEL_TRY(find_remote(repo, name));
  // A name with a pattern or an expression in it would reach the refspec as more than one branch.
  const std::string branch_name(branch);
  int valid = 0;
  if (branch_name.find('\0') != std::string::npos || git_branch_name_is_valid(&valid, branch_name.c_str()) < 0 || !valid) {
    return std::unexpected(Error{"'" + branch_name + "' is not a valid branch name"});
  }
  auto local = BRISEL_TRY(make<git_reference>(git_branch_lookup, &repo, branch_name.c_str(), GIT_BRANCH_LOCAL));

  PushState state;
  state.lease = force == PushForce::lease;
  // The lease holds against what this repository last saw of the remote branch.
  const std::string tracking_ref = "refs/remotes/" + std::string(name) + "/" + branch_name;
  if (auto seen = make<git_reference>(git_reference_lookup, &repo, tracking_ref.c_str())) {
    if (auto id = reference_commit_id(**seen)) state.expected = *id;
  }

  const std::string refspec = std::string(force == PushForce::none ? "" : "+") + "refs/heads/" + branch_name +
                              ":refs/heads/" + branch_name;
  NetworkWatch watch;
  git_push_options options = GIT_PUSH_OPTIONS_INIT;
  NetworkWatch::add_progress_callbacks(options.callbacks);
  options.callbacks.credentials = push_credentials;
  options.callbacks.push_update_reference = note_rejection;
  if (state.lease) options.callbacks.push_negotiation = check_push_lease;
  options.callbacks.payload = &state;
  options.follow_redirects = kRedirects;
  char* spec_text = const_cast<char*>(refspec.c_str());
  git_strarray refspecs{&spec_text, 1};
  // Uploaded without libgit2's own update of the remote-tracking reference ("update by push"):
  // ours below writes the reflog entry "push", and only after the server accepted the update.
  int rc = git_remote_upload(remote.get(), &refspecs, &options);
  git_remote_disconnect(remote.get());
  if (state.stale) return remote_fail(remote_error::LeaseStale{*state.stale});
  if (rc < 0 && watch.gave_up()) return remote_fail(remote_error::Git(*watch.gave_up()));
  if (rc < 0) return remote_fail(remote_error_from_git(git_fault(rc), remote_url_text(*remote), state.attempts));
  if (state.rejected) return remote_fail(remote_error::Git("the remote refused " + *state.rejected));

  if (auto tip = reference_commit_id(*local)) {
    (void)make<git_reference>(git_reference_create, &repo, tracking_ref.c_str(), &*tip, 1, "push");
  }
  publish_upstream(repo, name, branch_name);
  return {};
}

Result<void> fetch(git_repository& repo, const std::optional<std::string>& remote) {
  std::string name = BRISEL_TRY(chosen_remote(repo, remote));
  return as_result(fetch_remote(repo, name));
}

Result<std::string> pull(git_repository& repo, const std::optional<std::string>& remote) {
  std::string name = BRISEL_TRY(chosen_remote(repo, remote));
  PullOutcome outcome = BRISEL_TRY(as_result(pull_fast_forward(repo, name)));
  if (outcome.fast_forwarded == 0) return std::string("Already up to date");
  return "Fast-forwarded " + std::to_string(outcome.fast_forwarded) + " commit" + (outcome.fast_forwarded == 1 ? "" : "s");
}

Result<void> push(git_repository& repo, std::string_view branch, const std::optional<std::string>& remote,
                  const std::optional<std::string>& force) {
  std::string name = BRISEL_TRY(chosen_remote(repo, remote));
  return as_result(push_branch(repo, name, branch, push_force_from(force)));
}

}  // namespace brisel
