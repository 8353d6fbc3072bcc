/*
 * Pins down what the bridge accepts, the exact wording of its refusals, and the answers seen
 * through the dispatcher and the harness. The first tests build a `Call` by hand and run
 * `ArgReader` on it, so they need no real command. The later ones go through `testing::call` in
 * this process, or start the harness and compare its output and exit code. Refusals are mostly
 * compared as whole strings, so a change of wording in the bridge has to be made here too. Tests
 * that touch stored settings point `XDG_CONFIG_HOME` at a temporary folder first.
 */
#include "app/bridge.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>

#include "app/commands.h"
#include "tests/support/fixture.h"

namespace brisel {
namespace {

using nlohmann::json;
using testing::call;

// A command shaped like `file_diff`: path (text), file (text), staged (boolean), and one of each
// other reader after them, so one table covers every reader's acceptance rules.
struct Decoded {
  std::string path;
  std::optional<std::string> label;
  bool staged = false;
  uint64_t limit = 0;
  std::optional<uint64_t> depth;
};

// Reads in a fixed order, which decides the refusal when several arguments are wrong. The readers
// after a failure still run but return defaults, so one check of `failed()` at the end is enough.
std::expected<Decoded, std::string> decode(const json& args) {
  Call c{"demo_command", &args, nullptr};
  ArgReader r(c);
  Decoded d;
  d.path = r.text("path");
  d.label = r.optional_text("label");
  d.staged = r.boolean("staged");
  d.limit = r.count("limit");
  d.depth = r.optional_count("depth");
  if (r.failed()) return std::unexpected(r.error());
  return d;
}

constexpr std::string_view kPrefix = "invalid args ";

TEST(Bridge, ReadersAcceptAndRefuseByTheTable) {
  struct Case {
    const char* args;
    const char* refusal;  // nullptr: accepted
  };
  // The accepted rows cover an omitted and a null optional, an unknown key (`extra`), which is
  // ignored, and 18446744073709551615, the largest `uint64_t`. In the refused rows a null for a
  // required key is a wrong type, not a missing key, and neither `"true"` nor `"2"` is converted
  // from text.
  const Case cases[] = {
      {R"({"path":"p","staged":true,"limit":3})", nullptr},
      {R"({"path":"p","label":null,"staged":false,"limit":0,"depth":null,"extra":[1,2]})", nullptr},
      {R"({"path":"p","label":"x","staged":true,"limit":18446744073709551615,"depth":2})", nullptr},
      {R"({"staged":true,"limit":3})",
       "invalid args `path` for command `demo_command`: command demo_command missing required key path"},
      {R"({"path":null,"staged":true,"limit":3})",
       "invalid args `path` for command `demo_command`: invalid type: null, expected a string"},
      {R"({"path":5,"limit":3})",
       "invalid args `path` for command `demo_command`: invalid type: integer, expected a string"},
      {R"({"path":"p","label":7,"staged":true,"limit":3})",
       "invalid args `label` for command `demo_command`: invalid type: integer, expected a string or null"},
      {R"({"path":"p","staged":"true","limit":3})",
       "invalid args `staged` for command `demo_command`: invalid type: string, expected a boolean"},
      {R"({"path":"p","staged":true,"limit":-1})",
       "invalid args `limit` for command `demo_command`: invalid value: integer `-1`, expected a non-negative integer"},
      {R"({"path":"p","staged":true,"limit":2.5})",
       "invalid args `limit` for command `demo_command`: invalid type: floating point, expected a non-negative integer"},
      {R"({"path":"p","staged":true,"limit":"2"})",
       "invalid args `limit` for command `demo_command`: invalid type: string, expected a non-negative integer"},
      {R"({"path":"p","staged":true,"limit":1,"depth":-4})",
       "invalid args `depth` for command `demo_command`: invalid value: integer `-4`, expected a non-negative integer"},
      // The first failing reader wins: `path` is wrong, `staged` and `limit` missing.
      {R"({"path":false})", "invalid args `path` for command `demo_command`: invalid type: boolean, expected a string"},
  };
  for (const Case& c : cases) {
    // Plain `json::parse` is enough here, as no row repeats a key.
    auto got = decode(json::parse(c.args));
    if (c.refusal == nullptr) {
      EXPECT_TRUE(got.has_value()) << c.args << " -> " << (got ? "" : got.error());
    } else {
      // Stops the test on an unexpected success, because `error()` may not be called on a result
      // that holds a value.
      ASSERT_FALSE(got.has_value()) << c.args;
      EXPECT_EQ(got.error(), c.refusal) << c.args;
    }
  }
  // The loop above only checks that good arguments are accepted; this checks that each value lands
  // in its own field.
  auto full = decode(json::parse(R"({"path":"p","label":"x","staged":true,"limit":7,"depth":2})"));
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->path, "p");
  EXPECT_EQ(full->label, "x");
  EXPECT_TRUE(full->staged);
  EXPECT_EQ(full->limit, 7u);
  EXPECT_EQ(full->depth, 2u);
}

TEST(Bridge, StringValuesAreNeverEchoedInRefusals) {
  // The token stands where a boolean is expected, so the refusal has to describe a string. It may
  // name the kind, but must not contain the text.
  json args = {{"path", "p"}, {"staged", "ghp_secret_token"}, {"limit", 1}};
  auto got = decode(args);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().find("ghp_secret_token"), std::string::npos);
}

