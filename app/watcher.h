// The repository watcher: tells the page, through "repo-changed", that the repository it shows
// changed behind its back, and whether references moved (`refs`) or only the work tree or the
// index changed (`worktree`). One repository is watched at a time; inotify reports the changes,
// a thread of the watch classifies them, collects them and paces the events.
#pragma once

#include <git2.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_context.h"
#include "core/base/record.h"
#include "core/base/result.h"

namespace brisel {

// A burst of changes is reported this long after its last change...
inline constexpr std::chrono::milliseconds kWatchQuietPeriod{250};
// ...but never later than this after the oldest change not yet reported.
inline constexpr std::chrono::milliseconds kWatchLongestDelay{1000};

// The payload of "repo-changed". At least one of the flags is set in every event.
struct RepoChangedPayload {
  std::string path;  // exactly as passed to watch_repository
  bool refs = false;
  bool worktree = false;
};

template <>
struct Record<RepoChangedPayload> {
  static constexpr std::string_view name = "RepoChangedPayload";
  static constexpr auto fields = std::tuple{
      field("path", &RepoChangedPayload::path),
      field("refs", &RepoChangedPayload::refs),
      field("worktree", &RepoChangedPayload::worktree)};
};

struct ChangeClass {
  bool refs = false;
  bool worktree = false;
  friend bool operator==(const ChangeClass&, const ChangeClass&) = default;
};

// What a change to `changed` means for the repository with `git_dir` and `work_dir` (none for a
// bare repository). `repo`, when given, answers whether a work-tree path is ignored; without it
// every work-tree change counts.
ChangeClass classify_change(std::string_view changed, std::string_view git_dir,
                            const std::optional<std::string>& work_dir, git_repository* repo);

// The components of `path` as text, in order ("/" for a root), leaving out any component that
// is not valid UTF-8.
std::vector<std::string> path_components(std::string_view path);

// Makes `path` the one watched repository. The same path text already watched changes nothing;
// otherwise the previous watch ends first, and after a failure nothing is watched. Events go to
// `app.emit` from the watch's own thread. A context without an event sink (a call made without a
// window) watches nothing.
Result<void> watch_repository(AppContext& app, std::string_view path);

// Ends the active watch, if any; changes still pending are not reported.
void stop_watching(Watched& watched);
Result<void> unwatch_repository(AppContext& app);

}  // namespace brisel
