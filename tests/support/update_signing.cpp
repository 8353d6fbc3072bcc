/*
 * Produces minisign public-key and signature texts for tests from a key pair kept in the test data
 * folder. Signing reads and decodes the secret key afresh on each call, signs the file or its
 * hash, then signs that signature together with the trusted comment. The finished four-line file
 * is itself wrapped in base64. Unreadable files and a key of the wrong shape end in a
 * std::runtime_error.
 */
#include "tests/support/update_signing.h"

#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace brisel::testing {
namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string testdata(const std::string& name) {
  return std::string(BRISEL_SOURCE_DIR) + "/app/updates/testdata/" + name;
}

// Decoded bytes never outnumber the text's characters, so the buffer starts at the text's size and
// is cut to the decoded length. Newlines are skipped.
std::vector<unsigned char> unbase64(const std::string& text) {
  std::vector<unsigned char> out(text.size());
  size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), "\n", &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw std::runtime_error("bad base64 in the test key");
  }
  out.resize(length);
  return out;
}

std::string base64(const unsigned char* data, size_t size) {
  // The encoded length counts a closing NUL: 74 bytes give 100 characters plus 1.
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Without any newline, npos + 1 wraps to 0 and the whole text comes back.
std::string second_line(const std::string& text) {
  const size_t start = text.find('\n') + 1;
  return text.substr(start, text.find('\n', start) - start);
}

// A minisign secret-key file without a password: algorithm, KDF (none), checksum algorithm, salt,
// limits, then the key id and the secret key in the clear.
struct SecretKey {
  unsigned char key_id[8];
  unsigned char secret[crypto_sign_SECRETKEYBYTES];
};

SecretKey secret_key() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  const auto raw = unbase64(second_line(read_all(testdata("test-key.sec"))));
  // Zero in bytes 2 and 3 means no KDF, so the key id at 54 to 61 and the secret key from 62 can
  // be copied without decrypting.
  if (raw.size() != 158 || raw[2] != 0 || raw[3] != 0) throw std::runtime_error("the test key is not a plain minisign key");
  SecretKey key;
  std::copy_n(raw.begin() + 54, 8, key.key_id);
  std::copy_n(raw.begin() + 62, crypto_sign_SECRETKEYBYTES, key.secret);
  return key;
}

}  // namespace

std::string update_test_public_key() {
  const std::string file = read_all(testdata("test-key.pub"));
  return base64(reinterpret_cast<const unsigned char*>(file.data()), file.size());
}

std::string update_test_signature(const std::string& path, const std::string& trusted_comment, bool prehashed) {
  // This also starts libsodium, so it comes before the hashing and signing below.
  const SecretKey key = secret_key();
  const std::string content = read_all(path);
  std::vector<unsigned char> message(content.begin(), content.end());
  if (prehashed) {
    std::vector<unsigned char> hash(crypto_generichash_BYTES_MAX);
    crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
    message = hash;
  }
  unsigned char line[74];
  line[0] = 'E';
  line[1] = prehashed ? 'D' : 'd';
  std::copy_n(key.key_id, 8, line + 2);
  crypto_sign_detached(line + 10, nullptr, message.data(), message.size(), key.secret);
  // The second signature covers the 64 signature bytes followed by the comment's text, without its
  // "trusted comment: " label, so neither can be swapped alone.
  std::vector<unsigned char> bound(line + 10, line + 74);
  bound.insert(bound.end(), trusted_comment.begin(), trusted_comment.end());
  unsigned char global[64];
  crypto_sign_detached(global, nullptr, bound.data(), bound.size(), key.secret);
  const std::string file = "untrusted comment: signature from the update test key\n" + base64(line, sizeof line) +
                           "\ntrusted comment: " + trusted_comment + "\n" + base64(global, sizeof global) + "\n";
  return base64(reinterpret_cast<const unsigned char*>(file.data()), file.size());
}

std::string update_trusted_comment(const std::string& file_name, const std::string& version) {
  // The timestamp is constant, so equal arguments give equal text.
  return "timestamp:1700000000\tfile:" + file_name + "\tversion:" + version;
}

}  // namespace brisel::testing
