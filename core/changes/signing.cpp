/*
 * Finds out from the Git configuration whether and how commits are signed, runs the signing
 * program and returns its signature or a typed error. sign_commit_text picks the route: OpenPGP
 * sends the commit text to the program's standard input and takes the signature from its standard
 * output, while ssh passes both through files in a private directory. Both routes meet in
 * run_signing_program, which sorts failures into could not run, stopped and refused. Text from the
 * programs is decoded to valid UTF-8 before it is returned or cut.
 */
#include "core/changes/signing.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "core/base/git.h"
#include "core/base/process.h"
#include "core/base/text.h"
#include "core/base/white_space.h"

namespace brisel {
namespace {

// A signing program's reason is cut here: gpg can print pages, and the text ends up in a toast.
constexpr size_t kReasonLimit = 300;

// A missing key and a failed read both come back as nothing. The value is copied because the
// pointer belongs to the configuration object and would dangle once that is freed.
std::optional<std::string> config_string(git_config& config, const char* key) {
  const char* value = nullptr;
  if (git_config_get_string(&value, &config, key) < 0 || value == nullptr) return std::nullopt;
  return std::string(value);
}

// libgit2 hands out string pointers only from a snapshot, not from a live configuration, so
// config_string depends on being given one of these.
Result<Config> config_snapshot(git_repository& repo) {
  return make<git_config>(git_repository_config_snapshot, &repo);
}

std::string_view trim_ascii(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

SigningError could_not_run(std::string program, std::string reason) {
  return SigningError{SigningError::Kind::CouldNotRun, std::move(program), std::move(reason)};
}

SigningError refused(std::string program, std::string reason) {
  return SigningError{SigningError::Kind::Refused, std::move(program), std::move(reason)};
}

// The first `limit` Unicode scalar values of valid UTF-8 text.
std::string first_scalars(const std::string& utf8, size_t limit) {
  size_t count = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    // Only lead bytes are counted, so the cut falls between characters. With limit 1 and "éa", the
    // two bytes of "é" count once and the cut comes at index 2, before "a".
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (count == limit) return utf8.substr(0, i);
    ++count;
  }
  return utf8;
}

// Where the program runs: the top of the work tree (a relative key path then means what it means
// to git), or the git directory of a bare repository.
std::string program_directory(git_repository& repo) {
  // libgit2 answers null here for a bare repository, which is what selects the git directory
  // instead.
  const char* dir = git_repository_workdir(&repo);
  if (dir == nullptr) dir = git_repository_path(&repo);
  return dir == nullptr ? std::string() : std::string(dir);
}

// A directory only this user can enter, made for one signing and removed with everything in it
// when the signing ends. Names inside it cannot be guessed or raced by another user, unlike fixed
// names in the shared temporary directory.
class PrivateDir {
 public:
  // Must succeed before file() is used. On failure path_ stays empty, which tells the destructor
  // there is nothing to remove.
  bool make() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    // mkdtemp replaces the six X characters in place, so it needs a writable string, which
    // afterwards holds the real name.
    std::string pattern = (base / "brisel-sign-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return false;  // mkdtemp makes it with mode 0700
    path_ = pattern;
    return true;
  }
  ~PrivateDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(path_, ec);  // never follows a link inside
  }
  std::string file(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes a new file that must not exist yet; answers the system's error text on failure.
std::optional<std::string> write_new_file(const std::string& path, std::string_view content) {
  // O_EXCL makes the call fail if the name already exists, O_CLOEXEC keeps the descriptor out of
  // the signing program, and 0600 limits the file to this user.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::string(std::strerror(errno));
  size_t done = 0;
  // write may take fewer bytes than offered, so the loop continues from `done`; an interrupted
  // call is simply repeated.
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      int saved = errno;
      ::close(fd);
      return std::string(std::strerror(saved));
    }
    done += static_cast<size_t>(n);
  }
  // Some write errors are reported only at close, so the file counts as written only when this
  // succeeds too.
  if (::close(fd) != 0) return std::string(std::strerror(errno));
  return std::nullopt;
}

std::expected<std::string, std::string> read_file_text(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::string content;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      return std::unexpected(std::string(std::strerror(saved)));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

// ssh-keygen signs a file and leaves the signature beside it under the same name plus ".sig", so
// the text goes out as "commit" and the answer is read from "commit.sig". `dir` lives until the
// function returns, so every exit removes these files.
std::expected<std::string, SigningError> sign_with_ssh(const std::string& program, const std::string& key,
                                                       const std::string& commit_text, const std::string& cwd) {
  PrivateDir dir;
  if (!dir.make()) return std::unexpected(could_not_run(program, std::strerror(errno)));
  const std::string text_file = dir.file("commit");
  if (auto failure = write_new_file(text_file, commit_text)) return std::unexpected(could_not_run(program, *failure));
  std::string key_file;
  // user.signingkey may hold the public key itself or a path. "ssh-ed25519 AAAA" is written to
  // key.pub because -f takes only a file name; "~/.ssh/id.pub" only has its home part expanded, as
  // no shell does that here.
  if (key.starts_with("ssh-") || key.starts_with("ecdsa-")) {
    key_file = dir.file("key.pub");
    if (auto failure = write_new_file(key_file, key)) return std::unexpected(could_not_run(program, *failure));
  } else {
    key_file = expand_home_path(key);
  }
  // "-n git" sets the namespace git expects when it verifies ssh signatures. The signature arrives
  // in a file, so standard output is not examined.
  auto ran = run_signing_program(program, {"-Y", "sign", "-n", "git", "-f", key_file, text_file}, "", false, cwd);
  auto signature = read_file_text(text_file + ".sig");
  // The program's own failure is reported first: a missing signature file is then just its
  // consequence, and the program's reason says more.
  if (!ran) return std::unexpected(ran.error());
  if (!signature) return std::unexpected(refused(program, "it wrote no signature: " + signature.error()));
  return utf8_lossy(*signature);
}

}  // namespace

std::string_view signing_format_text(SigningFormat format) {
  switch (format) {
    case SigningFormat::none: return "none";
    case SigningFormat::openpgp: return "openpgp";
    case SigningFormat::ssh: return "ssh";
    case SigningFormat::x509: return "x509";
  }
  return "none";
}

SigningFormat signing_format(git_repository& repo) {
  auto config = config_snapshot(repo);
  if (!config) return SigningFormat::none;
  int sign = 0;
  // A missing commit.gpgsign and one that is not a valid boolean both end here, the same as an
  // explicit false.
  if (git_config_get_bool(&sign, config->get(), "commit.gpgsign") < 0 || sign == 0) return SigningFormat::none;
  // An unset gpg.format becomes the empty text and so falls through to openpgp, git's default. "
  // SSH " is trimmed and lower-cased to "ssh".
  std::string format(trim_ascii(config_string(**config, "gpg.format").value_or("")));
  for (char& c : format) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (format == "x509") return SigningFormat::x509;
  if (format == "ssh") return SigningFormat::ssh;
  return SigningFormat::openpgp;
}

std::string signing(git_repository& repo) { return std::string(signing_format_text(signing_format(repo))); }

std::string SigningError::text() const {
  switch (kind) {
    case Kind::CouldNotRun: return "this repository signs its commits, and " + program + " could not be run: " + reason;
    case Kind::Refused: return program + " would not sign this commit: " + reason;
    case Kind::CannotDrive:
      return "this repository signs with " + reason +
             ", which Brisel cannot drive yet — commit from a terminal, or unset commit.gpgsign for it";
    case Kind::NoSshKey: return "this repository signs with ssh, but user.signingkey names no key";
    // The reason already names the program, as it was worded by stopped_text, so the program is
    // not added again.
    case Kind::Stopped: return reason + " — no commit was made";
  }
  return reason;
}

std::string refusal_reason(std::string_view standard_error) {
  std::string text = utf8_lossy(standard_error);
  std::string joined;
  bool first = true;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // Tells a line closed by a line feed from a last piece without one; a carriage return is
    // dropped only in front of a line feed. "[GNUPG:] X", "gpg: failed" and "no key" on three
    // lines become "gpg: failed no key".
    bool broken = end != std::string::npos;
    if (!broken) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (broken && line.ends_with('\r')) line.remove_suffix(1);
    start = broken ? end + 1 : end;
    if (line.starts_with("[GNUPG:]")) continue;
    if (!first) joined += ' ';
    joined += line;
    first = false;
  }
  joined = first_scalars(joined, kReasonLimit);
  // Tested after joining, so output made only of status lines, or a lone line feed, also gets the
  // stock text.
  if (joined.empty()) return "it gave no reason";
  return joined;
}

