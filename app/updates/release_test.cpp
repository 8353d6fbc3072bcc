/*
 * Feeds newer_release documents built in memory, with 0.2.8 as the running version throughout.
 * Each case starts from the complete document that document() returns and changes one thing, so
 * the outcome can be laid to that change. The first test covers what is offered or quietly passed
 * over, the second the exact message of each refusal.
 */
#include "app/updates/release.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace brisel::updates {
namespace {

// The version also goes into the package's address, so the expected file name changes with it. The
// second platform is there to show that other entries are left alone.
nlohmann::json document(const std::string& version) {
  return {{"version", version},
          {"notes", "Faster restacks."},
          {"pub_date", "2024-05-01T10:00:00Z"},
          {"platforms",
           {{"linux-x86_64",
             {{"url", "https://updates.forge.test/brisel/0.2.9/brisel-" + version + "-linux-x86_64.tar.gz"},
              {"signature", "c2lnbmF0dXJl"}}},
            {"windows-x86_64", {{"url", "https://updates.forge.test/x.msi"}, {"signature", "x"}}}}}};
}

TEST(ReleaseDocument, OffersOnlyANewerRelease) {
  auto newer = newer_release(document("0.2.9").dump(), "linux-x86_64", "0.2.8");
  ASSERT_TRUE(newer) << newer.error().message;
  ASSERT_TRUE(newer->has_value());
  const Release& r = **newer;
  EXPECT_EQ(r.version, "0.2.9");
  EXPECT_EQ(r.notes, "Faster restacks.");
  EXPECT_EQ(r.pub_date, "2024-05-01T10:00:00Z");
  EXPECT_EQ(r.url, "https://updates.forge.test/brisel/0.2.9/brisel-0.2.9-linux-x86_64.tar.gz");
  EXPECT_EQ(r.file_name, "brisel-0.2.9-linux-x86_64.tar.gz");
  EXPECT_EQ(r.signature, "c2lnbmF0dXJl");

  // A pre-release ranks below its release, and build metadata after "+" does not count, so
  // "0.2.8-rc.1" is older than 0.2.8 and "0.2.8+rebuilt" equal to it.
  for (const char* same_or_older : {"0.2.8", "0.2.7", "0.2.8-rc.1", "0.2.8+rebuilt", "0.1.99"}) {
    auto none = newer_release(document(same_or_older).dump(), "linux-x86_64", "0.2.8");
    ASSERT_TRUE(none) << same_or_older;
    EXPECT_FALSE(none->has_value()) << same_or_older;
  }
  // An older or equal version is not offered even when the document has nothing for this platform.
  auto elsewhere = document("0.2.8");
  elsewhere["platforms"].erase("linux-x86_64");
  EXPECT_FALSE(newer_release(elsewhere.dump(), "linux-x86_64", "0.2.8")->has_value());
  // Notes are optional.
  auto bare = document("0.3.0");
  bare.erase("notes");
  bare.erase("pub_date");
  EXPECT_EQ((*newer_release(bare.dump(), "linux-x86_64", "0.2.8"))->notes, "");
}

TEST(ReleaseDocument, RefusesADocumentItCannotUse) {
  // Success is turned into the text "accepted", so a document wrongly let through shows up as a
  // plain mismatch of messages.
  auto refused = [](const std::string& text) {
    auto r = newer_release(text, "linux-x86_64", "0.2.8");
    return r ? std::string("accepted") : r.error().message;
  };
  EXPECT_EQ(refused("<html>not found</html>"), "the release document is not JSON");
  // An array is valid JSON but not an object, and gets the same message.
  EXPECT_EQ(refused("[]"), "the release document is not JSON");
  EXPECT_EQ(refused(document("latest").dump()), "the release document's version is not a version");
  // The version has to be newer than 0.2.8 here and below, or the call would end with no release
  // before reaching the check under test.
  auto no_platform = document("0.2.9");
  no_platform["platforms"].erase("linux-x86_64");
  EXPECT_EQ(refused(no_platform.dump()), "the release has no package for linux-x86_64");
  auto http = document("0.2.9");
  http["platforms"]["linux-x86_64"]["url"] = "http://updates.forge.test/brisel.tar.gz";
  EXPECT_EQ(refused(http.dump()), "the release's package is not an HTTPS address of a file");
  auto unsigned_package = document("0.2.9");
  unsigned_package["platforms"]["linux-x86_64"].erase("signature");
  EXPECT_EQ(refused(unsigned_package.dump()), "the release's package has no signature");
}

}  // namespace
}  // namespace brisel::updates
