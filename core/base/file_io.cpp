/*
 * Reads, appends and reports on files through raw POSIX calls, with each opened descriptor held by
 * a FileDescriptor that closes it on every return path. Failures become text built from errno,
 * with advice where the user can act on it. The text checks work backwards from such a message to
 * its cause, by searching it for the system's own wording.
 */
#include "core/base/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brisel {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    // The old descriptor is closed before the new one is taken, and the source is left at -1, so
    // one owner closes each.
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileDescriptor::~FileDescriptor() { close(); }

bool FileDescriptor::close() noexcept {
  if (fd_ < 0) return true;
  // fd_ becomes -1 before the result is known, so a failed close is not repeated by the destructor
  // on a number that may since have been reused.
  return ::close(std::exchange(fd_, -1)) == 0;
}

std::string errno_text(int err) { return std::strerror(err); }

namespace {

std::string_view advice_for(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT: return " — free some space on that disk and try again";
    case EROFS: return " — the file system is mounted read-only";
    case EACCES:
    case EPERM: return " — you have no permission to change files there";
    default: return {};
  }
}

}  // namespace

std::string write_failure_text(std::string_view path, int err) {
  return "could not write " + std::string(path) + ": " + errno_text(err) + std::string(advice_for(err));
}

std::string with_write_advice(std::string text) {
  if (text.find(" — ") != std::string::npos) return text;  // advice given already
  // Matches strerror's wording, so the text must have been made in the same message language.
  for (int err : {ENOSPC, EDQUOT, EROFS, EACCES, EPERM}) {
    if (text.find(errno_text(err)) != std::string::npos) return text + std::string(advice_for(err));
  }
  return text;
}

bool says_disk_full(std::string_view text) {
  return text.find(errno_text(ENOSPC)) != std::string_view::npos ||
         text.find(errno_text(EDQUOT)) != std::string_view::npos;
}

bool says_read_only(std::string_view text) {
  return text.find(errno_text(EROFS)) != std::string_view::npos ||
         text.find(errno_text(EACCES)) != std::string_view::npos;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part: if 4 of 10 bytes went out, the next turn sends the other 6.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Result<std::string> read_file_nofollow(const std::string& path) {
  const auto failure = [&](int err) { return fail("could not read " + path + ": " + errno_text(err)); };
  // O_NOFOLLOW refuses a symbolic link only as the last component; links among the directories
  // before it are still followed.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return failure(errno);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(errno);
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

Result<std::string> read_link(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    // readlink neither adds a NUL nor reports a cut: a target of 256 bytes fills the first buffer
    // and is read again with 512.
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return fail("could not read " + path + ": " + errno_text(errno));
    // A target that fills the buffer may have been cut short: read again with more room.
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

Result<void> append_file_nofollow(const std::string& path, std::string_view bytes) {
  const auto failure = [&](int err) { return fail(write_failure_text(path, err)); };
  // Without blocking: a pipe put in the file's place must not hold the call for ever.
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  FileDescriptor fd(::open(path.c_str(), kFlags));
  bool created = false;
  if (!fd && errno == ENOENT) {
    // O_EXCL makes success mean that this call created the file, so the clean-up below never
    // unlinks one that was already there.
    fd = FileDescriptor(::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666));
    created = static_cast<bool>(fd);
    if (!fd && errno == EEXIST) fd = FileDescriptor(::open(path.c_str(), kFlags));  // made meanwhile
  }
  if (!fd) return failure(errno);
  struct stat st {};
  // Asks about the open descriptor, not the path, which could name another file by now; the size
  // is also the length restored after a failed write.
  if (::fstat(fd.get(), &st) != 0) return failure(errno);
  if (!S_ISREG(st.st_mode)) return fail("could not write " + path + ": it is not a regular file");
  if (!write_all(fd.get(), bytes)) {
    // A write cut short (a full disk) leaves the file as it was, not half a line longer, and a
    // file that was not there before is not left behind empty.
    const int err = errno;
    (void)::ftruncate(fd.get(), st.st_size);
    if (created) (void)::unlink(path.c_str());
    return failure(err);
  }
  // Some file systems report a failed write only at close, so success waits for it.
  if (!fd.close()) {
    // Saved first, because unlink may overwrite errno.
    const int err = errno;
    if (created) (void)::unlink(path.c_str());
    return failure(err);
  }
  return {};
}

}  // namespace brisel
