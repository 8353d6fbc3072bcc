/*
 * Checks the reading of change requests at two levels. The record tests pass JSON straight to the
 * converters and compare the serialised result. The fixture tests run whole commands against a
 * forge whose answers are set per host and path. They need a repository with a remote, and usually
 * a stored token and routes, before the command is called. Afterwards the forge's request log
 * shows what was really sent, which matters most where the right outcome is that nothing was.
 */
#include "core/forge/forge_pulls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/base/cancel.h"
#include "tests/support/forge_fixture.h"

namespace brisel {
namespace {

using nlohmann::json;
using testing::kTestToken;

class ForgePulls : public testing::ForgeFixture {
 protected:
  // The repository must exist before git can add a remote to it, so init comes first. A test that
  // needs a different URL later uses "remote set-url", since origin is then already taken.
  void with_remote(const std::string& url) {
    init();
    git({"remote", "add", "origin", url});
  }
  // These helpers go through the commands by name, so the tests see the JSON or error text a
  // caller gets, not the C++ result types.
  testing::CallResult pulls() { return forge_call("pull_requests", {{"path", repo()}}); }
  testing::CallResult pull(uint64_t n) { return forge_call("pull_request", {{"path", repo()}, {"number", n}}); }
  testing::CallResult discussion(uint64_t n) {
    return forge_call("pull_discussion", {{"path", repo()}, {"number", n}});
  }
};

// Number and title are taken as json, not as integer and string, so that a test can put a value of
// the wrong type in an otherwise complete request.
json github_pull(json number, json title) {
  // The two counts differ on purpose: a result of 3 shows that the count comes from
  // "review_comments", where 99 would mean "comments" was read. Draft is true because false is
  // also the value for a missing field.
  return {{"number", number}, {"title", title}, {"user", {{"login", "octo"}}}, {"head", {{"ref", "feature"}}},
          {"base", {{"ref", "main"}}}, {"draft", true}, {"html_url", "https://github.forge.test/o/r/pull/1"},
          {"review_comments", 3}, {"comments", 99}, {"state", "open"}};
}

TEST(PullRequestRecords, TypingRulesOfBothForges) {
  auto gh = github_pull_request_from_json(github_pull(7, "Fix"));
  ASSERT_TRUE(gh);
  // Comparing the text rather than the fields also pins the names and the order in which the
  // record is written out.
  EXPECT_EQ(to_json_text(*gh), R"({"number":7,"title":"Fix","author":"octo","source":"feature","target":"main",)"
                               R"("draft":true,"url":"https://github.forge.test/o/r/pull/1","comments":3})");
  // The number must be a JSON unsigned integer: "7", 7.0 and -7 each make the whole element
  // unreadable. A missing title does so as well.
  EXPECT_FALSE(github_pull_request_from_json(github_pull("7", "Fix")));
  EXPECT_FALSE(github_pull_request_from_json(json::parse(R"({"number":7.0,"title":"x"})")));
  EXPECT_FALSE(github_pull_request_from_json(json::parse(R"({"number":-7,"title":"x"})")));
  EXPECT_FALSE(github_pull_request_from_json(json::parse(R"({"number":7})")));
  // Only number and title decide whether a request is accepted; other fields of the wrong type
  // fall back to empty, false or 0. A title that is present but null becomes "". The number is the
  // largest uint64_t, which must survive without passing through a double, and 1e2 parses as a
  // floating-point value, so the count is 0 and not 100.
  auto odd = github_pull_request_from_json(json::parse(
      R"({"number":18446744073709551615,"title":null,"user":null,"head":"x","draft":"yes","review_comments":1e2})"));
  ASSERT_TRUE(odd);
  EXPECT_EQ(to_json_text(*odd), R"({"number":18446744073709551615,"title":"","author":"","source":"","target":"",)"
                                R"("draft":false,"url":"","comments":0})");
  // GitLab sends two numbers. The one kept is "iid" (4), which is also what the request paths use,
  // not "id" (900).
  auto gl = gitlab_merge_request_from_json(json::parse(
      R"({"iid":4,"id":900,"title":"MR","author":{"username":"tanuki"},"source_branch":"f","target_branch":"main",
          "web_url":"https://w","user_notes_count":2})"));
  ASSERT_TRUE(gl);
  EXPECT_EQ(to_json_text(*gl), R"({"number":4,"title":"MR","author":"tanuki","source":"f","target":"main",)"
                               R"("draft":false,"url":"https://w","comments":2})");
}

TEST(PullRequestRecords, ReviewsAndComments) {
  // Four of these seven reviews are kept. PENDING, a null state and a COMMENTED review whose body
  // is only blanks are dropped. The other states count even without a body, so APPROVED and
  // DISMISSED stay with an empty one.
  auto states = json::parse(R"([{"state":"APPROVED","user":{"login":"a"},"submitted_at":"t"},{"state":"PENDING"},
    {"state":"COMMENTED","body":"  "},{"state":"COMMENTED","body":"words"},{"state":"CHANGES_REQUESTED","body":null},
    {"state":null},{"state":"DISMISSED","body":""}])");
  std::vector<std::string> got;
  for (const auto& s : states)
    if (auto r = github_review_from_json(s)) got.push_back(to_json_text(*r));
  // States come out in lower case with the underscore turned into a space, as in "changes
  // requested".
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"({"author":"a","state":"approved","body":"","submitted":"t"})",
                     R"({"author":"","state":"commented","body":"words","submitted":""})",
                     R"({"author":"","state":"changes requested","body":"","submitted":""})",
                     R"({"author":"","state":"dismissed","body":"","submitted":""})"}));
  // With "line" null the converter falls back to "original_line", giving 12. A "position" that is
  // present and null marks the comment as outdated.
  auto c = github_review_comment_from_json(json::parse(
      R"({"body":"b","user":{"login":"u"},"created_at":"c","path":"a.c","line":null,"original_line":12,
          "position":null,"diff_hunk":"@@ -1 +1 @@"})"));
  EXPECT_EQ(to_json_text(*c), R"({"author":"u","body":"b","created":"c","path":"a.c","line":12,)"
                              R"("context":"@@ -1 +1 @@","outdated":true})");
  // Here "position" is absent, not null, so the comment is not outdated. An empty path stays ""
  // and does not turn into null.
  auto plain = github_review_comment_from_json(json::parse(R"({"body":"b","path":"","line":3})"));
  EXPECT_EQ(to_json_text(*plain), R"({"author":"","body":"b","created":"","path":"","line":3,"context":null,)"
                                  R"("outdated":false})");
  EXPECT_FALSE(github_review_comment_from_json(json::parse(R"({"path":"a"})")));
  // A null body is accepted as "", while the missing body above is refused. Path, line and
  // position are ignored for an issue comment, so it can't look like a code comment or an outdated
  // one.
  auto issue = github_issue_comment_from_json(json::parse(R"({"body":null,"path":"a","line":1,"position":null})"));
  EXPECT_EQ(to_json_text(*issue), R"({"author":"","body":"","created":"","path":null,"line":null,"context":null,)"
                                  R"("outdated":false})");
}

