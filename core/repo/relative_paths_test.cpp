/*
 * Pins down which URLs count as local or relative by lists of examples, then checks on an ordinary
 * and a bare repository that relative paths are taken from the top folder.
 */
#include "core/repo/relative_paths.h"

#include <gtest/gtest.h>

#include "core/repo/repo.h"
#include "tests/support/fixture.h"

namespace brisel {
namespace {

TEST(RemoteUrls, LocalOnesAreTheFileProtocol) {
  // The upper-case FILE shows that the scheme's case does not matter, and "C/x:y" that a colon
  // after a slash does not make a host.
  for (const char* url : {"file:///srv/x.git", "FILE:///x", "/srv/x.git", "../x.git", "./x", "x", "C/x:y"}) {
    EXPECT_TRUE(is_local_url(url)) << url;
  }
  for (const char* url : {"https://example.com/x.git", "ssh://host/x", "git://host/x", "git@host:x.git", "host:x"}) {
    EXPECT_FALSE(is_local_url(url)) << url;
  }
  for (const char* url : {"../x.git", "./x", "x", "C/x:y"}) EXPECT_TRUE(is_relative_path_url(url)) << url;
  for (const char* url : {"", "/srv/x.git", "file:///x", "file://x", "host:x", "https://example.com/x"}) {
    EXPECT_FALSE(is_relative_path_url(url)) << url;
  }
}

class RelativePaths : public testing::GitFixture {};

// A relative path is the top of the work tree's, or a bare repository's own folder's, as git
// reads it where it runs.
TEST_F(RelativePaths, AreTakenFromTheTopOfTheRepository) {
  init();
  const std::string bare = root() + "/bare.git";
  init(bare, {"--bare"});
  for (const auto& [dir, top] : {std::pair{repo(), repo() + "/"}, {bare, bare + "/"}}) {
    auto opened = open_repo(dir);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(repository_top(**opened), top);
    // The ".." is expected to stay in the result, as the parts are joined without being
    // normalized.
    EXPECT_EQ(against_repository(**opened, "../x.git"), top + "../x.git");
    EXPECT_EQ(against_repository(**opened, "/abs"), "/abs");
    EXPECT_EQ(absolute_path_url(**opened, "x"), top + "x");
    // An scp-like address gives none, not a path below the repository.
    EXPECT_EQ(absolute_path_url(**opened, "git@host:x.git"), std::nullopt);
  }
}

}  // namespace
}  // namespace brisel