std::expected<std::string, SigningError> run_signing_program(const std::string& program,
                                                             const std::vector<std::string>& args,
                                                             const std::string& input, bool signature_on_stdout,
                                                             const std::string& cwd) {
  ProcessSpec spec;
  spec.argv.push_back(program);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.input = input;
  spec.cwd = cwd;
  auto ran = run_process(spec);
  if (!ran) {
    // The runner words a start failure "could not run {program}: {reason}"; the signing text
    // names the program itself, so only the reason is kept.
    std::string reason = ran.error().message;
    std::string prefix = "could not run " + program + ": ";
    if (reason.starts_with(prefix)) reason.erase(0, prefix.size());
    return std::unexpected(could_not_run(program, std::move(reason)));
  }
  // Checked before exit_code, which is read only for a program that ended by exiting.
  if (ran->end != ProcessEnd::exited) {
    return std::unexpected(SigningError{SigningError::Kind::Stopped, program, stopped_text(program, *ran)});
  }
  if (ran->exit_code != 0) return std::unexpected(refused(program, refusal_reason(ran->err)));
  if (!signature_on_stdout) return std::string();
  std::string signature = utf8_lossy(ran->out);
  // Trimming serves only this blank test; the signature is returned with its white space,
  // including the final line feed.
  if (trim_end_white_space(trim_start_white_space(signature)).empty()) {
    return std::unexpected(refused(program, "it succeeded and produced no signature"));
  }
  return signature;
}