// The remote is in SSH form, yet the requests go to the web API on the same host with the token
// stored for it.
TEST_F(ForgePulls, GithubListAndOneRequestWithTheStoredToken) {
  with_remote("git@github.forge.test:o/r.git");
  store("github.forge.test", "", kTestToken);
  json list = json::array();
  // The numbers run down from 60 to 11, so a result sorted by number would show up as a change of
  // order.
  for (int i = 1; i <= 50; ++i) list.push_back(github_pull(61 - i, "PR " + std::to_string(i)));
  // This replaces number 57. One unreadable element costs only itself: 49 remain, and index 3 now
  // holds 56.
  list[3] = github_pull("x", "string number");
  forge().route("github.forge.test", "/api/v3/repos/o/r/pulls?state=open&per_page=50", 200, list);
  forge().route("github.forge.test", "/api/v3/repos/o/r/pulls/60", 200, github_pull(60, "One"));
  // In a list an unreadable element is skipped, but for a single request there is nothing left to
  // return, so the missing title becomes an error. Request 62 has no route and gets the forge's
  // 404.
  forge().route("github.forge.test", "/api/v3/repos/o/r/pulls/61", 200, {{"number", 61}});
  json got = ok(pulls());
  ASSERT_EQ(got.size(), 49u);
  EXPECT_EQ(got[0]["number"], 60);
  EXPECT_EQ(got[3]["number"], 56);  // the forge's order, the bad element left out
  EXPECT_EQ(ok(pull(60))["title"], "One");
  EXPECT_EQ(err(pull(61)), "the host sent something unexpected: unexpected pull request");
  EXPECT_EQ(err(pull(62)), "the host answered 404 — the repository may be private to this token, or the path is "
                           "wrong: {\"message\": \"404 Not Found\"}");
  for (const auto& r : forge().requests()) EXPECT_EQ(r["auth"], "token");
  EXPECT_EQ(forge().requests().size(), 4u);
}

