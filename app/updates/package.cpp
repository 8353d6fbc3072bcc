/*
 * Streams one regular file out of a gzip-compressed tar archive into an open descriptor, without
 * holding the whole of it in memory. extract_member pulls 512-byte blocks through GzipReader,
 * which refills from the file and inflates on demand. The stream only runs forward, so the body of
 * an unwanted entry is read through to reach the next header. Once the file is copied, the rest of
 * the stream is read for gzip's own checks, so the output may already hold bytes when a failure
 * comes back.
 */
#include "app/updates/package.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include "core/base/file_io.h"

namespace brisel::updates {
namespace {

constexpr size_t kBlock = 512;
// Far beyond any program we ship; a damaged or hostile size field stops here, not at the disk's end.
constexpr uint64_t kMaxMember = uint64_t{2} << 30;
constexpr size_t kMaxLongName = 4096;

// The decompressed bytes of a gzip file, read in order.
class GzipReader {
 public:
  explicit GzipReader(int fd) : fd_(fd) {
    stream_.zalloc = Z_NULL;
    stream_.zfree = Z_NULL;
    stream_.opaque = Z_NULL;
    // Adding 16 to the window bits makes zlib demand a gzip header and trailer. A constructor has
    // no result to return, so a failed start is kept in ok_ and told by the first read.
    ok_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK;
  }
  ~GzipReader() {
    if (ok_) inflateEnd(&stream_);
  }
  // zlib's state points back at stream_, and stream_ points into input_; a copy would share both
  // and end the same state twice.
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // Reads to the end of the stream, where gzip's checksum and length are checked.
  Result<void> finish() {
    std::array<uint8_t, 1 << 14> sink{};
    while (!ended_) {
      if (stream_.avail_in == 0) BRISEL_TRY(refill());
      stream_.next_out = sink.data();
      stream_.avail_out = static_cast<uInt>(sink.size());
      // The output is thrown away. Z_BUF_ERROR only means that this call could make no progress,
      // so the loop goes on.
      const int rc = inflate(&stream_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) ended_ = true;
      else if (rc != Z_OK && rc != Z_BUF_ERROR) return fail("the update package is damaged");
    }
    return {};
  }

  // Exactly `size` bytes, or a failure (the stream ended or is damaged).
  Result<void> read(uint8_t* out, size_t size) {
    if (!ok_) return fail("the update package cannot be read: the decompressor did not start");
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(size);
    while (stream_.avail_out > 0) {
      // Running out early is a failure, not a short read, so callers can rely on a full buffer.
      if (ended_) return fail("the update package is cut short");
      if (stream_.avail_in == 0) BRISEL_TRY(refill());
      const int rc = inflate(&stream_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        ended_ = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return fail("the update package is damaged");
      }
    }
    return {};
  }

 private:
  // More compressed input; the package ending here is a package cut short.
  Result<void> refill() {
    ssize_t n;
    do n = ::read(fd_, input_.data(), input_.size());
    while (n < 0 && errno == EINTR);
    if (n < 0) return fail("could not read the update package: " + errno_text(errno));
    if (n == 0) return fail("the update package is cut short");
    stream_.next_in = input_.data();
    stream_.avail_in = static_cast<uInt>(n);
    return {};
  }

  // Borrowed: the caller keeps it open for the reader's lifetime and closes it.
  int fd_;
  z_stream stream_{};
  bool ok_ = false;
  bool ended_ = false;
  std::array<uint8_t, 1 << 16> input_{};
};

// A number field of a tar header: leading spaces, octal digits, then nothing but spaces or NULs.
// The digits "00000005722" give 3026; a field without digits gives none.
std::optional<uint64_t> octal(const uint8_t* field, size_t size) {
  uint64_t value = 0;
  size_t i = 0;
  while (i < size && field[i] == ' ') ++i;
  bool any = false;
  for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i) {
    value = value * 8 + (field[i] - '0');
    any = true;
    // Checked after each digit, so the value cannot overflow however many digits follow.
    if (value > kMaxMember) return std::nullopt;
  }
  for (; i < size; ++i) {
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  }
  if (!any) return std::nullopt;
  return value;
}

// A text that fills its whole field has no closing NUL, so the search for one is bounded by the
// field's size.
std::string field_text(const uint8_t* field, size_t size) {
  return std::string(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), size));
}

