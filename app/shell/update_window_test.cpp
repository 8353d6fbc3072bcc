// Updating the real program in a real window under Xvfb: a copy of the test build installed in a
// folder of the test's own, a release document and a package of the next version (the test build's
// twin that calls itself that version) served over HTTPS on 127.0.0.1 by the fake forge as
// updates.forge.test, signed with the test key. The page clicks "Update"; the program downloads,
// checks, swaps itself and restarts, and the same script, running in the restarted program, says
// which version it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/base/process.h"
#include "tests/support/fake_forge.h"
#include "tests/support/fixture.h"
#include "tests/support/update_signing.h"

namespace brisel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHost = "updates.forge.test";

// In one read: the programs run to a hundred megabytes.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// The names beginning with a dot in `folder`: what an update leaves beside the program.
std::vector<std::string> dot_files(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().starts_with(".")) names.push_back(e.path().filename().string());
  }
  return names;
}

class UpdateWindow : public ::testing::Test {
 protected:
  UpdateWindow() {
    for (const char* d : {"home", "app/bin", "forge", "work", "shots"}) fs::create_directories(path(d));
    forge_ = std::make_unique<testing::FakeForge>(path("forge"), "unused-token");
    // Debug information would make every copy and archive ten times the size; the programs run
    // the same without it.
    strip(BRISEL_PROGRAM_PATH, program());
    const std::string top = "brisel-" + std::string(BRISEL_NEXT_VERSION) + "-linux-x86_64";
    fs::create_directories(path("work/" + top + "/bin"));
    strip(BRISEL_NEXT_PROGRAM_PATH, path("work/" + top + "/bin/brisel"));
    std::ofstream(path("work/" + top + "/README")) << "Brisel\n";
    package_name_ = top + ".tar.gz";
    ProcessSpec tar;
    tar.argv = {"tar", "-czf", path("work/" + package_name_), "-C", path("work"), top};
    EXPECT_EQ(run_process(tar)->exit_code, 0);
    forge_->route_file(kHost, "/brisel/" + std::string(BRISEL_NEXT_VERSION) + "/" + package_name_,
                       path("work/" + package_name_));
  }

  static void strip(const std::string& from, const std::string& to) {
    ProcessSpec spec;
    spec.argv = {"strip", "--strip-debug", "-o", to, from};
    auto out = run_process(spec);
    ASSERT_TRUE(out && out->exit_code == 0) << (out ? out->err : out.error().message);
  }

  std::string path(const std::string& relative) const { return tmp_.path() + "/" + relative; }
  // Laid out as the standalone archive unpacks.
  std::string program() const { return path("app/bin/brisel"); }

  void publish(const std::string& signature) {
    forge_->route(kHost, "/brisel/latest/manifest.json", 200,
                  {{"version", BRISEL_NEXT_VERSION},
                   {"notes", "Faster restacks."},
                   {"pub_date", "2024-05-01T10:00:00Z"},
                   {"platforms",
                    {{"linux-x86_64",
                      {{"url", std::string("https://") + kHost + "/brisel/" + BRISEL_NEXT_VERSION + "/" + package_name_},
                       {"signature", signature}}}}}});
  }

  std::string signature_for(const std::string& file, const std::string& version) {
    return testing::update_test_signature(file, testing::update_trusted_comment(package_name_, version));
  }

