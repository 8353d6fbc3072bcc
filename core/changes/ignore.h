// Ignore rules for untracked files: whether a file can be ignored, ready-made rules for it, what a
// rule would hide before it is written, and appending it to .gitignore or info/exclude.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/git.h"
#include "core/base/record.h"
#include "core/base/result.h"

namespace brisel {

enum class CanIgnore { yes = 0, already = 1, tracked = 2 };

std::string_view can_ignore_text(CanIgnore state);
template <>
struct Words<CanIgnore> {
  static constexpr std::string_view name = "CanIgnore";
  static constexpr std::array values = {CanIgnore::yes, CanIgnore::already, CanIgnore::tracked};
  static constexpr auto text = &can_ignore_text;
};

enum class IgnoreCandidateKind { file, kind, directory };

// "file", "kind" or "directory".
std::string_view ignore_candidate_kind_text(IgnoreCandidateKind kind);

struct IgnoreCandidate {
  std::string pattern;
  IgnoreCandidateKind kind;
};

template <>
struct Words<IgnoreCandidateKind> {
  static constexpr std::string_view name = "IgnoreCandidateKind";
  static constexpr std::array values = {IgnoreCandidateKind::file, IgnoreCandidateKind::kind,
                                        IgnoreCandidateKind::directory};
  static constexpr auto text = &ignore_candidate_kind_text;
};

template <>
struct Record<IgnoreCandidate> {
  static constexpr std::string_view name = "IgnoreCandidateDto";
  static constexpr auto fields = std::tuple{
      field("pattern", &IgnoreCandidate::pattern),
      field("kind", &IgnoreCandidate::kind)};
};

struct IgnorePreview {
  std::vector<std::string> ignored;  // untracked paths hidden while the rule is in force
  std::vector<std::string> tracked;  // tracked paths the rule matches; they stay tracked
};

template <>
struct Record<IgnorePreview> {
  static constexpr std::string_view name = "IgnorePreviewDto";
  static constexpr auto fields = std::tuple{
      field("ignored", &IgnorePreview::ignored),
      field("tracked", &IgnorePreview::tracked)};
};

// "tracked" when the index has an entry for `file` (a conflict stage counts), else "already" when a
// rule hides it, else "yes". Failures to read the index or the rules count as "not there".
Result<CanIgnore> can_ignore(git_repository& repo, std::string_view file);

// Appends the trimmed pattern on a line of its own to info/exclude (destination "private") or to
// the .gitignore at the top of the work tree, unless a line already holds it. Never writes
// through a symbolic link.
Result<void> ignore(git_repository& repo, std::string_view pattern, const std::optional<std::string>& destination);

// The file itself, every file of its extension, then each folder above it, deepest first.
std::vector<IgnoreCandidate> ignore_candidates(std::string_view file);

// What the pattern would hide (untracked paths) and match (index paths), each sorted by bytes.
// The rule lives in this repository handle only and is cleared before the answer.
Result<IgnorePreview> ignore_preview(git_repository& repo, std::string_view pattern);

// Every index entry's path, conflict stages included; paths that are not UTF-8 are skipped.
std::vector<std::string> index_paths(git_index* index);

}  // namespace brisel
