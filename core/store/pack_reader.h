// A reader of the repository's packs of our own, for reading many objects on several threads:
// libgit2 1.5.1 reads packs one object at a time across all threads (one lock guards its pack
// windows), so threads gave nothing through it.
//
// The packs in objects/pack that have an index of version 2 are mapped whole when the reader is
// opened; the reader never changes after that, so any number of threads may read through it at
// once, each with its own Scratch (inflater and delta bases). Every offset, size and delta
// instruction is checked against the mapped files, which are outside input: anything that does
// not fit answers "not here", and the caller reads the object through libgit2, which also
// reports what is wrong. So does an object the packs do not hold (a loose one, one in an
// alternate, one in a pack written after the reader was opened).
#pragma once

#include <git2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brisel {

class PackReader {
 public:
  // The packs of the objects directory `objects_dir`; none when it has no pack we can read.
  static std::unique_ptr<PackReader> open(const std::string& objects_dir);

  ~PackReader();
  PackReader(const PackReader&) = delete;
  PackReader& operator=(const PackReader&) = delete;

  // What one thread keeps between reads: its inflater and the last delta bases it rebuilt
  // (the versions of one file are chains of deltas, read one after another).
  class Scratch {
   public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

   private:
    friend class PackReader;
    struct State;
    std::unique_ptr<State> state_;
  };

  // The object's type and bytes; false when no pack holds it or its entry cannot be read.
  bool read(const git_oid& id, Scratch& scratch, std::string& out, git_object_t& type) const;

  size_t pack_count() const { return packs_.size(); }

 private:
  struct Pack;
  struct Location {
    uint32_t pack;
    uint64_t offset;
  };
  PackReader() = default;
  bool find(const git_oid& id, Location& where) const;
  bool read_at(Location where, Scratch::State& s, std::string& out, git_object_t& type) const;

  std::vector<std::unique_ptr<Pack>> packs_;
};

}  // namespace brisel
