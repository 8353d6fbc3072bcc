// Signing commits the way the repository's Git configuration asks: which format applies, running
// the configured signing program (gpg, ssh-keygen or their configured replacements) and turning
// its failures into texts a user can act on. create_commit (core/changes/commit.h) is the only caller
// that writes a signed commit.
#pragma once

#include <git2.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/record.h"

namespace brisel {

enum class SigningFormat { none, openpgp, ssh, x509 };

// "none", "openpgp", "ssh" or "x509".
std::string_view signing_format_text(SigningFormat format);

template <>
struct Words<SigningFormat> {
  static constexpr std::string_view name = "SigningFormat";
  static constexpr std::array values = {SigningFormat::none, SigningFormat::openpgp, SigningFormat::ssh,
                                        SigningFormat::x509};
  static constexpr auto text = &signing_format_text;
};

// How new commits of the repository are signed: commit.gpgsign, then gpg.format (trimmed,
// lower-cased; any other word is openpgp). Never fails: an unreadable configuration is none.
SigningFormat signing_format(git_repository& repo);

// The command `signing`: the format's text.
std::string signing(git_repository& repo);

struct SigningError {
  enum class Kind { CouldNotRun, Refused, CannotDrive, NoSshKey, Stopped };
  Kind kind = Kind::CouldNotRun;
  std::string program;  // CouldNotRun, Refused, Stopped
  std::string reason;   // CouldNotRun, Refused; the format's text for CannotDrive; the runner's text for Stopped
  std::string text() const;
};

// Runs the signing program with `args`, writing `input` to its standard input. With
// `signature_on_stdout` the answer is its standard output (refused when blank), otherwise the
// empty text. `cwd` is where the program runs (empty: the current directory).
std::expected<std::string, SigningError> run_signing_program(const std::string& program,
                                                             const std::vector<std::string>& args,
                                                             const std::string& input, bool signature_on_stdout,
                                                             const std::string& cwd = {});

// The reason a failed program gives: its standard error decoded, without "[GNUPG:]" status lines,
// lines joined by one space, cut at 300 characters; "it gave no reason" when nothing is left.
std::string refusal_reason(std::string_view standard_error);

// "~/rest" with HOME's value in place of "~"; any other text (or no usable HOME) unchanged.
std::string expand_home_path(std::string_view path);

// The signature of `commit_text` made as the configuration asks (`format` is not none); the
// program runs at the top of the work tree, as git runs it. The ssh path writes its files into a private directory made for the call and removes
// it afterwards, whatever the outcome.
std::expected<std::string, SigningError> sign_commit_text(git_repository& repo, SigningFormat format,
                                                          const std::string& commit_text);

}  // namespace brisel
