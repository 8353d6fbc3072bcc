/*
 * Reads open change requests, a single one, and its reviews and comments from GitHub's or GitLab's
 * web API, and maps both into the same records. The functions that take a repository find its
 * forge remote and hand over to the fetch functions. Those call address, which checks the remote
 * and looks up the token, then send their requests through forge_api_get and give the parsed JSON
 * to the converters. List elements that a converter turns down are left out, but a single record
 * it turns down is an error.
 */
#include "core/forge/forge_pulls.h"

#include "core/base/git.h"
#include "core/base/text.h"
#include "core/base/white_space.h"
#include "core/forge/forge_credential.h"
#include "core/forge/forge_http.h"
#include "core/repo/default_remote.h"
#include "core/stacks/stacks.h"

namespace brisel {
namespace {

// The limit holds for one request: the three that a GitHub discussion needs may together take up
// to 90 seconds.
constexpr long kForgeRequestSeconds = 30;

// Where a read sends its requests, with the one header that carries the token.
struct Address {
  // address lets only github and gitlab through, so the fetch functions treat whatever is not
  // github as gitlab; a third kind needs a branch of its own in each of them.
  ForgeKind kind;
  std::string host;  // the API's host: the one address the token may go to
  std::string base;
  std::string repo;  // github: "owner/repo" (each part encoded); gitlab: the project id
  std::string header_name;
  std::string header_value;
};

Result<nlohmann::json> get(const Address& a, const std::string& url) {
  return forge_api_get(a.host, url, a.header_name, a.header_value);
}

// A path part goes into a URL encoded, and "." or ".." never: they would move the request to
// another address on the same host.
bool usable_part(std::string_view part) { return part != "." && part != ".."; }

Result<Address> address(const ForgeRemote& remote) {
  std::optional<std::string> base = forge_api_base(remote);
  if (!base) return std::unexpected(forge_unsupported(remote.kind));
  if (!is_usable_host(remote.host)) return std::unexpected(unusable_host_error(remote.host));
  // The token is looked up under the remote's own host, not the API's: for github.com the
  // credential is the one stored for github.com, and the request then goes to api.github.com. The
  // host check has to come first, because the name goes into the credential request.
  auto token = BRISEL_TRY(stored_token(remote.host));
  Address a{remote.kind, forge_api_host(remote), *base, {}, {}, {}};
  // Encoding would not stop these parts: percent_encode_component keeps the dot, so ".." would
  // come out unchanged.
  for (const std::string& part : remote.path) {
    if (!usable_part(part)) return std::unexpected(forge_unsupported(remote.kind));
  }
  switch (remote.kind) {
    case ForgeKind::github:
      if (remote.path.size() != 2) return std::unexpected(forge_unsupported(ForgeKind::github));
      a.repo = percent_encode_component(remote.path[0]) + "/" + percent_encode_component(remote.path[1]);
      a.header_name = "Authorization";
      a.header_value = "Bearer " + token.password;
      return a;
    case ForgeKind::gitlab: {
      // GitLab takes the whole project path as one URL segment, so the slashes between the parts
      // are encoded too: g, s, p gives "g%2Fs%2Fp". Groups can be nested, so the number of parts
      // is not fixed.
      std::string id;
      for (size_t i = 0; i < remote.path.size(); ++i) {
        if (i > 0) id += "%2F";
        id += percent_encode_component(remote.path[i]);
      }
      a.repo = std::move(id);
      a.header_name = "PRIVATE-TOKEN";
      a.header_value = token.password;
      return a;
    }
    default: return std::unexpected(forge_unsupported(remote.kind));
  }
}

// The result points into `object` and is valid as long as that value is. A key that is present
// with a JSON null gives a pointer, a missing key gives nullptr; the test for outdated GitHub
// comments depends on that difference.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string text_of(const nlohmann::json* v) { return v != nullptr && v->is_string() ? v->get<std::string>() : ""; }

std::optional<std::string> optional_text_of(const nlohmann::json* v) {
  if (v != nullptr && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

// A non-negative integer written without fraction or exponent: nlohmann reads those as integers.
std::optional<uint64_t> count_of(const nlohmann::json* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer() && v->get<int64_t>() >= 0) return static_cast<uint64_t>(v->get<int64_t>());
  return std::nullopt;
}

std::string inner_text(const nlohmann::json& object, const char* outer, const char* key) {
  const nlohmann::json* o = member(object, outer);
  return o != nullptr ? text_of(member(*o, key)) : "";
}

bool is_true(const nlohmann::json* v) { return v != nullptr && v->is_boolean() && v->get<bool>(); }

// One converter serves both forges: some key names are passed in, and `github` picks between
// layouts, such as the branch name nested in "head" and the flat "source_branch". The number and a
// "title" key are required; the rest falls back to empty, false or 0.
std::optional<PullRequest> pull_request_from(const nlohmann::json& v, const char* number_key, const char* author_outer,
                                             const char* author_key, bool github) {
  if (!v.is_object()) return std::nullopt;
  std::optional<uint64_t> number = count_of(member(v, number_key));
  if (!number || member(v, "title") == nullptr) return std::nullopt;
  PullRequest p;
  p.number = *number;
  p.title = text_of(member(v, "title"));
  p.author = inner_text(v, author_outer, author_key);
  p.source = github ? inner_text(v, "head", "ref") : text_of(member(v, "source_branch"));
  p.target = github ? inner_text(v, "base", "ref") : text_of(member(v, "target_branch"));
  p.draft = is_true(member(v, "draft"));
  p.url = text_of(member(v, github ? "html_url" : "web_url"));
  p.comments = count_of(member(v, github ? "review_comments" : "user_notes_count")).value_or(0);
  return p;
}

// T has to be named by the caller, since it cannot be deduced from the arguments. An answer that
// is not an array gives an empty list, not an error.
template <typename T, typename Map>
std::vector<T> map_list(const nlohmann::json& answer, Map map) {
  std::vector<T> out;
  if (!answer.is_array()) return out;
  for (const auto& element : answer) {
    if (auto record = map(element)) out.push_back(std::move(*record));
  }
  return out;
}

bool blank(std::string_view text) {
  return is_valid_utf8(text) && trim_start_white_space(text).empty();
}

// The trunk as the stack view names it (so the change request targets the branch the stacks
// stand on); "main" when the stacks cannot be read.
std::string trunk_name(git_repository& repo) {
  auto stacks = read_stacks(repo, std::nullopt);
  return stacks ? stacks->trunk : std::string("main");
}

// Makes a missing remote an error, for the callers that cannot go on without one;
// change_request_url asks forge_remote itself, because there no remote is a normal answer.
Result<ForgeRemote> remote_of(git_repository& repo) {
  std::optional<ForgeRemote> remote = forge_remote(repo);
  if (!remote) return fail("this repository has no remote");
  return std::move(*remote);
}

}  // namespace

Error forge_no_credential(std::string_view host) {
  return Error{"no stored credential for " + std::string(host) +
               " — sign in the way you do for git, and this will use the same token"};
}

// The body is made valid UTF-8 before it is cut, since first_characters counts the characters of
// UTF-8 text. When the body was over the cap it arrives empty and the text ends after the colon.
Error forge_http_error(uint16_t status, std::string_view body) {
  std::string hint;
  if (status == 401 || status == 403) hint = " — the stored token may not cover reading pull requests";
  else if (status == 404) hint = " — the repository may be private to this token, or the path is wrong";
  return Error{"the host answered " + std::to_string(status) + hint + ": " + first_characters(utf8_lossy(body), 200)};
}

Error forge_unsupported(ForgeKind kind) {
  return Error{"Brisel cannot read " + std::string(forge_kind_name(kind)) +
               " yet — fetch and push still work, and the web page opens"};
}

Error forge_unreachable(std::string_view text) { return Error{"could not reach the host: " + std::string(text)}; }
Error forge_unexpected(std::string_view text) { return Error{"the host sent something unexpected: " + std::string(text)}; }

Result<StoredToken> stored_token(std::string_view host) {
  // Git's credential protocol is made of lines, so a line break in the host would add a line of
  // its own to the request.
  if (host.find('\n') != std::string_view::npos || host.find('\0') != std::string_view::npos ||
      host.find('\r') != std::string_view::npos) {
    return std::unexpected(forge_no_credential(host));
  }
  auto output = credential_exchange("fill", {{"protocol", "https"}, {"host", std::string(host)}});
  if (!output) return std::unexpected(forge_unreachable(output.error().message));
  CredentialAnswer answer = read_credential_answer(*output);
  if (!answer.username || !answer.password || answer.password->empty()) {
    return std::unexpected(forge_no_credential(host));
  }
  // A token with a control character would add request headers of its own.
  if (has_control_character(*answer.password)) {
    return fail("the token stored for " + std::string(host) +
                " holds a control character — store it again without line breaks or tabs");
  }
  return StoredToken{std::move(*answer.username), std::move(*answer.password)};
}

Result<nlohmann::json> forge_api_get(std::string_view api_host, std::string_view url, std::string_view header_name,
                                     std::string_view header_value) {
  HttpOutcome outcome = https_get(HttpRequest{std::string(url), std::string(api_host), std::string(header_name),
                                              std::string(header_value), kForgeRequestSeconds});
  if (auto* down = std::get_if<HttpUnreachable>(&outcome)) return std::unexpected(forge_unreachable(down->description));
  const HttpReply& reply = std::get<HttpReply>(outcome);
  // A redirect that was not followed (another host, or plain http) is a failure like any other.
  if (reply.status >= 300) return std::unexpected(forge_http_error(reply.status, reply.body));
  // Tested before parsing, because a body over the cap arrives empty and would be reported as
  // broken JSON. The status goes first, so an oversized error page still shows its status.
  if (reply.over_cap) return std::unexpected(forge_unexpected("the answer is larger than 10 MiB"));
  try {
    return nlohmann::json::parse(reply.body);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(forge_unexpected(std::string("Failed to read JSON: ") + e.what()));
  }
}

std::string escape_project_path(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == '/') out += "%2F";
    else out += c;
  }
  return out;
}

