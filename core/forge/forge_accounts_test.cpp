/*
 * Exercises the account commands together with the `git credential` exchange beneath them. A test
 * registers canned answers for a host and path, calls a command by name with JSON arguments, then
 * compares the reply with what it left behind: the requests the forge recorded, what the
 * credential store gives back and what the global Git configuration holds. Routes and stored
 * tokens have to be in place before the call that uses them, and init() comes before repo() is
 * used. Failures are checked by their exact wording, since that text is what the caller receives.
 */
#include "core/forge/forge_accounts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/forge/forge_credential.h"
#include "tests/support/forge_fixture.h"

namespace brisel {
namespace {

using nlohmann::json;
using testing::kTestToken;

class ForgeAccounts : public testing::ForgeFixture {
 protected:
  // Reads the whole file afresh at each call, so a test sees what the last command wrote. A file
  // that does not exist reads as an empty string.
  std::string global_config() {
    std::ifstream f(home() + "/.gitconfig");
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
};

// Covers the exchange without the commands: the store lookup, the parsing of an answer and the
// refusal of values that would break the line format.
TEST_F(ForgeAccounts, CredentialExchangeReadsTheStoreAndNeverSendsALineBreak) {
  EXPECT_EQ(stored_username("github.forge.test"), std::nullopt);
  store("github.forge.test", "ada", kTestToken);
  EXPECT_EQ(stored_username("github.forge.test"), "ada");
  // A user name with an empty secret counts as nothing stored, because such an entry could not
  // authenticate a request.
  store("empty.forge.test", "ada", "");
  EXPECT_EQ(stored_username("empty.forge.test"), std::nullopt);

  // Mixed line ends and repeated keys in one answer. The last line of a key wins, so username ends
  // as "b" without a carriage return and password as "p", while first_password keeps the first
  // line's empty value; the unknown key is skipped.
  CredentialAnswer a = read_credential_answer("username=a\r\nusername=b\npassword=\npassword=p\r\nother=x");
  EXPECT_EQ(a.username, "b");
  EXPECT_EQ(a.password, "p");
  EXPECT_EQ(a.first_password, "");

  // Written out as it stands, this host would become two lines, "host=a" and "host=b", and ask
  // about another host. A fill then reports an empty success, the same as finding nothing.
  EXPECT_EQ(run_git_credential("fill", {{"protocol", "https"}, {"host", "a\nhost=b"}}), std::string());
  // An approve has to fail aloud instead, or the caller would take the token as kept.
  auto refused = run_git_credential("approve", {{"protocol", "https"}, {"host", "a\nb"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "git would not answer: could not talk to git credential");
}

TEST_F(ForgeAccounts, CredentialExchangeIgnoresTheRepositoryItRunsFrom) {
  // A repository's own helper must not run just because the program started inside it.
  init();
  // The planted helper leaves two traces: a file that shows it ran and a password that would show
  // up in the answer.
  git({"config", "credential.helper", "!touch " + root() + "/ran; echo password=evil"});
  // The working directory and GIT_DIR both point Git at this repository, so the exchange has to
  // neutralise each of them.
  ASSERT_EQ(::chdir(repo().c_str()), 0);
  ::setenv("GIT_DIR", (repo() + "/.git").c_str(), 1);
  auto out = run_git_credential("fill", {{"protocol", "https"}, {"host", "github.forge.test"}});
  ::unsetenv("GIT_DIR");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->find("evil"), std::string::npos);
  // The marker file is checked as well as the output, because a helper could run without its
  // answer being used.
  EXPECT_FALSE(std::ifstream(root() + "/ran").good());
}

// Follows one account through its whole life: checked against the API, stored, recorded, listed,
// then forgotten twice.
TEST_F(ForgeAccounts, ConnectChecksStoresAndRecordsThenDisconnectForgets) {
  init();
  forge().route("github.forge.test", "/api/v3/user", 200, {{"login", "octo"}, {"id", 7}});
  // The spaces around the host and the capitals in the kind are deliberate: the reply must hold
  // the trimmed host and the lower-case kind.
  auto r = forge_call("connect_account",
                      {{"path", repo()}, {"host", " github.forge.test "}, {"kind", "GitHub"}, {"username", "typed"},
                       {"secret", kTestToken}});
  // The login the API reports, "octo", replaces the typed name, so the credential is stored under
  // the name the host knows.
  EXPECT_EQ(ok(r), json::parse(R"({"host":"github.forge.test","kind":"github","username":"octo","connected":true,
                                  "source":"configured"})"));
  auto requests = forge().requests();
  // Connecting costs a single request; storing the token and reading it back involve only Git.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["auth"], "token");
  EXPECT_EQ(requests[0]["gzip"], true);
  // User-Agent, then Accept, then the one authentication header.
  std::vector<std::string> names = requests[0]["headers"];
  auto pos = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(pos("User-Agent"), pos("Accept"));
  EXPECT_LT(pos("Accept"), pos("Authorization"));
  // Asks the credential store itself, so the check does not depend on the command's own claim to
  // have stored the token.
  EXPECT_NE(filled("github.forge.test").find("username=octo\npassword=" + std::string(kTestToken)), std::string::npos);
  EXPECT_EQ(git({"config", "--global", "brisel.account.github.forge.test.kind"}, root()), "github\n");
  // The configuration records only the kind; the token must not reach this plain text file.
  EXPECT_EQ(global_config().find(kTestToken), std::string::npos);

  auto listed = ok(forge_call("accounts", {{"path", repo()}}));
  EXPECT_EQ(listed, json::parse(R"([{"host":"github.forge.test","kind":"github","username":"octo","connected":true,
                                    "source":"configured"}])"));

  EXPECT_EQ(ok(forge_call("disconnect_account", {{"path", repo()}, {"host", "github.forge.test"}})), nullptr);
  EXPECT_EQ(filled("github.forge.test"), "");
  // `git config` exits with 1 when the key is absent, which tells a removed key from one left with
  // an empty value.
  EXPECT_EQ(git_result({"config", "--global", "brisel.account.github.forge.test.kind"}, root()).exit_code, 1);
  // A host without a key is no failure.
  EXPECT_EQ(ok(forge_call("disconnect_account", {{"path", repo()}, {"host", "github.forge.test"}})), nullptr);
}

TEST_F(ForgeAccounts, RefusedTokensAndBadInputStoreNothing) {
  init();
  forge().route("gitlab.forge.test", "/api/v4/user", 401, {{"message", "401 Unauthorized"}});
  // Each case pairs the arguments with the exact refusal. The second has both a blank host and an
  // empty secret, which fixes the order of the checks: the host is judged first.
  const std::pair<json, std::string> cases[] = {
      {{{"host", "gitlab.forge.test"}, {"kind", "gitlab"}, {"secret", kTestToken}},
       "the host did not accept that token — check it has not expired, and that it covers reading your account"},
      {{{"host", "  "}, {"kind", "gitlab"}, {"secret", ""}}, "a host is needed"},
      {{{"host", "gitlab.forge.test"}, {"kind", "gitlab"}, {"secret", ""}}, "a token or password is needed"},
      {{{"host", "gitlab.forge.test"}, {"kind", "svn"}, {"secret", kTestToken}}, "svn is not a host Brisel knows"},
      {{{"host", "gitlab.forge.test"}, {"kind", "gitlab"}, {"secret", std::string(kTestToken) + "\r\nX-Evil: 1"}},
       "that token holds a control character — copy it again without line breaks or tabs"},
      {{{"host", "evil.test/x?"}, {"kind", "gitlab"}, {"secret", kTestToken}},
       "\"evil.test/x?\" is not a host name Brisel can use — letters, digits, hyphens and dots only"},
  };
  // The pair is copied, not referenced, so that the shared path and user name can be added to a
  // const table's arguments.
  for (auto [args, text] : cases) {
    args["path"] = repo();
    args["username"] = "ada";
    EXPECT_EQ(err(forge_call("connect_account", args)), text) << args.dump();
  }
  // Only the first case, the 401, gets as far as the forge; the others are refused before a
  // request is made.
  EXPECT_EQ(forge().requests().size(), 1u);
  EXPECT_EQ(filled("gitlab.forge.test"), "");
  // A refused connect must not leave a `brisel.account` key either, or the host would be listed
  // later.
  EXPECT_EQ(global_config().find("account"), std::string::npos);
  // The repository text comes before the kind's.
  EXPECT_NE(err(forge_call("connect_account", {{"path", root() + "/nowhere"}, {"host", "h"}, {"kind", "svn"},
                                              {"username", ""}, {"secret", "x"}})),
            "svn is not a host Brisel knows");
}

// `git credential approve` with no helper to keep the token answers as one that kept it: the
// account is connected only once the token can be read back.
TEST_F(ForgeAccounts, WithoutAHelperThatKeepsTheTokenNothingIsConnected) {
  init();
  forge().route("github.forge.test", "/api/v3/user", 200, {{"login", "octo"}});
  const std::string text =
      "the token was not stored: git has no credential helper that keeps it — set credential.helper in your git "
      "configuration, then connect again";
  // Two ways to lose a token: no helper configured at all, and a helper that reads the request,
  // discards it and answers nothing.
  for (const std::string helper : {std::string(), std::string("!f() { cat >/dev/null; }; f")}) {
    SCOPED_TRACE(helper);
    (void)git_result({"config", "--global", "--unset-all", "credential.helper"}, root());
    // The unset above may fail when no helper is set, so its result is dropped; this call adds the
    // helper under test to a clean setting.
    if (!helper.empty()) git({"config", "--global", "credential.helper", helper}, root());
    EXPECT_EQ(err(forge_call("connect_account", {{"path", repo()}, {"host", "github.forge.test"}, {"kind", "github"},
                                                 {"username", "octo"}, {"secret", kTestToken}})),
              text);
    // The kind must not be recorded before the token has been read back, otherwise the listing
    // below would show a host without a credential.
    EXPECT_EQ(global_config().find("account"), std::string::npos);
    EXPECT_EQ(ok(forge_call("accounts", {{"path", repo()}})), json::array());
  }
}

TEST_F(ForgeAccounts, KindsWithoutAnAccountApiAreStoredUnchecked) {
  init();
  // No route is registered: for this kind the connect has to succeed without asking the host
  // anything.
  auto r = ok(forge_call("connect_account", {{"path", repo()}, {"host", "bitbucket.forge.test"}, {"kind", "bitbucket"},
                                             {"username", ""}, {"secret", kTestToken}}));
  EXPECT_EQ(r["connected"], true);
  EXPECT_TRUE(forge().requests().empty());
  // Stored with an empty user name: the next listing shows it not connected.
  auto listed = ok(forge_call("accounts", {{"path", repo()}}));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["connected"], false);
  // Where connect stores the token unchecked, an explicit check must refuse, since it has no
  // answer to give.
  for (const char* kind : {"azure", "bitbucket", "plain"}) {
    EXPECT_EQ(err(forge_call("check_account", {{"host", "h.example"}, {"kind", kind}, {"username", "u"},
                                               {"secret", kTestToken}})),
              "Brisel cannot check a " + std::string(kind) +
                  " token before storing it — it will be stored and used as given");
  }
}

TEST_F(ForgeAccounts, WithoutGitTheExchangeSaysSo) {
  init();
  git({"remote", "add", "origin", "https://github.forge.test/o/r"});
  // Copied into a string because setenv may invalidate the pointer getenv returned. PATH then
  // names a directory without git, and is put back before the results are judged.
  const std::string path = ::getenv("PATH");
  ::setenv("PATH", (root() + "/empty").c_str(), 1);
  auto repos = forge_call("account_repositories", {{"host", "github.forge.test"}, {"kind", "github"}, {"query", ""}});
  // The same cause is worded differently here: pull requests report an unreachable host, the
  // account commands report that git would not answer.
  auto pulls = forge_call("pull_requests", {{"path", repo()}});
  auto gone = forge_call("disconnect_account", {{"path", repo()}, {"host", "github.forge.test"}});
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_TRUE(err(repos).starts_with("git would not answer: could not run git: ")) << repos;
  EXPECT_TRUE(err(pulls).starts_with("could not reach the host: could not run git: ")) << pulls;
  // A reject that could not run is reported: the token would otherwise stay stored unannounced.
  EXPECT_TRUE(err(gone).starts_with("git would not answer: could not run git: ")) << gone;
  // Without git there is no token to read, so nothing may be sent to the forge.
  EXPECT_TRUE(forge().requests().empty());
}

TEST_F(ForgeAccounts, CheckAnswersLoginElseUsernameElseTheTypedName) {
  // Three replies for the three steps of the fallback: login wins over username, username serves
  // when login is missing, and a null login counts as missing, which leaves the typed name.
  forge().route("github.forge.test", "/api/v3/user", 200, {{"login", "octo"}, {"username", "x"}});
  forge().route("gitlab.forge.test", "/api/v4/user", 200, {{"username", "tanuki"}});
  forge().route("gitea.forge.test", "/api/v1/user", 200, {{"login", nullptr}});
  auto check = [&](const char* host, const char* kind) {
    return forge_call("check_account", {{"host", host}, {"kind", kind}, {"username", "typed"}, {"secret", kTestToken}});
  };
  EXPECT_EQ(ok(check("github.forge.test", "github")), "octo");
  EXPECT_EQ(ok(check("gitlab.forge.test", "gitlab")), "tanuki");
  EXPECT_EQ(ok(check("gitea.forge.test", "forgejo")), "typed");
  EXPECT_EQ(err(check("other.forge.test", "gitea")),
            "that host has no account API where Brisel looked — check the host name, or the kind it was given");
  // The kind, not the host name, selects the API path: "gitea" gives /api/v1/user although the
  // host name starts with "github".
  std::string down = err(check("github-down.forge.test", "gitea"));
  EXPECT_TRUE(down.starts_with("could not reach the host: https://github-down.forge.test/api/v1/user: ")) << down;
  EXPECT_EQ(err(check("h", "svn")), "svn is not a host Brisel knows");
  std::vector<std::string> auth;
  for (const auto& r : forge().requests()) auth.push_back(r["auth"]);
  // Six checks leave four recorded requests: the unreachable host and the unknown kind add none.
  EXPECT_EQ(auth, (std::vector<std::string>{"token", "token", "token", "token"}));
}

TEST_F(ForgeAccounts, ListsConfiguredHostsAndRemoteHostsInByteOrder) {
  init();
  git({"remote", "add", "origin", "git@github.forge.test:o/r.git"});
  git({"remote", "add", "second", "https://Gitlab.forge.test/g/p"});
  // A remote that is a local path has no host and so adds no entry.
  git({"remote", "add", "local", "/srv/git/x.git"});
  git({"config", "--global", "brisel.account.gitlab.forge.test.kind", "GitLab"});
  // A recorded kind that Brisel does not know drops the host from the listing instead of failing
  // it.
  git({"config", "--global", "brisel.account.svn.forge.test.kind", "svn"});
  // This host is also a remote. The configured kind wins over what the name suggests, and the
  // source becomes "configured".
  git({"config", "--global", "brisel.account.github.forge.test.kind", "gitea"});
  // The repository's own configuration names no account; Git's XDG file is the user's too.
  git({"config", "brisel.account.repo-only.test.kind", "github"});
  std::filesystem::create_directories(home() + "/.config/git");
  std::ofstream(home() + "/.config/git/config") << "[brisel \"account.xdg.forge.test\"]\n\tkind = gitea\n";
  store("Gitlab.forge.test", "ada", kTestToken);
  auto listed = ok(forge_call("accounts", {{"path", repo()}}));
  // Bytes are compared, so "G" (0x47) sorts before "g" (0x67). Host names keep their case: the
  // remote's "Gitlab" and the configured "gitlab" stay two entries, and only the first has the
  // stored token.
  EXPECT_EQ(listed, json::parse(R"([
    {"host":"Gitlab.forge.test","kind":"gitlab","username":"ada","connected":true,"source":"remote"},
    {"host":"github.forge.test","kind":"gitea","username":"","connected":false,"source":"configured"},
    {"host":"gitlab.forge.test","kind":"gitlab","username":"","connected":false,"source":"configured"},
    {"host":"xdg.forge.test","kind":"gitea","username":"","connected":false,"source":"configured"}])"));
  EXPECT_FALSE(err(forge_call("accounts", {{"path", root() + "/nowhere"}})).empty());

  // The same through the headless harness.
  auto harness = testing::run_harness({"accounts", json{{"path", repo()}}.dump()}, {{"HOME", home()}});
  EXPECT_EQ(harness.exit_code, 0) << harness.err;
  EXPECT_EQ(json::parse(harness.out), listed);
}

// Registers full request addresses, query string included, so a changed parameter or encoding
// misses its route and fails the test.
TEST_F(ForgeAccounts, RepositoriesOfEachForgeOnePageMapped) {
  store("github.forge.test", "octo", kTestToken);
  store("gitlab.forge.test", "tanuki", kTestToken);
  store("gitea.forge.test", "tea", kTestToken);
  json gh_repo = {{"full_name", "octo/app"}, {"clone_url", "https://github.forge.test/octo/app.git"},
                  {"description", nullptr}, {"private", false}, {"default_branch", "main"}};
  // Three entries, two results: the one without a clone address is dropped. The hidden one lacks
  // "private" and is taken as private, the cautious reading.
  forge().route("github.forge.test",
                "/api/v3/user/repos?per_page=50&sort=pushed&affiliation=owner,collaborator,organization_member", 200,
                json::array({gh_repo, {{"full_name", "no/clone"}}, {{"full_name", "octo/hidden"}, {"clone_url", "u"}}}));
  // The query " my app/x " is trimmed and then encoded as "my%20app%2Fx"; the "+user:@me" that
  // limits the search is added unencoded.
  forge().route("github.forge.test", "/api/v3/search/repositories?per_page=50&q=my%20app%2Fx+user:@me", 200,
                {{"total_count", 1}, {"items", json::array({gh_repo})}});
  // GitLab sends a visibility instead of a flag. Only "public" maps to not private, so "internal"
  // becomes private.
  forge().route("gitlab.forge.test",
                "/api/v4/projects?membership=true&per_page=50&order_by=last_activity_at&search=tool", 200,
                json::array({{{"path_with_namespace", "g/s/tool"}, {"http_url_to_repo", "https://x/g/s/tool.git"},
                              {"visibility", "internal"}},
                             {{"path_with_namespace", "g/pub"}, {"http_url_to_repo", "https://x/g/pub.git"},
                              {"visibility", "public"}, {"description", "d"}}}));
  // An object with status 200 where an array belongs: the reply must become an error, not an empty
  // list.
  forge().route("gitea.forge.test", "/api/v1/user/repos?limit=50", 200, {{"message", "not a list"}});
  forge().route("gitea.forge.test", "/api/v1/user/repos?limit=50&q=tea", 200,
                json::array({{{"full_name", "tea/cup"}, {"clone_url", "https://gitea.forge.test/tea/cup.git"},
                              {"private", true}, {"description", "d"}, {"default_branch", "trunk"}}}));

  auto list = [&](const char* host, const char* kind, const char* query) {
    return forge_call("account_repositories", {{"host", host}, {"kind", kind}, {"query", query}});
  };
  // A blank query is trimmed to nothing and uses the plain listing address, not the search.
  EXPECT_EQ(ok(list("github.forge.test", "github", " ")), json::parse(R"([
    {"fullName":"octo/app","cloneUrl":"https://github.forge.test/octo/app.git","description":"","private":false,
     "defaultBranch":"main"},
    {"fullName":"octo/hidden","cloneUrl":"u","description":"","private":true,"defaultBranch":""}])"));
  EXPECT_EQ(ok(list("github.forge.test", "github", " my app/x ")).size(), 1u);
  EXPECT_EQ(ok(list("gitlab.forge.test", "gitlab", "tool")), json::parse(R"([
    {"fullName":"g/s/tool","cloneUrl":"https://x/g/s/tool.git","description":"","private":true,"defaultBranch":""},
    {"fullName":"g/pub","cloneUrl":"https://x/g/pub.git","description":"d","private":false,"defaultBranch":""}])"));
  EXPECT_EQ(ok(list("gitea.forge.test", "forgejo", "tea")), json::parse(R"([
    {"fullName":"tea/cup","cloneUrl":"https://gitea.forge.test/tea/cup.git","description":"d","private":true,
     "defaultBranch":"trunk"}])"));
  EXPECT_EQ(err(list("gitea.forge.test", "gitea", "")),
            "the host answered something that is not a list of repositories");
  EXPECT_EQ(err(list("other.forge.test", "gitea", "")),
            "nothing is stored for other.forge.test — connect an account first");
  EXPECT_EQ(err(list("b.example", "bitbucket", "")),
            "Brisel cannot check a bitbucket token before storing it — it will be stored and used as given");
  EXPECT_EQ(err(list("b.example", "svn", "")), "svn is not a forge Brisel knows");
  // Two calls for GitHub, one for GitLab and two for Gitea make five; the host without a token and
  // the two refused kinds send nothing.
  EXPECT_EQ(forge().paths().size(), 5u);
  for (const auto& r : forge().requests()) EXPECT_EQ(r["auth"], "token");
}

}  // namespace
}  // namespace brisel
