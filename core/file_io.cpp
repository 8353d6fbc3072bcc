/*
 * Reads a whole file into a string through a POSIX descriptor, and fails when the last path
 * component is a symbolic link.
 */
#include "core/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brisel {

Result<std::string> read_file_nofollow(const std::string& path) {
  const auto failure = [&](int err) { return fail("could not read " + path + ": " + std::strerror(err)); };
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return failure(errno);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close may overwrite errno and the message would name the wrong reason.
      int err = errno;
      ::close(fd);
      return failure(err);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace brisel
