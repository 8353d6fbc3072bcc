// libcurl, loaded with dlopen when the first request is made rather than with the program: with
// what it links (TLS, LDAP, Kerberos, HTTP/2…) it added about 5 ms to the start of every process,
// where only the forge views and the update check ever use it. Every HTTPS client of the program
// goes through this one loader.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>
#include <utility>

namespace brisel {

struct CurlLibrary {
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

// The library, initialised; null when it cannot be loaded (then no request can be made).
const CurlLibrary* curl_library();

// Owners of libcurl's handles, freed through the loaded library.
struct CurlDeleter {
  void operator()(CURL* h) const { curl_library()->easy_cleanup(h); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist* l) const { curl_library()->slist_free_all(l); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_library()->url_cleanup(u); }
};

// The scheme and host of an absolute URL, as libcurl parses them; both empty when it cannot (or
// when libcurl cannot be loaded).
std::pair<std::string, std::string> scheme_and_host(const std::string& url);

// Host names compared without regard to ASCII case.
bool same_host(std::string_view a, std::string_view b);

}  // namespace brisel

// Tests point the HTTPS clients at their own certificate authority and fake hosts; the hook is
// defined only in test programs, so the shipped program has no way to do either. Hidden, so the
// reference is settled when the program is linked and no library loaded later can supply it.
extern "C" __attribute__((weak, visibility("hidden"))) void brisel_forge_http_test_setup(CURL* handle);