bool header_checksum_ok(const std::array<uint8_t, kBlock>& header) {
  const auto stored = octal(header.data() + 148, 8);
  if (!stored) return false;
  uint64_t sum = 0;
  // The checksum field lies inside the header it covers, so its eight bytes are summed as spaces.
  for (size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : header[i];
  return sum == *stored;
}

// The path inside the archive's one top folder: "brisel-0.2.9-linux-x86_64/bin/brisel" gives "bin/brisel".
std::string_view inside_top_folder(std::string_view path) {
  while (path.starts_with("./")) path.remove_prefix(2);
  // A path with no folder gives an empty text, and "bin/brisel" at the top level gives "brisel";
  // neither matches "bin/brisel".
  const size_t slash = path.find('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
}

Result<void> skip(GzipReader& in, uint64_t size) {
  std::array<uint8_t, kBlock> block{};
  // Bodies are padded to whole blocks: 3026 bytes take (3026 + 511) / 512 = 6 blocks, and an empty
  // body takes none.
  for (uint64_t left = (size + kBlock - 1) / kBlock; left > 0; --left) BRISEL_TRY(in.read(block.data(), kBlock));
  return {};
}

Result<std::string> read_text(GzipReader& in, uint64_t size) {
  // Checked before the buffer is allocated, as the size comes from the archive.
  if (size > kMaxLongName) return fail("the update package is damaged");
  std::string text(static_cast<size_t>((size + kBlock - 1) / kBlock * kBlock), '\0');
  BRISEL_TRY(in.read(reinterpret_cast<uint8_t*>(text.data()), text.size()));
  text.resize(static_cast<size_t>(size));
  return text;
}

// The "path" record of a pax extended header ("LEN path=VALUE\n" records), or empty.
std::string pax_path(std::string_view records) {
  while (!records.empty()) {
    size_t length = 0;
    size_t i = 0;
    while (i < records.size() && records[i] >= '0' && records[i] <= '9') length = length * 10 + (records[i++] - '0');
    if (length == 0 || length > records.size() || i >= records.size() || records[i] != ' ') return {};
    // LEN counts its own digits, the space and the newline. For "12 path=a/b\n", i is 2 and the
    // record is the 9 bytes after the space.
    std::string_view record = records.substr(i + 1, length - i - 1);
    if (record.ends_with('\n')) record.remove_suffix(1);
    if (record.starts_with("path=")) return std::string(record.substr(5));
    records.remove_prefix(length);
  }
  return {};
}

}  // namespace

Result<void> extract_member(const std::string& archive_path, std::string_view member, int out_fd) {
  FileDescriptor fd(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return fail("could not read the update package: " + errno_text(errno));
  GzipReader in(fd.get());
  std::array<uint8_t, kBlock> header{};
  std::string long_name;  // from a pax or GNU header, for the entry that follows
  for (;;) {
    BRISEL_TRY(in.read(header.data(), kBlock));
    // A zero block ends a tar archive. This test must come before the checksum, which such a block
    // fails for want of digits.
    if (std::all_of(header.begin(), header.end(), [](uint8_t b) { return b == 0; })) {
      return fail("the update package holds no " + std::string(member));
    }
    if (!header_checksum_ok(header)) return fail("the update package is damaged");
    const auto size = octal(header.data() + 124, 12);
    if (!size) return fail("the update package is damaged");
    const char type = static_cast<char>(header[156]);
    if (type == 'x' || type == 'L') {
      auto text = BRISEL_TRY(read_text(in, *size));
      // The text of an 'L' entry can carry a closing NUL, which c_str() leaves behind.
      long_name = type == 'x' ? pax_path(text) : std::string(text.c_str());
      continue;
    }
    std::string path = long_name;
    // The name holds for one entry; kept, it would also rename the entries after it.
    long_name.clear();
    if (path.empty()) {
      path = field_text(header.data(), 100);
      const bool ustar = std::memcmp(header.data() + 257, "ustar", 5) == 0;
      const std::string prefix = ustar ? field_text(header.data() + 345, 155) : std::string();
      if (!prefix.empty()) path = prefix + "/" + path;
    }
    const bool regular = type == '0' || type == '\0' || type == '7';
    if (!regular || inside_top_folder(path) != member) {
      BRISEL_TRY(skip(in, *size));
      continue;
    }
    std::array<uint8_t, kBlock> block{};
    for (uint64_t left = *size; left > 0;) {
      // Whole blocks are read but only the file's part is written: of 3026 bytes, the sixth block
      // gives 466 and the other 46 are padding.
      BRISEL_TRY(in.read(block.data(), kBlock));
      const size_t take = static_cast<size_t>(std::min<uint64_t>(left, kBlock));
      if (!write_all(out_fd, std::string_view(reinterpret_cast<const char*>(block.data()), take))) {
        return fail("could not write the new program: " + errno_text(errno));
      }
      left -= take;
    }
    // The rest is read too, so that a damaged archive is told by its checksum.
    return in.finish();
  }
}

}  // namespace brisel::updates
