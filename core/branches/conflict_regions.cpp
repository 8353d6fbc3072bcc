/*
 * Turns a conflicted file into regions and stages the finished text as its resolution. For
 * reading, conflict_regions checks that the file can be handled, looks up its marker size and
 * passes the text to split_regions, which walks it line by line through a small state machine and
 * gives up on the whole file when the markers do not fit together. For writing, resolve_regions
 * takes the complete text rather than regions, picks the file mode and leaves the rest to
 * mark_resolved. Nothing is kept between the two, so each checks anew that the file is conflicted.
 */
#include "core/branches/conflict_regions.h"

#include <sys/stat.h>

#include <cstdlib>

#include "core/base/file_io.h"
#include "core/base/paths.h"
#include "core/base/text.h"
#include "core/branches/conflicts.h"

namespace brisel {
namespace {

enum class Marker { None, Open, Base, Split, Close };

// Git's rule: exactly the marker size, then white space or the end of the line.
Marker marker_of(std::string_view line, size_t size) {
  // Rejecting size 0 as well keeps line[0] from being read on an empty line.
  if (line.size() < size || size == 0) return Marker::None;
  const char c = line[0];
  if (c != '<' && c != '|' && c != '=' && c != '>') return Marker::None;
  for (size_t i = 1; i < size; ++i) {
    if (line[i] != c) return Marker::None;
  }
  // With size 7, "<<<<<<< HEAD" opens a conflict, while eight "=" are text because the eighth is
  // no white space. '\r' is accepted since a last line without '\n' reaches this point with its
  // '\r' still on.
  if (line.size() > size) {
    const char next = line[size];
    if (next != ' ' && next != '\t' && next != '\r' && next != '\v' && next != '\f') return Marker::None;
  }
  switch (c) {
    case '<': return Marker::Open;
    case '|': return Marker::Base;
    case '=': return Marker::Split;
    default: return Marker::Close;
  }
}

// The conflict-marker-size attribute of the file, as git's merge honours it.
size_t marker_size_for(git_repository& repo, std::string_view file) {
  const char* value = nullptr;
  if (git_attr_get(&value, &repo, 0, std::string(file).c_str(), "conflict-marker-size") < 0) return kDefaultMarkerSize;
  // An attribute that is unset, or merely switched on or off, has no text to parse.
  if (git_attr_value(value) != GIT_ATTR_VALUE_STRING) return kDefaultMarkerSize;
  char* end = nullptr;
  long size = std::strtol(value, &end, 10);
  // The whole value must be a number from 1 to 1024: "32" gives 32, while "12x", an empty value
  // and "0" give the default. A number too large for long comes back as its limit and fails the
  // upper bound.
  if (end == value || *end != '\0' || size <= 0 || size > 1024) return kDefaultMarkerSize;
  return static_cast<size_t>(size);
}

}  // namespace

// Example: the lines x, <<<<<<<, 1, =======, 2, >>>>>>>, y give settled {x}, a hunk with ours {1}
// and theirs {2}, and settled {y}.
std::optional<std::vector<FileRegion>> split_regions(std::string_view text, size_t marker_size) {
  enum class State { Outside, Ours, Base, Theirs } state = State::Outside;
  std::vector<FileRegion> regions;
  FileRegion settled;
  FileRegion hunk;
  hunk.hunk = true;
  bool any_hunk = false;
  std::string line_ending;
  const auto flush_settled = [&] {
    // Keeps an empty settled region from appearing before a leading hunk, between adjacent hunks
    // or after a final one.
    if (settled.lines.empty()) return;
    regions.push_back(std::move(settled));
    settled = FileRegion{};
  };

  // Text ending in '\n' yields no extra empty line, since start then equals the size;
  // final_newline records that ending instead.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    std::string_view line;
    if (end == std::string_view::npos) {
      line = text.substr(start);
      start = text.size();
    } else {
      line = text.substr(start, end - start);
      start = end + 1;
      const bool crlf = !line.empty() && line.back() == '\r';
      if (crlf) line.remove_suffix(1);
      // The first line end found speaks for the whole file.
      if (line_ending.empty()) line_ending = crlf ? "\r\n" : "\n";
    }
    const Marker marker = marker_of(line, marker_size);
    switch (state) {
      case State::Outside:
        if (marker == Marker::Open) {
          flush_settled();
          state = State::Ours;
        } else if (marker == Marker::Base || marker == Marker::Close) {
          return std::nullopt;
        } else {
          // A lone separator lands here too: outside a conflict, a row of "=" is ordinary text,
          // such as a heading's underline.
          settled.lines.emplace_back(line);
        }
        break;
      case State::Ours:
        if (marker == Marker::Open || marker == Marker::Close) return std::nullopt;
        if (marker == Marker::Base) {
          // Makes the base present though still empty, which tells an empty base section from none
          // and lets the Base state append to it.
          hunk.base.emplace();
          state = State::Base;
        } else if (marker == Marker::Split) {
          state = State::Theirs;
        } else {
          hunk.ours.emplace_back(line);
        }
        break;
      case State::Base:
        if (marker == Marker::Split) {
          state = State::Theirs;
        } else if (marker != Marker::None) {
          return std::nullopt;
        } else {
          hunk.base->emplace_back(line);
        }
        break;
      case State::Theirs:
        if (marker == Marker::Close) {
          regions.push_back(std::move(hunk));
          hunk = FileRegion{};
          // A fresh region defaults to settled, so the next hunk has to be marked again.
          hunk.hunk = true;
          any_hunk = true;
          state = State::Outside;
        } else if (marker != Marker::None) {
          return std::nullopt;
        } else {
          hunk.theirs.emplace_back(line);
        }
        break;
    }
  }
  if (state != State::Outside) return std::nullopt;
  flush_settled();
  if (!any_hunk) return std::nullopt;
  if (line_ending.empty()) line_ending = "\n";
  // The text cannot be empty here, as a hunk was found.
  const bool final_newline = text.back() == '\n';
  for (auto& region : regions) {
    region.line_ending = line_ending;
    region.final_newline = final_newline;
  }
  return regions;
}

