/*
 * Talks to the user's credential helper through `git credential` and turns its answer into a user
 * name and secret. run_git_credential screens the pairs and words the failures, then hands over to
 * credential_exchange, which writes them as lines to the child process and returns its output.
 * read_credential_answer parses that text, and stored_username chains the steps for one host,
 * reducing each failure to "nothing stored". No state is kept between calls.
 */
#include "core/forge/forge_credential.h"

#include "core/base/process.h"
#include "core/base/text.h"

namespace brisel {
namespace {

constexpr std::string_view kCannotTalk = "could not talk to git credential";

std::string git_failure_text(std::string_view reason) { return "git would not answer: " + std::string(reason); }

bool breaks_a_line(std::string_view text) { return text.find('\n') != std::string_view::npos || text.find('\0') != std::string_view::npos; }

}  // namespace

bool is_usable_host(std::string_view host) {
  // 253 is the longest a DNS name can be in text form.
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    // Spelled-out ASCII ranges keep the result independent of the locale, unlike isalnum.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool has_control_character(std::string_view text) {
  for (char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be -61 and pass for a control
    // character; unsigned it is 195.
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

Error unusable_host_error(std::string_view host) {
  return Error{"\"" + utf8_lossy(host) + "\" is not a host name Brisel can use — letters, digits, hyphens and dots only"};
}

Result<std::string> run_git_credential(std::string_view operation, const CredentialPairs& pairs) {
  for (const auto& [key, value] : pairs) {
    if (breaks_a_line(key) || breaks_a_line(value)) {
      // To a reader, an unaskable host is the same as one with nothing stored; a write must not be
      // lost silently.
      if (operation == "fill") return std::string();
      return fail(git_failure_text(kCannotTalk));
    }
  }
  auto output = credential_exchange(operation, pairs);
  if (!output) return fail(git_failure_text(output.error().message));
  return output;
}

Result<std::string> credential_exchange(std::string_view operation, const CredentialPairs& pairs) {
  ProcessSpec spec;
  spec.argv = {"git", "credential", std::string(operation)};
  // "/" and no GIT_DIR & co: no repository's configuration takes part in the exchange.
  spec.cwd = "/";
  // An empty GIT_ASKPASS also stops Git from falling back to core.askPass.
  spec.env = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_ASKPASS", ""}, {"SSH_ASKPASS", std::nullopt}};
  for (const auto& [key, value] : pairs) spec.input.append(key).append("=").append(value).append("\n");
  // The blank line ends the request.
  spec.input.append("\n");
  auto outcome = BRISEL_TRY(run_process(spec));
  if (outcome.end != ProcessEnd::exited) return fail(stopped_text("git credential", outcome));
  // The exit status says nothing useful: a fill with nothing stored simply answers less.
  return utf8_lossy(outcome.out);
}

CredentialAnswer read_credential_answer(std::string_view output) {
  CredentialAnswer answer;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    // The last line may lack its line feed.
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("username=")) {
      answer.username = std::string(line.substr(9));
    } else if (line.starts_with("password=")) {
      answer.password = std::string(line.substr(9));
      // Set once, even to an empty value, so later lines cannot replace it.
      if (!answer.first_password) answer.first_password = answer.password;
    }
    start = end + 1;
  }
  return answer;
}

std::optional<std::string> stored_username(std::string_view host) {
  if (!is_usable_host(host)) return std::nullopt;
  auto output = run_git_credential("fill", {{"protocol", "https"}, {"host", std::string(host)}});
  if (!output) return std::nullopt;
  CredentialAnswer answer = read_credential_answer(*output);
  if (!answer.username || answer.username->empty() || !answer.password || answer.password->empty()) {
    return std::nullopt;
  }
  return answer.username;
}

}  // namespace brisel