std::optional<PullRequest> github_pull_request_from_json(const nlohmann::json& value) {
  return pull_request_from(value, "number", "user", "login", true);
}

// "iid" is the number within the project, the one fetch_pull_request puts in its address; GitLab's
// "id" counts across the whole server.
std::optional<PullRequest> gitlab_merge_request_from_json(const nlohmann::json& value) {
  return pull_request_from(value, "iid", "author", "username", false);
}

std::optional<Review> github_review_from_json(const nlohmann::json& value) {
  const nlohmann::json* state = member(value, "state");
  if (state == nullptr || !state->is_string()) return std::nullopt;
  std::string word = state->get<std::string>();
  Review r{inner_text(value, "user", "login"), {}, text_of(member(value, "body")),
           text_of(member(value, "submitted_at"))};
  if (word == "PENDING") return std::nullopt;
  // GitHub makes a review with this state and no text around plain line comments; those arrive
  // with the separate comments request, so the empty shell would add nothing.
  if (word == "COMMENTED" && blank(r.body)) return std::nullopt;
  if (word == "APPROVED") r.state = "approved";
  else if (word == "CHANGES_REQUESTED") r.state = "changes requested";
  else r.state = ascii_lower(word);
  return r;
}

std::optional<ReviewComment> github_issue_comment_from_json(const nlohmann::json& value) {
  if (member(value, "body") == nullptr) return std::nullopt;
  ReviewComment c;
  c.author = inner_text(value, "user", "login");
  c.body = text_of(member(value, "body"));
  c.created = text_of(member(value, "created_at"));
  return c;
}

