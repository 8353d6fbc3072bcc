#include "core/remotes/remote_error.h"

#include <gtest/gtest.h>

#include "core/remotes/credentials.h"

namespace brisel {
namespace {

TEST(RemoteErrors, FailedOperationsAsTheUserReadsThem) {
  CredentialAttempts none;
  CredentialAttempts two;
  two.tried = {"ssh-agent", "ssh key file"};
  const std::string tail = ". Check `ssh-add -l` for an SSH remote, or that a credential helper is configured for HTTPS.";
  struct Case {
    GitFault fault;
    const CredentialAttempts* attempts;
    std::string expected;
  };
  const Case cases[] = {
      {{"Failed to authenticate SSH session", GIT_ERROR_SSH, -1}, &two,
       "ssh://h/r refused every credential available — tried ssh-agent, ssh key file" + tail},
      {{"early", GIT_ERROR_SSH, -1}, &none,
       "ssh://h/r refused every credential available — tried nothing — no credential type was offered" + tail},
      {{"too many redirects or authentication replays", GIT_ERROR_HTTP, GIT_EAUTH}, &none,
       "ssh://h/r refused every credential available — tried nothing — no credential type was offered" + tail},
      {{"invalid or unknown remote ssh hostkey", GIT_ERROR_SSH, GIT_ECERTIFICATE}, &two,
       "the SSH host key of ssh://h/r is unknown or has changed — check the server's key fingerprint, then add it to "
       "~/.ssh/known_hosts (connecting once with `ssh` offers to)"},
      {{"failed to resolve address for h: Name or service not known", GIT_ERROR_NET, -1}, &two,
       "failed to resolve address for h: Name or service not known"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault.message);
    EXPECT_EQ(remote_error_message(remote_error_from_git(c.fault, "ssh://h/r", *c.attempts)), c.expected);
  }
  EXPECT_EQ(remote_error_message(remote_error::Diverged{"topic", 2, 3}),
            "topic and its upstream have both moved — 2 here, 3 there. Brisel will not merge or rebase this for you: "
            "restack topic onto its upstream so you can see what moves.");
}

TEST(RemoteErrors, PasswordsInUrlsAreNeverShown) {
  EXPECT_EQ(url_without_password("https://ann:pw@host/r.git"), "https://ann@host/r.git");
  EXPECT_EQ(url_without_password("https://ann@host/r.git"), "https://ann@host/r.git");
  EXPECT_EQ(url_without_password("https://host/a@b:c"), "https://host/a@b:c");
  EXPECT_EQ(url_without_password("git@host:r.git"), "git@host:r.git");
  CredentialAttempts none;
  EXPECT_EQ(remote_error_message(remote_error_from_git({"unexpected http status code 500 for https://ann:pw@host/r", 34, -1},
                                                       "https://ann:pw@host/r", none)),
            "unexpected http status code 500 for https://ann@host/r");
}

}  // namespace
}  // namespace brisel
