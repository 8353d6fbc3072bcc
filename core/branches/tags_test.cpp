/*
 * Exercises the tag commands through call() on real repositories and compares the outcome with
 * what the git command line reports. The listing test builds tags of different kinds with git and
 * expects the same names, order, types and targets back. The remaining tests create and delete
 * through the commands and then ask git what is stored, also after a refusal, to show that nothing
 * changed.
 */
#include "core/branches/tags.h"

#include <gtest/gtest.h>

#include "tests/support/fixture.h"

namespace brisel {
namespace {

using nlohmann::json;
using testing::call;
using testing::err;
using testing::ok;

class Tags : public testing::GitFixture {
 protected:
  json list() { return ok(call("tags", json{{"path", repo()}})); }
  // The first 40 characters are the hexadecimal id; the cut drops the line feed git prints after
  // it.
  std::string rev(const std::string& expr) { return git({"rev-parse", expr}).substr(0, 40); }
  // An annotated tag whose message is stored byte for byte.
  void verbatim_tag(const std::string& name, const std::string& target, const std::string& message) {
    // Kept inside .git so that the message file does not appear as an untracked file of the work
    // tree.
    write(".git/tag-message", message);
    git({"tag", "-a", "--cleanup=verbatim", "-F", ".git/tag-message", name, target});
  }
  std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    // Text that ends in a line feed gives no empty last element, because start then equals the
    // size: "a\nb\n" becomes "a" and "b".
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
      end = text.find('\n', start);
      out.push_back(text.substr(start, end - start));
      // Must leave before the loop's step: npos + 1 wraps to 0 and the scan would begin again.
      if (end == std::string::npos) break;
    }
    return out;
  }
};

TEST_F(Tags, EmptyRepositoryListsNothing) {
  init();
  commit("base", {{"a", "1\n"}});
  // No tags is a success with an empty array, not null.
  EXPECT_EQ(list(), json::array());
}

// Order, annotated vs lightweight and targets agree with git for-each-ref; first lines as
// git tag -n1 shows them where git does not alter them.
TEST_F(Tags, ListAgreesWithGit) {
  init();
  std::string c1 = commit("one", {{"a", "1\n"}});
  std::string c2 = commit("two", {{"a", "2\n"}});
  git({"tag", "release-1.9", c1});
  git({"tag", "-a", "-m", "Ten", "release-10.0", c2});
  // No target is given, so git tags HEAD, which is the second commit here.
  git({"tag", "-a", "-m", "Two oh\n\nlonger text", "release-2.0"});
  verbatim_tag("crlf", c1, "  padded line \t\r\nsecond line\n");
  verbatim_tag("blank-first", c1, "\nbody after a blank line\n");
  // A tag of a tag: its target has to be followed through release-10.0 to the second commit.
  git({"tag", "-a", "-m", "outer", "chain", "release-10.0"});
  git({"tag", "-a", "-m", "a tree", "treetag", "HEAD^{tree}"});
  git({"tag", "Ärger", c1});

  json tags = list();
  std::vector<std::string> names;
  for (const auto& t : tags) names.push_back(t["name"]);
  // The minus sign asks for descending order, and lstrip=2 drops "refs/tags/" so that the names
  // compare directly.
  std::vector<std::string> expected = lines(git({"for-each-ref", "--sort=-refname", "--format=%(refname:lstrip=2)", "refs/tags"}));
  if (!expected.empty() && expected.back().empty()) expected.pop_back();
  EXPECT_EQ(names, expected);
  EXPECT_EQ(names, (std::vector<std::string>{"Ärger", "treetag", "release-2.0", "release-10.0", "release-1.9", "crlf",
                                              "chain", "blank-first"}));

  for (const auto& t : tags) {
    std::string name = t["name"];
    SCOPED_TRACE(name);
    std::string type = git({"for-each-ref", "--format=%(objecttype)", "refs/tags/" + name});
    // For an annotated tag the reference leads to an object of type "tag"; for a lightweight one,
    // straight to the commit.
    EXPECT_EQ(t["annotated"], type == "tag\n");
    // A tree cannot be peeled to a commit, so the id expected for treetag is that of the tag
    // object itself.
    std::string target = name == "treetag" ? rev("refs/tags/treetag") : rev("refs/tags/" + name + "^{commit}");
    EXPECT_EQ(t["target"], target);
  }
  auto message = [&](const std::string& name) {
    for (const auto& t : tags)
      if (t["name"] == name) return t["message"];
    // A string rather than null, so that a tag left out of the list cannot pass for one without a
    // message.
    return json("absent");
  };
  EXPECT_EQ(message("release-1.9"), nullptr);
  EXPECT_EQ(message("release-10.0"), "Ten");
  EXPECT_EQ(message("release-2.0"), "Two oh");
  EXPECT_EQ(message("crlf"), "padded line");
  EXPECT_EQ(message("blank-first"), nullptr);
  EXPECT_EQ(message("chain"), "outer");
  // git tag -n1 shows the same first lines for the ordinary messages.
  for (const std::string name : {"release-10.0", "release-2.0", "chain"}) {
    std::string shown = git({"tag", "-n1", "-l", name});
    // Compares the end of the line only, since git pads the name column before the message.
    EXPECT_TRUE(shown.ends_with(" " + message(name).get<std::string>() + "\n")) << shown;
  }
}

