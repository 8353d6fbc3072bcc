/*
 * Holds at most one read-only mapping, with a non-null data_ marking it as present: a second open
 * is refused, and the destructor unmaps.
 */
#include "core/base/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brisel {

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), size_);
}

bool MappedFile::open(const std::string& path) {
  if (data_ != nullptr) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    ::close(fd);
    return false;
  }
  // The mapping keeps its own reference to the file, so the descriptor can go at once.
  void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) return false;
  data_ = static_cast<const unsigned char*>(p);
  size_ = static_cast<size_t>(st.st_size);
  return true;
}

}  // namespace brisel
