#include "core/status.h"

#include <algorithm>

#include "core/text.h"

namespace brisel {
namespace {

std::optional<StatusKind> staged_kind(unsigned flags) {
  if (flags & GIT_STATUS_INDEX_NEW) return StatusKind::added;
  if (flags & GIT_STATUS_INDEX_MODIFIED) return StatusKind::modified;
  if (flags & GIT_STATUS_INDEX_DELETED) return StatusKind::deleted;
  if (flags & GIT_STATUS_INDEX_RENAMED) return StatusKind::renamed;
  if (flags & GIT_STATUS_INDEX_TYPECHANGE) return StatusKind::typechange;
  return std::nullopt;
}

std::optional<StatusKind> unstaged_kind(unsigned flags) {
  if (flags & GIT_STATUS_WT_NEW) return StatusKind::untracked;
  if (flags & GIT_STATUS_WT_MODIFIED) return StatusKind::modified;
  if (flags & GIT_STATUS_WT_DELETED) return StatusKind::deleted;
  if (flags & GIT_STATUS_WT_RENAMED) return StatusKind::renamed;
  if (flags & GIT_STATUS_WT_TYPECHANGE) return StatusKind::typechange;
  return std::nullopt;
}

}  // namespace

std::string_view status_kind_text(StatusKind kind) {
  switch (kind) {
    case StatusKind::added: return "added";
    case StatusKind::modified: return "modified";
    case StatusKind::deleted: return "deleted";
    case StatusKind::renamed: return "renamed";
    case StatusKind::typechange: return "typechange";
    case StatusKind::untracked: return "untracked";
    case StatusKind::conflicted: return "conflicted";
  }
  return "";
}

void write_json(JsonWriter& w, const StatusEntry& entry) {
  w.begin_object();
  w.field("path", entry.path);
  w.key("staged");
  entry.staged ? w.value(status_kind_text(*entry.staged)) : w.null();
  w.key("unstaged");
  entry.unstaged ? w.value(status_kind_text(*entry.unstaged)) : w.null();
  w.field("conflicted", entry.staged == StatusKind::conflicted || entry.unstaged == StatusKind::conflicted);
  w.end_object();
}

std::string_view status_entry_path(const git_status_entry& entry) {
  if (entry.head_to_index != nullptr) return cstr_view(entry.head_to_index->old_file.path);
  if (entry.index_to_workdir != nullptr) return cstr_view(entry.index_to_workdir->old_file.path);
  return {};
}

Result<std::vector<StatusEntry>> working_tree(git_repository& repo) {
  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
               GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX | GIT_STATUS_OPT_RENAMES_INDEX_TO_WORKDIR;
  StatusList list = BRISEL_TRY(make<git_status_list>(git_status_list_new, &repo, &opts));

  std::vector<StatusEntry> entries;
  const size_t count = git_status_list_entrycount(list.get());
  entries.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const git_status_entry* e = git_status_byindex(list.get(), i);
    if (e == nullptr) continue;
    std::string_view path = status_entry_path(*e);
    if (path.empty() || !is_valid_utf8(path)) continue;
    const unsigned flags = e->status;
    StatusEntry entry{std::string(path), staged_kind(flags), std::nullopt};
    if (flags & GIT_STATUS_CONFLICTED) {
      entry.staged = entry.unstaged = StatusKind::conflicted;
    } else {
      entry.unstaged = unstaged_kind(flags);
    }
    if (!entry.staged && !entry.unstaged) continue;
    entries.push_back(std::move(entry));
  }
  // std::string compares through char_traits<char>, i.e. memcmp: unsigned bytes, prefix first.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const StatusEntry& a, const StatusEntry& b) { return a.path < b.path; });
  return entries;
}

}  // namespace brisel
