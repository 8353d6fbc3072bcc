// The walk behind the commit graph: reads every commit reachable from the starting points once,
// straight from the object database, and keeps only what the graph needs: parents, commit time,
// and the author line and first paragraph of the message for the rows that are shown later.
#pragma once

#include <git2.h>
#include <git2/sys/odb_backend.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/repo/ancestry.h"
#include "core/store/pack_reader.h"

namespace brisel {

// An object as one backend of the object database hands it over, or as our pack reader read it
// (then `owner` is null and the bytes are held here).
struct RawObject {
  void* data = nullptr;
  size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  git_odb_backend* owner = nullptr;
  std::string bytes;

  RawObject() = default;
  RawObject(const RawObject&) = delete;
  RawObject& operator=(const RawObject&) = delete;
  ~RawObject() { reset(); }
  void reset() {
    if (data != nullptr && owner != nullptr) git_odb_backend_data_free(owner, data);
    data = nullptr;
    owner = nullptr;
  }
  std::string_view view() const { return {static_cast<const char*>(data), size}; }
};

// Reads objects from the backends of the object database, in the database's own order. This
// skips the database's object cache and its re-hashing of every object read: the walk reads each
// commit once, and hashing them again would cost a quarter of the walk. git reads its objects the
// same way, and zlib's checksum still guards every object against corruption.
// With `packs`, the packs are read through our own reader first (one ObjectReader per thread);
// without `odb`, only the packs are read.
class ObjectReader {
 public:
  explicit ObjectReader(git_odb* odb, const PackReader* packs = nullptr) : packs_(packs) {
    size_t n = odb != nullptr ? git_odb_num_backends(odb) : 0;
    for (size_t i = 0; i < n; ++i) {
      git_odb_backend* b = nullptr;
      if (git_odb_get_backend(&b, odb, i) == 0 && b != nullptr && b->read != nullptr) backends_.push_back(b);
    }
  }

  // True when a backend had the object; false sends the caller to libgit2, which refreshes the
  // database and reports what is wrong.
  bool read(const git_oid& id, RawObject& out) {
    if (packs_ != nullptr) {
      out.reset();
      if (packs_->read(id, scratch_, out.bytes, out.type)) {
        out.data = out.bytes.data();
        out.size = out.bytes.size();
        return true;
      }
    }
    for (git_odb_backend* b : backends_) {
      out.reset();
      int rc = b->read(&out.data, &out.size, &out.type, b, &id);
      if (rc == 0) {
        out.owner = b;
        return true;
      }
      out.data = nullptr;  // a failed read hands nothing over
      if (rc != GIT_ENOTFOUND && rc != GIT_PASSTHROUGH) return false;
    }
    return false;
  }

 private:
  std::vector<git_odb_backend*> backends_;
  const PackReader* packs_;
  PackReader::Scratch scratch_;
};

// Commit id to commit number, open addressing over the ids of the walk tables.
class OidIndex {
 public:
  OidIndex();
  // The number of `id`; a new id is appended to `ids` and answered with inserted = true.
  std::pair<uint32_t, bool> insert(std::vector<git_oid>& ids, const git_oid& id);
  std::optional<uint32_t> find(const std::vector<git_oid>& ids, const git_oid& id) const;
  // Makes room for `count` ids before the first is inserted, so that the table never regrows.
  void reserve(size_t count);

 private:
  void grow(const std::vector<git_oid>& ids);
  std::vector<uint32_t> slots_;
  size_t mask_;
  size_t used_ = 0;
};

// What a row needs of a commit, kept for every walked commit because the rows are chosen only
// after the walk. Either the raw author line and first paragraph (decoded when the row is
// built), or the final texts when libgit2 parsed the commit.
struct CommitText {
  uint64_t offset = 0;  // into the arena
  uint32_t first = 0;   // raw: author line after "author "; parsed: author name
  uint32_t second = 0;  // raw: message up to its first blank line; parsed: email
  uint32_t third = 0;   // parsed only: summary
  bool parsed = false;
  bool unread = false;  // the walk took the commit from the commit-graph file: no texts yet
};

struct HistoryWalk {
  WalkTables tables;
  OidIndex index;
  std::vector<CommitText> texts;  // by commit number
  std::string arena;
};

// A commit object's header in the usual shape, read without libgit2's parser.
struct CommitHeader {
  std::vector<git_oid> parents;
  int64_t time = 0;             // committer time
  std::string_view author;      // the first author line after "author ", without its line feed
  std::string_view message;     // up to the first blank line (leading line feeds skipped)
};

// Parses `data` when it has the shape git writes (tree, parents, author, committer with a plain
// time and zone). Answers false for anything else, and the caller lets libgit2 judge the commit.
bool parse_commit_header(std::string_view data, CommitHeader& out);

// libgit2's summary of a message: its first paragraph (ended by an empty or blank line), with
// whitespace runs that hold a line feed squashed to one space and trailing whitespace dropped.
std::string message_summary(std::string_view message);

// Name and email of a signature line ("Name <email> time zone"), trimmed as libgit2 trims them
// (spaces, control characters and the punctuation . , : ; < > " \ ').
void split_signature(std::string_view line, std::string_view& name, std::string_view& email);

// Reads the history reachable from `starts` (in push order); its walk order is left empty.
// Commits in `shallow` are read as having no parents. Parents and times come from git's
// commit-graph file for the commits it lists, unless `use_commit_graph_file` is false; those
// commits' texts are read later, by read_texts, for the rows that show them.
// `packs`, when given, reads the packed commits.
Result<HistoryWalk> walk_history(git_repository* repo, std::span<const git_oid> starts, const OidSet& shallow,
                                 bool use_commit_graph_file = true, const PackReader* packs = nullptr);

// Reads the texts of the commits in `commits` that the walk has not read yet. With `packs`, the
// packed ones are read and parsed on several threads; the texts are the same either way.
Result<void> read_texts(git_repository* repo, HistoryWalk& walk, std::span<const uint32_t> commits,
                        const PackReader* packs = nullptr);


}  // namespace brisel