TEST(Bridge, BytesPayloadFailsEveryKeyReader) {
  // A null `args` stands for a call that arrived as raw bytes. It is refused before any lookup,
  // with a different text than a missing key gets.
  Call c{"demo_command", nullptr, nullptr};
  ArgReader r(c);
  (void)r.text("path");
  ASSERT_TRUE(r.failed());
  EXPECT_EQ(r.error(),
            "invalid args `path` for command `demo_command`: command demo_command expected a value for key path "
            "but the IPC call used a bytes payload");
}

TEST(Bridge, ListReaders) {
  struct Step {
    std::string id;
    std::string action;
  };
  // The order matters for the array form: the first element is read as `id`, the second as
  // `action`.
  constexpr std::array<std::string_view, 2> kFields = {"id", "action"};
  auto read_steps = [&](const char* text) -> std::expected<std::vector<Step>, std::string> {
    // `parse_call_args` is needed instead of `json::parse`: only it leaves the note by which a
    // record with a repeated key is refused.
    json args = parse_call_args(text);
    Call c{"demo_command", &args, nullptr};
    ArgReader r(c);
    // The callback does not check for failure itself. `records` asks the inner reader after it
    // returns and throws the half-filled `Step` away.
    auto steps = r.records<Step>("steps", "Step", kFields, [](ArgReader& f) {
      Step s;
      s.id = f.text("id");
      s.action = f.text("action");
      return s;
    });
    if (r.failed()) return std::unexpected(r.error());
    return steps;
  };
  // One list may mix both forms: the first element is an object, the second an array in field
  // order.
  auto both = read_steps(R"({"steps":[{"id":"a","action":"pick"},["b","drop"]]})");
  ASSERT_TRUE(both.has_value()) << both.error();
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[1].id, "b");
  EXPECT_EQ((*both)[1].action, "drop");
  // The inner reader's text appears after the outer prefix, which names the list's key `steps` and
  // not the field.
  EXPECT_EQ(read_steps(R"({"steps":[{"id":"a"}]})").error(),
            "invalid args `steps` for command `demo_command`: missing field `action`");
  EXPECT_EQ(read_steps(R"({"steps":"x"})").error(),
            "invalid args `steps` for command `demo_command`: invalid type: string, expected an array of records");

  // An element is an object with each key once, or an array of exactly the record's fields.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"steps":[["a"]]})", "invalid length 1, expected struct Step with 2 elements"},
      {R"({"steps":[["a","pick","x"]]})", "invalid length 3, expected struct Step with 2 elements"},
      {R"({"steps":[[]]})", "invalid length 0, expected struct Step with 2 elements"},
      {R"({"steps":["a"]})", "invalid type: string, expected struct Step"},
      {R"({"steps":[{"id":"a","action":"pick","id":"b"}]})", "duplicate field `id`"},
      {R"({"steps":[{"id":"a","action":"pick"},{"action":"x","action":"y","id":"c"}]})", "duplicate field `action`"},
  };
  // The last row has a good first element, so it also shows that a later bad one refuses the whole
  // list.
  for (const auto& [text, detail] : refused) {
    EXPECT_EQ(read_steps(text).error(), std::string("invalid args `steps` for command `demo_command`: ") + detail)
        << text;
  }
  // A key given twice outside a record keeps its last value, and an object argument is handed on
  // without the parser's note of it.
  json twice = parse_call_args(R"({"state":{"a":1,"a":2},"path":"x","path":"y"})");
  Call c2{"demo_command", &twice, nullptr};
  ArgReader r2(c2);
  // The outer object carries a note as well, as `path` is given twice, yet the text reader looks
  // up only its own key and gets the last value.
  EXPECT_EQ(r2.text("path"), "y");
  // Compared with a plainly parsed object, so a note left behind would show up as an extra member.
  EXPECT_EQ(r2.object("state"), json::parse(R"({"a":2})"));

  json args = json::parse(R"({"files":["a",3],"lines":[0,2]})");
  Call c{"demo_command", &args, nullptr};
  ArgReader r(c);
  // This read must succeed and come first: after a refusal the same reader would return an empty
  // list.
  EXPECT_EQ(r.counts("lines"), (std::vector<uint64_t>{0, 2}));
  (void)r.texts("files");
  // The list itself has the right type. The refusal comes from its second element, the number 3,
  // and so expects "a string" and not an array.
  EXPECT_EQ(r.error(), "invalid args `files` for command `demo_command`: invalid type: integer, expected a string");
}

