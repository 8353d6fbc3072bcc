/*
 * Checks how remote URLs are taken apart and how addresses are built from the result. The pure
 * functions run over tables in which each row holds an input and the expected answer, so a new
 * rule is mostly a new row. The last test uses a real repository from the fixture: git commands
 * change its remotes and configuration step by step, and a new handle is opened for each state to
 * read them.
 */
#include "core/forge/forge_kind.h"

#include <gtest/gtest.h>

#include "core/repo/default_remote.h"
#include "core/repo/repo.h"
#include "tests/support/fixture.h"

namespace brisel {
namespace {

using Parts = std::vector<std::string>;

// Both tables are indexed by the enumerator's number, so an entry added or moved in one place
// alone would shift the answers; plain, with the number 5, reads the sixth and last entry.
TEST(ForgeKinds, WordsAndNounsFollowTheKindOrder) {
  EXPECT_EQ(forge_kind_name(ForgeKind::github), "github");
  EXPECT_EQ(forge_kind_name(ForgeKind::gitea), "gitea");
  EXPECT_EQ(forge_kind_name(ForgeKind::plain), "plain");
  EXPECT_EQ(change_request_noun(ForgeKind::gitlab), "merge request");
  EXPECT_EQ(change_request_noun(ForgeKind::azure), "pull request");
  EXPECT_EQ(change_request_noun(ForgeKind::plain), "change");
}

// "none" is a word for plain and gives a kind, while blank and unknown words give no kind at all,
// which is what lets the parser fall back to its guess. "git hub" shows that white space inside a
// word is not removed.
TEST(ForgeKinds, WordsAreTrimmedAndCaseFree) {
  const std::pair<const char*, std::optional<ForgeKind>> cases[] = {
      {"github", ForgeKind::github},       {" GitLab\t", ForgeKind::gitlab},  {"VSTS", ForgeKind::azure},
      {"azure-devops", ForgeKind::azure},  {"azuredevops", ForgeKind::azure}, {"Forgejo", ForgeKind::gitea},
      {"none", ForgeKind::plain},          {"plain", ForgeKind::plain},       {"bitbucket", ForgeKind::bitbucket},
      {"\u00a0gitea\u3000", ForgeKind::gitea},  // Unicode white space is trimmed too
      {"", std::nullopt},                  {"  ", std::nullopt},              {"svn", std::nullopt},
      {"git hub", std::nullopt},
  };
  for (const auto& [word, kind] : cases) EXPECT_EQ(parse_forge_kind(word), kind) << word;
}

TEST(RemoteUrls, TakenApartIntoHostAndPath) {
  struct Case {
    const char* url;
    const char* forge;
    std::string host;
    Parts path;
    ForgeKind kind;
  };
  // The rows cover the order of the rules too: in A/B/_git/C/D the part after the repository goes,
  // "_GIT" in capitals is an ordinary part, and "github-gitlab.example" is github because that
  // name is tested first. The override "none" forces plain, while "svn" names no kind and leaves
  // the guess.
  const Case cases[] = {
      {"https://user@git.example.com:8443/group/sub/app.git", nullptr, "git.example.com", {"group", "sub", "app"},
       ForgeKind::plain},
      {"git@github.com:owner/repo.git", nullptr, "github.com", {"owner", "repo"}, ForgeKind::github},
      {"git@github.com:/owner/repo.git/", nullptr, "github.com", {"owner", "repo"}, ForgeKind::github},
      {"  https://github.com/owner/repo.git.git  ", nullptr, "github.com", {"owner", "repo"}, ForgeKind::github},
      {"https://github.com/.git", nullptr, "github.com", {}, ForgeKind::github},
      {"https://github.com/owner//repo", nullptr, "github.com", {"owner", "repo"}, ForgeKind::github},
      {"https://github.com", nullptr, "github.com", {}, ForgeKind::github},
      {"/srv/git/app.git", nullptr, "", {"srv", "git", "app"}, ForgeKind::plain},
      {"/srv/git/app.git", "gitlab", "", {"srv", "git", "app"}, ForgeKind::gitlab},
      {"file:///srv/git/app.git", nullptr, "", {"srv", "git", "app"}, ForgeKind::plain},
      {"C:\\repos\\app", nullptr, "C", {"\\repos\\app"}, ForgeKind::plain},
      {"/srv/a:b", nullptr, "/srv/a", {"b"}, ForgeKind::plain},
      {"https://org@dev.azure.com/ORG/PROJECT/_git/REPO", nullptr, "dev.azure.com", {"ORG", "PROJECT", "REPO"},
       ForgeKind::azure},
      {"git@ssh.dev.azure.com:v3/ORG/PROJECT/REPO", nullptr, "ssh.dev.azure.com", {"ORG", "PROJECT", "REPO"},
       ForgeKind::azure},
      {"https://org.visualstudio.com/A/_git", nullptr, "org.visualstudio.com", {"A"}, ForgeKind::azure},
      {"https://host.example/A/B/_git/C/D", nullptr, "host.example", {"A", "B", "C"}, ForgeKind::azure},
      {"https://host.example/A/_GIT/C", nullptr, "host.example", {"A", "_GIT", "C"}, ForgeKind::plain},
      {"https://visualstudio.com/a/b", nullptr, "visualstudio.com", {"a", "b"}, ForgeKind::plain},
      {"https://GITLAB.Corp.example/g/p", nullptr, "GITLAB.Corp.example", {"g", "p"}, ForgeKind::gitlab},
      {"https://github-gitlab.example/o/r", nullptr, "github-gitlab.example", {"o", "r"}, ForgeKind::github},
      {"https://gitea-forgejo.example/o/r", nullptr, "gitea-forgejo.example", {"o", "r"}, ForgeKind::gitea},
      {"https://codeberg.org/o/r", nullptr, "codeberg.org", {"o", "r"}, ForgeKind::gitea},
      {"https://bitbucket.org/o/r", nullptr, "bitbucket.org", {"o", "r"}, ForgeKind::bitbucket},
      {"https://github.com/o/r", " GitLab ", "github.com", {"o", "r"}, ForgeKind::gitlab},
      {"https://github.com/o/r", "none", "github.com", {"o", "r"}, ForgeKind::plain},
      {"https://github.com/o/r", "svn", "github.com", {"o", "r"}, ForgeKind::github},
      {"https://example.com/v3/o/r", "azure", "example.com", {"o", "r"}, ForgeKind::azure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // A string_view must not be built from a null pointer, so the rows without a word take the
    // call with the default argument.
    ForgeRemote r = c.forge ? parse_remote_url(c.url, c.forge) : parse_remote_url(c.url);
    EXPECT_EQ(r.host, c.host);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(forge_kind_name(r.kind), forge_kind_name(c.kind));
  }
}

// Each row is asked for the same change request, from "feature/login fix~-._" into "main". The
// source has a slash and a space that must be encoded, and four punctuation marks that must stay
// as they are.
TEST(ForgeLinks, WebPagesChangeRequestPagesAndApiBases) {
  struct Case {
    ForgeRemote remote;
    std::optional<std::string> web, change, api;
  };
  // A missing path removes the web and change request pages but not always the API base: github
  // and bitbucket still have one, azure does not, because its base needs the first path part.
  // "GitHub.com" in mixed case is treated as a self-hosted server.
  const Case cases[] = {
      {{"github.com", {"o", "r"}, ForgeKind::github},
       "https://github.com/o/r",
       "https://github.com/o/r/compare/main...feature%2Flogin%20fix~-._?expand=1",
       "https://api.github.com"},
      {{"GitHub.com", {"o", "r"}, ForgeKind::github},
       "https://GitHub.com/o/r",
       "https://GitHub.com/o/r/compare/main...feature%2Flogin%20fix~-._?expand=1",
       "https://GitHub.com/api/v3"},
      {{"gl.example", {"g", "s", "p"}, ForgeKind::gitlab},
       "https://gl.example/g/s/p",
       "https://gl.example/g/s/p/-/merge_requests/new?merge_request%5Bsource_branch%5D=feature%2Flogin%20fix~-._"
       "&merge_request%5Btarget_branch%5D=main",
       "https://gl.example/api/v4"},
      {{"dev.azure.com", {"O", "P", "R"}, ForgeKind::azure},
       "https://dev.azure.com/O/P/_git/R",
       "https://dev.azure.com/O/P/_git/R/pullrequestcreate?sourceRef=feature%2Flogin%20fix~-._&targetRef=main",
       "https://dev.azure.com/O/_apis"},
      {{"dev.azure.com", {"O", "P"}, ForgeKind::azure}, "https://dev.azure.com/O/P",
       "https://dev.azure.com/O/P/pullrequestcreate?sourceRef=feature%2Flogin%20fix~-._&targetRef=main",
       "https://dev.azure.com/O/_apis"},
      {{"dev.azure.com", {"A", "B", "C", "D"}, ForgeKind::azure}, "https://dev.azure.com/A/B/C/D",
       "https://dev.azure.com/A/B/C/D/pullrequestcreate?sourceRef=feature%2Flogin%20fix~-._&targetRef=main",
       "https://dev.azure.com/A/_apis"},
      {{"dev.azure.com", {}, ForgeKind::azure}, std::nullopt, std::nullopt, std::nullopt},
      {{"bitbucket.org", {"o", "r"}, ForgeKind::bitbucket},
       "https://bitbucket.org/o/r",
       "https://bitbucket.org/o/r/pull-requests/new?source=feature%2Flogin%20fix~-._&dest=main",
       "https://api.bitbucket.org/2.0"},
      {{"bb.example", {}, ForgeKind::bitbucket}, std::nullopt, std::nullopt, "https://bb.example/rest/api/1.0"},
      {{"gitea.example", {"o", "r"}, ForgeKind::gitea},
       "https://gitea.example/o/r",
       "https://gitea.example/o/r/compare/main...feature%2Flogin%20fix~-._",
       "https://gitea.example/api/v1"},
      {{"git.example", {"o", "r"}, ForgeKind::plain}, "https://git.example/o/r", std::nullopt, std::nullopt},
      {{"github.com", {}, ForgeKind::github}, std::nullopt, std::nullopt, "https://api.github.com"},
  };
  for (const Case& c : cases) {
    // Several rows share a host, so the number of path parts tells them apart in a failure.
    SCOPED_TRACE(c.remote.host + " " + std::to_string(c.remote.path.size()));
    EXPECT_EQ(forge_web_url(c.remote), c.web);
    EXPECT_EQ(new_change_request_url(c.remote, "feature/login fix~-._", "main"), c.change);
    EXPECT_EQ(forge_api_base(c.remote), c.api);
  }
  EXPECT_EQ(percent_encode_component("é/ "), "%C3%A9%2F%20");
  // These hosts must agree with the API bases in the table above, since a request's URL has to lie
  // on the host it is sent with.
  EXPECT_EQ(forge_api_host({"github.com", {}, ForgeKind::github}), "api.github.com");
  EXPECT_EQ(forge_api_host({"GitHub.com", {}, ForgeKind::github}), "GitHub.com");
  EXPECT_EQ(forge_api_host({"gl.example", {}, ForgeKind::gitlab}), "gl.example");
}

class ForgeRemotes : public testing::GitFixture {
 protected:
  Repository open() {
    auto opened = open_repo(repo());
    // An ASSERT macro returns from the function without a value and so cannot stand in one that
    // returns a Repository; this check marks the test as failed and runs on.
    EXPECT_TRUE(opened.has_value());
    return std::move(*opened);
  }
};

// Walks one repository through three states: no remote, two remotes without "origin", and then an
// "origin" with an override word.
TEST_F(ForgeRemotes, OriginFirstElseTheFirstRemoteWithTheOverride) {
  init();
  {
    Repository r = open();
    EXPECT_EQ(default_remote(*r), std::nullopt);
    EXPECT_EQ(forge_remote(*r), std::nullopt);
    EXPECT_TRUE(collect_forge_remotes(*r, std::nullopt).empty());
  }
  // Added in the order upstream, local, so that the answer "local" below shows sorting by name and
  // not the order of adding.
  git({"remote", "add", "upstream", "https://github.com/up/stream.git"});
  git({"remote", "add", "local", "/srv/git/app.git"});
  {
    Repository r = open();
    EXPECT_EQ(default_remote(*r), "local");  // Git lists remotes by name
    // forge_remote does not filter by kind or host, so a local path comes back as a record with an
    // empty host.
    EXPECT_EQ(forge_remote(*r)->host, "");
  }
  git({"remote", "add", "origin", "git@gitlab.example:g/p.git"});
  git({"config", "brisel.forge", " GitHub "});
  Repository r = open();
  EXPECT_EQ(configured_forge(*r), " GitHub ");
  // The override wins over the host name, which alone would give gitlab.
  EXPECT_EQ(forge_remote(*r), (ForgeRemote{"gitlab.example", {"g", "p"}, ForgeKind::github}));
  // No override is passed and the configured one is not consulted here, so the kinds are guessed:
  // "local" is plain and drops out, then origin and upstream follow in name order.
  std::vector<ForgeRemote> all = collect_forge_remotes(*r, std::nullopt);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].kind, ForgeKind::gitlab);
  EXPECT_EQ(all[1].host, "github.com");
  // The override word makes even the local path a forge remote, but an empty host never is one.
  EXPECT_EQ(collect_forge_remotes(*r, "gitea").size(), 2u);
}

}  // namespace
}  // namespace brisel
