/*
 * Fills a table of libcurl's functions at run time and parses URLs through it. The first call to
 * curl_library() loads and initialises the library inside a static initialiser, so threads that
 * arrive together wait for one result. A failure is kept as null for the life of the process and
 * is not tried again.
 */
#include "core/base/curl_library.h"

#include <dlfcn.h>

#include <memory>

namespace brisel {
namespace {

template <typename F>
bool resolve(void* library, const char* name, F& out) {
  // F is deduced from the table's member, which the header declares from libcurl's own prototype,
  // so the cast restores the right signature.
  out = reinterpret_cast<F>(::dlsym(library, name));
  return out != nullptr;
}

}  // namespace

const CurlLibrary* curl_library() {
  static const CurlLibrary* loaded = []() -> const CurlLibrary* {
    // The library of the headers this was built with (the soname of libcurl 7.x and 8.x).
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static CurlLibrary c;
    // The chain stops at the first missing name and leaves later pointers null; such a partial
    // table is never handed out.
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

std::pair<std::string, std::string> scheme_and_host(const std::string& url) {
  const CurlLibrary* c = curl_library();
  if (c == nullptr) return {};
  std::unique_ptr<CURLU, CurlUrlDeleter> u(c->url());
  // With flags 0 a scheme is required: "example.com/x" is refused and gives two empty strings.
  if (!u || c->url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  std::pair<std::string, std::string> out;
  char* part = nullptr;
  if (c->url_get(u.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK) out.first = part;
  c->free(part);
  // Cleared so that the scheme just freed is not freed again if the host lookup fails.
  part = nullptr;
  if (c->url_get(u.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK) out.second = part;
  c->free(part);
  return out;
}

bool same_host(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Folds only A to Z, whatever the locale: "Example.COM" equals "example.com".
  auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace brisel
