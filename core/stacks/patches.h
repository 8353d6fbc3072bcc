// Patch series: commits written out as numbered mailbox patch files, and patch files applied to
// the current branch by `git am` (with a stopped series continued, skipped or aborted). The
// export writes the diff's bytes as they are, so that a file in another encoding or a binary file
// comes back unchanged; the application runs git with argv only, aimed explicitly at this
// repository.
#pragma once

#include <git2.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/outcome.h"
#include "core/base/record.h"
#include "core/base/result.h"

namespace brisel {

struct PatchError {
  enum class Kind { Git, WriteFailed, GitNotRun, Am, EmptyRange, Busy };
  Kind kind = Kind::Git;
  std::string message;  // Git, Am: the whole text; WriteFailed, GitNotRun: the system's description
  git_repository_state_t state = GIT_REPOSITORY_STATE_NONE;  // Busy

  PatchError() = default;
  PatchError(Error e) : kind(Kind::Git), message(std::move(e.message)) {}
  PatchError(Kind k, std::string text = {}) : kind(k), message(std::move(text)) {}
};

std::string patch_error_message(const PatchError& error);

template <typename T>
using PatchResult = Outcome<T, PatchError>;

struct PatchFileDto {
  std::string path;
  std::string subject;
};

template <>
struct Record<PatchFileDto> {
  static constexpr std::string_view name = "PatchFileDto";
  static constexpr auto fields = std::tuple{
      field("path", &PatchFileDto::path),
      field("subject", &PatchFileDto::subject)};
};

// Where a patch series stands: through (`commits` applied), or stopped at a patch (`applied`
// before it, `detail` what git said).
struct PatchSeriesOutcome {
  bool conflicted = false;
  uint64_t commits = 0;
  uint64_t applied = 0;
  std::string detail;
};

template <>
struct Record<PatchSeriesOutcome> {
  static constexpr std::string_view name = "PatchSeriesOutcome";
  static constexpr std::string_view tag = "state";
  static constexpr auto forms = std::tuple{
      form("all", +[](const PatchSeriesOutcome& o) { return !o.conflicted; },
           field("commits", &PatchSeriesOutcome::commits)),
      form("conflicted", +[](const PatchSeriesOutcome& o) { return o.conflicted; },
           field("applied", &PatchSeriesOutcome::applied), field("detail", &PatchSeriesOutcome::detail))};
  static constexpr auto fields = std::tuple{};
};

// The file name of the patch at `position` (from 1): "0001-<slug>.patch".
std::string patch_file_name(size_t position, std::string_view subject);

// The author date as a mail header writes it: "Tue, 14 Nov 2023 22:13:20 +0000".
std::string mail_date(int64_t time, int offset_minutes);

// The mailbox text of one commit, `position` of `count`.
PatchResult<std::string> patch_mail(git_repository& repo, git_commit& commit, size_t position, size_t count,
                                    std::string& subject);

// Writes one file per commit into `folder` (a relative one is the work tree's); answers (path,
// subject) pairs in order.
PatchResult<std::vector<PatchFileDto>> write_patch_files(git_repository& repo, const std::vector<git_oid>& ids,
                                                         const std::string& folder);

// A stopped series: the rebase-apply folder of the git directory.
bool am_in_progress(git_repository& repo);
// The patches of the stopped series applied so far.
uint64_t am_applied_count(git_repository& repo);

// Applies the mailbox files in order with git am; a relative file name is the work tree's.
PatchResult<PatchSeriesOutcome> apply_patch_files(git_repository& repo, const std::vector<std::string>& files);
PatchResult<PatchSeriesOutcome> run_git_am(git_repository& repo, std::string_view option);

// Commands.
Result<std::vector<PatchFileDto>> export_patches(git_repository& repo, const std::vector<std::string>& commits,
                                                 const std::string& into);
Result<PatchSeriesOutcome> apply_patches(git_repository& repo, const std::vector<std::string>& files);
Result<PatchSeriesOutcome> continue_patching(git_repository& repo);
Result<PatchSeriesOutcome> skip_patch(git_repository& repo);
Result<PatchSeriesOutcome> abort_patching(git_repository& repo);

}  // namespace brisel
