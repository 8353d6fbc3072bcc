/*
 * Checks commit signing from the text helpers up to real signed commits. The plain tests feed
 * strings straight to refusal_reason and expand_home_path. The fixture tests set git config in a
 * scratch repository, run commands through call, then read the outcome back with git itself. The
 * signer is either real gpg or ssh-keygen, or a shell script written by the test that plays a
 * chosen behaviour. SetUp points TMPDIR at an empty directory before a test body runs, so a
 * signing file left behind shows up in temp_is_empty.
 */
#include "core/changes/signing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "core/repo/repo.h"
#include "tests/support/fixture.h"

namespace brisel {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::err;
using testing::ok;

TEST(SigningReason, FiltersStatusLinesJoinsAndCuts) {
  struct Case {
    std::string err;
    std::string reason;
  };
  // Lines starting with [GNUPG:] are dropped, a CR goes only when an LF follows it, and the
  // remaining lines are joined with one space. "a", "", "  " and "b" therefore give three joining
  // spaces plus the two of the blank line, five in all. A byte that is not UTF-8, such as E9,
  // becomes U+FFFD (EF BF BD).
  const Case cases[] = {
      {"[GNUPG:] KEY_CONSIDERED 1\n[GNUPG:] FAILURE sign 1\n", "it gave no reason"},
      {"", "it gave no reason"},
      {"no secret key\r\n[GNUPG:] INV_SGNR 9\r\nsigning failed\r\n", "no secret key signing failed"},
      {"a\n\n  \nb", "a     b"},  // empty and blank lines are kept in the join
      {"trailing cr stays\r", "trailing cr stays\r"},
      {"caf\xE9\n", "caf\xEF\xBF\xBD"},
      {std::string(1000, 'x'), std::string(300, 'x')},
      // 300 characters, not bytes: two-byte letters are not split.
      {[] {
         // The input is 800 bytes and the expected reason 600. A cut at 300 bytes would keep only
         // 150 letters.
         std::string s;
         for (int i = 0; i < 400; ++i) s += "\xC3\xA9";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 300; ++i) s += "\xC3\xA9";
         return s;
       }()},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal_reason(c.err), c.reason) << c.err;
}

TEST(SigningHome, ExpandsOnlyTildeSlash) {
  const char* saved = std::getenv("HOME");
  // Copied before setenv, which may invalidate the pointer getenv returned. From here on `saved`
  // only tells whether HOME was set.
  std::string old = saved ? saved : "";
  ::setenv("HOME", "/home/ada", 1);
  EXPECT_EQ(expand_home_path("~/.ssh/id"), "/home/ada/.ssh/id");
  // Only a leading "~/" is expanded: a bare tilde, a tilde before a backslash and a tilde further
  // into the path come back unchanged.
  EXPECT_EQ(expand_home_path("~"), "~");
  EXPECT_EQ(expand_home_path("~\\id"), "~\\id");
  EXPECT_EQ(expand_home_path("/abs/~/id"), "/abs/~/id");
  ::unsetenv("HOME");
  // Without HOME there is nothing to expand to, so the path is returned as it was given.
  EXPECT_EQ(expand_home_path("~/.ssh/id"), "~/.ssh/id");
  if (saved) ::setenv("HOME", old.c_str(), 1);
}

class Signing : public testing::GitFixture {
 protected:
  std::string tmpdir;
  std::string saved_tmpdir;
  // Kept apart from saved_tmpdir so that TearDown can tell a TMPDIR that was unset from one set to
  // an empty string.
  bool had_tmpdir = false;

  void SetUp() override {
    init();
    git({"config", "user.name", "Ada Tester"});
    git({"config", "user.email", "ada@example.com"});
    commit("base", {{"f", "one\n"}});
    // The signing files go to a temporary directory of the test's own, so that anything left
    // behind is seen.
    tmpdir = root() + "/tmp";
    fs::create_directories(tmpdir);
    if (const char* t = std::getenv("TMPDIR")) {
      had_tmpdir = true;
      saved_tmpdir = t;
    }
    ::setenv("TMPDIR", tmpdir.c_str(), 1);
  }
  void TearDown() override {
    if (had_tmpdir) ::setenv("TMPDIR", saved_tmpdir.c_str(), 1);
    else ::unsetenv("TMPDIR");
  }

  bool temp_is_empty() const { return fs::is_empty(tmpdir); }

