// A read-only mapping of a whole file, for the git files we read in place (the commit-graph file,
// pack indexes and packs).
#pragma once

#include <cstddef>
#include <string>

namespace brisel {

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Maps the regular, non-empty file at `path`; false when it cannot.
  bool open(const std::string& path);

  const unsigned char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace brisel
