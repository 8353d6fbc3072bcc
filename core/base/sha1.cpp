// OpenSSL 3 marks the routines deprecated in favour of EVP, which is what costs the start-up.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "core/base/sha1.h"

#include <openssl/sha.h>

#include <cstring>

namespace brisel {

static_assert(sizeof(SHA_CTX) <= 96 && alignof(SHA_CTX) <= 8);

Sha1::Sha1() { SHA1_Init(reinterpret_cast<SHA_CTX*>(state_)); }

void Sha1::update(const void* data, size_t size) { SHA1_Update(reinterpret_cast<SHA_CTX*>(state_), data, size); }

void Sha1::finish(unsigned char (&digest)[kSha1Size]) { SHA1_Final(digest, reinterpret_cast<SHA_CTX*>(state_)); }

bool trailing_sha1_matches(const unsigned char* data, size_t size) {
  if (size < kSha1Size) return false;
  Sha1 hash;
  hash.update(data, size - kSha1Size);
  unsigned char digest[kSha1Size];
  hash.finish(digest);
  return std::memcmp(digest, data + size - kSha1Size, kSha1Size) == 0;
}

}  // namespace brisel
