#include "core/store/index_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "tests/support/fixture.h"

namespace brisel {
namespace {

std::string hex(const git_oid& id) {
  char text[GIT_OID_HEXSZ + 1] = {};
  git_oid_tostr(text, sizeof text, &id);
  return text;
}

class IndexFileRead : public testing::GitFixture {
 protected:
  std::unique_ptr<IndexFile> read_index() { return IndexFile::read(at(".git/index")); }

  // The one-pass scan's entries as "stage\tpath" lines; none when it refuses the file.
  std::optional<std::string> scanned() {
    std::string out;
    if (!IndexFile::scan(at(".git/index"), [&](std::string_view path, unsigned stage) {
          out += std::to_string(stage) + "\t" + std::string(path) + "\n";
        })) {
      return std::nullopt;
    }
    return out;
  }

  // Our entries in the form of `git ls-files -s`: "mode id stage\tpath".
  static std::string listed(const IndexFile& index) {
    std::string out;
    for (const IndexFileEntry& e : index.entries()) {
      char mode[16];
      std::snprintf(mode, sizeof mode, "%06o", e.mode);
      out += std::string(mode) + " " + hex(e.id) + " " + std::to_string(e.stage()) + "\t" +
             std::string(index.path_of(e)) + "\n";
    }
    return out;
  }

  // A conflicted path, a link, an executable file, an intent-to-add entry (an extended flag),
  // names that sort differently with and without their slash, and paths long enough to share
  // prefixes in version 4.
  void build() {
    init();
    commit("base", {{"a.b", "1\n"},
                    {"a/x", "2\n"},
                    {"a0", "3\n"},
                    {"deep/er/and/deeper/path/of/some/length/one", "4\n"},
                    {"deep/er/and/deeper/path/of/some/length/two", "5\n"},
                    {"conf", "base\n"}});
    git({"checkout", "-q", "-b", "other"});
    commit("o", {{"conf", "other\n"}});
    git({"checkout", "-q", "main"});
    commit("m", {{"conf", "mine\n"}});
    git_result({"merge", "-q", "other"});
    write("run.sh", "#!/bin/sh\n");
    std::filesystem::permissions(at("run.sh"), std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    std::filesystem::create_symlink("a.b", at("link"));
    git({"add", "run.sh", "link"});
    write("later", "intent\n");
    git({"add", "-N", "later"});
  }
};

TEST_F(IndexFileRead, EveryVersionReadsAsGitListsIt) {
  build();
  for (const char* version : {"2", "3", "4"}) {
    git({"update-index", "--index-version", version});
    auto index = read_index();
    ASSERT_TRUE(index) << "version " << version;
    EXPECT_EQ(listed(*index), git({"ls-files", "-s"})) << "version " << version;
    EXPECT_EQ(scanned(), git({"ls-files", "--format=%(stage)\t%(path)"})) << "version " << version;
    const IndexFileEntry& later = index->entries()[index->lower_bound("later")];
    EXPECT_EQ(index->path_of(later), "later");
    EXPECT_NE(later.extended, 0) << "version " << version;
    // The directories as the status read walks them.
    ASSERT_FALSE(index->directories().empty());
    const IndexDirectory& top = index->directories()[0];
    EXPECT_EQ(top.path, "");
    EXPECT_EQ(top.subdirectories, (std::vector<std::string_view>{"a", "deep"}));
    std::vector<std::string_view> names;
    for (const auto& [name, position] : top.files) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string_view>{"a.b", "a0", "conf", "conf", "conf", "later", "link", "run.sh"}));
  }
}

// The cache tree holds a directory's tree while nothing beneath it changed since it was written.
TEST_F(IndexFileRead, CacheTreeHoldsTheTreesStillValid) {
  init();
  commit("base", {{"top", "1\n"}, {"one/a", "2\n"}, {"two/b", "3\n"}, {"two/deeper/c", "4\n"}});
  auto index = read_index();
  ASSERT_TRUE(index);
  for (const char* dir : {"", "one", "two", "two/deeper"}) {
    const git_oid* tree = index->valid_tree(dir);
    ASSERT_NE(tree, nullptr) << dir;
    EXPECT_EQ(hex(*tree) + "\n", git({"rev-parse", std::string("HEAD:") + dir})) << dir;
  }
  write("two/deeper/c", "changed\n");
  git({"add", "two/deeper/c"});
  index = read_index();
  ASSERT_TRUE(index);
  EXPECT_EQ(index->valid_tree(""), nullptr);
  EXPECT_EQ(index->valid_tree("two"), nullptr);
  EXPECT_EQ(index->valid_tree("two/deeper"), nullptr);
  ASSERT_NE(index->valid_tree("one"), nullptr);
  EXPECT_EQ(hex(*index->valid_tree("one")) + "\n", git({"rev-parse", "HEAD:one"}));
}

// What the reader leaves to libgit2: a split index (its entries live partly in another file), a
// checksum that does not match, a damaged or missing file.
TEST_F(IndexFileRead, RefusesWhatItDoesNotReadWhole) {
  init();
  commit("base", {{"a", "1\n"}, {"b/c", "2\n"}});
  ASSERT_TRUE(read_index());

  std::string bytes = read(".git/index");
  bytes[20] ^= 1;
  write(".git/index", bytes);
  EXPECT_FALSE(read_index());
  EXPECT_FALSE(scanned());

  git({"read-tree", "HEAD"});
  git({"update-index", "--split-index"});
  EXPECT_FALSE(read_index());
  EXPECT_FALSE(scanned());
  git({"update-index", "--no-split-index"});
  EXPECT_TRUE(read_index());

  write(".git/index", "DIRC garbage of no use");
  EXPECT_FALSE(read_index());
  EXPECT_FALSE(scanned());
  std::filesystem::remove(at(".git/index"));
  EXPECT_FALSE(read_index());
  EXPECT_FALSE(scanned());
}

}  // namespace
}  // namespace brisel