Result<std::optional<std::vector<FileRegion>>> conflict_regions(git_repository& repo, std::string_view file) {
  using Answer = std::optional<std::vector<FileRegion>>;
  const char* workdir = git_repository_workdir(&repo);
  // A file that is not conflicted gives an empty answer, not an error. The null test comes first
  // because the path checks and the read need the folder.
  if (workdir == nullptr || !check_conflicted(repo, file) || beyond_symlink(workdir, file)) return Answer();
  // libgit2 returns the work tree path with a trailing slash, so the two parts join directly.
  auto bytes = read_file_nofollow(std::string(workdir) + std::string(file));
  if (!bytes || !is_valid_utf8(*bytes)) return Answer();
  return split_regions(*bytes, marker_size_for(repo, file));
}

Result<void> resolve_regions(git_repository& repo, std::string_view file, std::string_view content) {
  const char* workdir = git_repository_workdir(&repo);
  if (workdir == nullptr) return std::unexpected(as_error(ConflictError::write_failed(std::string(file), "this repository has no working tree")));
  BRISEL_TRY(check_conflicted(repo, file));
  // The file keeps its executable bit: only its text was resolved.
  uint32_t mode = GIT_FILEMODE_BLOB;
  struct stat st;
  // lstat looks at the entry itself, so a symbolic link does not lend its target's mode. One
  // execute bit is enough: 0755 & 0111 is nonzero, 0644 & 0111 is 0. A missing file stays an
  // ordinary blob.
  if (::lstat((std::string(workdir) + std::string(file)).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      (st.st_mode & 0111) != 0) {
    mode = GIT_FILEMODE_BLOB_EXECUTABLE;
  }
  // The callback ignores the index it is given, as the resolution is complete already. It refers
  // to this call's locals and must not outlive it.
  return mark_resolved(repo, file, [&](git_repository&, git_index&) -> Result<std::optional<Resolution>> {
    return Resolution{std::string(content), mode, false};
  });
}

}  // namespace brisel
