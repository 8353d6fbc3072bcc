// Ignore rules for untracked files: whether a file can be ignored, ready-made rules for it, what a
// rule would hide before it is written, and appending it to .gitignore or info/exclude.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/git.h"
#include "core/base/json_writer.h"
#include "core/base/result.h"

namespace brisel {

enum class CanIgnore { yes = 0, already = 1, tracked = 2 };

std::string_view can_ignore_text(CanIgnore state);
void write_json(JsonWriter& w, CanIgnore state);

enum class IgnoreCandidateKind { file, kind, directory };

struct IgnoreCandidate {
  std::string pattern;
  IgnoreCandidateKind kind;
};

void write_json(JsonWriter& w, const IgnoreCandidate& candidate);

struct IgnorePreview {
  std::vector<std::string> ignored;  // untracked paths hidden while the rule is in force
  std::vector<std::string> tracked;  // tracked paths the rule matches; they stay tracked
};

void write_json(JsonWriter& w, const IgnorePreview& preview);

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
