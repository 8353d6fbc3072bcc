// Linked only into brisel-forge-test-host, the test host of the page's forge end-to-end tests:
// points the forge client and libgit2's https transport at a certificate authority made for the
// test run, and sends the *.forge.test hosts and https://localhost (port 443) to the fake forge on
// 127.0.0.1. The shipped program
// has none of this (core/forge/forge_http.cpp declares the hook weak), so nothing there can turn
// verification off or send a forge host elsewhere.
//
//   BRISEL_TEST_FORGE_CA    the test run's CA certificate (PEM)
//   BRISEL_TEST_FORGE_PORT  the fake forge's port on 127.0.0.1
#include <curl/curl.h>
#include <git2.h>

#include <cstdlib>
#include <string>

#include "core/base/git.h"

namespace {

const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// libgit2 keeps the CA location for the whole process: set it once, before any command runs.
const bool g_git_ca = [] {
  const char* ca = env("BRISEL_TEST_FORGE_CA");
  if (ca == nullptr) return false;
  // The system's list first (the program loads it before its first connection, once), so that it
  // cannot replace this one later.
  brisel::load_tls_certificates();
  return git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, ca, nullptr) == 0;
}();

}  // namespace

extern "C" void brisel_forge_http_test_setup(CURL* handle) {
  const char* ca = env("BRISEL_TEST_FORGE_CA");
  const char* port = env("BRISEL_TEST_FORGE_PORT");
  if (ca == nullptr || port == nullptr) return;
  curl_easy_setopt(handle, CURLOPT_CAINFO, ca);
  static curl_slist* targets = [port] {
    curl_slist* list = nullptr;
    for (const char* host : {"github.forge.test", "gitlab.forge.test", "gitea.forge.test", "updates.forge.test", "localhost"}) {
      list = curl_slist_append(list, (std::string(host) + ":443:127.0.0.1:" + port).c_str());
    }
    return list;
  }();
  curl_easy_setopt(handle, CURLOPT_CONNECT_TO, targets);
}
