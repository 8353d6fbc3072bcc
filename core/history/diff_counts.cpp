#include "core/history/diff_counts.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "core/base/git.h"
#include "core/repo/graph_walk.h"
#include "core/store/pack_reader.h"

namespace brisel {
namespace {

// Below this many files the threads cost more than they save.
constexpr size_t kThreadedFrom = 8;

bool blob_mode(uint32_t mode) { return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE || mode == GIT_FILEMODE_LINK; }

// A side of a delta that a thread can read as bytes: a file or a link, or nothing.
bool readable_side(const git_diff_file& file, bool present) { return !present || blob_mode(file.mode); }

// libgit2's counts of one delta, through its own patch of the diff.
Result<LineCounts> libgit2_counts(git_diff& diff, size_t i) {
  git_patch* raw = nullptr;
  BRISEL_GIT(git_patch_from_diff(&raw, &diff, i));
  Patch patch(raw);
  LineCounts counts;
  if (patch == nullptr) return counts;  // a delta libgit2 hands no lines for
  size_t additions = 0, deletions = 0;
  BRISEL_GIT(git_patch_line_stats(nullptr, &additions, &deletions, patch.get()));
  counts.additions = additions;
  counts.deletions = deletions;
  return counts;
}

// The counts from the two sides' bytes: the quick count where it is certain, else libgit2's line
// diff of the buffers, which needs no repository and so runs on any thread.
std::optional<LineCounts> counts_of_bytes(std::string_view before, std::string_view after, const char* path) {
  if (auto quick = quick_line_counts(before, after)) return quick;
  const git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  git_patch* raw = nullptr;
  if (git_patch_from_buffers(&raw, before.data(), before.size(), path, after.data(), after.size(), path, &opts) < 0) {
    return std::nullopt;
  }
  Patch patch(raw);
  size_t additions = 0, deletions = 0;
  if (git_patch_line_stats(nullptr, &additions, &deletions, patch.get()) < 0) return std::nullopt;
  return LineCounts{additions, deletions};
}

}  // namespace

bool plain_diff_attributes(git_repository& repo, const std::string& path) {
  for (uint32_t flags : {GIT_ATTR_CHECK_FILE_THEN_INDEX, GIT_ATTR_CHECK_INDEX_THEN_FILE,
                         GIT_ATTR_CHECK_FILE_THEN_INDEX | GIT_ATTR_CHECK_INCLUDE_HEAD}) {
    const char* value = nullptr;
    if (git_attr_get(&value, &repo, flags, path.c_str(), "diff") < 0) return false;
    if (git_attr_value(value) != GIT_ATTR_VALUE_UNSPECIFIED) return false;
  }
  return true;
}

Result<std::vector<LineCounts>> diff_line_counts(git_repository& repo, git_diff& diff) {
  const size_t n = git_diff_num_deltas(&diff);
  std::vector<LineCounts> counts(n);
  // Which deltas the threads may count from bytes: a file or link (or nothing) on each side, and a
  // path whose diff libgit2 makes from the content alone.
  std::vector<uint8_t> by_bytes(n, 0);
  size_t threaded = 0;
  for (size_t i = 0; i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(&diff, i);
    const bool has_old = d->status != GIT_DELTA_ADDED && d->status != GIT_DELTA_UNTRACKED;
    const bool has_new = d->status != GIT_DELTA_DELETED;
    if (!readable_side(d->old_file, has_old) || !readable_side(d->new_file, has_new)) continue;
    // A file turned into a link or back is two deltas already (no type-change detection).
    if (!plain_diff_attributes(repo, d->new_file.path != nullptr ? d->new_file.path : d->old_file.path)) continue;
    by_bytes[i] = 1;
    ++threaded;
  }

  std::unique_ptr<PackReader> packs;
  if (threaded >= kThreadedFrom) packs = PackReader::open(std::string(git_repository_commondir(&repo)) + "objects");
  if (packs != nullptr) {
    // 2: counted on a thread; the rest stay for libgit2 below.
    std::atomic<size_t> next{0};
    const auto work = [&] {
      ObjectReader reader(nullptr, packs.get());
      RawObject old_side, new_side;
      for (size_t i; (i = next.fetch_add(1)) < n;) {
        if (by_bytes[i] != 1) continue;
        const git_diff_delta* d = git_diff_get_delta(&diff, i);
        const bool has_old = d->status != GIT_DELTA_ADDED;
        const bool has_new = d->status != GIT_DELTA_DELETED;
        if (has_old && (!reader.read(d->old_file.id, old_side) || old_side.type != GIT_OBJECT_BLOB)) continue;
        if (has_new && (!reader.read(d->new_file.id, new_side) || new_side.type != GIT_OBJECT_BLOB)) continue;
        const std::string_view before = has_old ? old_side.view() : std::string_view();
        const std::string_view after = has_new ? new_side.view() : std::string_view();
        if (auto c = counts_of_bytes(before, after, d->new_file.path)) {
          counts[i] = *c;
          by_bytes[i] = 2;
        }
      }
    };
    const unsigned threads = std::min<unsigned>(8, std::max(1u, std::thread::hardware_concurrency()));
    const unsigned helpers = static_cast<unsigned>(std::min<size_t>(threads, threaded / kThreadedFrom + 1)) - 1;
    std::vector<std::thread> pool;
    pool.reserve(helpers);
    for (unsigned t = 0; t < helpers; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
  }
  for (size_t i = 0; i < n; ++i) {
    if (by_bytes[i] == 2) continue;
    counts[i] = BRISEL_TRY(libgit2_counts(diff, i));
  }
  return counts;
}

}  // namespace brisel
