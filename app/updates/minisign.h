// Minisign signatures, checked with libsodium: the key line of a public-key file, a signature file
// (its Ed25519 signature of the file, or of the file's BLAKE2b-512 hash for the "ED" form, and the
// global signature that binds the trusted comment to it). Nothing downloaded is unpacked or run
// before its signature and trusted comment have been checked here.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace brisel::updates {

struct MinisignPublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 hash of the file
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

// The public key as the build carries it: the base64 text of a minisign public-key file (its
// untrusted comment line, then its key line). The file's own text is accepted too.
Result<MinisignPublicKey> parse_public_key(std::string_view text);

// A signature as the release document carries it: the base64 text of a minisign signature file.
// The file's own text is accepted too.
Result<MinisignSignature> parse_signature(std::string_view text);

// Checks the signature of the file at `path` and of its trusted comment with `key`; answers the
// trusted comment, which only then may be believed.
Result<std::string> verify_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                                const std::string& path);

// The value of `name:` among the trusted comment's fields ("timestamp:…\tfile:…\tversion:…",
// separated by tabs or spaces); empty when the comment has no such field.
std::string trusted_field(std::string_view comment, std::string_view name);

}  // namespace brisel::updates
