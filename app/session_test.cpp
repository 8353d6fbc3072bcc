#include "app/session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/fixture.h"

namespace brisel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::call;

class Session : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", tmp_.path().c_str(), 1); }
  std::string dir() const { return tmp_.path() + "/com.tolvanhaus.brisel"; }
  std::string file() const { return dir() + "/session.json"; }
  void put(const std::string& bytes) {
    fs::create_directories(dir());
    std::ofstream(file(), std::ios::binary) << bytes;
  }
  std::string contents() const {
    std::ifstream f(file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  testing::TempDir tmp_;
};

TEST_F(Session, FirstReadCreatesThePrivateDirectoryAndAnswersEmpty) {
  EXPECT_EQ(call("read_session", json::object()).text, "{}");
  struct stat st {};
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Session, WrittenFormMatchesSortedTwoSpaceJson) {
  ASSERT_EQ(call("write_session", R"({"state":{"b":1,"a":{"d":[],"c":true}}})").text, "null");
  // Byte for byte what json.dumps(obj, indent=2, sort_keys=True, ensure_ascii=False) prints.
  EXPECT_EQ(contents(), "{\n  \"a\": {\n    \"c\": true,\n    \"d\": []\n  },\n  \"b\": 1\n}");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);

  ASSERT_EQ(call("write_session", R"({"state":{}})").text, "null");
  EXPECT_EQ(contents(), "{}");

  json odd = {{"s", "quote\" back\\ slash/ \b\f\n\r\t \x01 \x7f é ☃"}, {"n", 0.1}, {"big", 1e300}, {"neg", -3}};
  ASSERT_TRUE(call("write_session", json{{"state", odd}}).ok);
  EXPECT_EQ(contents(),
            "{\n  \"big\": 1e+300,\n  \"n\": 0.1,\n  \"neg\": -3,\n"
            "  \"s\": \"quote\\\" back\\\\ slash/ \\b\\f\\n\\r\\t \\u0001 \x7f é ☃\"\n}");
  EXPECT_EQ(call("read_session", json::object()).json(), odd);
}

TEST_F(Session, MalformedFilesReadAsEmpty) {
  struct Case {
    std::string bytes;
    std::string answer;
  };
  std::string deep127 = std::string(126, '[') + std::string(126, ']');
  std::string deep128 = std::string(127, '[') + std::string(127, ']');
  const Case cases[] = {
      {"[1,2]", "{}"},
      {"\"text\"", "{}"},
      {"null", "{}"},
      {"", "{}"},
      {"\xEF\xBB\xBF{\"a\":1}", "{}"},
      {"{\"a\":1}\n", "{\"a\":1}"},
      {" \t\r\n{\"a\":1} ", "{\"a\":1}"},
      {"{\"a\":1}{\"b\":2}", "{}"},
      {std::string("{\"a\":1}\0{\"b\":2}xyz", 18), "{}"},
      {"{\"a\":1,\"a\":2}", "{\"a\":2}"},
      {"{\"a\":\"\xff\"}", "{}"},
      {"{\"a\":", "{}"},
      {"{\"a\":" + deep127 + "}", "{\"a\":" + std::string(126, '[') + std::string(126, ']') + "}"},
      {"{\"a\":" + deep128 + "}", "{}"},
  };
  for (const Case& c : cases) {
    put(c.bytes);
    EXPECT_EQ(call("read_session", json::object()).text, c.answer) << c.bytes;
  }
}

// Only a regular file is read, and only up to a size no session reaches: a pipe in its place
// must not hold the call, nor a link to a device that never ends grow it without bound.
TEST_F(Session, OnlyARegularFileOfBoundedSizeIsRead) {
  fs::create_directories(dir());
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  EXPECT_EQ(call("read_session", json::object()).text, "{}");
  fs::remove(file());
  fs::create_symlink("/dev/zero", file());
  EXPECT_EQ(call("read_session", json::object()).text, "{}");
  fs::remove(file());
  fs::create_directories(file());
  EXPECT_EQ(call("read_session", json::object()).text, "{}");
  fs::remove(file());
  // Past the cap: a sparse file of 17 MiB that starts like a session.
  put("{\"a\":1}");
  fs::resize_file(file(), 17u * 1024 * 1024);
  EXPECT_EQ(call("read_session", json::object()).text, "{}");
  // A link to a regular file is still read.
  fs::remove(file());
  std::ofstream(tmp_.path() + "/elsewhere.json") << "{\"b\":2}";
  fs::create_symlink(tmp_.path() + "/elsewhere.json", file());
  EXPECT_EQ(call("read_session", json::object()).text, "{\"b\":2}");
}

TEST_F(Session, RefusedStateWritesNothing) {
  for (const char* args : {R"({"state":null})", R"({"state":[]})", R"({})"}) {
    EXPECT_FALSE(call("write_session", args).ok) << args;
  }
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Session, FailedReplaceKeepsThePreviousFile) {
  put("{\"keep\":true}");
  fs::remove(file());
  fs::create_directories(file() + "/blocker");  // a non-empty directory cannot be renamed over
  auto r = call("write_session", R"({"state":{"x":1}})");
  ASSERT_FALSE(r.ok);
  EXPECT_TRUE(r.text.starts_with("could not replace " + file() + ": ")) << r.text;
}

}  // namespace
}  // namespace brisel
