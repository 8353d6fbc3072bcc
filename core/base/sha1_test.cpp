#include "core/base/sha1.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/git.h"

namespace brisel {
namespace {

// A digest as git prints an object id.
std::string hex(const unsigned char (&digest)[kSha1Size]) {
  git_oid id;
  git_oid_fromraw(&id, digest);
  return oid_hex(id);
}

// Known answers: the empty input, and a blob's id as `git hash-object` gives it, fed in pieces.
TEST(Sha1, KnownAnswersWholeAndInPieces) {
  unsigned char digest[kSha1Size];
  Sha1 empty;
  empty.finish(digest);
  EXPECT_EQ(hex(digest), "da39a3ee5e6b4b0d3255bfef95601890afd80709");

  const std::string blob = std::string("blob 6") + '\0' + "hello\n";
  Sha1 pieces;
  for (char c : blob) pieces.update(&c, 1);
  pieces.finish(digest);
  EXPECT_EQ(hex(digest), "ce013625030ba8dba906f756967f9e9ca394464a");

  std::string file = "some bytes of a file";
  Sha1 whole;
  whole.update(file.data(), file.size());
  whole.finish(digest);
  file.append(reinterpret_cast<const char*>(digest), kSha1Size);
  EXPECT_TRUE(trailing_sha1_matches(reinterpret_cast<const unsigned char*>(file.data()), file.size()));
  file[0] ^= 1;
  EXPECT_FALSE(trailing_sha1_matches(reinterpret_cast<const unsigned char*>(file.data()), file.size()));
  EXPECT_FALSE(trailing_sha1_matches(reinterpret_cast<const unsigned char*>(file.data()), 19));
}

}  // namespace
}  // namespace brisel
