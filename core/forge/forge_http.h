// One HTTPS GET to a forge's web API with libcurl: a new client per request, the certificate and
// host name verified against the system's store, gzip, HTTPS only, and no automatic redirects
// (libcurl would hand GitLab's PRIVATE-TOKEN header to whatever host a redirect names). A redirect
// to another address on the same host over HTTPS is followed by hand; any other 3xx is answered
// as it came. The caller's header carries the token: it is never logged or put in an error text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace brisel {

struct HttpRequest {
  std::string url;         // must be https and on `host`
  std::string host;        // the one host the request, and so the token, may go to
  std::string header_name;
  std::string header_value;
  long total_seconds = 30;  // the whole request, reading the body included
};

// The request did not complete; `description` names the URL, the kind of failure and its cause.
struct HttpUnreachable {
  std::string description;
  bool timed_out = false;
};

struct HttpReply {
  uint16_t status = 0;
  std::string body;        // raw bytes; empty when the body was over the cap
  bool over_cap = false;
};

using HttpOutcome = std::variant<HttpUnreachable, HttpReply>;

// A body of at most 10 MiB is read; a longer one is dropped and flagged.
inline constexpr size_t kHttpBodyCap = size_t{10} * 1024 * 1024;

HttpOutcome https_get(const HttpRequest& request);

// The first `count` Unicode scalar values of UTF-8 text.
std::string first_characters(std::string_view utf8, size_t count);

}  // namespace brisel
