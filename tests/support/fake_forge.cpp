/*
 * Runs a Python script as a local forge and steers the program's curl requests for made-up hosts
 * to it. The constructor makes certificates, writes the routes, starts the script and waits for
 * its port file; only then do the port and CA path go into globals, which the curl hook reads for
 * each request. Route methods extend a list in memory and rewrite the whole routes file, and
 * requests() parses the log back. The globals describe one server, so a second live FakeForge
 * would take over from the first.
 */
#include "tests/support/fake_forge.h"

#include <curl/curl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/base/process.h"

extern char** environ;

namespace {

// What the HTTP client's test hook applies to every request of this test program.
std::string g_ca_file;
// Empty while no fake forge is up; the hook then leaves the handle as it came.
std::string g_port;
bool g_trust_ca = true;

}  // namespace

// Defined only in the test program: the shipped program has no hook, so nothing there can turn
// verification off or send a forge host elsewhere.
extern "C" void brisel_forge_http_test_setup(CURL* handle) {
  if (g_port.empty()) return;
  // With trust off the handle keeps its own CA settings, so a test can see how a certificate from
  // an unknown CA is handled.
  if (g_trust_ca) curl_easy_setopt(handle, CURLOPT_CAINFO, g_ca_file.c_str());
  // curl keeps only a pointer to this list, so it has to outlive the transfer. It is rebuilt only
  // when the port changes, and no handle may still be using the old list then.
  static curl_slist* targets = nullptr;
  static std::string port;
  if (port != g_port) {
    curl_slist_free_all(targets);
    targets = nullptr;
    port = g_port;
    for (const char* host : {"github.forge.test", "gitlab.forge.test", "gitea.forge.test", "other.forge.test",
                             "bitbucket.forge.test", "updates.forge.test"}) {
      targets = curl_slist_append(targets, (std::string(host) + ":443:127.0.0.1:" + port).c_str());
    }
    // Port 9 (discard) is closed on the test machines: connecting fails at once.
    targets = curl_slist_append(targets, "github-down.forge.test:443:127.0.0.1:9");
  }
  curl_easy_setopt(handle, CURLOPT_CONNECT_TO, targets);
}

namespace brisel::testing {
namespace {

void run_or_throw(const std::vector<std::string>& argv, const std::string& cwd) {
  ProcessSpec spec;
  spec.argv = argv;
  spec.cwd = cwd;
  auto out = run_process(spec);
  // No result means the run itself failed and error() has the reason; a nonzero exit is explained
  // by the program's stderr.
  if (!out || out->exit_code != 0) {
    throw std::runtime_error("could not run " + argv[0] + ": " + (out ? out->err : out.error().message));
  }
}

// File names are relative to `dir`, the working directory of each run. The CA comes first because
// the last step signs the server's request with its key.
void make_certificates(const std::string& dir) {
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  std::vector<std::string> ca = {"openssl", "req", "-x509"};
  ca.insert(ca.end(), ec.begin(), ec.end());
  ca.insert(ca.end(), {"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Brisel test CA",
                       "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"});
  run_or_throw(ca, dir);
  std::vector<std::string> csr = {"openssl", "req"};
  csr.insert(csr.end(), ec.begin(), ec.end());
  csr.insert(csr.end(), {"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=forge.test"});
  run_or_throw(csr, dir);
  // Host names are checked against this entry. The wildcard covers one label, so it fits
  // "gitlab.forge.test" but not "a.b.forge.test".
  std::ofstream(dir + "/server.ext") << "subjectAltName=DNS:*.forge.test\nextendedKeyUsage=serverAuth\n";
  run_or_throw({"openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"},
               dir);
}

}  // namespace

FakeForge::FakeForge(const std::string& dir, const std::string& token) : dir_(dir), token_(token) {
  make_certificates(dir_);
  write_routes();
  std::string script = std::string(BRISEL_SOURCE_DIR) + "/tests/support/fake_forge.py";
  std::vector<std::string> args = {"python3", script, dir_ + "/server.pem", dir_ + "/server.key",
                                   dir_ + "/routes.json", dir_ + "/log.jsonl", dir_ + "/port"};
  // These pointers lead into the strings of `args`, which must stay unchanged until the spawn; the
  // list must end in a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("could not start the fake forge");
  }
  // Python and openssl start slowly on a machine busy with other builds and test runs: up to a
  // minute before giving up.
  for (int i = 0; i < 1200; ++i) {
    std::ifstream port(dir_ + "/port");
    std::string text;
    // Reading fails while the file is missing or still empty, and the loop then sleeps and tries
    // again.
    if (port >> text) {
      g_port = text;
      g_ca_file = dir_ + "/ca.pem";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("the fake forge did not start");
}

void FakeForge::trust_test_ca(bool trust) { g_trust_ca = trust; }

FakeForge::~FakeForge() {
  // Cleared first, so later requests are no longer steered to a server that is stopping, and the
  // next test starts with trust on. Waiting for the child afterwards leaves no zombie.
  g_ca_file.clear();
  g_port.clear();
  g_trust_ca = true;
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

void FakeForge::write_routes() const {
  nlohmann::json config = {{"token", token_}, {"routes", routes_}};
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the rename. The rename replaces the old file in one step, and a reader finds either the old
  // routes or the new ones, never half a file.
  std::ofstream(dir_ + "/routes.json.tmp") << config.dump();
  std::rename((dir_ + "/routes.json.tmp").c_str(), (dir_ + "/routes.json").c_str());
}

void FakeForge::route(const std::string& host, const std::string& path, int status, const nlohmann::json& body,
                      const nlohmann::json& headers) {
  // A second route for the same host and path is added after the first, not put in its place.
  routes_.push_back({{"host", host}, {"path", path}, {"status", status}, {"body", body}, {"headers", headers}});
  write_routes();
}

void FakeForge::route_text(const std::string& host, const std::string& path, int status, const std::string& text) {
  routes_.push_back({{"host", host}, {"path", path}, {"status", status}, {"text", text}});
  write_routes();
}

void FakeForge::route_file(const std::string& host, const std::string& path, const std::string& file, long cut) {
  nlohmann::json r = {{"host", host}, {"path", path}, {"status", 200}, {"file", file}};
  // A negative `cut` leaves the key out, so 0 still counts as a real value.
  if (cut >= 0) r["cut"] = cut;
  routes_.push_back(std::move(r));
  write_routes();
}

void FakeForge::route_hold(const std::string& host, const std::string& path) {
  routes_.push_back({{"host", host}, {"path", path}, {"hold", true}});
  write_routes();
}

void FakeForge::clear_routes() {
  // An empty array, so that the file holds "routes": [] and not null.
  routes_ = nlohmann::json::array();
  write_routes();
}

std::vector<nlohmann::json> FakeForge::requests() const {
  std::vector<nlohmann::json> out;
  // If there is no log yet, the loop reads nothing and the answer is empty. Each call reads from
  // the start, so earlier requests come back too.
  std::ifstream log(dir_ + "/log.jsonl");
  std::string line;
  while (std::getline(log, line)) {
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

std::vector<std::string> FakeForge::paths() const {
  std::vector<std::string> out;
  for (const auto& r : requests()) out.push_back(r["host"].get<std::string>() + r["path"].get<std::string>());
  return out;
}

}  // namespace brisel::testing