std::optional<ReviewComment> github_review_comment_from_json(const nlohmann::json& value) {
  std::optional<ReviewComment> made = github_issue_comment_from_json(value);
  if (!made) return std::nullopt;
  ReviewComment& c = *made;
  c.path = optional_text_of(member(value, "path"));
  c.line = count_of(member(value, "line"));
  // GitHub sends a null "line" once the commented line has left the diff, so the line in the
  // original commit is taken instead.
  if (!c.line) c.line = count_of(member(value, "original_line"));
  c.context = optional_text_of(member(value, "diff_hunk"));
  const nlohmann::json* position = member(value, "position");
  // Only a "position" that is present and null marks a comment as outdated; a missing key does
  // not.
  c.outdated = position != nullptr && position->is_null();
  return made;
}

// System notes are GitLab's own log entries, such as a change of label, and are no one's comment.
std::optional<ReviewComment> gitlab_note_from_json(const nlohmann::json& value) {
  if (is_true(member(value, "system")) || member(value, "body") == nullptr) return std::nullopt;
  ReviewComment c;
  c.author = inner_text(value, "author", "username");
  c.body = text_of(member(value, "body"));
  c.created = text_of(member(value, "created_at"));
  if (const nlohmann::json* position = member(value, "position"); position != nullptr && position->is_object()) {
    const nlohmann::json* new_path = member(*position, "new_path");
    // The old path serves when there is no "new_path" key. The line is read from "new_line" alone,
    // so a note on a removed line has a path but no line.
    c.path = optional_text_of(new_path != nullptr ? new_path : member(*position, "old_path"));
    c.line = count_of(member(*position, "new_line"));
  }
  // For GitLab the flag stands for a resolved thread, and both fields must be true.
  c.outdated = is_true(member(value, "resolvable")) && is_true(member(value, "resolved"));
  return c;
}

