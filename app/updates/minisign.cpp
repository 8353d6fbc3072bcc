/*
 * Parses minisign keys and signatures and checks a file against them with libsodium. Both parsers
 * turn their input into file text with file_text, split it into lines and decode the base64 lines,
 * accepting only exact lengths. verify_file then makes two checks with the same key: the first
 * ties the signature to the file, the second ties the trusted comment to that signature. Its
 * returned comment is what trusted_field is meant to search, as that function checks no signature
 * itself.
 */
#include "app/updates/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "core/base/file_io.h"

namespace brisel::updates {
namespace {

// Only kTrusted includes the space, because what follows it is kept byte for byte as signed text.
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
// Read in pieces: an update package runs to many megabytes.
constexpr size_t kReadChunk = 1 << 16;

bool sodium_ready() {
  // sodium_init answers 0 the first time, 1 when already initialised and -1 on failure; the static
  // runs it once.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::vector<uint8_t>> base64(std::string_view text) {
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  size_t length = 0;
  const char* end = nullptr;
  // With an end pointer given, libsodium stops at the first foreign character without failing, so
  // the end must be compared to refuse trailing text. For 56 characters the buffer is 56 / 4 * 3 +
  // 3 = 45 bytes, enough for the 42 decoded.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The views point into text, so the caller's string must outlive them. A final newline adds no
// empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The text itself when it already looks like a minisign file, else its base64 decoding.
std::optional<std::string> file_text(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  if (text.starts_with(kUntrusted)) return std::string(text);
  // Trailing line ends had to be cut above, because base64 here skips no characters and would
  // refuse them.
  auto decoded = base64(text);
  if (!decoded) return std::nullopt;
  return std::string(decoded->begin(), decoded->end());
}

}  // namespace

Result<MinisignPublicKey> parse_public_key(std::string_view text) {
  const auto file = file_text(text);
  if (!file) return fail("the update key is not a minisign public key");
  const auto lines = lines_of(*file);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) return fail("the update key is not a minisign public key");
  const auto key = base64(lines[1]);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key.
  if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd') {
    return fail("the update key is not a minisign public key");
  }
  MinisignPublicKey out;
  std::copy_n(key->begin() + 2, 8, out.key_id.begin());
  std::copy_n(key->begin() + 10, 32, out.key.begin());
  return out;
}

Result<MinisignSignature> parse_signature(std::string_view text) {
  const auto file = file_text(text);
  auto bad = [] { return fail("the package's signature cannot be read"); };
  if (!file) return bad();
  const auto lines = lines_of(*file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) return bad();
  const auto sig = base64(lines[1]);
  const auto global = base64(lines[3]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature; the global
  // signature has no such header.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return bad();
  MinisignSignature out;
  const std::string_view algorithm(reinterpret_cast<const char*>(sig->data()), 2);
  if (algorithm == "ED") {
    out.prehashed = true;
  } else if (algorithm != "Ed") {
    return bad();
  }
  std::copy_n(sig->begin() + 2, 8, out.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, out.signature.begin());
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy(global->begin(), global->end(), out.global_signature.begin());
  return out;
}

Result<std::string> verify_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                                const std::string& path) {
  if (!sodium_ready()) return fail("the signature checker could not start");
  if (signature.key_id != key.key_id) return fail("the package was signed with another key");
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return fail("could not read the downloaded package: " + errno_text(errno));
  // Holds what the signature covers: the whole file for "Ed", so memory grows with its size, or
  // the 64-byte hash for "ED".
  std::vector<uint8_t> message;
  crypto_generichash_state hash;
  crypto_generichash_init(&hash, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<uint8_t> chunk(kReadChunk);
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("could not read the downloaded package: " + errno_text(errno));
    if (n == 0) break;
    if (signature.prehashed) {
      crypto_generichash_update(&hash, chunk.data(), static_cast<size_t>(n));
    } else {
      message.insert(message.end(), chunk.begin(), chunk.begin() + n);
    }
  }
  if (signature.prehashed) {
    message.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash_final(&hash, message.data(), message.size());
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(), key.key.data()) != 0) {
    return fail("the package's signature does not match it");
  }
  // The global signature covers the 64 signature bytes followed directly by the comment, so a
  // comment taken from another signature fails.
  std::vector<uint8_t> bound(signature.signature.begin(), signature.signature.end());
  bound.insert(bound.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), bound.data(), bound.size(), key.key.data()) != 0) {
    return fail("the signature's trusted comment does not match it");
  }
  return signature.trusted_comment;
}

std::string trusted_field(std::string_view comment, std::string_view name) {
  // The colon keeps "file" from matching "filename:x". With the fields "file:a" and
  // "version:0.2.9", asking for "version" gives "0.2.9". The first match wins, and a value ends at
  // its first space or tab.
  const std::string prefix = std::string(name) + ":";
  while (!comment.empty()) {
    const size_t end = comment.find_first_of("\t ");
    const std::string_view field = comment.substr(0, end);
    if (field.starts_with(prefix)) return std::string(field.substr(prefix.size()));
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end + 1);
  }
  return {};
}

}  // namespace brisel::updates
