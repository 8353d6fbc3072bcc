#include "core/store/object_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <git2/sys/odb_backend.h>
#include <git2/sys/repository.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "core/base/git.h"

namespace brisel {
namespace {

// zlib cannot expand data by more than about 1032 to 1: a header that claims more than that is
// damaged, and must not make us allocate what it claims.
constexpr uint64_t kMaxInflateRatio = 1032;
// "commit 18446744073709551615\0" and a little room: a longer header is damaged.
constexpr size_t kMaxHeader = 32;

struct LooseReader {
  git_odb_backend parent;
  std::string objects_dir;
};

std::string hex_of(const git_oid& id) {
  char text[GIT_OID_HEXSZ + 1];
  git_oid_tostr(text, sizeof text, &id);
  return std::string(text, GIT_OID_HEXSZ);
}

int fail_corrupt(std::string_view hex) {
  git_error_set_str(GIT_ERROR_ODB, corrupt_object_text(hex).c_str());
  return GIT_ERROR;
}

// The file's bytes; nullopt with errno set when it cannot be read.
std::optional<std::string> read_whole(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string data;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      const int saved = errno;
      ::close(fd);
      errno = saved;
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

git_object_t type_named(std::string_view name) {
  if (name == "commit") return GIT_OBJECT_COMMIT;
  if (name == "tree") return GIT_OBJECT_TREE;
  if (name == "blob") return GIT_OBJECT_BLOB;
  if (name == "tag") return GIT_OBJECT_TAG;
  return GIT_OBJECT_INVALID;
}

struct Inflater {
  z_stream zs{};
  bool ready = false;
  explicit Inflater(std::string_view input) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    zs.avail_in = static_cast<uInt>(input.size());
    ready = inflateInit(&zs) == Z_OK;
  }
  ~Inflater() {
    if (ready) inflateEnd(&zs);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

struct Header {
  git_object_t type = GIT_OBJECT_INVALID;
  size_t size = 0;
  std::string after;  // bytes of the body already inflated with the header
};

// Inflates up to the header's NUL and parses "<type> <size>".
std::optional<Header> read_header(Inflater& in, size_t compressed_size) {
  char buffer[kMaxHeader];
  in.zs.next_out = reinterpret_cast<Bytef*>(buffer);
  in.zs.avail_out = sizeof buffer;
  const int rc = inflate(&in.zs, Z_SYNC_FLUSH);
  if (rc != Z_OK && rc != Z_STREAM_END) return std::nullopt;
  const size_t got = sizeof buffer - in.zs.avail_out;
  const std::string_view text(buffer, got);
  const size_t nul = text.find('\0');
  const size_t space = text.find(' ');
  if (nul == std::string_view::npos || space == std::string_view::npos || space > nul) return std::nullopt;
  Header h;
  h.type = type_named(text.substr(0, space));
  if (h.type == GIT_OBJECT_INVALID) return std::nullopt;
  const std::string_view digits = text.substr(space + 1, nul - space - 1);
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  uint64_t size = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    size = size * 10 + static_cast<uint64_t>(c - '0');
  }
  if (size > (static_cast<uint64_t>(compressed_size) + 64) * kMaxInflateRatio) return std::nullopt;
  h.size = static_cast<size_t>(size);
  h.after.assign(text.substr(nul + 1));
  if (h.after.size() > h.size) return std::nullopt;
  return h;
}

// Inflates the rest of the body into `out` (h.size bytes); false when the stream ends early, runs
// on, or is damaged.
bool read_body(Inflater& in, const Header& h, char* out) {
  std::memcpy(out, h.after.data(), h.after.size());
  in.zs.next_out = reinterpret_cast<Bytef*>(out + h.after.size());
  in.zs.avail_out = static_cast<uInt>(h.size - h.after.size());
  int rc = Z_OK;
  while (rc == Z_OK && in.zs.avail_out > 0) {
    const uInt before_in = in.zs.avail_in, before_out = in.zs.avail_out;
    rc = inflate(&in.zs, Z_FINISH);
    if (rc == Z_BUF_ERROR || (rc == Z_OK && before_in == in.zs.avail_in && before_out == in.zs.avail_out)) {
      return false;  // no input left (or no progress): the data ends before the object does
    }
  }
  if (in.zs.avail_out != 0) return false;
  if (rc == Z_STREAM_END) return true;
  if (rc != Z_OK) return false;
  // The body is complete; the stream must end here and hold nothing more.
  char extra;
  in.zs.next_out = reinterpret_cast<Bytef*>(&extra);
  in.zs.avail_out = 1;
  rc = inflate(&in.zs, Z_FINISH);
  return rc == Z_STREAM_END && in.zs.avail_out == 1;
}

LooseReader& self(git_odb_backend* backend) { return *reinterpret_cast<LooseReader*>(backend); }

std::string object_path(const LooseReader& r, const std::string& hex) {
  return r.objects_dir + "/" + hex.substr(0, 2) + "/" + hex.substr(2);
}

int read_object(void** out, size_t* len, git_object_t* type, git_odb_backend* backend, const git_oid* id) {
  const std::string hex = hex_of(*id);
  auto data = read_whole(object_path(self(backend), hex));
  if (!data) return errno == ENOENT || errno == ENOTDIR ? GIT_ENOTFOUND : fail_corrupt(hex);
  Inflater in(*data);
  if (!in.ready) return fail_corrupt(hex);
  auto header = read_header(in, data->size());
  if (!header) return fail_corrupt(hex);
  auto* body = static_cast<char*>(git_odb_backend_data_alloc(backend, header->size + 1));
  if (body == nullptr) return GIT_ERROR;
  if (!read_body(in, *header, body)) {
    git_odb_backend_data_free(backend, body);
    return fail_corrupt(hex);
  }
  body[header->size] = '\0';
  *out = body;
  *len = header->size;
  *type = header->type;
  return 0;
}

int read_object_header(size_t* len, git_object_t* type, git_odb_backend* backend, const git_oid* id) {
  const std::string hex = hex_of(*id);
  auto data = read_whole(object_path(self(backend), hex));
  if (!data) return errno == ENOENT || errno == ENOTDIR ? GIT_ENOTFOUND : fail_corrupt(hex);
  Inflater in(*data);
  if (!in.ready) return fail_corrupt(hex);
  auto header = read_header(in, data->size());
  if (!header) return fail_corrupt(hex);
  *len = header->size;
  *type = header->type;
  return 0;
}

int exists(git_odb_backend* backend, const git_oid* id) {
  struct stat st {};
  return ::lstat(object_path(self(backend), hex_of(*id)).c_str(), &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

// The loose objects whose ids begin with the first `length` hex digits of `prefix`: none, one,
// or an ambiguity.
int find_prefix(git_oid* found, git_odb_backend* backend, const git_oid* prefix, size_t length) {
  const std::string wanted = hex_of(*prefix).substr(0, length);
  if (length < 2) return GIT_ENOTFOUND;
  const std::string dir = self(backend).objects_dir + "/" + wanted.substr(0, 2);
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return GIT_ENOTFOUND;
  int matches = 0;
  while (dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name.size() != GIT_OID_HEXSZ - 2 || !name.starts_with(std::string_view(wanted).substr(2))) continue;
    const std::string hex = wanted.substr(0, 2) + std::string(name);
    git_oid id;
    if (git_oid_fromstr(&id, hex.c_str()) != 0) continue;
    if (matches > 0 && git_oid_cmp(&id, found) != 0) {
      ::closedir(listing);
      git_error_set_str(GIT_ERROR_ODB, "ambiguous SHA1 prefix - multiple matches in loose objects");
      return GIT_EAMBIGUOUS;
    }
    *found = id;
    ++matches;
  }
  ::closedir(listing);
  return matches > 0 ? 0 : GIT_ENOTFOUND;
}

int read_prefix(git_oid* full, void** out, size_t* len, git_object_t* type, git_odb_backend* backend,
                const git_oid* prefix, size_t length) {
  if (length >= GIT_OID_HEXSZ) {
    git_oid_cpy(full, prefix);
    return read_object(out, len, type, backend, prefix);
  }
  if (int rc = find_prefix(full, backend, prefix, length); rc != 0) return rc;
  return read_object(out, len, type, backend, full);
}

int exists_prefix(git_oid* full, git_odb_backend* backend, const git_oid* prefix, size_t length) {
  return find_prefix(full, backend, prefix, length);
}

void free_reader(git_odb_backend* backend) { delete &self(backend); }

Result<void> add_reader(git_odb& odb, const std::string& objects_dir, int priority) {
  auto* reader = new LooseReader{};
  if (int rc = git_odb_init_backend(&reader->parent, GIT_ODB_BACKEND_VERSION); rc < 0) {
    delete reader;
    return std::unexpected(git_failure(rc));
  }
  reader->objects_dir = objects_dir;
  reader->parent.read = read_object;
  reader->parent.read_header = read_object_header;
  reader->parent.read_prefix = read_prefix;
  reader->parent.exists = exists;
  reader->parent.exists_prefix = exists_prefix;
  reader->parent.free = free_reader;
  if (int rc = git_odb_add_backend(&odb, &reader->parent, priority); rc < 0) {
    free_reader(&reader->parent);
    return std::unexpected(git_failure(rc));
  }
  return {};
}

// Adds a backend made by `create` (which answers libgit2's return code) at `priority`.
template <typename Create>
Result<void> add_backend(git_odb& odb, Create create, int priority) {
  git_odb_backend* backend = nullptr;
  if (int rc = create(&backend); rc < 0) return std::unexpected(git_failure(rc));
  if (int added = git_odb_add_backend(&odb, backend, priority); added < 0) {
    backend->free(backend);
    return std::unexpected(git_failure(added));
  }
  return {};
}

// The directories that objects/info/alternates names, relative ones taken from the objects
// directory, as git reads them. libgit2 follows their own alternates from there.
std::vector<std::string> alternates(const std::string& objects_dir) {
  std::vector<std::string> out;
  std::ifstream in(objects_dir + "/info/alternates");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    out.push_back(line[0] == '/' ? line : objects_dir + "/" + line);
  }
  return out;
}

}  // namespace

std::string corrupt_object_text(std::string_view hex_id) { return "object " + std::string(hex_id) + " is corrupt"; }

Result<void> install_object_store(git_repository& repo) {
  const std::string objects_dir = std::string(git_repository_commondir(&repo)) + "objects";
  auto odb = BRISEL_TRY(make<git_odb>(git_odb_new));
  // Packs first (most objects live there), then our loose reader, then libgit2's loose backend,
  // which only writes (our reader answers every loose object that exists) and lists objects.
  const char* dir = objects_dir.c_str();
  BRISEL_TRY(add_backend(*odb, [dir](git_odb_backend** out) { return git_odb_backend_pack(out, dir); }, 2));
  BRISEL_TRY(add_reader(*odb, objects_dir, 1));
  BRISEL_TRY(add_backend(*odb, [dir](git_odb_backend** out) { return git_odb_backend_loose(out, dir, -1, 0, 0, 0); }, 0));
  for (const std::string& dir : alternates(objects_dir)) BRISEL_GIT(git_odb_add_disk_alternate(odb.get(), dir.c_str()));
  BRISEL_GIT(git_repository_set_odb(&repo, odb.get()));
  return {};
}

}  // namespace brisel
