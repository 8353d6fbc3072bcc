/*
 * Checks the embedded page against the build output on disk, which BRISEL_UI_OUT names. One test
 * compares the two file by file; the others cover the path lookup and the content types.
 */
#include "app/shell/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace brisel::shell {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Assets, EveryFileOfTheBuildIsServedAsBuilt) {
  const fs::path dist = BRISEL_UI_OUT;
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // The table's paths start with a slash and use forward slashes, which generic_string gives on
    // any platform.
    const std::string path = "/" + fs::relative(entry.path(), dist).generic_string();
    auto served = serve_asset(path);
    ASSERT_TRUE(served.has_value()) << path;
    EXPECT_EQ(served->body, read_file(entry.path())) << path;
  }
  // Each file on disk was found in the table, so equal counts mean that the table holds no entry
  // without a file.
  EXPECT_EQ(files, embedded_assets().size());
  EXPECT_TRUE(std::is_sorted(embedded_assets().begin(), embedded_assets().end(),
                             [](const EmbeddedAsset& a, const EmbeddedAsset& b) { return a.path < b.path; }));
  // The text files are stored compressed.
  auto index = std::find_if(embedded_assets().begin(), embedded_assets().end(),
                            [](const EmbeddedAsset& a) { return a.path.ends_with(".js"); });
  ASSERT_NE(index, embedded_assets().end());
  // Compressed text must take less than half its size: a script of 100000 bytes has to fit in
  // 49999.
  EXPECT_LT(index->brotli.size() * 2, index->size);
}

TEST(Assets, LookupIgnoresTheQueryAndAnswersNothingForUnknownPaths) {
  auto icon = serve_asset("/favicon.svg");
  ASSERT_TRUE(icon.has_value());
  auto versioned = serve_asset("/favicon.svg?v=1");
  ASSERT_TRUE(versioned.has_value());
  EXPECT_EQ(versioned->body, icon->body);
  EXPECT_EQ(serve_asset("/index.html#top")->body, serve_asset("/index.html")->body);

  // The lookup is exact: no index page stands in for "/", the leading slash is required and ".."
  // is not resolved.
  for (const char* path : {"", "/", "/nosuch.js", "index.html", "/assets", "/index.html/", "/../index.html"}) {
    EXPECT_FALSE(serve_asset(path).has_value()) << path;
  }
}

TEST(Assets, ContentTypesFollowTheExtension) {
  // The last two rows fall through to the default: ".gz" is not a listed extension, and "/html"
  // lacks the dot.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},      {"/assets/index-x.js", "text/javascript"},
      {"/assets/index-x.css", "text/css"}, {"/assets/Plex-x.woff2", "font/woff2"},
      {"/favicon.svg", "image/svg+xml"}, {"/icon.png", "image/png"},
      {"/notes.txt.gz", "application/octet-stream"}, {"/html", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
  EXPECT_EQ(serve_asset("/index.html")->content_type, "text/html");
}

}  // namespace
}  // namespace brisel::shell
