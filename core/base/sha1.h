// SHA-1, the hash of git's object ids and of the checksums that end its index and commit-graph
// files. OpenSSL's own SHA-1 routines rather than its EVP interface: the first EVP call in a
// process loads OpenSSL's configuration and providers, about 2 ms that every command paid once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brisel {

inline constexpr size_t kSha1Size = 20;

class Sha1 {
 public:
  Sha1();
  void update(const void* data, size_t size);
  void finish(unsigned char (&digest)[kSha1Size]);

 private:
  // OpenSSL's SHA_CTX, kept opaque here so that its deprecated header stays in one file.
  alignas(8) unsigned char state_[96];
};

// True when the last 20 bytes of `data` are the SHA-1 of everything before them.
bool trailing_sha1_matches(const unsigned char* data, size_t size);

}  // namespace brisel
