#include "core/stacks/patches.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>

#include "core/base/cancel.h"
#include "core/base/file_io.h"
#include "core/base/git.h"
#include "core/base/paths.h"
#include "core/base/process.h"
#include "core/base/text.h"
#include "core/base/white_space.h"
#include "core/changes/rewrite_error.h"
#include "core/repo/relative_paths.h"
#include "core/repo/repo_state.h"

namespace brisel {
namespace {

// Written when the author's address is not UTF-8: a mail header needs some address.
constexpr std::string_view kUnknownEmail = "unknown@unknown";

std::string trimmed(std::string_view text) {
  return std::string(trim_start_white_space(trim_end_white_space(text)));
}

// The body: the message after its first blank line, trailing white space removed.
std::string body_of(std::string_view message) {
  if (!is_valid_utf8(message)) return {};
  const size_t blank = message.find("\n\n");
  if (blank == std::string_view::npos) return {};
  return std::string(trim_end_white_space(message.substr(blank + 2)));
}

int append_diff_line(const git_diff_delta*, const git_diff_hunk*, const git_diff_line* line, void* payload) {
  auto& out = *static_cast<std::string*>(payload);
  if (line->origin == GIT_DIFF_LINE_ADDITION || line->origin == GIT_DIFF_LINE_DELETION ||
      line->origin == GIT_DIFF_LINE_CONTEXT) {
    out.push_back(line->origin);
  }
  // The bytes as they are: a Latin-1 line or a binary patch must reach `git am` unchanged.
  out.append(line->content, line->content_len);
  return 0;
}

PatchResult<void> append_changes(git_repository& repo, git_commit& commit, std::string& out) {
  auto tree = BRISEL_TRY(peel<git_tree>(commit));
  Tree old_tree;
  if (git_commit_parentcount(&commit) > 0) {
    auto parent = BRISEL_TRY(make<git_commit>(git_commit_parent, &commit, 0u));
    old_tree = BRISEL_TRY(peel<git_tree>(*parent));
  }
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  opts.flags |= GIT_DIFF_SHOW_BINARY;
  auto diff = BRISEL_TRY(make<git_diff>(git_diff_tree_to_tree, &repo, old_tree.get(), tree.get(), &opts));
  BRISEL_GIT(git_diff_print(diff.get(), GIT_DIFF_FORMAT_PATCH, append_diff_line, &out));
  return {};
}

// Replaces `path` with `bytes` through a new file beside it and a rename: a reader never sees half
// a patch, and a link standing at `path` is replaced, not followed.
PatchResult<void> replace_file(const std::string& path, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  const auto slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp;
  FileDescriptor fd;
  for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
    temp = dir + "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
    fd = FileDescriptor(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd && errno != EEXIST) break;
  }
  if (!fd) return std::unexpected(PatchError(PatchError::Kind::WriteFailed, errno_text(errno)));
  if (!write_all(fd.get(), bytes) || !fd.close()) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(PatchError(PatchError::Kind::WriteFailed, errno_text(err)));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(PatchError(PatchError::Kind::WriteFailed, errno_text(err)));
  }
  return {};
}

std::string git_dir(git_repository& repo) { return std::string(cstr_view(git_repository_path(&repo))); }

// Runs `git am` with `args`, aimed at this repository whatever the environment says.
PatchResult<ProcessOutput> run_am(git_repository& repo, const std::vector<std::string>& args) {
  const std::string workdir(cstr_view(git_repository_workdir(&repo)));
  ProcessSpec spec;
  spec.argv = {"git", "--git-dir=" + git_dir(repo), "--work-tree=" + workdir, "am"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cwd = workdir;
  auto out = run_process(spec);
  if (!out) return std::unexpected(PatchError(PatchError::Kind::GitNotRun, out.error().message));
  return *out;
}

// A series stopped at a patch: applied counts the patches before it.
PatchSeriesOutcome stopped(git_repository& repo, std::string detail) {
  PatchSeriesOutcome outcome;
  outcome.conflicted = true;
  outcome.applied = am_applied_count(repo);
  outcome.detail = std::move(detail);
  return outcome;
}

PatchSeriesOutcome through(uint64_t commits) {
  PatchSeriesOutcome outcome;
  outcome.commits = commits;
  return outcome;
}

bool exists(const std::string& path) { return path_state(path).kind != PathKind::missing; }

// What stands at `path`, a link followed to what it names.
PathState followed_path_state(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {PathKind::missing, errno == ENOENT || errno == ENOTDIR ? 0 : errno};
  if (S_ISREG(st.st_mode)) return {PathKind::file};
  if (S_ISDIR(st.st_mode)) return {PathKind::folder};
  return {PathKind::other};
}

// Takes back a series that git am left half-way when it was stopped, whatever the call's own
// cancel signal says (the clean-up is what the cancel asked for).
void abort_stopped_am(git_repository& repo) {
  if (!am_in_progress(repo)) return;
  CancelScope uncancelled{std::stop_token()};
  ProcessSpec spec;
  const std::string workdir(cstr_view(git_repository_workdir(&repo)));
  spec.argv = {"git", "--git-dir=" + git_dir(repo), "--work-tree=" + workdir, "am", "--abort"};
  spec.cwd = workdir;
  spec.time_limit = std::chrono::minutes(1);
  (void)run_process(spec);
}

}  // namespace

