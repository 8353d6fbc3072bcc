#include "core/remotes/credentials.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/base/git.h"
#include "tests/support/fixture.h"

namespace brisel {
namespace {

namespace fs = std::filesystem;

TEST(CredentialHelpers, WhatAHelperIsToldAboutAUrl) {
  struct Case {
    const char* url;
    const char* protocol;  // nullptr: none
    const char* host;
    const char* path;
  };
  const Case cases[] = {
      {"https://example.com/team/repo.git", "https", "example.com", "team/repo.git"},
      {"https://ann:pw@Example.COM:443/r.git", "https", "example.com", "r.git"},
      {"http://localhost:8080/r.git?x#y", "http", "localhost:8080", "r.git"},
      {"http://127.0.0.1:9000/r.git", "http", nullptr, "r.git"},
      {"https://[::1]/r.git", "https", nullptr, "r.git"},
      {"ssh://git@Host.example:2222/srv/r.git", "ssh", "Host.example:2222", "srv/r.git"},
      {"git@example.com:team/repo.git", nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    HelperTarget t = helper_target(c.url);
    EXPECT_EQ(t.protocol.value_or("<none>"), c.protocol ? c.protocol : "<none>");
    EXPECT_EQ(t.host.value_or("<none>"), c.host ? c.host : "<none>");
    EXPECT_EQ(t.path.value_or("<none>"), c.path ? c.path : "<none>");
  }
}

TEST(CredentialHelpers, ValuesRunAsGitRunsThem) {
  EXPECT_EQ(helper_command("store --file=/tmp/x"), "git credential-store --file=/tmp/x");
  EXPECT_EQ(helper_command("!printf 'a'"), "printf 'a'");
  EXPECT_EQ(helper_command("/opt/helper --flag"), "/opt/helper --flag");
  // Only an absolute path runs as it is; a relative one is a helper word, as git reads it.
  EXPECT_EQ(helper_command("tools/helper"), "git credential-tools/helper");
}

class Helpers : public testing::GitFixture {
 protected:
  // A helper script that logs what it was told and answers `reply`.
  std::string script(const std::string& name, const std::string& reply) {
    const std::string path = root() + "/" + name;
    std::ofstream(path) << "#!/bin/sh\necho \"$1\" >> " << root() << "/" << name << ".args\ncat >> " << root() << "/"
                        << name << ".in\nprintf '" << reply << "'\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  std::string told(const std::string& name) {
    std::ifstream f(root() + "/" + name + ".in");
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  Result<UserPass> ask(const std::string& url, std::optional<std::string_view> user = std::nullopt) {
    auto config = make<git_config>(git_config_open_default);
    if (!config) return std::unexpected(config.error());
    return credential_from_helpers(**config, url, user);
  }
  void global(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"config", "--global"};
    all.insert(all.end(), args.begin(), args.end());
    git(all, root());
  }
};

TEST_F(Helpers, PerUrlThenPerHostThenGeneralUntilBothAreKnown) {
  global({"credential.https://example.com/r.git.helper", script("first", "username=ann\\n")});
  global({"credential.https://example.com.helper", script("second", "username=bob\\npassword=pw\\r\\n")});
  global({"credential.helper", script("third", "password=never\\n")});
  auto pair = ask("https://example.com/r.git");
  ASSERT_TRUE(pair) << pair.error().message;
  EXPECT_EQ(pair->username, "ann");
  EXPECT_EQ(pair->password, "pw\r");  // a carriage return stays part of the value
  EXPECT_EQ(told("first"), "protocol=https\nhost=example.com\n");
  EXPECT_EQ(told("second"), "protocol=https\nhost=example.com\nusername=ann\n");
  EXPECT_FALSE(fs::exists(root() + "/third.in"));
  std::ifstream args(root() + "/first.args");
  std::string arg;
  std::getline(args, arg);
  EXPECT_EQ(arg, "get");
}

TEST_F(Helpers, UrlUserAndPathAreSentButNoConfiguredUser) {
  global({"credential.helper", script("h", "password=pw\\n")});
  global({"credential.useHttpPath", "true"});
  global({"credential.username", "configured"});
  auto pair = ask("https://example.com/team/r.git", "ann");
  ASSERT_TRUE(pair) << pair.error().message;
  EXPECT_EQ(pair->username, "ann");
  EXPECT_EQ(told("h"), "protocol=https\nhost=example.com\npath=team/r.git\nusername=ann\n");
}

TEST_F(Helpers, StoreHelperWordAndShellForm) {
  const std::string store = root() + "/store";
  std::ofstream(store) << "https://ann:from-store@example.com\n";
  global({"credential.helper", "store --file=" + store});
  auto pair = ask("https://example.com/r.git");
  ASSERT_TRUE(pair) << pair.error().message;
  EXPECT_EQ(pair->password, "from-store");

  global({"--unset", "credential.helper"});
  global({"credential.helper", "!f() { echo username=sh; echo password=$1; }; f"});
  pair = ask("https://example.com/r.git");
  ASSERT_TRUE(pair) << pair.error().message;
  EXPECT_EQ(pair->username, "sh");
  EXPECT_EQ(pair->password, "get");
}

TEST_F(Helpers, NothingUsableFailsWithTheFixedText) {
  EXPECT_EQ(ask("https://example.com/r.git").error().message, "failed to acquire username/password from local configuration");
  global({"credential.helper", script("failing", "username=a\\npassword=b\\n") + " ; exit 1"});
  EXPECT_FALSE(ask("https://example.com/r.git"));
  // The repository's own configuration never names a helper.
  init();
  git({"config", "credential.helper", script("local", "username=a\\npassword=b\\n")});
  EXPECT_FALSE(ask("https://example.com/r.git"));
  EXPECT_FALSE(fs::exists(root() + "/local.in"));
}

TEST_F(Helpers, NoLineBreakReachesAHelper) {
  global({"credential.helper", script("h", "username=a\\npassword=b\\n")});
  // A line feed in the URL would let it add a line of its own: "host=" of another site.
  EXPECT_FALSE(ask("https://example.com\nhost=evil.example/r.git"));
  EXPECT_FALSE(ask("https://example.com/r.git", std::string_view("ann\r\nhost=evil.example")));
  EXPECT_FALSE(fs::exists(root() + "/h.in"));
}

class Offer : public testing::GitFixture {
 protected:
  CredentialAttempts attempts;
  std::string offered_user;
  int offer(const char* url, const char* user, unsigned allowed) {
    git_credential* cred = nullptr;
    int rc = offer_credential(&cred, url, user, allowed, &attempts);
    offered_user = cred != nullptr && git_credential_has_username(cred) ? git_credential_get_username(cred) : "";
    if (cred != nullptr) git_credential_free(cred);
    return rc;
  }
  std::string last_error() { return git_error_last() ? git_error_last()->message : ""; }
};

TEST_F(Offer, SshAgentThenExistingKeyFilesThenNothing) {
  fs::create_directories(home() + "/.ssh");
  std::ofstream(home() + "/.ssh/id_rsa") << "not really a key\n";
  ::unsetenv("SSH_AUTH_SOCK");
  // No agent to talk to: it counts as tried, and the key file is offered at once.
  EXPECT_EQ(offer("ssh://host/r.git", "ann", GIT_CREDENTIAL_SSH_KEY), 0);
  EXPECT_EQ(offered_user, "ann");
  EXPECT_EQ(attempts.tried, (std::vector<std::string>{"ssh-agent", "ssh key file"}));
  EXPECT_EQ(offer("ssh://host/r.git", "ann", GIT_CREDENTIAL_SSH_KEY), GIT_ERROR);
  EXPECT_EQ(last_error(), "no usable credential");
  EXPECT_EQ(attempts.tried.size(), 2u);
}

TEST_F(Offer, UserNameRequestIsAnsweredWithGit) {
  EXPECT_EQ(offer("ssh://host/r.git", nullptr, GIT_CREDENTIAL_USERNAME), 0);
  EXPECT_EQ(offered_user, "git");
  EXPECT_TRUE(attempts.tried.empty());
}

TEST_F(Offer, HelpersOnceThenDefaultOnlyOverHttps) {
  EXPECT_EQ(offer("http://localhost/r.git", nullptr, GIT_CREDENTIAL_USERPASS_PLAINTEXT | GIT_CREDENTIAL_DEFAULT), GIT_ERROR);
  EXPECT_EQ(last_error(), "failed to acquire username/password from local configuration");
  EXPECT_EQ(offer("http://localhost/r.git", nullptr, GIT_CREDENTIAL_USERPASS_PLAINTEXT | GIT_CREDENTIAL_DEFAULT), GIT_ERROR);
  EXPECT_EQ(last_error(), "no usable credential");
  EXPECT_EQ(attempts.tried, (std::vector<std::string>{"credential helper"}));
  CredentialAttempts https;
  git_credential* cred = nullptr;
  https.helper_tried = true;
  EXPECT_EQ(offer_credential(&cred, "https://example.com/r.git", nullptr, GIT_CREDENTIAL_DEFAULT, &https), 0);
  git_credential_free(cred);
  EXPECT_EQ(https.tried, (std::vector<std::string>{"default"}));
}

}  // namespace
}  // namespace brisel
