// git's commit-graph file: the parents and commit time of every commit it lists, in a table
// that needs no object read. `git gc`, `git maintenance` and `git commit-graph write` leave one
// in objects/info/commit-graph, or a chain of them in objects/info/commit-graphs/. libgit2 1.5.1
// refuses the files that git 2.39 writes and has no public look-up, so we read them ourselves.
//
// Only the chunks of the fanout, the ids, the commit data and the extra edges are read; the rest
// (corrected-date generation data, Bloom filters) is passed over. A file whose trailing checksum
// does not match, or whose chunks do not fit together, is not used at all; a commit it does not
// list (one made after the file was written) is read from the object database by the caller.
#pragma once

#include <git2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brisel {

class CommitGraphFile {
 public:
  // When the trailing checksums are checked: before anything is read (`now`), or by the caller
  // through checksums_match, on another thread beside a walk whose answer waits for it (`later`).
  enum class Check { now, later };

  // The commit-graph of the objects directory `objects_dir` (with or without a trailing slash);
  // none when there is none or it cannot be used.
  static std::unique_ptr<CommitGraphFile> open(const std::string& objects_dir, Check check = Check::now);

  // Whether every layer's trailing checksum matches its contents. Opened with Check::later, nothing
  // read from the file counts until this has answered true; any number of threads may read the
  // file meanwhile.
  bool checksums_match() const;

  ~CommitGraphFile();
  CommitGraphFile(const CommitGraphFile&) = delete;
  CommitGraphFile& operator=(const CommitGraphFile&) = delete;

  // Commits listed, over all layers of a chain.
  uint32_t size() const { return total_; }

  // The position of `id`, or none when the graph does not list it.
  std::optional<uint32_t> find(const git_oid& id) const;

  void id(uint32_t position, git_oid& out) const;

  // The commit time (committer time, seconds) and the parents' positions, in parent order.
  // False when the entry is damaged (a parent outside the graph, an edge list that runs off):
  // the caller then reads the commit's object.
  bool read(uint32_t position, int64_t& time, std::vector<uint32_t>& parents) const;

  // The id of the commit's root tree.
  void tree(uint32_t position, git_oid& out) const;

  // The commit's topological level, which git keeps in the commit data of every version of the
  // file: greater than each parent's. 0 in a file written without generation numbers.
  uint32_t generation(uint32_t position) const;

 private:
  struct Layer;
  CommitGraphFile() = default;
  const Layer& layer_of(uint32_t& position) const;

  std::vector<std::unique_ptr<Layer>> layers_;  // base first
  uint32_t total_ = 0;
};

}  // namespace brisel