  // Runs the installed copy under xvfb-run with `script` in its page. The restarted program keeps
  // the standard output it inherited: `| cat` lasts until both programs have ended, and so does
  // the virtual display.
  nlohmann::json run_installed(const std::string& script, std::string& log) {
    std::ofstream(path("script.js")) << script;
    std::ifstream port_file(path("forge/port"));
    std::string port;
    port_file >> port;
    const std::string home = path("home");
    ProcessSpec spec;
    spec.argv = {"timeout", "-k", "5", "180", "xvfb-run", "-a", "-s", "-screen 0 1600x1000x24",
                 "sh", "-c", "\"$0\" | cat", program()};
    spec.env = {
        {"HOME", home},
        {"XDG_CONFIG_HOME", home + "/.config"},
        {"XDG_DATA_HOME", home + "/.local/share"},
        {"XDG_CACHE_HOME", home + "/.cache"},
        {"BRISEL_TEST_SCRIPT", path("script.js")},
        {"BRISEL_TEST_FORGE_CA", path("forge/ca.pem")},
        {"BRISEL_TEST_FORGE_PORT", port},
        {"GDK_CORE_DEVICE_EVENTS", "1"},
        {"NO_AT_BRIDGE", "1"},
        {"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"},
        {"GTK_THEME", theme_},
    };
    auto out = run_process(spec);
    EXPECT_TRUE(out.has_value());
    if (!out) return nullptr;
    log = out->out + out->err;
    nlohmann::json result;
    std::istringstream lines(out->out);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("RESULT ")) result = nlohmann::json::parse(line.substr(7));
    }
    return result;
  }

  // The page's side: wait for the notice, picture it, click "Update", and report what follows.
  // In the restarted program the same script reports its version instead.
  std::string script() const {
    const char* shots = std::getenv("BRISEL_SCREENSHOTS");
    return "const NEXT = " + nlohmann::json(BRISEL_NEXT_VERSION).dump() + ";\nconst THEME = " +
           nlohmann::json(theme_ == "Adwaita" ? "light" : "dark").dump() + ";\nconst SHOTS = " +
           nlohmann::json(shots != nullptr ? std::string(shots) : path("shots")).dump() + ";\n" + R"js(
const native = async (op, args = {}) =>
  JSON.parse(await window.webkit.messageHandlers.brisel_test.postMessage(JSON.stringify({ op, ...args })));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (ready, ms = 30000) => {
  for (const end = Date.now() + ms; !ready() && Date.now() < end;) await sleep(50);
  return ready();
};
const finish = async (result) => {
  await native("done", { result });
  await native("key", { key: "q", mods: ["ctrl"] });
};
(async () => {
  const r = {};
  try {
    r.version = await native("version");
    if (r.version === NEXT) {
      await finish(r);
      return;
    }
    const notice = () => document.querySelector(".update-notice");
    r.offered = await until(() => notice()?.textContent.includes(`Brisel ${NEXT} is available`));
    // The picture once the notice has slid in (a loaded machine draws late).
    await until(() => notice().getAnimations().length === 0, 5000);
    await native("snapshot", { path: `${SHOTS}/notice-${THEME}.png` });
    const update = [...notice().querySelectorAll("button")].find((b) => b.textContent === "Update");
    update.click();
    // A program that updated restarts before this finishes; one that did not shows why.
    r.failed = await until(() => Boolean(notice()?.querySelector(".update-problem")), 120000);
    r.problem = notice()?.querySelector(".update-problem")?.textContent;
    r.buttons = [...notice().querySelectorAll("button")].map((b) => b.textContent);
    await sleep(300);
    await native("snapshot", { path: `${SHOTS}/failed-${THEME}.png` });
    await native("activate", { id: "standard:_About" });
    await until(() => false, 800);
    await native("screenshot", { path: `${SHOTS}/about-${THEME}.png` });
    r.about = await native("about", { close: true });
  } catch (e) {
    r.error = String(e);
  }
  await finish(r);
})();
)js";
  }

  testing::TempDir tmp_;
  std::unique_ptr<testing::FakeForge> forge_;
  std::string package_name_;
  std::string theme_ = "Adwaita";
};

TEST_F(UpdateWindow, ARunningCopyReplacesItselfWithTheNextReleaseAndRestartsAsIt) {
  publish(signature_for(path("work/" + package_name_), BRISEL_NEXT_VERSION));
  std::string log;
  const nlohmann::json r = run_installed(script(), log);
  ASSERT_TRUE(r.is_object()) << log;
  ASSERT_FALSE(r.contains("error")) << r;
  // The last report is the restarted program's.
  EXPECT_EQ(r["version"], BRISEL_NEXT_VERSION) << log;

  ProcessSpec version;
  version.argv = {program(), "--version"};
  version.env = {{"ASAN_OPTIONS", "detect_leaks=0"}};
  EXPECT_EQ(run_process(version)->out, "Brisel " + std::string(BRISEL_NEXT_VERSION) + "\n");
  // The new program, once started, removed the old one it had been kept beside.
  EXPECT_TRUE(dot_files(path("app/bin")).empty());
}

TEST_F(UpdateWindow, ABadSignatureLeavesTheCopyAsItWasAndOffersTheDownloadInstead) {
  theme_ = "Adwaita:dark";
  // A signature of another file: checked before anything of the package is looked into.
  const std::string other = path("work/other.tar.gz");
  std::ofstream(other) << "not the package";
  publish(signature_for(other, BRISEL_NEXT_VERSION));
  const std::string before = read_file(program());
  std::string log;
  const nlohmann::json r = run_installed(script(), log);
  ASSERT_TRUE(r.is_object()) << log;
  ASSERT_FALSE(r.contains("error")) << r;
  EXPECT_EQ(r["version"], BRISEL_VERSION);
  EXPECT_EQ(r["offered"], true);
  EXPECT_EQ(r["problem"], "That did not install. Download it instead.");
  EXPECT_EQ(r["buttons"], nlohmann::json({"How to update", "Later"}));
  EXPECT_NE(log.find("the package's signature does not match it"), std::string::npos) << log;
  EXPECT_TRUE(read_file(program()) == before);
  EXPECT_TRUE(dot_files(path("app/bin")).empty());

  // Help › About: the platform's box with the program's name, version and comments, nothing else.
  EXPECT_EQ(r["about"], nlohmann::json({{"name", "Brisel"},
                                        {"version", BRISEL_VERSION},
                                        {"comments", "Reads branch stacks out of the commit graph."},
                                        {"website", ""},
                                        {"copyright", ""},
                                        {"modal", true},
                                        {"transientForMain", true}}));
}

}  // namespace
}  // namespace brisel
