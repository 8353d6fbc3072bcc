/*
 * Checks key and signature parsing together with file verification. One test uses stored minisign
 * files, which holds the code to the real tool's format; another signs a fresh file in both forms
 * and alters one thing at a time to see that it is refused. The last feeds both parsers texts that
 * they must reject.
 */
#include "app/updates/minisign.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/fixture.h"
#include "tests/support/update_signing.h"

namespace brisel::updates {
namespace {

std::string testdata(const std::string& name) { return std::string(BRISEL_SOURCE_DIR) + "/app/updates/testdata/" + name; }

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The files in testdata were made by the real minisign 0.11: its default (prehashed) signature and
// its legacy one (-l), with trusted comments naming the file and a version.
TEST(Minisign, VerifiesWhatMinisignItselfSigned) {
  auto key = parse_public_key(read(testdata("test-key.pub")));
  ASSERT_TRUE(key) << key.error().message;
  // The build setting's form: the base64 text of the public-key file, 152 characters.
  const std::string setting = testing::update_test_public_key();
  // 152 characters are 38 groups of four, so the decoded key file has at most 114 bytes.
  EXPECT_EQ(setting.size(), 152u);
  auto same = parse_public_key(setting);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->key, key->key);

  for (const char* name : {"message.txt", "legacy.txt"}) {
    auto sig = parse_signature(read(testdata(std::string(name) + ".minisig")));
    ASSERT_TRUE(sig) << sig.error().message;
    // message.txt is the prehashed one, so this also shows that the algorithm letters are told
    // apart by case.
    EXPECT_EQ(sig->prehashed, std::string(name) == "message.txt");
    auto comment = verify_file(*key, *sig, testdata(name));
    ASSERT_TRUE(comment) << name << ": " << comment.error().message;
    EXPECT_EQ(trusted_field(*comment, "file"), name);
    EXPECT_EQ(trusted_field(*comment, "version"), "0.2.9");
    EXPECT_EQ(trusted_field(*comment, "timestamp"), "1700000000");
    // A field that is not there gives an empty string, not an error.
    EXPECT_EQ(trusted_field(*comment, "signer"), "");
  }
}

TEST(Minisign, RefusesAChangedFileCommentOrKey) {
  testing::TempDir tmp;
  const std::string file = tmp.path() + "/package.tar.gz";
  std::ofstream(file, std::ios::binary) << "the package's bytes";
  auto key = parse_public_key(testing::update_test_public_key());
  ASSERT_TRUE(key);

  for (bool prehashed : {true, false}) {
    const std::string signature = testing::update_test_signature(file, "file:package.tar.gz\tversion:0.2.9", prehashed);
    auto sig = parse_signature(signature);
    ASSERT_TRUE(sig);
    EXPECT_TRUE(verify_file(*key, *sig, file));

    // The file's signature still matches here, so the refusal comes from the second check, over
    // signature and comment.
    auto comment_changed = *sig;
    comment_changed.trusted_comment = "file:package.tar.gz\tversion:9.9.9";
    auto refused = verify_file(*key, comment_changed, file);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "the signature's trusted comment does not match it");

    auto other_key = *key;
    // The key id stays equal, so the changed key gets as far as the signature check.
    other_key.key[0] ^= 1;
    EXPECT_FALSE(verify_file(other_key, *sig, file));
    other_key = *key;
    // Only the id differs; it is compared before the file is opened.
    other_key.key_id[0] ^= 1;
    EXPECT_EQ(verify_file(other_key, *sig, file).error().message, "the package was signed with another key");

    const std::string changed = tmp.path() + "/changed";
    std::ofstream(changed, std::ios::binary) << "the package's bytes!";
    EXPECT_EQ(verify_file(*key, *sig, changed).error().message, "the package's signature does not match it");
  }
}

TEST(Minisign, RefusesTextsThatAreNotKeysOrSignatures) {
  for (const char* text : {"", "RWTz+6HYNqJZDrOsTT2BaKcrKBtfwr8wcsvOlGGAjs1PkOpx2tawT5BA", "not base64 at all!",
                           "untrusted comment: x\nRWQ=\n"}) {
    // The last text has a key line of four characters with one pad, which is 2 bytes and not 42;
    // as a signature it has two lines where four are needed.
    EXPECT_FALSE(parse_public_key(text)) << text;
    EXPECT_FALSE(parse_signature(text)) << text;
  }
  // A signature file with its trusted comment missing.
  const std::string sig = read(testdata("message.txt.minisig"));
  EXPECT_FALSE(parse_signature(sig.substr(0, sig.find("trusted comment:"))));
}

}  // namespace
}  // namespace brisel::updates