// Asks for one page of up to 50 and no further ones. The forges differ in the word for the state:
// "open" on GitHub, "opened" on GitLab.
Result<std::vector<PullRequest>> fetch_pull_requests(const ForgeRemote& remote) {
  auto a = BRISEL_TRY(address(remote));
  if (a.kind == ForgeKind::github) {
    auto answer = BRISEL_TRY(get(a, a.base + "/repos/" + a.repo + "/pulls?state=open&per_page=50"));
    return map_list<PullRequest>(answer, github_pull_request_from_json);
  }
  auto answer = BRISEL_TRY(get(a, a.base + "/projects/" + a.repo + "/merge_requests?state=opened&per_page=50"));
  return map_list<PullRequest>(answer, gitlab_merge_request_from_json);
}

Result<PullRequest> fetch_pull_request(const ForgeRemote& remote, uint64_t number) {
  auto a = BRISEL_TRY(address(remote));
  std::string n = std::to_string(number);
  if (a.kind == ForgeKind::github) {
    auto answer = BRISEL_TRY(get(a, a.base + "/repos/" + a.repo + "/pulls/" + n));
    auto record = github_pull_request_from_json(answer);
    if (!record) return std::unexpected(forge_unexpected("unexpected pull request"));
    return std::move(*record);
  }
  auto answer = BRISEL_TRY(get(a, a.base + "/projects/" + a.repo + "/merge_requests/" + n));
  auto record = gitlab_merge_request_from_json(answer);
  if (!record) return std::unexpected(forge_unexpected("unexpected merge request"));
  return std::move(*record);
}

Result<PullDiscussion> fetch_pull_discussion(const ForgeRemote& remote, uint64_t number) {
  auto a = BRISEL_TRY(address(remote));
  std::string n = std::to_string(number);
  PullDiscussion d;
  if (a.kind == ForgeKind::github) {
    std::string repo = a.base + "/repos/" + a.repo;
    auto reviews = BRISEL_TRY(get(a, repo + "/pulls/" + n + "/reviews?per_page=100"));
    auto comments = BRISEL_TRY(get(a, repo + "/pulls/" + n + "/comments?per_page=100"));
    // The general conversation is under "issues", because GitHub treats a pull request as an issue
    // with the same number.
    auto conversation = BRISEL_TRY(get(a, repo + "/issues/" + n + "/comments?per_page=100"));
    d.reviews = map_list<Review>(reviews, github_review_from_json);
    d.comments = map_list<ReviewComment>(comments, github_review_comment_from_json);
    d.conversation = map_list<ReviewComment>(conversation, github_issue_comment_from_json);
    return d;
  }
  // GitLab keeps everything in one list of notes, which is split here: a note with a file path is
  // a comment on the code, the rest are conversation. The list of reviews stays empty.
  auto notes = BRISEL_TRY(get(a, a.base + "/projects/" + a.repo + "/merge_requests/" + n + "/notes?per_page=100"));
  for (ReviewComment& note : map_list<ReviewComment>(notes, gitlab_note_from_json)) {
    (note.path ? d.comments : d.conversation).push_back(std::move(note));
  }
  return d;
}

Result<std::vector<PullRequest>> pull_requests(git_repository& repo) {
  auto remote = BRISEL_TRY(remote_of(repo));
  return fetch_pull_requests(remote);
}

Result<PullRequest> pull_request(git_repository& repo, uint64_t number) {
  auto remote = BRISEL_TRY(remote_of(repo));
  return fetch_pull_request(remote, number);
}

Result<PullDiscussion> pull_discussion(git_repository& repo, uint64_t number) {
  auto remote = BRISEL_TRY(remote_of(repo));
  return fetch_pull_discussion(remote, number);
}

// Sends no request to the forge and needs no token. Success with no value means there is no
// remote, or no page can be built for it.
Result<std::optional<std::string>> change_request_url(git_repository& repo, std::string_view branch) {
  std::optional<ForgeRemote> remote = forge_remote(repo);
  if (!remote) return std::optional<std::string>();
  return new_change_request_url(*remote, branch, trunk_name(repo));
}

}  // namespace brisel