// An object of 400,000 keys is read in linear time: the check for a key given twice once compared
// each key with every key before it, which took minutes (this test timed out). The check still
// finds the one key given twice at the very end.
TEST(Bridge, AnObjectWithManyKeysIsReadWholeAndItsDuplicateFound) {
  std::string text = R"({"steps":[{)";
  // Writes the keys `k0` to `k399999`, each with its own number as value, so `k7` first holds 7.
  for (int i = 0; i < 400000; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // The repeated `k7` stands last, so it is found only if all the keys before it are still
  // remembered. Its value 0 replaces the 7.
  text += R"("id":"a","action":"pick","k7":0}]})";
  json args = parse_call_args(text);
  ASSERT_FALSE(args.is_discarded());
  // 400,000 numbered keys plus `id`, `action` and the note make 400,003; the second `k7` adds
  // none.
  EXPECT_EQ(args["steps"][0].size(), 400003u);  // the keys, the last value of k7 and the parser's note
  EXPECT_EQ(args["steps"][0]["k7"], 0);
  Call c{"demo_command", &args, nullptr};
  ArgReader r(c);
  constexpr std::array<std::string_view, 2> kFields = {"id", "action"};
  (void)r.records<int>("steps", "Step", kFields, [](ArgReader&) { return 0; });
  // The refusal is made before the callback runs, so its dummy `int` record does not matter.
  EXPECT_EQ(r.error(), "invalid args `steps` for command `demo_command`: duplicate field `k7`");
}

TEST(Dispatch, NamesAreMatchedByteForByte) {
  // Near misses of `startup_view`: another case, a trailing space, one letter short and a longer
  // name that starts with it. The empty name must be refused like the others, which leaves two
  // spaces in a row in the message.
  for (const char* name : {"nosuch", "Startup_view", "startup_view ", "startup_vie", "startup_view_startup",
                           "abc", ""}) {
    auto r = call(name, json::object());
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.text, std::string("Command ") + name + " not found");
  }
  // The exact name has to work, or the refusals above would prove nothing about the matching.
  EXPECT_TRUE(call("startup_view", json::object()).ok);
}