std::string patch_error_message(const PatchError& error) {
  switch (error.kind) {
    case PatchError::Kind::Git: return error.message;
    case PatchError::Kind::WriteFailed: return "could not write the patch: " + error.message;
    case PatchError::Kind::GitNotRun: return "git could not be run: " + error.message;
    case PatchError::Kind::Am: return error.message;
    case PatchError::Kind::EmptyRange: return "that range contains no commits";
    case PatchError::Kind::Busy:
      return "the repository is in the middle of something else (" + std::string(repository_state_name(error.state)) +
             ") — finish or abort that first";
  }
  return error.message;
}

std::string patch_file_name(size_t position, std::string_view subject) {
  std::string slug;
  for (unsigned char c : subject) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
    if (kept) {
      slug.push_back(static_cast<char>(c));
    } else if (c >= 0x80 && (c & 0xC0) == 0x80) {
      // A continuation byte belongs to the character its lead byte already stood for.
    } else if (!slug.empty() && slug.back() != '-') {
      slug.push_back('-');
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  if (slug.size() > 52) slug.resize(52);
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  char number[32];
  std::snprintf(number, sizeof number, "%04zu", position);
  return std::string(number) + "-" + slug + ".patch";
}

std::string mail_date(int64_t time, int offset_minutes) {
  static constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const int64_t local = time + int64_t{offset_minutes} * 60;
  int64_t days = local / 86400;
  int64_t secs = local % 86400;
  if (secs < 0) {
    secs += 86400;
    days -= 1;
  }
  const int64_t weekday = ((days % 7) + 7) % 7;
  // Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  const int magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  char text[96];
  std::snprintf(text, sizeof text, "%s, %lld %s %lld %02lld:%02lld:%02lld %c%02d%02d", kDays[weekday],
                static_cast<long long>(day), kMonths[month - 1], static_cast<long long>(year),
                static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                static_cast<long long>(secs % 60), offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return text;
}

PatchResult<std::string> patch_mail(git_repository& repo, git_commit& commit, size_t position, size_t count,
                                    std::string& subject) {
  const char* summary = git_commit_summary(&commit);
  subject = summary != nullptr && is_valid_utf8(summary) ? std::string(summary) : std::string("(no subject)");
  const git_signature* author = git_commit_author(&commit);
  const std::string_view name = cstr_view(author->name);
  const std::string_view email = cstr_view(author->email);

  std::string out = "From " + oid_hex(*git_commit_id(&commit)) + " Mon Sep 17 00:00:00 2001\n";
  out += "From: " + std::string(is_valid_utf8(name) ? name : "Unknown") + " <" +
         std::string(is_valid_utf8(email) ? email : kUnknownEmail) + ">\n";
  out += "Date: " + mail_date(author->when.time, author->when.offset) + "\n";
  if (count == 1) {
    out += "Subject: [PATCH] " + subject + "\n";
  } else {
    out += "Subject: [PATCH " + std::to_string(position) + "/" + std::to_string(count) + "] " + subject + "\n";
  }
  out += "MIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n\n";
  if (const std::string body = body_of(cstr_view(git_commit_message(&commit))); !body.empty()) out += body + "\n";
  out += "---\n";
  BRISEL_TRY(append_changes(repo, commit, out));
  out += "-- \nbrisel\n\n";
  return out;
}

PatchResult<std::vector<PatchFileDto>> write_patch_files(git_repository& repo, const std::vector<git_oid>& ids,
                                                         const std::string& folder) {
  if (ids.empty()) return std::unexpected(PatchError(PatchError::Kind::EmptyRange));
  std::vector<PatchFileDto> written;
  for (size_t i = 0; i < ids.size(); ++i) {
    auto commit = BRISEL_TRY(lookup<git_commit>(repo, ids[i]));
    PatchFileDto file;
    const std::string text = BRISEL_TRY(patch_mail(repo, *commit, i + 1, ids.size(), file.subject));
    std::string path = against_repository(repo, folder);
    if (!path.empty() && path.back() != '/') path += '/';
    path += patch_file_name(i + 1, file.subject);
    BRISEL_TRY(replace_file(path, text));
    file.path = utf8_lossy(path);
    written.push_back(std::move(file));
  }
  return written;
}

bool am_in_progress(git_repository& repo) { return exists(git_dir(repo) + "rebase-apply"); }

uint64_t am_applied_count(git_repository& repo) {
  auto text = read_file_nofollow(git_dir(repo) + "rebase-apply/next");
  if (!text) return 0;
  std::string_view number = trim_end_white_space(trim_start_white_space(*text));
  if (number.starts_with('+')) number.remove_prefix(1);
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (number.empty() || ec != std::errc() || end != number.data() + number.size() || value == 0) return 0;
  return value - 1;
}

PatchResult<PatchSeriesOutcome> apply_patch_files(git_repository& repo, const std::vector<std::string>& files) {
  if (files.empty()) return std::unexpected(PatchError(PatchError::Kind::EmptyRange));
  if (git_repository_is_bare(&repo) == 1 || git_repository_workdir(&repo) == nullptr) {
    return std::unexpected(PatchError(PatchError::Kind::Am, "a bare repository has no working tree to apply a patch to"));
  }
  // A series that git left stopped (or a rebase) would take the new files for its own; what it
  // then reported would be about a series this call never started.
  if (int state = git_repository_state(&repo); state != GIT_REPOSITORY_STATE_NONE) {
    PatchError busy(PatchError::Kind::Busy);
    busy.state = static_cast<git_repository_state_t>(state);
    return std::unexpected(busy);
  }
  if (am_in_progress(repo) || exists(git_dir(repo) + "rebase-merge")) {
    PatchError busy(PatchError::Kind::Busy);
    busy.state = GIT_REPOSITORY_STATE_APPLY_MAILBOX_OR_REBASE;
    return std::unexpected(busy);
  }
  std::vector<std::string> args = {"--3way", "--"};
  for (const std::string& file : files) {
    if (file.find('\0') != std::string::npos) return std::unexpected(PatchError(PatchError::Kind::Am, std::string(kNulByteText)));
    // A relative name is the work tree's, as it is to git am run there; never the program's own
    // working directory, which means nothing to the user.
    args.push_back(against_repository(repo, file));
  }
  // git am would wait for ever on a pipe and read a device such as /dev/zero without end: a patch
  // is a file, or it is refused before anything starts.
  for (size_t i = 2; i < args.size(); ++i) {
    const PathState state = followed_path_state(args[i]);
    if (state.kind != PathKind::missing && state.kind != PathKind::file) {
      return std::unexpected(PatchError(PatchError::Kind::Am, utf8_lossy(args[i]) + " is not a regular file — a patch must be a file"));
    }
  }
  auto out = BRISEL_TRY(run_am(repo, args));
  if (out.end != ProcessEnd::exited) {
    // The series that was stopped half-way is taken back, so the branch, the index and the work
    // tree are as they were before the call.
    abort_stopped_am(repo);
    return std::unexpected(PatchError(PatchError::Kind::Am, stopped_text("git am", out) + " — the patches were not applied"));
  }
  if (out.exit_code == 0) return through(files.size());
  std::string detail = trimmed(utf8_lossy(out.err));
  if (detail.empty()) detail = trimmed(utf8_lossy(out.out));
  if (am_in_progress(repo)) return stopped(repo, std::move(detail));
  return std::unexpected(PatchError(PatchError::Kind::Am, std::move(detail)));
}

PatchResult<PatchSeriesOutcome> run_git_am(git_repository& repo, std::string_view option) {
  if (git_repository_is_bare(&repo) == 1 || git_repository_workdir(&repo) == nullptr) {
    return std::unexpected(PatchError(PatchError::Kind::Am, "a bare repository has no working tree"));
  }
  auto out = BRISEL_TRY(run_am(repo, {std::string(option)}));
  // The series stays stopped where git left it: continue, skip or abort it again.
  if (out.end != ProcessEnd::exited) return std::unexpected(PatchError(PatchError::Kind::Am, stopped_text("git am", out)));
  if (out.exit_code != 0 || am_in_progress(repo)) {
    std::string detail = trimmed(utf8_lossy(out.err));
    if (am_in_progress(repo)) return stopped(repo, std::move(detail));
    if (out.exit_code != 0) return std::unexpected(PatchError(PatchError::Kind::Am, std::move(detail)));
    return through(0);
  }
  return through(am_applied_count(repo));
}

Result<std::vector<PatchFileDto>> export_patches(git_repository& repo, const std::vector<std::string>& commits,
                                                 const std::string& into) {
  if (into.find('\0') != std::string::npos) return fail(std::string(kNulByteText));
  // An empty folder name would mean the program's own working directory, which the user never chose.
  if (into.empty()) return fail("no folder was given — choose the folder to write the patches into");
  std::vector<git_oid> ids;
  ids.reserve(commits.size());
  for (const std::string& text : commits) {
    git_oid id;
    BRISEL_GIT(git_oid_fromstrn(&id, text.data(), text.size()));
    ids.push_back(id);
  }
  return with_text(write_patch_files(repo, ids, into), patch_error_message);
}

Result<PatchSeriesOutcome> apply_patches(git_repository& repo, const std::vector<std::string>& files) {
  return with_text(apply_patch_files(repo, files), patch_error_message);
}

Result<PatchSeriesOutcome> continue_patching(git_repository& repo) {
  return with_text(run_git_am(repo, "--continue"), patch_error_message);
}

Result<PatchSeriesOutcome> skip_patch(git_repository& repo) {
  return with_text(run_git_am(repo, "--skip"), patch_error_message);
}

Result<PatchSeriesOutcome> abort_patching(git_repository& repo) {
  auto outcome = BRISEL_TRY(with_text(run_git_am(repo, "--abort"), patch_error_message));
  // A series still standing after the abort is reported as it is, not as given up.
  if (outcome.conflicted) return outcome;
  return through(0);
}

}  // namespace brisel
