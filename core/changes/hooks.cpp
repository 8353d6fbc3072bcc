#include "core/changes/hooks.h"

#include <unistd.h>

#include <vector>

#include "core/base/file_io.h"
#include "core/base/git.h"
#include "core/base/paths.h"
#include "core/base/process.h"
#include "core/base/text.h"
#include "core/base/white_space.h"

namespace brisel {
namespace {

// What a refusing hook printed is shown whole up to here; a hook that prints pages (a linter)
// would otherwise fill the screen with one toast.
constexpr size_t kHookOutputLimit = 4000;

std::string git_dir(git_repository& repo) { return std::string(cstr_view(git_repository_path(&repo))); }

// Where git runs a hook: the top of the work tree, or the git directory when there is none.
std::string hook_directory(git_repository& repo) {
  const char* workdir = git_repository_workdir(&repo);
  return workdir != nullptr ? std::string(workdir) : git_dir(repo);
}

std::string expand_home(std::string path) {
  if (path.starts_with("~/")) {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') path = home + path.substr(1);
  }
  return path;
}

std::string date_text(const git_time& when) {
  const int offset = when.offset;
  const int magnitude = offset < 0 ? -offset : offset;
  char zone[8];
  std::snprintf(zone, sizeof zone, "%c%02d%02d", offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return "@" + std::to_string(static_cast<long long>(when.time)) + " " + zone;
}

std::string index_file(git_repository& repo) { return git_dir(repo) + "index"; }

struct HookRun {
  std::string name;
  std::vector<std::string> args;
};

// Runs the hook when there is one. Fails with the text the commit is refused with.
Result<void> run_hook(git_repository& repo, const git_signature& author, const HookRun& run) {
  std::optional<std::string> path = hook_path(repo, run.name);
  if (!path) return {};
  ProcessSpec spec;
  spec.argv.push_back(*path);
  spec.argv.insert(spec.argv.end(), run.args.begin(), run.args.end());
  spec.cwd = hook_directory(repo);
  spec.stdout_to_stderr = true;  // as git shows a hook's output: all of it, in the order printed
  spec.env = {{"GIT_INDEX_FILE", index_file(repo)},
              {"GIT_EDITOR", ":"},
              {"GIT_AUTHOR_NAME", std::string(cstr_view(author.name))},
              {"GIT_AUTHOR_EMAIL", std::string(cstr_view(author.email))},
              {"GIT_AUTHOR_DATE", date_text(author.when)},
              {"GIT_PREFIX", ""}};
  auto ran = run_process(spec);
  if (!ran) return fail("the " + run.name + " hook could not be run: " + ran.error().message);
  if (ran->end != ProcessEnd::exited) {
    return fail(stopped_text("the " + run.name + " hook", *ran) + " — nothing was committed");
  }
  if (ran->exit_code == 0) return {};
  std::string said(trim_end_white_space(trim_start_white_space(utf8_lossy(ran->err))));
  if (said.size() > kHookOutputLimit) said = utf8_lossy(std::string_view(said).substr(0, kHookOutputLimit)) + "…";
  if (said.empty()) {
    return fail("the " + run.name + " hook refused this commit (exit code " + std::to_string(ran->exit_code) +
                ") — nothing was committed");
  }
  return fail("the " + run.name + " hook refused this commit: " + said);
}

}  // namespace

std::optional<std::string> hook_path(git_repository& repo, std::string_view name) {
  std::string folder;
  Config config;
  if (git_config* raw = nullptr; git_repository_config_snapshot(&raw, &repo) == 0) config.reset(raw);
  const char* configured = nullptr;
  if (config && git_config_get_string(&configured, config.get(), "core.hooksPath") == 0 && configured != nullptr &&
      configured[0] != '\0') {
    folder = expand_home(configured);
    // A relative hooks path is read from where hooks run, as git reads it.
    if (folder.front() != '/') folder = hook_directory(repo) + folder;
  } else {
    folder = std::string(cstr_view(git_repository_commondir(&repo))) + "hooks";
  }
  if (!folder.ends_with('/')) folder += '/';
  std::string path = folder + std::string(name);
  if (path_state(path).kind == PathKind::missing) return std::nullopt;
  // A hook that is not executable is left out, as git leaves it out (the samples are such files).
  if (::access(path.c_str(), X_OK) != 0) return std::nullopt;
  return path;
}

Result<void> run_pre_commit_hook(git_repository& repo, const git_signature& author) {
  BRISEL_TRY(run_hook(repo, author, {"pre-commit", {}}));
  auto index = BRISEL_TRY(make<git_index>(git_repository_index, &repo));
  BRISEL_GIT(git_index_read(index.get(), /*force=*/0));
  return {};
}

Result<std::string> run_message_hooks(git_repository& repo, const git_signature& author, std::string message,
                                      std::string_view source, const std::optional<std::string>& commit) {
  const bool prepare = hook_path(repo, "prepare-commit-msg").has_value();
  const bool check = hook_path(repo, "commit-msg").has_value();
  if (!prepare && !check) return message;
  const std::string file = git_dir(repo) + "COMMIT_EDITMSG";
  const std::string written = message + "\n";
  {
    // Replaced, never written through: a link left in its place must not lead the text elsewhere.
    ::unlink(file.c_str());
    BRISEL_TRY(append_file_nofollow(file, written));
  }
  HookRun prepared{"prepare-commit-msg", {file, std::string(source)}};
  if (commit) prepared.args.push_back(*commit);
  if (prepare) BRISEL_TRY(run_hook(repo, author, prepared));
  if (check) BRISEL_TRY(run_hook(repo, author, {"commit-msg", {file}}));
  auto now = BRISEL_TRY(read_file_nofollow(file));
  if (now == written) return message;
  const std::string text = utf8_lossy(now);
  std::string trimmed(trim_end_white_space(trim_start_white_space(text)));
  if (trimmed.empty()) return fail("Aborting commit due to empty commit message.");
  return trimmed;
}

void run_post_commit_hook(git_repository& repo, const git_signature& author) {
  (void)run_hook(repo, author, {"post-commit", {}});
}

}  // namespace brisel