  // The full commit id without git's trailing newline. Comparisons with raw git output have to add
  // the "\n" back.
  std::string head() {
    std::string id = git({"rev-parse", "HEAD"});
    id.pop_back();
    return id;
  }

  // A script standing in for a signing program.
  std::string script(const std::string& name, const std::string& body) {
    std::string path = root() + "/" + name;
    // write takes paths relative to the work tree, so "../" puts the script in root(), at the same
    // place as `path` and outside the repository's status.
    write("../" + name, "#!/bin/sh\n" + body);
    // The script is run as a program, so it needs the execute bit.
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  // The message doubles as the file's content, so a message different from the last one stages a
  // real change. The raw result is returned, which lets callers expect success with ok or a
  // refusal with err.
  testing::CallResult commit_change(const std::string& message) {
    write("f", message + "\n");
    git({"add", "f"});
    return call("commit", {{"path", repo()}, {"message", message}});
  }

  // Ends the gpg-agent the test's gpg started in its HOME.
  void stop_gpg_agent() {
    ProcessSpec spec;
    spec.argv = {"gpgconf", "--kill", "gpg-agent"};
    // Both variables point into the test's home, so the agent that is killed is the test's and not
    // the one of whoever runs the tests.
    spec.env = {{"HOME", home()}, {"GNUPGHOME", home() + "/.gnupg"}};
    (void)run_process(spec);
  }
};

TEST_F(Signing, FormatFollowsGpgsignAndFormat) {
  struct Case {
    const char* gpgsign;
    const char* format;
    const char* text;
  };
  // commit.gpgsign decides first: unset, false or not a boolean gives "none" whatever the format.
  // After that the format is trimmed and compared without case, so "  SSH " is ssh, while an
  // unset, empty or unknown format falls back to openpgp.
  const Case cases[] = {
      {nullptr, "ssh", "none"},   {"false", "ssh", "none"},     {"maybe", "ssh", "none"},
      {"true", nullptr, "openpgp"}, {"true", "", "openpgp"},    {"true", "openpgp", "openpgp"},
      {"true", "weird", "openpgp"}, {"true", "  SSH ", "ssh"},  {"true", "X509", "x509"},
  };
  for (const Case& c : cases) {
    // Config outlives a loop round, so both keys are cleared first. Unsetting a key that is absent
    // makes git exit non-zero, and git_result lets that be ignored.
    git_result({"config", "--unset", "commit.gpgsign"});
    git_result({"config", "--unset", "gpg.format"});
    // A null leaves the key unset, which is a different case from setting it to an empty string.
    if (c.gpgsign) git({"config", "commit.gpgsign", c.gpgsign});
    if (c.format) git({"config", "gpg.format", c.format});
    EXPECT_EQ(ok(call("signing", {{"path", repo()}})), c.text) << (c.gpgsign ? c.gpgsign : "-") << " " << (c.format ? c.format : "-");
  }
}

TEST_F(Signing, GpgSignedCommitVerifiesWithGit) {
  fs::create_directories(home() + "/.gnupg");
  // gpg warns about a home directory that others can access.
  fs::permissions(home() + "/.gnupg", fs::perms::owner_all);
  ProcessSpec gen;
  // Batch mode and an empty passphrase keep gpg from prompting. No user.signingkey is set in this
  // test, so the key's user id repeats the name and email that SetUp configured.
  gen.argv = {"gpg", "--batch", "--passphrase", "", "--quick-gen-key", "Ada Tester <ada@example.com>", "ed25519",
              "sign", "never"};
  gen.env = {{"HOME", home()}, {"GNUPGHOME", home() + "/.gnupg"}};
  auto made = run_process(gen);
  ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->err : made.error().message);
  git({"config", "commit.gpgsign", "true"});
  std::string before = head();
  // The CRLF and the second line check two things: the signature must match the commit exactly as
  // stored, and the reflog entry below must hold the first line alone, without its CR.
  auto id = ok(commit_change("signed by gpg\r\nsecond line"));
  stop_gpg_agent();
  EXPECT_EQ(id, head());
  EXPECT_EQ(git({"rev-parse", "HEAD^"}), before + "\n");
  auto verify = git_result({"verify-commit", "HEAD"});
  EXPECT_EQ(verify.exit_code, 0) << verify.err;
  EXPECT_EQ(git({"reflog", "-1", "--format=%gs", "main"}), "commit: signed by gpg\n");
  EXPECT_EQ(git({"symbolic-ref", "HEAD"}), "refs/heads/main\n");
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(Signing, SshSignedCommitVerifiesWithGitAndLeavesNoFile) {
  ProcessSpec gen;
  gen.argv = {"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "ada", "-f", home() + "/key"};
  auto made = run_process(gen);
  ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->err : made.error().message);
  std::string pub = read("../home/key.pub");
  // An allowed-signers line is a principal followed by a public key. git needs this file to verify
  // an ssh signature, and the principal here is the committer's email.
  write("../home/allowed", "ada@example.com " + pub);
  git({"config", "commit.gpgsign", "true"});
  git({"config", "gpg.format", "ssh"});
  // Written with a tilde on purpose: signing works only if the path is expanded to the key
  // generated in home().
  git({"config", "user.signingkey", "~/key"});
  git({"config", "gpg.ssh.allowedSignersFile", home() + "/allowed"});
  ok(commit_change("signed by ssh"));
  auto verify = git_result({"verify-commit", "HEAD"});
  EXPECT_EQ(verify.exit_code, 0) << verify.err;
  EXPECT_TRUE(fs::exists(home() + "/key")) << "a key file named by the user is never removed";
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(Signing, SshLiteralKeyIsWrittenPrivatelyAndRemoved) {
  // The stand-in checks what it is handed: a key file holding the literal key, in a directory only
  // this user can enter, and writes its signature beside the commit text as ssh-keygen does.
  std::string prog = script("fake-ssh-keygen",
                            "keyfile=\"$6\"; text=\"$7\"\n"
                            "[ \"$1 $2 $3 $4 $5\" = \"-Y sign -n git -f\" ] || exit 3\n"
                            "[ \"$(cat \"$keyfile\")\" = 'ssh-ed25519 AAAAliteral ada' ] || exit 4\n"
                            "[ \"$(stat -c %a \"$(dirname \"$text\")\")\" = 700 ] || exit 5\n"
                            "printf '%s\\n' '-----BEGIN SSH SIGNATURE-----' 'c2ln' '-----END SSH SIGNATURE-----' > \"$text.sig\"\n");
  // The script's exit codes 3, 4 and 5 stand for wrong arguments, wrong key file content and a
  // directory mode other than 700, so a failing commit points to the check that stopped it.
  git({"config", "commit.gpgsign", "true"});
  git({"config", "gpg.format", "ssh"});
  git({"config", "gpg.ssh.program", prog});
  git({"config", "user.signingkey", "ssh-ed25519 AAAAliteral ada"});
  ok(commit_change("literal key"));
  // In a commit object the further lines of a header value start with a space, hence " c2ln".
  EXPECT_NE(git({"cat-file", "commit", "HEAD"}).find("gpgsig -----BEGIN SSH SIGNATURE-----\n c2ln\n"), std::string::npos);
  EXPECT_TRUE(temp_is_empty());

  // A detached HEAD moves itself; an unborn branch is created by a root commit.
  std::string main_tip = head();
  git({"checkout", "-q", "--detach"});
  auto detached = ok(commit_change("detached"));
  EXPECT_EQ(detached, head());
  EXPECT_EQ(git({"rev-parse", "main"}), main_tip + "\n");
  EXPECT_EQ(git({"reflog", "-1", "--format=%gs", "HEAD"}), "commit: detached\n");
  // An orphan checkout keeps the index but has no parent commit, so the next commit is a root and
  // the branch counts exactly one.
  git({"checkout", "-q", "--orphan", "fresh"});
  auto root_commit = ok(commit_change("root"));
  EXPECT_EQ(git({"rev-parse", "fresh"}), root_commit.get<std::string>() + "\n");
  EXPECT_EQ(git({"rev-list", "--count", "fresh"}), "1\n");
  EXPECT_EQ(git({"symbolic-ref", "HEAD"}), "refs/heads/fresh\n");
}

TEST_F(Signing, FailuresAnswerTheirTextAndMoveNothing) {
  std::string noisy = script("noisy-gpg",
                             "cat > /dev/null\n"
                             "printf '[GNUPG:] KEY_CONSIDERED X\\r\\nsecret key not available\\r\\n'"
                             " >&2\nprintf '[GNUPG:] FAILURE sign 17\\nsigning failed\\n' >&2\nexit 2\n");
  // Exits with 0 but prints only blanks, which must count as no signature at all. Both gpg scripts
  // drain stdin first so that the commit text can be written to them in full.
  std::string silent = script("silent-gpg", "cat > /dev/null\nprintf '  \\n'\n");
  // Succeeds without creating the signature file, so the refusal carries the system's error for
  // the missing file.
  std::string ssh_silent = script("silent-ssh", "exit 0\n");
  struct Case {
    std::vector<std::pair<std::string, std::string>> config;
    std::string text;
  };
  const Case cases[] = {
      {{{"gpg.program", noisy}}, noisy + " would not sign this commit: secret key not available signing failed"},
      {{{"gpg.program", silent}}, silent + " would not sign this commit: it succeeded and produced no signature"},
      {{{"gpg.program", root() + "/missing"}},
       "this repository signs its commits, and " + root() + "/missing could not be run: No such file or directory"},
      {{{"gpg.format", "ssh"}}, "this repository signs with ssh, but user.signingkey names no key"},
      {{{"gpg.format", "ssh"}, {"user.signingkey", "/nokey"}, {"gpg.ssh.program", ssh_silent}},
       ssh_silent + " would not sign this commit: it wrote no signature: No such file or directory"},
      {{{"gpg.format", "x509"}},
       "this repository signs with x509, which Brisel cannot drive yet — commit from a terminal, or unset "
       "commit.gpgsign for it"},
  };
  git({"config", "commit.gpgsign", "true"});
  for (const Case& c : cases) {
    // Cleared on each round, since a program or format from the case before would change which
    // refusal is reached.
    for (const char* key : {"gpg.program", "gpg.format", "user.signingkey", "gpg.ssh.program"}) {
      git_result({"config", "--unset", key});
    }
    for (const auto& [key, value] : c.config) git({"config", key, value});
    std::string before = head();
    write("f", "refused\n");
    git({"add", "f"});
    git({"write-tree"});  // the index's tree is written before signing begins
    // With the tree already stored, a commit object would be the only thing left to raise this
    // count.
    std::string objects = git({"count-objects", "-v"});
    EXPECT_EQ(err(call("commit", {{"path", repo()}, {"message", "refused"}})), c.text);
    EXPECT_EQ(head(), before);
    EXPECT_EQ(git({"count-objects", "-v"}), objects) << "no commit object is written: " << c.text;
    EXPECT_TRUE(temp_is_empty()) << c.text;
  }
}

TEST_F(Signing, BranchMovedWhileSigningIsLeftWhereItIs) {
  // The signing program stands for a slow one during which another commit lands on the branch.
  auto made_elsewhere = [&](const std::string& message) {
    // commit-tree stores a child of HEAD without moving any branch. Its id goes into
    // root()/target, where the signing script picks it up to move main halfway through the commit.
    std::string id = git({"commit-tree", "HEAD^{tree}", "-p", "HEAD", "-m", message});
    id.pop_back();
    write("../target", id);
    return id;
  };
  // The script prints a signature after moving the branch, so signing itself succeeds and the
  // refusal can only come from the moved branch.
  std::string prog = script("racing-gpg", "cat > /dev/null\ngit -C '" + repo() +
                                              "' update-ref refs/heads/main \"$(cat '" + root() +
                                              "/target')\"\nprintf '%s\\n' '-----BEGIN PGP SIGNATURE-----' 'x' "
                                              "'-----END PGP SIGNATURE-----'\n");
  git({"config", "commit.gpgsign", "true"});
  git({"config", "gpg.program", prog});
  const std::string moved = "main moved while this commit was being made — it was left where it is; try again";
  std::string other = made_elsewhere("made elsewhere");
  EXPECT_EQ(err(commit_change("raced")), moved);
  EXPECT_EQ(head(), other);
  // main already sits on the first commit, so a new child is needed for the branch to move again
  // during the amend.
  other = made_elsewhere("made elsewhere again");
  EXPECT_EQ(err(call("amend_head", {{"path", repo()}, {"message", "amended"}})), moved);
  EXPECT_EQ(head(), other);
  // The subject shows that the tip is still the commit made elsewhere and that the amended message
  // did not replace it.
  EXPECT_EQ(git({"log", "-1", "--format=%s"}), "made elsewhere again\n");
}

}  // namespace
}  // namespace brisel