TEST_F(ForgePulls, GitlabListInASubgroupAndItsNotes) {
  with_remote("https://gitlab.forge.test/group/sub/project.git");
  store("gitlab.forge.test", "tanuki", kTestToken);
  // The whole project path is one URL segment, so both slashes must be escaped and ".git" removed.
  // The answer is an object with status 200, which reads as an empty list and not as an error.
  forge().route("gitlab.forge.test", "/api/v4/projects/group%2Fsub%2Fproject/merge_requests?state=opened&per_page=50",
                200, {{"message", "an object, not a list"}});
  // The path decides where a note goes: with one it is a code comment, without one it joins the
  // conversation, even if it has a line (9). The new path wins over the old, but an old line is
  // not used in place of a null new line. A note is outdated only if it is both resolvable and
  // resolved. System notes and notes without a body are dropped.
  forge().route("gitlab.forge.test", "/api/v4/projects/group%2Fsub%2Fproject/merge_requests/4/notes?per_page=100",
                200, json::parse(R"([
    {"system":true,"body":"added 1 commit"},
    {"body":"on code","author":{"username":"a"},"created_at":"t","position":{"new_path":"n.c","old_path":"o.c","new_line":5},
     "resolvable":true,"resolved":true},
    {"body":"old side","position":{"old_path":"o.c","new_line":null,"old_line":3},"resolvable":false,"resolved":true},
    {"body":"positioned, no path","position":{"new_line":9}},
    {"author":{"username":"x"}},
    {"body":"talk","author":{"username":"b"}}])"));
  EXPECT_EQ(ok(pulls()), json::array());
  EXPECT_EQ(ok(discussion(4)), json::parse(R"({"reviews":[],
    "comments":[
      {"author":"a","body":"on code","created":"t","path":"n.c","line":5,"context":null,"outdated":true},
      {"author":"","body":"old side","created":"","path":"o.c","line":null,"context":null,"outdated":false}],
    "conversation":[
      {"author":"","body":"positioned, no path","created":"","path":null,"line":9,"context":null,"outdated":false},
      {"author":"b","body":"talk","created":"","path":null,"line":null,"context":null,"outdated":false}]})"));
  for (const auto& r : forge().requests()) EXPECT_EQ(r["auth"], "token");
}

