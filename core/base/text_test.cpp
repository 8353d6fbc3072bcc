/*
 * Pins lossy UTF-8 decoding to one U+FFFD for each broken piece, and the JSON writer to call
 * order, escaping and comma placement.
 */
#include "core/base/text.h"

#include <gtest/gtest.h>

#include "core/base/json_writer.h"

namespace brisel {
namespace {

TEST(Text, LossyDecodingReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in, out;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"caf\xE9", "caf" + R},                   // Latin-1 é
      {"\xE2\x98", R},                          // truncated sequence: one replacement
      {"\xE2\x98x", R + "x"},
      {"\xC0\xAF", R + R},                      // overlong
      {"\xED\xA0\x80", R + R + R},              // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},      // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    // Decoding has to leave a text unchanged exactly when it is valid, so the table needs no
    // separate column for validity.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(JsonWriter, WritesRecordsInFieldOrder) {
  JsonWriter w;
  // Writing z before a shows that keys are not sorted. The string packs a quote, a line feed, a
  // control byte and an invalid byte into one value.
  w.begin_object().field("z", 1).field("a", std::string("x\"\n\x01\xff")).key("list").begin_array();
  w.value(true).null().value(int64_t{-5}).begin_object().end_object().end_array();
  w.field("opt", std::optional<std::string>()).end_object();
  EXPECT_EQ(w.str(), "{\"z\":1,\"a\":\"x\\\"\\n\\u0001\xEF\xBF\xBD\",\"list\":[true,null,-5,{}],\"opt\":null}");
}

}  // namespace
}  // namespace brisel
