/*
 * Checks the ordering and the refusals through the public parser, so each ordering case also needs
 * both of its texts to parse. One table pairs versions with the expected sign, another lists texts
 * that must be refused, and a last parse shows how pre-release and build are stored.
 */
#include "app/updates/version.h"

#include <gtest/gtest.h>

namespace brisel::updates {
namespace {

int order(std::string_view a, std::string_view b) {
  auto x = parse_version(a), y = parse_version(b);
  EXPECT_TRUE(x && y) << a << " " << b;
  // 99 matches no expected sign, so a text that fails to parse fails its case as well, and an
  // empty optional is never dereferenced.
  if (!x || !y) return 99;
  auto c = compare_versions(*x, *y);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

TEST(UpdateVersions, OrderAsSemanticVersionsDo) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // The chain from the semantic-versioning rules, then numbers that a text comparison gets wrong.
  const Case cases[] = {
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},   {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-alpha.beta", "1.0.0-beta", -1}, {"1.0.0-beta", "1.0.0-beta.2", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},  {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0-rc.1", "1.0.0", -1},            {"0.2.9", "0.2.8", 1},
      {"0.2.10", "0.2.9", 1},                 {"0.10.0", "0.9.99", 1},
      {"1.0.0", "0.99.99", 1},                {"0.2.8", "0.2.8", 0},
      {"0.2.8+build.7", "0.2.8", 0},          {"v0.2.9", "0.2.9", 0},
      {"0.2.9-rc.1", "0.2.8", 1},             {"0.2.8-rc.1", "0.2.8", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(order(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(UpdateVersions, RefuseWhatIsNotAVersion) {
  for (const char* text : {"", "0.2", "0.2.8.1", "00.2.8", "0.2.08", "0.2.8-", "0.2.8-01", "0.2.8-a..b", "0.2.8+",
                           "0.2.x", " 0.2.8", "0.2.8 ", "-1.2.3", "0.2.8-ü", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_version(text)) << '"' << text << '"';
  }
  // The pre-release ends at the plus and is split at its dots, while the build stays one string
  // with its dot kept.
  auto v = parse_version("1.2.3-beta.2+sha.5114f85");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->pre_release, (std::vector<std::string>{"beta", "2"}));
  EXPECT_EQ(v->build, "sha.5114f85");
}

}  // namespace
}  // namespace brisel::updates