std::string expand_home_path(std::string_view path) {
  // Only "~/" is expanded: "~" alone and "~name/key" come back unchanged. With HOME set to
  // /home/me, "~/.ssh/id" drops two characters and becomes "/home/me/.ssh/id".
  if (!path.starts_with("~/")) return std::string(path);
  const char* home = std::getenv("HOME");
  if (home == nullptr || !is_valid_utf8(home)) return std::string(path);
  return std::string(home) + "/" + std::string(path.substr(2));
}

std::expected<std::string, SigningError> sign_commit_text(git_repository& repo, SigningFormat format,
                                                          const std::string& commit_text) {
  auto config = config_snapshot(repo);
  if (!config) return std::unexpected(could_not_run("git config", config.error().message));
  // Kept optional because the formats differ: ssh cannot sign without a key, while gpg falls back
  // to its default key when -u is left out.
  std::optional<std::string> key = config_string(**config, "user.signingkey");
  const std::string cwd = program_directory(repo);
  switch (format) {
    case SigningFormat::x509:
      return std::unexpected(SigningError{SigningError::Kind::CannotDrive, "", "x509"});
    case SigningFormat::ssh: {
      if (!key) return std::unexpected(SigningError{SigningError::Kind::NoSshKey, "", ""});
      std::string program = config_string(**config, "gpg.ssh.program").value_or("ssh-keygen");
      return sign_with_ssh(program, *key, commit_text, cwd);
    }
    case SigningFormat::openpgp:
    case SigningFormat::none: {
      std::string program = config_string(**config, "gpg.program").value_or("gpg");
      // -bsa asks for a detached, ASCII-armored signature. Status lines go to standard error,
      // which keeps standard output free for the signature and is why refusal_reason has to drop
      // them.
      std::vector<std::string> args = {"--status-fd=2", "-bsa"};
      if (key) {
        args.push_back("-u");
        args.push_back(*key);
      }
      return run_signing_program(program, args, commit_text, true, cwd);
    }
  }
  // Reached only by a value outside the named formats, since each of those returns inside the
  // switch.
  return std::unexpected(could_not_run("git config", "unknown signing format"));
}

}  // namespace brisel
