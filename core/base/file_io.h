// Reading and writing work-tree and repository files without following a symbolic link at the
// last step (a file a cloned repository ships could point anywhere on the user's disk), and the
// one owner of file descriptors.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/base/result.h"

namespace brisel {

// One open file descriptor, closed when its owner goes.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) noexcept : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Closes now, for a writer that must know: false with errno set when close reports a failure.
  bool close() noexcept;

 private:
  int fd_;
};

// The text of an errno value.
std::string errno_text(int err);

// "could not write {path}: {reason}", where a full disk, a read-only file system and a missing
// permission say what the user can do about them.
std::string write_failure_text(std::string_view path, int err);

// Whether a failure's text (libgit2's included, which carry the system's own words) says that the
// disk was full, or that the file system or the file could not be written.
bool says_disk_full(std::string_view text);
bool says_read_only(std::string_view text);

// A failure's text with what the user can do added, when it says the disk was full or the file
// system read-only; otherwise the text unchanged.
std::string with_write_advice(std::string text);

// Writes all of `bytes`, retrying interrupted writes; false with errno set on a failure.
bool write_all(int fd, std::string_view bytes);

// The bytes of `path`. Fails with "could not read {path}: {reason}", also when `path` is a link.
Result<std::string> read_file_nofollow(const std::string& path);

// The target of the symbolic link `path`. Fails with "could not read {path}: {reason}".
Result<std::string> read_link(const std::string& path);

// Appends `bytes` to `path`, created when missing, without following a link at the last step.
// Fails with write_failure_text; a failed append leaves the file as it was, and a file it created
// is removed again.
Result<void> append_file_nofollow(const std::string& path, std::string_view bytes);

}  // namespace brisel
