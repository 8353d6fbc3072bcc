#include "core/forge/forge_http.h"

#include <memory>
#include <mutex>

#include "core/base/cancel.h"
#include "core/base/curl_library.h"

namespace brisel {
namespace {

// A few hops on the same host (an API moved to a new path) are followed; more is a loop.
constexpr int kMaxSameHostHops = 3;
constexpr long kConnectSeconds = 10;

const CurlLibrary* curl() { return curl_library(); }
using SlistDeleter = CurlSlistDeleter;

struct Body {
  std::string data;
  bool over_cap = false;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  size_t n = size * count;
  if (body->over_cap) return n;
  if (body->data.size() + n > kHttpBodyCap) {
    body->over_cap = true;
    body->data.clear();
    body->data.shrink_to_fit();
    return n;
  }
  body->data.append(data, n);
  return n;
}

// Called by the client about once a second while a request waits, and as data comes: a cancelled
// call gives the request up there rather than at its time limit.
int keep_going(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return cancel_requested() ? 1 : 0; }

HttpOutcome https_get_unscrubbed(const HttpRequest& request);

struct Hop {
  HttpOutcome outcome;
  std::string location;  // for a 3xx, the absolute address it names
};

Hop get_once(const HttpRequest& request, const std::string& url) {
  const CurlLibrary& c = *curl();
  std::unique_ptr<CURL, CurlDeleter> handle(c.easy_init());
  if (!handle) return {HttpUnreachable{"could not start TLS: the HTTP client could not be created"}, {}};
  CURL* h = handle.get();
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (std::string line : {std::string("User-Agent: brisel"), std::string("Accept: application/json"),
                           request.header_name + ": " + request.header_value}) {
    curl_slist* next = c.slist_append(headers.get(), line.c_str());
    if (next == nullptr) return {HttpUnreachable{"could not start TLS: out of memory"}, {}};
    (void)headers.release();
    headers.reset(next);
  }
  char error[CURL_ERROR_SIZE] = {0};
  Body body;
  c.easy_setopt(h, CURLOPT_URL, url.c_str());
  c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  c.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  c.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  c.easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  c.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  c.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  c.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  c.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  c.easy_setopt(h, CURLOPT_TIMEOUT, request.total_seconds);
  c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(h, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  c.easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  c.easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  c.easy_setopt(h, CURLOPT_WRITEDATA, &body);
  c.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &keep_going);
  c.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  if (brisel_forge_http_test_setup != nullptr) brisel_forge_http_test_setup(h);

  CURLcode rc = c.easy_perform(h);
  if (rc != CURLE_OK) {
    std::string description = url + ": " + c.easy_strerror(rc);
    if (error[0] != '\0') description.append(" (").append(error).append(")");
    return {HttpUnreachable{std::move(description), rc == CURLE_OPERATION_TIMEDOUT}, {}};
  }
  long status = 0;
  c.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  Hop hop{HttpReply{static_cast<uint16_t>(status), std::move(body.data), body.over_cap}, {}};
  if (status >= 300 && status < 400) {
    char* location = nullptr;
    if (c.easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
      hop.location = location;
    }
  }
  return hop;
}

// What stands in a response's text for the secret the request carried.
constexpr std::string_view kHiddenSecret = "[hidden]";

void replace_all(std::string& text, std::string_view secret) {
  if (secret.empty()) return;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kHiddenSecret.size())) {
    text.replace(at, secret.size(), kHiddenSecret);
  }
}

// Every text built from a response is scrubbed of what the request sent: a server or proxy that
// echoes the request's headers (in an error page, a redirect's body) would otherwise put the
// token into an error message the page shows. Both the whole header value and the token alone
// ("Bearer <token>") are taken out.
void scrub(std::string& text, const HttpRequest& request) {
  const std::string_view value = request.header_value;
  replace_all(text, value);
  if (const size_t space = value.find(' '); space != std::string_view::npos) replace_all(text, value.substr(space + 1));
}

void scrub(HttpOutcome& outcome, const HttpRequest& request) {
  if (auto* reply = std::get_if<HttpReply>(&outcome)) scrub(reply->body, request);
  if (auto* down = std::get_if<HttpUnreachable>(&outcome)) scrub(down->description, request);
}

}  // namespace

HttpOutcome https_get(const HttpRequest& request) {
  HttpOutcome outcome = https_get_unscrubbed(request);
  scrub(outcome, request);
  return outcome;
}

namespace {

HttpOutcome https_get_unscrubbed(const HttpRequest& request) {
  if (curl() == nullptr) return HttpUnreachable{request.url + ": the HTTP client (libcurl) could not be loaded"};
  std::string url = request.url;
  for (int hop = 0;; ++hop) {
    // The token goes only to the host it was stored for, and only over HTTPS.
    auto [scheme, host] = scheme_and_host(url);
    if (scheme != "https" || !same_host(host, request.host)) {
      return HttpUnreachable{"refused to send the token for " + request.host + " to another address"};
    }
    Hop answer = get_once(request, url);
    if (answer.location.empty() || hop == kMaxSameHostHops) return answer.outcome;
    auto [next_scheme, next_host] = scheme_and_host(answer.location);
    if (next_scheme != "https" || !same_host(next_host, request.host)) return answer.outcome;
    url = answer.location;
  }
}

}  // namespace

std::string first_characters(std::string_view utf8, size_t count) {
  size_t i = 0;
  for (size_t n = 0; n < count && i < utf8.size(); ++n) {
    ++i;
    while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(utf8.substr(0, i));
}

}  // namespace brisel
