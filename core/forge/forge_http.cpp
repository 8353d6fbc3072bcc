#include "core/forge/forge_http.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <memory>
#include <mutex>

namespace brisel {

// Tests point the client at their own certificate authority and fake host; the hook is defined only
// in the test program, so the shipped program has no way to do either. Hidden, so the reference is
// settled when the program is linked and no library loaded later can supply it.
extern "C" __attribute__((weak, visibility("hidden"))) void brisel_forge_http_test_setup(CURL* handle);

namespace {

// A few hops on the same host (an API moved to a new path) are followed; more is a loop.
constexpr int kMaxSameHostHops = 3;
constexpr long kConnectSeconds = 10;

// libcurl is loaded when the first request is made, not with the program: with what it links
// (TLS, LDAP, Kerberos, HTTP/2…) it added about 5 ms to the start of every process, where only
// the forge views ever use it.
struct Curl {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_set) url_set = nullptr;
  decltype(&curl_url_get) url_get = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
  decltype(&curl_free) free = nullptr;
};

template <typename F>
bool resolve(void* library, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(library, name));
  return out != nullptr;
}

// The library, initialised; none when it cannot be loaded (then no request can be made).
const Curl* curl() {
  static const Curl* loaded = [] () -> const Curl* {
    // The library of the headers this was built with (the soname of libcurl 7.x and 8.x).
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static Curl c;
    const bool whole = resolve(library, "curl_global_init", c.global_init) &&
                       resolve(library, "curl_easy_init", c.easy_init) &&
                       resolve(library, "curl_easy_setopt", c.easy_setopt) &&
                       resolve(library, "curl_easy_perform", c.easy_perform) &&
                       resolve(library, "curl_easy_getinfo", c.easy_getinfo) &&
                       resolve(library, "curl_easy_strerror", c.easy_strerror) &&
                       resolve(library, "curl_easy_cleanup", c.easy_cleanup) &&
                       resolve(library, "curl_slist_append", c.slist_append) &&
                       resolve(library, "curl_slist_free_all", c.slist_free_all) &&
                       resolve(library, "curl_url", c.url) && resolve(library, "curl_url_set", c.url_set) &&
                       resolve(library, "curl_url_get", c.url_get) &&
                       resolve(library, "curl_url_cleanup", c.url_cleanup) && resolve(library, "curl_free", c.free);
    if (!whole || c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    return &c;
  }();
  return loaded;
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl()->easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl()->slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl()->url_cleanup(u); }
};

// The scheme and host of an absolute URL, as libcurl parses them; empty on failure.
std::pair<std::string, std::string> scheme_and_host(const std::string& url) {
  const Curl& c = *curl();
  std::unique_ptr<CURLU, UrlDeleter> u(c.url());
  if (!u || c.url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  std::pair<std::string, std::string> out;
  char* part = nullptr;
  if (c.url_get(u.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK) out.first = part;
  c.free(part);
  part = nullptr;
  if (c.url_get(u.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK) out.second = part;
  c.free(part);
  return out;
}

bool same_host(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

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

HttpOutcome https_get_unscrubbed(const HttpRequest& request);

struct Hop {
  HttpOutcome outcome;
  std::string location;  // for a 3xx, the absolute address it names
};

Hop get_once(const HttpRequest& request, const std::string& url) {
  const Curl& c = *curl();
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
