// A fake forge for the forge tests: tests/support/fake_forge.py serving HTTPS on 127.0.0.1 with a
// certificate from a CA made for this test run. Only this test program points the HTTP client at
// that CA and sends the *.forge.test hosts to the fake's port (github-down.forge.test to a closed port).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <sys/types.h>
#include <vector>

namespace brisel::testing {

class FakeForge {
 public:
  // `dir`: a temporary directory for the CA, the routes and the log. `token`: the token whose
  // presence the log reports (never the token itself).
  FakeForge(const std::string& dir, const std::string& token);
  ~FakeForge();
  FakeForge(const FakeForge&) = delete;
  FakeForge& operator=(const FakeForge&) = delete;

  // Answers GET `path` (with its query) on `host` with `status` and the JSON `body`.
  void route(const std::string& host, const std::string& path, int status, const nlohmann::json& body,
             const nlohmann::json& headers = nlohmann::json::object());
  // The same with a raw text body.
  void route_text(const std::string& host, const std::string& path, int status, const std::string& text);
  // The same with the bytes of a file; `cut` >= 0 sends only that many and drops the connection.
  void route_file(const std::string& host, const std::string& path, const std::string& file, long cut = -1);
  // Takes GET `path` on `host` and never answers it, as a forge that hangs.
  void route_hold(const std::string& host, const std::string& path);
  void clear_routes();

  // false: the client checks the fake's certificate against the system's store alone, as the
  // shipped program does.
  void trust_test_ca(bool trust);

  // Every request so far: {host, path, headers (names in order), auth ("token", "other", "none"), gzip}.
  std::vector<nlohmann::json> requests() const;
  std::vector<std::string> paths() const;

 private:
  void write_routes() const;

  std::string dir_;
  std::string token_;
  nlohmann::json routes_ = nlohmann::json::array();
  pid_t pid_ = -1;
};

}  // namespace brisel::testing