TEST_F(ForgePulls, GithubDiscussionMakesThreeRequestsInOrderAndStopsAtTheFirstFailure) {
  with_remote("https://github.forge.test/o/r");
  store("github.forge.test", "octo", kTestToken);
  const std::string base = "/api/v3/repos/o/r";
  forge().route("github.forge.test", base + "/pulls/5/reviews?per_page=100", 200,
                json::parse(R"([{"state":"APPROVED","user":{"login":"a"}}])"));
  forge().route("github.forge.test", base + "/pulls/5/comments?per_page=100", 200,
                json::parse(R"([{"body":"c","path":"f","line":1}])"));
  forge().route("github.forge.test", base + "/issues/5/comments?per_page=100", 200, {{"not", "a list"}});
  json d = ok(discussion(5));
  EXPECT_EQ(d["reviews"].size(), 1u);
  EXPECT_EQ(d["comments"].size(), 1u);
  EXPECT_EQ(d["conversation"], json::array());
  EXPECT_EQ(forge().paths(), (std::vector<std::string>{"github.forge.test" + base + "/pulls/5/reviews?per_page=100",
                                                       "github.forge.test" + base + "/pulls/5/comments?per_page=100",
                                                       "github.forge.test" + base + "/issues/5/comments?per_page=100"}));
  forge().route("github.forge.test", base + "/pulls/6/reviews?per_page=100", 403, {{"message", "no"}});
  EXPECT_EQ(err(discussion(6)), "the host answered 403 — the stored token may not cover reading pull requests: "
                                "{\"message\": \"no\"}");
  // Three requests came from the first discussion and one from the second: after the 403 on the
  // reviews, neither comment list is asked for.
  EXPECT_EQ(forge().requests().size(), 4u);
}

TEST_F(ForgePulls, FailuresAnswerTheForgeErrors) {
  with_remote("https://github.forge.test/o/r");
  store("github.forge.test", "octo", kTestToken);
  std::string long_body(150, 'a');
  long_body += std::string(100, 'e') + "\xC3\xA9";  // 250 characters; only 200 are shown
  forge().route_text("github.forge.test", "/api/v3/repos/o/r/pulls/1", 500, long_body);
  forge().route_text("github.forge.test", "/api/v3/repos/o/r/pulls/2", 401, "");
  forge().route_text("github.forge.test", "/api/v3/repos/o/r/pulls/3", 200, "<html>");
  // A redirect to another host is answered as it came; the other host never sees the token.
  forge().route("github.forge.test", "/api/v3/repos/o/r/pulls/4", 302, "moved",
                {{"Location", "https://other.forge.test/api/v3/repos/o/r/pulls/4"}});
  // A redirect on the same host over HTTPS is followed.
  forge().route("github.forge.test", "/api/v3/repos/o/r/pulls/5", 301, "moved",
                {{"Location", "/api/v3/repos/o/r/pulls/6"}});
  forge().route("github.forge.test", "/api/v3/repos/o/r/pulls/6", 200, github_pull(6, "Moved"));
  // The cut falls after 200 characters of the body: all 150 of the first letter and 50 of the
  // second.
  EXPECT_EQ(err(pull(1)), "the host answered 500: " + std::string(150, 'a') + std::string(50, 'e'));
  EXPECT_EQ(err(pull(2)), "the host answered 401 — the stored token may not cover reading pull requests: ");
  std::string html = err(pull(3));
  EXPECT_TRUE(html.starts_with("the host sent something unexpected: Failed to read JSON: ")) << html;
  EXPECT_NE(html.find("line 1"), std::string::npos) << html;
  // The quotes belong to the text: the body is the JSON string "moved" and is shown as received,
  // not decoded.
  EXPECT_EQ(err(pull(4)), "the host answered 302: \"moved\"");
  EXPECT_EQ(ok(pull(5))["title"], "Moved");
  for (const auto& r : forge().requests()) EXPECT_EQ(r["host"], "github.forge.test");

  // Unreachable, no credential, unsupported kinds and shapes.
  git({"remote", "set-url", "origin", "https://github-down.forge.test/o/r"});
  store("github-down.forge.test", "octo", kTestToken);
  std::string down = err(pulls());
  EXPECT_TRUE(down.starts_with("could not reach the host: https://github-down.forge.test/api/v3/repos/o/r/pulls"))
      << down;
  // The order of the checks shows in these texts. The gitea host has no token and reports that
  // first, while the plain host has none either but is refused for its kind. The github host has a
  // token, so there the path is at fault: three segments, or ".." as the repository name.
  const std::pair<const char*, std::string> cases[] = {
      {"https://gitea.forge.test/o/r",
       "no stored credential for gitea.forge.test — sign in the way you do for git, and this will use the same token"},
      {"https://git.example/o/r", "Brisel cannot read plain yet — fetch and push still work, and the web page opens"},
      {"https://github.forge.test/g/s/p",
       "Brisel cannot read github yet — fetch and push still work, and the web page opens"},
      {"https://github.forge.test/o/..", "Brisel cannot read github yet — fetch and push still work, and the web page opens"},
  };
  for (const auto& [url, text] : cases) {
    git({"remote", "set-url", "origin", url});
    EXPECT_EQ(err(pulls()), text) << url;
    EXPECT_EQ(err(pull(1)), text) << url;
  }
  // Only the stored token has changed since the gitea case above, and the answer moves on from the
  // missing credential to the unsupported kind.
  store("gitea.forge.test", "tea", kTestToken);
  git({"remote", "set-url", "origin", "https://gitea.forge.test/o/r"});
  EXPECT_EQ(err(pulls()), "Brisel cannot read gitea yet — fetch and push still work, and the web page opens");
  git({"remote", "remove", "origin"});
  EXPECT_EQ(err(pulls()), "this repository has no remote");
  EXPECT_EQ(err(discussion(1)), "this repository has no remote");
}

