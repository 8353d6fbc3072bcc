// Deeply nested input: refused before it is parsed, and never stored where it could not be read
// back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/bridge.h"
#include "tests/support/fixture.h"

namespace brisel {
namespace {

using nlohmann::json;

std::string nested_state(int levels) {
  // `levels` objects inside each other, the outermost being the state itself.
  std::string text;
  for (int i = 1; i < levels; ++i) text += "{\"a\":";
  text += "{}";
  for (int i = 1; i < levels; ++i) text += "}";
  return text;
}

TEST(Nesting, WriteSessionKeepsOnlyWhatReadSessionGivesBack) {
  testing::TempDir tmp;
  ::setenv("XDG_CONFIG_HOME", tmp.path().c_str(), 1);
  const std::string deepest_kept = nested_state(127);
  ASSERT_TRUE(testing::call("write_session", ("{\"state\":" + deepest_kept + "}").c_str()).ok);
  EXPECT_EQ(testing::ok(testing::call("read_session", json::object())), json::parse(deepest_kept));

  // One level more would be read back as {}: refused, and the session written before stays.
  EXPECT_EQ(testing::err(testing::call("write_session", ("{\"state\":" + nested_state(128) + "}").c_str())),
            "the session state is nested too deeply: at most 127 levels can be kept");
  EXPECT_EQ(testing::ok(testing::call("read_session", json::object())), json::parse(deepest_kept));
}

TEST(Nesting, CallsNestedBeyondTheLimitAreRefusedBeforeParsing) {
  struct Case {
    int depth;
    bool accepted;
  };
  for (const Case& c : {Case{kMaxCallDepth, true}, Case{kMaxCallDepth + 1, false}, Case{65000, false}}) {
    SCOPED_TRACE(c.depth);
    const std::string text = std::string(c.depth, '[') + std::string(c.depth, ']');
    auto parsed = parse_call_json(text);
    EXPECT_EQ(parsed.has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(parsed.error(), "the call is nested too deeply (more than 256 levels)");
    }
  }
  // Through the harness (an argument is at most 128 KiB): an answer, not a crash.
  testing::TempDir tmp;
  const std::string args = "{\"state\":{\"a\":" + std::string(30000, '[') + std::string(30000, ']') + "}}";
  auto out = testing::run_harness({"write_session", args}, {{"XDG_CONFIG_HOME", tmp.path()}});
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(out.out, "\"the call is nested too deeply (more than 256 levels)\"\n");
}

}  // namespace
}  // namespace brisel
