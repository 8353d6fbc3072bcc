/*
 * Checks the JSON text that to_json_text builds for small sample records. The structs live in an
 * unnamed namespace, but Record and Words must be specialized in a namespace that encloses the
 * templates, so the unnamed one is closed before them and reopened for the tests. Most
 * expectations compare the whole text, so key order and punctuation count too.
 */
#include "core/base/record.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace brisel {
namespace {

enum class Shade { light, dark };
// The word for dark differs from its enumerator, so a pass shows that the text came from this
// function.
std::string_view shade_text(Shade shade) { return shade == Shade::light ? "light" : "dark-ish"; }

struct Inner {
  uint32_t lane = 0;
  Shade shade = Shade::light;
};

struct Outer {
  std::string name;
  git_oid id{};
  std::optional<int64_t> when;
  std::vector<Inner> inner;
  char origin = '+';
};

struct Count {
  uint64_t count = 0;
};

struct Either {
  bool left = false;
  std::string text;
  std::vector<std::string> lines;
  bool shared = true;
};

}  // namespace

template <>
struct Words<Shade> {
  static constexpr std::string_view name = "Shade";
  static constexpr std::array values = {Shade::light, Shade::dark};
  static constexpr auto text = &shade_text;
};

template <>
struct Record<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields = std::tuple{field("shade", &Inner::shade), field("lane", &Inner::lane)};
};

template <>
struct Record<Outer> {
  static constexpr std::string_view name = "Outer";
  // "short" has no member behind it: write_field calls the function through std::invoke, just as
  // it reads a member pointer.
  static constexpr auto fields = std::tuple{
      field("id", &Outer::id),
      field("short", +[](const Outer& o) { return oid_short(o.id); }),
      field("name", &Outer::name),
      field("when", &Outer::when),
      field("inner", &Outer::inner),
      field("origin", &Outer::origin)};
};

template <>
struct Record<Count> {
  static constexpr std::string_view name = "Count";
  // write_record takes this branch first, so no `fields` tuple is needed.
  static constexpr auto value = &Count::count;
};

template <>
struct Record<Either> {
  static constexpr std::string_view name = "Either";
  static constexpr std::string_view tag = "side";
  // The conditions are opposites, so exactly one form applies. The unary plus is required: form()
  // deduces R from a function pointer, and a bare lambda does not convert during deduction.
  static constexpr auto forms = std::tuple{
      form("left", +[](const Either& e) { return e.left; }, field("text", &Either::text)),
      form("right", +[](const Either& e) { return !e.left; }, field("lines", &Either::lines))};
  static constexpr auto fields = std::tuple{field("shared", &Either::shared)};
};

namespace {

// The declaration's order, not the struct's; words, ids, computed fields, optionals, nested lists.
TEST(RecordWriter, WritesDeclaredFieldsInDeclaredOrder) {
  Outer o;
  // The quote must be escaped, and the byte FF, which never occurs in UTF-8, must become U+FFFD.
  o.name = "a\"\xff";
  ASSERT_EQ(git_oid_fromstr(&o.id, "0123456789abcdef0123456789abcdef01234567"), 0);
  o.inner = {{3, Shade::dark}, {0, Shade::light}};
  EXPECT_EQ(to_json_text(o),
            R"({"id":"0123456789abcdef0123456789abcdef01234567","short":"0123456","name":"a\")"
            "\xEF\xBF\xBD"
            R"(","when":null,"inner":[{"shade":"dark-ish","lane":3},{"shade":"light","lane":0}],"origin":"+"})");
  o.when = -5;
  // An empty vector still writes its key, with [] rather than null.
  o.inner.clear();
  EXPECT_NE(to_json_text(o).find(R"("when":-5,"inner":[],)"), std::string::npos);
}

TEST(RecordWriter, WritesAValueRecordAloneAndAFormByItsTag) {
  EXPECT_EQ(to_json_text(std::vector<Count>{{7}, {0}}), "[7,0]");
  EXPECT_EQ(to_json_text(Either{true, "t", {"x"}, false}), R"({"side":"left","text":"t","shared":false})");
  EXPECT_EQ(to_json_text(Either{false, "t", {"x"}, true}), R"({"side":"right","lines":["x"],"shared":true})");
  EXPECT_EQ(to_json_text(std::optional<std::vector<Either>>()), "null");
}

}  // namespace
}  // namespace brisel