TEST_F(Tags, CreateLightweightOrAnnotatedByMessage) {
  init();
  std::string c1 = commit("one", {{"a", "1\n"}});
  git({"config", "user.name", "Tag Ger"});
  git({"config", "user.email", "tagger@example.com"});
  const struct {
    const char* name;
    json message;
    const char* stored_type;
  } cases[] = {
      {"null", nullptr, "commit"},
      {"empty", "", "commit"},
      {"blanks", " \t\n ", "commit"},
      {"letter", " x ", "tag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ok(call("create_tag", json{{"path", repo()}, {"name", c.name}, {"rev", "HEAD"}, {"message", c.message}})), nullptr);
    EXPECT_EQ(git({"for-each-ref", "--format=%(objecttype)", std::string("refs/tags/") + c.name}), std::string(c.stored_type) + "\n");
  }
  // The stored message keeps its blanks; the list trims them.
  std::string raw = git({"cat-file", "tag", "letter"});
  // The first of the two line feeds ends the header lines and the second is the blank line before
  // the message. Nothing follows the final blank, so no line feed was added.
  EXPECT_TRUE(raw.ends_with("\n\n x ")) << raw;
  EXPECT_NE(raw.find("tagger Tag Ger <tagger@example.com>"), std::string::npos);
  for (const auto& t : list())
    if (t["name"] == "letter") {
      EXPECT_EQ(t["message"], "x");
    }

  // A tag of a tag is made as resolved, not peeled.
  ok(call("create_tag", json{{"path", repo()}, {"name", "of-tag"}, {"rev", "letter"}, {"message", "again"}}));
  // 47 characters are "object " (7) and the 40 of the id. The id is that of the tag object
  // "letter", not of its commit.
  EXPECT_EQ(git({"cat-file", "-p", "of-tag"}).substr(0, 47), "object " + rev("refs/tags/letter"));

  // An existing name is refused and the tag stays where it was.
  commit("two", {{"a", "2\n"}});
  std::string refusal = err(call("create_tag", json{{"path", repo()}, {"name", "null"}, {"rev", "HEAD"}, {"message", nullptr}}));
  EXPECT_NE(refusal.find("already exists"), std::string::npos) << refusal;
  // HEAD has moved to a second commit by now, so an overwritten tag would show a different id.
  EXPECT_EQ(rev("refs/tags/null"), c1);

  // An unknown revision answers libgit2's message and creates nothing.
  EXPECT_FALSE(err(call("create_tag", json{{"path", repo()}, {"name", "nowhere"}, {"rev", "no-such"}, {"message", "m"}})).empty());
  EXPECT_EQ(git({"tag", "-l", "nowhere"}), "");
  // A NUL byte would cut the name short in libgit2: refused, nothing created.
  EXPECT_FALSE(err(call("create_tag", json{{"path", repo()}, {"name", std::string("cut\0off", 7)}, {"rev", "HEAD"}, {"message", nullptr}})).empty());
  // The pattern would also find a tag made under the shortened name "cut".
  EXPECT_EQ(git({"tag", "-l", "cut*"}), "");
}

TEST_F(Tags, AnnotatedTagWithoutIdentityCreatesNothing) {
  init();
  commit("one", {{"a", "1\n"}});
  // The message has content, so a tagger is needed, and this test sets no user.name.
  std::string refusal = err(call("create_tag", json{{"path", repo()}, {"name", "v1"}, {"rev", "HEAD"}, {"message", "note"}}));
  EXPECT_NE(refusal.find("config value 'user.name' was not found"), std::string::npos) << refusal;
  EXPECT_EQ(git({"tag", "-l"}), "");
}

TEST_F(Tags, DeleteRemovesOnlyThatTag) {
  init();
  commit("one", {{"a", "1\n"}});
  git({"tag", "v1"});
  // The other name begins with "v1" as well, so a deletion that matched by prefix would take both.
  git({"tag", "v1.1"});
  EXPECT_EQ(ok(call("delete_tag", json{{"path", repo()}, {"name", "v1"}})), nullptr);
  EXPECT_EQ(git({"tag", "-l"}), "v1.1\n");
  EXPECT_NE(err(call("delete_tag", json{{"path", repo()}, {"name", "v1"}})).find("v1"), std::string::npos);
}

}  // namespace
}  // namespace brisel