TEST(Dispatch, AnswersAreJsonAndFailuresPlainStrings) {
  testing::TempDir tmp;
  ::setenv("XDG_CONFIG_HOME", tmp.path().c_str(), 1);
  // A command that returns no value still answers JSON, the text `null`.
  EXPECT_EQ(call("write_session", R"({"state":{}})").text, "null");
  // The test program, in the build folder, is the user's to replace and no package's.
  EXPECT_EQ(call("install_kind", json::object()).text, "\"replaceable\"");
  // An array is refused where an object is expected. The text arrives without JSON quotes here,
  // unlike in the harness's output below.
  auto refused = call("write_session", R"({"state":[]})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "invalid args `state` for command `write_session`: invalid type: array, expected an object");
}

// The exit code is 0 for an answer, 1 when the command is refused, and 2 when the harness cannot
// make the call, as with unreadable JSON or no command. The first two print one line of JSON on
// standard output.
TEST(Harness, PrintsAnswersErrorsAndExitCodes) {
  testing::TempDir tmp;
  std::vector<std::pair<std::string, std::optional<std::string>>> env = {{"XDG_CONFIG_HOME", tmp.path()}};
  auto answer = testing::run_harness({"install_kind", "{}"}, env);
  EXPECT_EQ(answer.exit_code, 0);
  EXPECT_EQ(answer.out, "\"replaceable\"\n");
  // An error is printed as a JSON string too, so only the exit code tells it from an answer.
  auto missing = testing::run_harness({"nosuch", "{}"}, env);
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "\"Command nosuch not found\"\n");
  EXPECT_EQ(testing::run_harness({"write_session", "{"}, env).exit_code, 2);
  EXPECT_EQ(testing::run_harness({}, env).exit_code, 2);
  // What stands between `--argv` and `--` is given to the command as process arguments; the
  // command name follows. The answer is the option without its leading dashes.
  auto view = testing::run_harness({"--argv", "--pulls:17", "--", "startup_view"}, env);
  EXPECT_EQ(view.out, "\"pulls:17\"\n");
  // The arguments may be left out. Nothing was stored in the temporary folder, as the
  // `write_session` call above could not be read, so the session is empty.
  auto session = testing::run_harness({"read_session"}, env);
  EXPECT_EQ(session.out, "{}\n");
}

// --repeat answers the call N times in one process, timing each call on standard error; the exit
// status is the last call's.
TEST(Harness, RepeatsACallAndTimesEachOne) {
  testing::TempDir tmp;
  std::vector<std::pair<std::string, std::optional<std::string>>> env = {{"XDG_CONFIG_HOME", tmp.path()}};
  auto three = testing::run_harness({"--repeat", "3", "read_session"}, env);
  EXPECT_EQ(three.exit_code, 0);
  EXPECT_EQ(three.out, "{}\n{}\n{}\n");
  std::istringstream lines(three.err);
  int timed = 0;
  for (std::string line; std::getline(lines, line);) {
    // Any other line on standard error fails the test, so the timings have to be the only output
    // there.
    ASSERT_TRUE(line.starts_with("took ")) << line;
    // Starts below zero, so a number that cannot be read also fails the range check. `substr(5)`
    // skips the five characters of "took ", and `std::stod` ignores whatever follows the number.
    double ms = -1;
    EXPECT_NO_THROW(ms = std::stod(line.substr(5))) << line;
    EXPECT_GE(ms, 0.0);
    ++timed;
  }
  EXPECT_EQ(timed, 3);
  // A failing call does not end the repetition: the error is printed twice, and the exit code is
  // that of a single failed call.
  auto missing = testing::run_harness({"--repeat", "2", "nosuch", "{}"}, env);
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "\"Command nosuch not found\"\n\"Command nosuch not found\"\n");
  // Zero, a negative number, a word and an empty text are refused as counts with exit code 2,
  // although the command itself is valid.
  for (const char* bad : {"0", "-1", "x", ""}) {
    EXPECT_EQ(testing::run_harness({"--repeat", bad, "install_kind"}, env).exit_code, 2) << bad;
  }
  // Here the count is missing altogether, and no command follows either.
  EXPECT_EQ(testing::run_harness({"--repeat"}, env).exit_code, 2);
}

}  // namespace
}  // namespace brisel
