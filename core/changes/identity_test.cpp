/*
 * Checks the identity commands against configuration that git itself writes and reads back. The
 * tests layer values in the global and the repository's own configuration, then compare the
 * command's answer after each step. Steps within a test build on the ones before, so their order
 * matters.
 */
#include "core/changes/identity.h"

#include <gtest/gtest.h>

#include "tests/support/fixture.h"

namespace brisel {
namespace {

using testing::call;
using testing::ok;

class Identities : public testing::GitFixture {
 protected:
  void SetUp() override { init(); }
  nlohmann::json identity() { return ok(call("identity", {{"path", repo()}})); }
  void global(const std::string& key, const std::string& value) { git({"config", "--global", key, value}); }
  void local(const std::string& key, const std::string& value) { git({"config", key, value}); }
};

TEST_F(Identities, SourceFollowsWhereTheAddressComesFrom) {
  EXPECT_EQ(identity(), (nlohmann::json{{"name", nullptr}, {"email", nullptr}, {"source", "unset"}}));
  // The raw text pins the field order and the explicit nulls; comparing parsed objects ignores key
  // order.
  EXPECT_EQ(call("identity", {{"path", repo()}}).text, R"({"name":null,"email":null,"source":"unset"})");
  local("user.name", "Local Name");
  // The source speaks for the address alone, so a local name without any address still reads as
  // unset.
  EXPECT_EQ(identity(), (nlohmann::json{{"name", "Local Name"}, {"email", nullptr}, {"source", "unset"}}));
  global("user.name", "Global Name");
  global("user.email", "global@example.com");
  EXPECT_EQ(identity(), (nlohmann::json{{"name", "Local Name"}, {"email", "global@example.com"}, {"source", "inherited"}}));
  local("user.email", "local@example.com");
  EXPECT_EQ(identity(), (nlohmann::json{{"name", "Local Name"}, {"email", "local@example.com"}, {"source", "local"}}));
  // An empty local address hides the global one.
  local("user.email", "");
  EXPECT_EQ(identity(), (nlohmann::json{{"name", "Local Name"}, {"email", nullptr}, {"source", "unset"}}));
}

TEST_F(Identities, SetAndClearTouchOnlyTheRepositoryFile) {
  git({"config", "--global", "user.name", "Global Name"});
  git({"config", "--global", "user.email", "global@example.com"});
  std::string global_file = read("../home/.gitconfig");
  ok(call("set_identity", {{"path", repo()}, {"name", ""}, {"email", "me@example.com"}}));
  // The empty name is stored as given: git prints just a line end, and the identity below has a
  // null name instead of the global one.
  EXPECT_EQ(git({"config", "--local", "user.name"}), "\n");
  EXPECT_EQ(git({"config", "--local", "user.email"}), "me@example.com\n");
  EXPECT_EQ(identity(), (nlohmann::json{{"name", nullptr}, {"email", "me@example.com"}, {"source", "local"}}));
  ok(call("clear_identity", {{"path", repo()}}));
  // git config exits with 1 for a missing key, which tells a deleted key from one left empty.
  EXPECT_EQ(git_result({"config", "--local", "user.name"}).exit_code, 1);
  EXPECT_EQ(git_result({"config", "--local", "user.email"}).exit_code, 1);
  EXPECT_EQ(identity(), (nlohmann::json{{"name", "Global Name"}, {"email", "global@example.com"}, {"source", "inherited"}}));
  ok(call("clear_identity", {{"path", repo()}}));  // nothing to clear is no error
  EXPECT_EQ(read("../home/.gitconfig"), global_file);
}

}  // namespace
}  // namespace brisel
