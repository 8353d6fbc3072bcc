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

#include "core/base/json_writer.h"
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
void write_json(JsonWriter& w, const PullRequest& p);

struct Review {
  std::string author;
  std::string state;
  std::string body;
  std::string submitted;
};
void write_json(JsonWriter& w, const Review& r);

struct ReviewComment {
  std::string author;
  std::string body;
  std::string created;
  std::optional<std::string> path;
  std::optional<uint64_t> line;
  std::optional<std::string> context;
  bool outdated = false;
};
void write_json(JsonWriter& w, const ReviewComment& c);

struct PullDiscussion {
  std::vector<Review> reviews;
  std::vector<ReviewComment> comments;
  std::vector<ReviewComment> conversation;
};
void write_json(JsonWriter& w, const PullDiscussion& d);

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
