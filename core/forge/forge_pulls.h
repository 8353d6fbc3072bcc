// Change requests read from the forge's web API with the user's own token (GitHub pull requests,
// GitLab merge requests): the open list, one request, and its reviews, code comments and
// conversation. Every read takes the token from the credential helper once, then sends its GETs
// one after the other; the first failure ends it.
#pragma once

#include <git2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/record.h"
#include "core/base/result.h"
#include "core/forge/forge_kind.h"

namespace brisel {

// The texts of the forge errors.
Error forge_no_credential(std::string_view host);
Error forge_http_error(uint16_t status, std::string_view body);
Error forge_unsupported(ForgeKind kind);
Error forge_unreachable(std::string_view text);
Error forge_unexpected(std::string_view text);

struct StoredToken {
  std::string username;
  std::string password;
};
Result<StoredToken> stored_token(std::string_view host);

// One GET of 30 seconds at most to `url`, which must be on `api_host`, with the forge error texts.
Result<nlohmann::json> forge_api_get(std::string_view api_host, std::string_view url, std::string_view header_name,
                                     std::string_view header_value);

// A GitLab project path as one URL segment: "/" becomes "%2F".
std::string escape_project_path(std::string_view path);

struct PullRequest {
  uint64_t number = 0;
  std::string title;
  std::string author;
  std::string source;
  std::string target;
  bool draft = false;
  std::string url;
  uint64_t comments = 0;
};

template <>
struct Record<PullRequest> {
  static constexpr std::string_view name = "PullRequest";
  static constexpr auto fields = std::tuple{
      field("number", &PullRequest::number),
      field("title", &PullRequest::title),
      field("author", &PullRequest::author),
      field("source", &PullRequest::source),
      field("target", &PullRequest::target),
      field("draft", &PullRequest::draft),
      field("url", &PullRequest::url),
      field("comments", &PullRequest::comments)};
};

struct Review {
  std::string author;
  std::string state;
  std::string body;
  std::string submitted;
};

template <>
struct Record<Review> {
  static constexpr std::string_view name = "Review";
  static constexpr auto fields = std::tuple{
      field("author", &Review::author),
      field("state", &Review::state),
      field("body", &Review::body),
      field("submitted", &Review::submitted)};
};

struct ReviewComment {
  std::string author;
  std::string body;
  std::string created;
  std::optional<std::string> path;
  std::optional<uint64_t> line;
  std::optional<std::string> context;
  bool outdated = false;
};

template <>
struct Record<ReviewComment> {
  static constexpr std::string_view name = "ReviewComment";
  static constexpr auto fields = std::tuple{
      field("author", &ReviewComment::author),
      field("body", &ReviewComment::body),
      field("created", &ReviewComment::created),
      field("path", &ReviewComment::path),
      field("line", &ReviewComment::line),
      field("context", &ReviewComment::context),
      field("outdated", &ReviewComment::outdated)};
};

struct PullDiscussion {
  std::vector<Review> reviews;
  std::vector<ReviewComment> comments;
  std::vector<ReviewComment> conversation;
};

template <>
struct Record<PullDiscussion> {
  static constexpr std::string_view name = "PullDiscussion";
  static constexpr auto fields = std::tuple{
      field("reviews", &PullDiscussion::reviews),
      field("comments", &PullDiscussion::comments),
      field("conversation", &PullDiscussion::conversation)};
};

std::optional<PullRequest> github_pull_request_from_json(const nlohmann::json& value);
std::optional<PullRequest> gitlab_merge_request_from_json(const nlohmann::json& value);
std::optional<Review> github_review_from_json(const nlohmann::json& value);
std::optional<ReviewComment> github_review_comment_from_json(const nlohmann::json& value);
std::optional<ReviewComment> github_issue_comment_from_json(const nlohmann::json& value);
std::optional<ReviewComment> gitlab_note_from_json(const nlohmann::json& value);

Result<std::vector<PullRequest>> fetch_pull_requests(const ForgeRemote& remote);
Result<PullRequest> fetch_pull_request(const ForgeRemote& remote, uint64_t number);
Result<PullDiscussion> fetch_pull_discussion(const ForgeRemote& remote, uint64_t number);

// Commands.
Result<std::vector<PullRequest>> pull_requests(git_repository& repo);
Result<PullRequest> pull_request(git_repository& repo, uint64_t number);
Result<PullDiscussion> pull_discussion(git_repository& repo, uint64_t number);
Result<std::optional<std::string>> change_request_url(git_repository& repo, std::string_view branch);

}  // namespace brisel