// A forge that takes the request and never answers holds the call only until it is cancelled: the
// request is given up at once, not when its own time limit (half a minute) runs out.
TEST_F(ForgePulls, ACancelledRequestToAForgeThatHangsEndsAtOnce) {
  with_remote("https://github.forge.test/o/r");
  store("github.forge.test", "octo", kTestToken);
  forge().route_hold("github.forge.test", "/api/v3/repos/o/r/pulls/7");
  std::stop_source stop;
  testing::CallResult answer;
  std::thread caller([&] { answer = testing::call("pull_request", {{"path", repo()}, {"number", 7}}, stop.get_token()); });
  // The stop must hit a request already in flight, so this waits until the forge has logged it.
  // The 60 seconds only keep a broken run from waiting forever; the count after the join then
  // fails.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       forge().requests().empty() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto cancelled = std::chrono::steady_clock::now();
  stop.request_stop();
  // The other thread writes the answer, so it may be read only after the join.
  caller.join();
  EXPECT_EQ(forge().requests().size(), 1u);
  EXPECT_EQ(err(answer), kCancelledText);
  // The bound has to stay below the request's own limit of 30 seconds, or a call that ignored the
  // stop and simply timed out would pass too. It leaves ample room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(20));
}

// A server or proxy that echoes the request's headers in its answer (an error page, the body of a
// redirect, even the data) never gets the token into a text the program gives out.
TEST_F(ForgePulls, ATokenEchoedByTheServerIsHiddenInEveryText) {
  with_remote("https://github.forge.test/o/r");
  store("github.forge.test", "octo", kTestToken);
  // After "Authorization:" the whole value is replaced, the word Bearer included. A token standing
  // alone, as in the title of request 3, is replaced by itself.
  const std::string echo = "Authorization: Bearer " + std::string(kTestToken);
  forge().route_text("github.forge.test", "/api/v3/repos/o/r/pulls/1", 500, "denied; you sent " + echo);
  forge().route("github.forge.test", "/api/v3/repos/o/r/pulls/2", 302, echo,
                {{"Location", "https://other.forge.test/" + std::string(kTestToken)}});
  forge().route("github.forge.test", "/api/v3/repos/o/r/pulls/3", 200, github_pull(3, kTestToken));
  EXPECT_EQ(err(pull(1)), "the host answered 500: denied; you sent Authorization: [hidden]");
  EXPECT_EQ(err(pull(2)), "the host answered 302: \"Authorization: [hidden]\"");
  EXPECT_EQ(ok(pull(3))["title"], "[hidden]");

  // The token being connected is hidden in the same way.
  forge().route("github.forge.test", "/api/v3/user", 307, {{"echo", "Authorization: Bearer other-token-Xy7"}},
                {{"Location", "https://elsewhere.forge.test/user"}});
  // This secret comes in as an argument and differs from the stored token, so hiding only what the
  // credential helper returned would not be enough.
  EXPECT_EQ(err(forge_call("connect_account", {{"path", repo()}, {"host", "github.forge.test"}, {"kind", "github"},
                                               {"username", "octo"}, {"secret", "other-token-Xy7"}})),
            "the host answered 307: {\"echo\": \"Authorization: [hidden]\"}");
}

TEST_F(ForgePulls, ACertificateTheSystemDoesNotTrustIsRefused) {
  with_remote("https://github.forge.test/o/r");
  store("github.forge.test", "octo", kTestToken);
  forge().trust_test_ca(false);
  std::string refused = err(pulls());
  EXPECT_TRUE(refused.starts_with("could not reach the host: https://github.forge.test/api/v3/repos/o/r/pulls")) << refused;
  // The connection is refused during the TLS handshake, before any HTTP is sent, so the token
  // never leaves the program.
  EXPECT_TRUE(forge().requests().empty());
}

TEST_F(ForgePulls, AStoredTokenWithAControlCharacterIsNeverSent) {
  with_remote("https://github.forge.test/o/r");
  // git refuses to pass on a carriage return, but any other control character comes through.
  git({"config", "--global", "credential.helper",
       std::string("!f() { echo username=octo; printf 'password=") + kTestToken + "\\033X\\n'; }; f"},
      root());
  EXPECT_EQ(err(pulls()), "the token stored for github.forge.test holds a control character — store it again "
                          "without line breaks or tabs");
  EXPECT_TRUE(forge().requests().empty());
}

TEST_F(ForgePulls, BridgeRefusesABadNumberBeforeAnyRequest) {
  with_remote("https://github.forge.test/o/r");
  // A string, a negative and a fraction each fail while the arguments are read, since the command
  // takes an unsigned integer.
  for (json n : {json("1"), json(-1), json(1.5)}) {
    EXPECT_FALSE(forge_call("pull_request", {{"path", repo()}, {"number", n}}).ok);
  }
  EXPECT_TRUE(forge().requests().empty());
}

TEST_F(ForgePulls, ChangeRequestLinksTargetTheTrunk) {
  init();
  auto link = [&](const char* branch) { return ok(forge_call("change_request_url", {{"path", repo()}, {"branch", branch}})); };
  // Having no remote is not an error: the command succeeds with null, meaning there is no page to
  // open.
  EXPECT_EQ(link("feature"), nullptr);
  git({"remote", "add", "upstream", "https://gitlab.forge.test/g/p"});
  git({"remote", "add", "origin", "https://github.forge.test/o/r.git"});
  commit("one");
  // Origin is chosen although upstream was added first. The branch is escaped as one segment, so
  // its slash becomes %2F and its space %20.
  EXPECT_EQ(link("feature/login fix"), "https://github.forge.test/o/r/compare/main...feature%2Flogin%20fix?expand=1");
  git({"branch", "-m", "main", "develop"});
  EXPECT_EQ(link("f"), "https://github.forge.test/o/r/compare/develop...f?expand=1");
  git({"branch", "-m", "develop", "odd"});
  // With neither main nor develop present, the link still names main as its base.
  EXPECT_EQ(link("f"), "https://github.forge.test/o/r/compare/main...f?expand=1");
  // The trunk the stack view stands on, brisel.trunk first.
  git({"config", "brisel.trunk", "odd"});
  EXPECT_EQ(link("f"), "https://github.forge.test/o/r/compare/odd...f?expand=1");
  git({"remote", "set-url", "origin", "/srv/git/app.git"});
  // A remote that is a local path has no web page, so the answer is null again. A folder that is
  // no repository, below, is a real error.
  EXPECT_EQ(link("f"), nullptr);
  EXPECT_FALSE(err(forge_call("change_request_url", {{"path", root() + "/nowhere"}, {"branch", "f"}})).empty());
}

}  // namespace
}  // namespace brisel
