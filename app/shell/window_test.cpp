// The real program in a real window under Xvfb. A script given through BRISEL_TEST_SCRIPT (a hook
// of test builds) drives the page and asks the shell's test hooks for what only the native side
// can tell or do; it prints one RESULT line, which the tests check, and then presses Ctrl+Q.
//
// The program here is the sanitized build of the test tree; leak detection is off for it, since
// GTK and WebKit keep their one-time allocations until the process ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/base/process.h"
#include "tests/support/fixture.h"

namespace brisel {
namespace {

namespace fs = std::filesystem;

struct WindowRun {
  ProcessOutput output;
  nlohmann::json result;  // the RESULT line's value; null when the script did not get that far
};

class Window : public ::testing::Test {
 protected:
  Window() {
    fs::create_directories(tmp_.path() + "/home");
    fs::create_directories(tmp_.path() + "/bin");
    // A stand-in for the system's opener that records what it was asked to open.
    const std::string fake = tmp_.path() + "/bin/xdg-open";
    std::ofstream(fake) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$BRISEL_TEST_OPENED\"\n";
    fs::permissions(fake, fs::perms::owner_all);
  }

  std::string path(const std::string& relative) const { return tmp_.path() + "/" + relative; }

  std::vector<std::pair<std::string, std::optional<std::string>>> environment(const std::string& script) const {
    const std::string home = path("home");
    const char* inherited = std::getenv("PATH");
    return {
        {"HOME", home},
        {"XDG_CONFIG_HOME", home + "/.config"},
        {"XDG_DATA_HOME", home + "/.local/share"},
        {"XDG_CACHE_HOME", home + "/.cache"},
        {"PATH", path("bin") + ":" + (inherited != nullptr ? inherited : "/usr/bin:/bin")},
        {"BRISEL_TEST_SCRIPT", script},
        {"BRISEL_TEST_OPENED", path("opened.txt")},
        // The test hooks press keys with synthetic X events, which GTK reads only as core events.
        {"GDK_CORE_DEVICE_EVENTS", "1"},
        {"NO_AT_BRIDGE", "1"},
        {"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"},
    };
  }

  // Runs the program under xvfb-run with `script` in its page; `extra_env` adds to the test's own.
  WindowRun run_window(const std::string& script, const std::vector<std::string>& args = {},
                       const std::vector<std::pair<std::string, std::string>>& extra_env = {}) {
    const std::string script_path = path("script.js");
    std::ofstream(script_path) << script;
    ProcessSpec spec;
    spec.argv = {"timeout", "-k", "5", "900", "xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", BRISEL_PROGRAM_PATH};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = environment(script_path);
    spec.env.insert(spec.env.end(), extra_env.begin(), extra_env.end());
    return finish(spec);
  }

  static WindowRun finish(const ProcessSpec& spec) {
    auto out = run_process(spec);
    EXPECT_TRUE(out.has_value());
    WindowRun run;
    if (!out) return run;
    run.output = *out;
    std::istringstream lines(out->out);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("RESULT ")) run.result = nlohmann::json::parse(line.substr(7));
    }
    return run;
  }

  std::string read(const std::string& relative) const {
    std::ifstream in(path(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testing::TempDir tmp_;
};

// The script's helpers: native(op, args) asks the test hooks; settle(promise) answers {ok} or {err}.
constexpr const char* kPrelude = R"js(
const native = async (op, args = {}) =>
  JSON.parse(await window.webkit.messageHandlers.brisel_test.postMessage(JSON.stringify({ op, ...args })));
const settle = (p) => p.then((ok) => ({ ok }), (err) => ({ err }));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Waits until `ready()` holds, for at most `ms`: patient, as a loaded machine runs the window late.
// Limits are generous: on a loaded machine a window can take minutes to show what it will.
const until = async (ready, ms = 180000) => {
  for (const end = Date.now() + ms; !ready() && Date.now() < end;) await sleep(25);
};
const finish = async (result) => {
  await native("done", { result });
  await native("key", { key: "q", mods: ["ctrl"] });
};
)js";

TEST_F(Window, OpensWithTheBridgeTheMenuAndTheKeyRouting) {
  const std::string script = std::string(kPrelude) + R"js(
(async () => {
  const r = {};
  try {
    const menus = [];
    await window.brisel.listen("menu", (e) => menus.push(e.payload));
    const keys = [];
    window.addEventListener("keydown", (e) => {
      keys.push(`${e.ctrlKey ? "Ctrl+" : ""}${e.shiftKey ? "Shift+" : ""}${e.key}`);
      // The page decides: this one it keeps for itself.
      if (e.ctrlKey && e.shiftKey && e.code === "KeyT") e.preventDefault();
    }, true);

    r.window = await native("window");
    r.shrunk = await native("shrink");

    r.startupView = await settle(window.brisel.invoke("startup_view", {}));
    r.missingKey = await settle(window.brisel.invoke("write_session", {}));
    r.unknown = await settle(window.brisel.invoke("nosuch", {}));
    r.updater = await settle(window.brisel.updater.check());
    // A shell call outside the permission table, sent the way the page's API sends calls.
    r.notAllowed = await new Promise((resolve) => {
      document.addEventListener("brisel:reply", (e) => {
        const reply = JSON.parse(e.detail);
        if (reply.id === -7) resolve(JSON.parse(reply.envelope));
      });
      document.dispatchEvent(new CustomEvent("brisel:call",
        { detail: JSON.stringify({ id: -7, body: { service: "process.exit", args: {} } }) }));
    });

    try { eval("1"); r.evalBlocked = false; } catch { r.evalBlocked = true; }
    const inline = document.createElement("script");
    inline.textContent = "window.inlineRan = true;";
    document.head.append(inline);
    r.inlineRan = window.inlineRan === true;

    r.menu = await native("menu");
    for (const submenu of r.menu) {
      for (const entry of submenu.entries) {
        if (entry.kind === "item") await native("activate", { id: entry.id });
      }
    }
    await until(() => menus.length >= 13);
    r.menuEvents = menus.splice(0);
    // The page acts on those items too: "open" asks for a folder (cancelled here, so the pickers
    // below are this script's own), others open the palette and dialogs, which Escape closes.
    for (let i = 0; i < 300 && (await native("answer-dialog", { path: "" })) === null; ++i) await sleep(100);
    for (let i = 0; i < 3; ++i) {
      await native("key", { key: "Escape" });
      await sleep(150);
    }

    const click = (href, target) => {
      const a = document.createElement("a");
      a.href = href;
      if (target) a.target = target;
      a.textContent = "link";
      document.body.append(a);
      a.click();
      a.remove();
    };
    click("https://example.com/docs?x=1", "_blank");
    click("file:///etc/passwd", "_blank");
    click("https://example.com/plain");
    await sleep(600);
    r.uriAfterLinks = location.href;
    location.href = "https://example.com/away";
    await sleep(400);
    r.uriAfterNavigation = location.href;

    const watched = await settle(window.brisel.invoke("watch_repository", { path: REPO }));
    r.watch = watched;
    const changed = new Promise((resolve) => window.brisel.listen("repo-changed", (e) => resolve(e.payload)));
    await native("write", { path: REPO + "/a.txt", text: "more\n" });
    r.repoChanged = await Promise.race([changed, sleep(60000).then(() => "no event")]);

    // Answers the dialog the page opened with `path` once it is up ("" cancels it).
    const waitForDialog = async (path = REPO) => {
      for (let i = 0; i < 300; ++i) {
        await sleep(100);
        const facts = await native("answer-dialog", { path });
        if (facts !== null) return facts;
      }
      return null;
    };
    let picked = settle(window.brisel.dialog.open({ directory: true, title: "Open a repository" }));
    r.folderDialog = await waitForDialog();
    r.folder = await picked;
    picked = settle(window.brisel.dialog.open({ multiple: true, title: "Apply patches",
                                                filters: [{ name: "Patches", extensions: ["patch", "eml"] }] }));
    r.filesDialog = await waitForDialog("");
    r.files = await picked;

    document.activeElement?.blur();
    keys.length = 0;
    menus.length = 0;
    await native("key", { key: "1", mods: ["ctrl"] });  // the page's own key
    await native("key", { key: "T", mods: ["ctrl", "shift"] });
    await native("key", { key: "S", mods: ["ctrl", "shift"] });  // left to the menu
    // Events arrive in order: once Ctrl+Shift+S's has come, the others' would have come before it.
    await until(() => menus.includes("stash"));
    const field = document.createElement("input");
    document.body.prepend(field);
    field.focus();
    await native("key", { key: "question", mods: ["shift"] });
    await native("key", { key: "comma" });
    await until(() => field.value.length >= 2);
    r.typed = field.value;
    field.blur();
    await native("key", { key: "question", mods: ["shift"] });
    await until(() => keys.length >= 6);
    r.keys = keys;
    r.keyMenuEvents = menus.splice(0);
  } catch (e) {
    r.error = String(e);
  }
  await finish(r);
})();
)js";
  const std::string repo = path("repo");
  fs::create_directories(repo);
  ASSERT_EQ(run_process({.argv = {"git", "init", "-q", "-b", "main", repo}, .env = environment("")})->exit_code, 0);
  std::ofstream(repo + "/a.txt") << "one\n";

  std::string with_repo = script;
  with_repo.insert(0, "const REPO = " + nlohmann::json(repo).dump() + ";\n");
  WindowRun run = run_window(with_repo, {"--changes"});
  ASSERT_EQ(run.output.exit_code, 0) << run.output.err;  // Ctrl+Q ends the process with 0
  const nlohmann::json& r = run.result;
  ASSERT_TRUE(r.is_object()) << run.output.out << run.output.err;
  ASSERT_FALSE(r.contains("error")) << r["error"];

  // The window and its page.
  EXPECT_EQ(r["window"]["title"], "Brisel");
  EXPECT_EQ(r["window"]["width"], 1400);
  EXPECT_EQ(r["window"]["height"], 900);
  EXPECT_EQ(r["window"]["uri"], "brisel://app/index.html");
  EXPECT_GE(r["shrunk"]["viewWidth"], 900);
  EXPECT_GE(r["shrunk"]["viewHeight"], 560);
  EXPECT_LT(r["shrunk"]["width"], 1400);  // it did shrink, down to the page's minimum

  // The bridge answers as brisel-call does.
  EXPECT_EQ(r["startupView"], nlohmann::json({{"ok", "changes"}}));
  EXPECT_EQ(r["missingKey"]["err"],
            "invalid args `state` for command `write_session`: command write_session missing required key state");
  EXPECT_EQ(r["unknown"]["err"], "Command nosuch not found");
  // No update server answers for this test: the update service's check fails (and says where).
  EXPECT_TRUE(r["updater"].contains("err")) << r["updater"];
  EXPECT_EQ(r["notAllowed"]["err"], "process.exit is not allowed");

  // The content security policy holds: no eval, no inline script.
  EXPECT_EQ(r["evalBlocked"], true);
  EXPECT_EQ(r["inlineRan"], false);

  // The menu, exactly as the table gives it.
  const nlohmann::json expected_menu = nlohmann::json::parse(R"([
    {"title": "File", "entries": [
      {"kind": "item", "id": "open", "label": "Open Repository…", "accel": "<Primary>o"},
      {"kind": "item", "id": "close-tab", "label": "Close Repository", "accel": "<Primary>w"},
      {"kind": "separator"},
      {"kind": "item", "id": "refresh", "label": "Refresh", "accel": "<Primary>r"},
      {"kind": "separator"},
      {"kind": "item", "id": "settings", "label": "Settings…", "accel": "<Primary>comma"},
      {"kind": "separator"},
      {"kind": "standard", "id": "", "label": "_Quit", "accel": "<Primary>q"}]},
    {"title": "Edit", "entries": [
      {"kind": "standard", "id": "", "label": "_Undo", "accel": "<Primary>z"},
      {"kind": "standard", "id": "", "label": "_Redo", "accel": "<Primary><Shift>z"},
      {"kind": "separator"},
      {"kind": "standard", "id": "", "label": "Cu_t", "accel": "<Primary>x"},
      {"kind": "standard", "id": "", "label": "_Copy", "accel": "<Primary>c"},
      {"kind": "standard", "id": "", "label": "_Paste", "accel": "<Primary>v"},
      {"kind": "standard", "id": "", "label": "Select _All", "accel": "<Primary>a"}]},
    {"title": "Branch", "entries": [
      {"kind": "item", "id": "new-branch", "label": "New Branch…", "accel": "<Primary><Shift>n"},
      {"kind": "item", "id": "restack", "label": "Restack Stale Branch", "accel": "<Primary><Shift>r"},
      {"kind": "separator"},
      {"kind": "item", "id": "stash", "label": "Stash Changes", "accel": "<Primary><Shift>s"}]},
    {"title": "View", "entries": [
      {"kind": "item", "id": "view-history", "label": "History", "accel": "<Primary>1"},
      {"kind": "item", "id": "view-changes", "label": "Changes", "accel": "<Primary>2"},
      {"kind": "separator"},
      {"kind": "item", "id": "commands", "label": "Commands…", "accel": "<Primary>k"},
      {"kind": "item", "id": "cycle-theme", "label": "Switch Theme", "accel": "<Primary><Shift>t"}]},
    {"title": "Help", "entries": [
      {"kind": "item", "id": "keyboard", "label": "Keyboard shortcuts", "accel": "<Shift>slash"},
      {"kind": "item", "id": "check-updates", "label": "Check for Updates…", "accel": ""},
      {"kind": "separator"},
      {"kind": "standard", "id": "", "label": "_About", "accel": ""}]}
  ])");
  EXPECT_EQ(r["menu"], expected_menu);
  EXPECT_EQ(r["menuEvents"], nlohmann::json::parse(R"(["open", "close-tab", "refresh", "settings", "new-branch",
      "restack", "stash", "view-history", "view-changes", "commands", "cycle-theme", "keyboard", "check-updates"])"));

  // Links: only the web link meant for a new window goes to the opener; the page stays put.
  EXPECT_EQ(read("opened.txt"), "https://example.com/docs?x=1\n");
  EXPECT_EQ(r["uriAfterLinks"], "brisel://app/index.html");
  EXPECT_EQ(r["uriAfterNavigation"], "brisel://app/index.html");

  // A change in the watched repository reaches the page.
  EXPECT_EQ(r["watch"], nlohmann::json({{"ok", nullptr}}));
  EXPECT_EQ(r["repoChanged"], nlohmann::json({{"path", repo}, {"refs", false}, {"worktree", true}}));

  // The pickers: a folder chosen, a cancelled multi-file picker with its filter.
  EXPECT_EQ(r["folderDialog"], nlohmann::json::parse(R"({"title": "Open a repository", "folders": true, "multiple": false, "filters": []})"));
  EXPECT_EQ(r["folder"], nlohmann::json({{"ok", repo}}));
  EXPECT_EQ(r["filesDialog"], nlohmann::json::parse(R"({"title": "Apply patches", "folders": false, "multiple": true, "filters": ["Patches"]})"));
  EXPECT_EQ(r["files"], nlohmann::json({{"ok", nullptr}}));

  // Keys: the page sees each first; accelerators act only on what it left alone (Ctrl+1 and "?"
  // are the page's own, Ctrl+Shift+T this script's, Ctrl+Shift+S nobody's).
  EXPECT_EQ(r["keys"], nlohmann::json::parse(
                           R"(["Ctrl+1", "Ctrl+Shift+T", "Ctrl+Shift+S", "Shift+?", ",", "Shift+?"])"));
  EXPECT_EQ(r["typed"], "?,");
  EXPECT_EQ(r["keyMenuEvents"], nlohmann::json::parse(R"(["stash"])"));
}

TEST_F(Window, BigAnswersComeAsResponsesOfTheAppScheme) {
  const std::string script = std::string(kPrelude) + R"js(
(async () => {
  const r = {};
  try {
    const call = async (cmd, args) => {
      const response = await fetch("/call?cmd=" + encodeURIComponent(cmd) + "&args=" + encodeURIComponent(JSON.stringify(args)));
      return { status: response.status, type: response.headers.get("content-type"), body: await response.text() };
    };
    const args = { path: REPO, limit: null };
    r.handler = await settle(window.brisel.invoke("commit_graph", args));
    r.streamed = await call("commit_graph", args);
    // The page's own form: connections compact.
    r.compactHandler = await settle(window.brisel.invoke("commit_graph", { ...args, connections: "runs" }));
    r.compact = await call("commit_graph", { ...args, connections: "runs" });
    r.failed = await call("commit_graph", { path: REPO + "-missing", limit: null });
    r.failedHandler = await settle(window.brisel.invoke("commit_graph", { path: REPO + "-missing", limit: null }));
    r.missingKey = await call("commit_graph", {});
    r.notStreamed = await call("discard", { path: REPO, file: "a.txt" });
    // The themes in the real engine: the page's background per theme, and a picture of each.
    r.themes = {};
    // The resting colours, not a transition's frames.
    const button = document.querySelector(".welcome-actions button.button:not(.primary)");
    button.style.transition = "none";
    for (const theme of ["light", "dark", "system"]) {
      // As the page applies a theme: "system" leaves the choice to the engine's colour scheme.
      if (theme === "system") delete document.documentElement.dataset.theme;
      else document.documentElement.dataset.theme = theme;
      await sleep(300);
      r.themes[theme] = getComputedStyle(document.body).backgroundColor;
      r.buttons = (r.buttons ?? []).concat(getComputedStyle(button).backgroundColor);
      r.shots = (r.shots ?? 0) + ((await native("snapshot", { path: SHOTS + "/" + theme + ".png" })) ? 1 : 0);
    }
  } catch (e) {
    r.error = String(e);
  }
  await finish(r);
})();
)js";
  const std::string repo = path("repo");
  fs::create_directories(repo);
  ASSERT_EQ(run_process({.argv = {"git", "init", "-q", "-b", "main", repo}, .env = environment("")})->exit_code, 0);
  std::ofstream(repo + "/a.txt") << "one\n";
  ASSERT_EQ(run_process({.argv = {"git", "-C", repo, "-c", "user.name=A", "-c", "user.email=a@example.com", "add", "a.txt"}, .env = environment("")})
                ->exit_code, 0);
  ASSERT_EQ(run_process({.argv = {"git", "-C", repo, "-c", "user.name=A", "-c", "user.email=a@example.com", "commit",
                                  "-q", "-m", "First"},
                         .env = environment("")})
                ->exit_code, 0);
  std::ofstream(repo + "/a.txt") << "changed\n";

  std::string with_repo = script;
  // Pictures of the themes go where BRISEL_SCREENSHOTS names, to be looked at, else beside the test.
  const char* shots_dir = std::getenv("BRISEL_SCREENSHOTS");
  const std::string shots = shots_dir != nullptr ? shots_dir : path("");
  with_repo.insert(0, "const REPO = " + nlohmann::json(repo).dump() + ";\nconst SHOTS = " + nlohmann::json(shots).dump() +
                          ";\n");
  WindowRun run = run_window(with_repo, {});
  ASSERT_EQ(run.output.exit_code, 0) << run.output.err;
  const nlohmann::json& r = run.result;
  ASSERT_TRUE(r.is_object()) << run.output.out << run.output.err;
  ASSERT_FALSE(r.contains("error")) << r["error"];

  // The same answer as through the message handler (the time taken aside).
  EXPECT_EQ(r["streamed"]["status"], 200);
  EXPECT_EQ(r["streamed"]["type"], "application/json");
  nlohmann::json streamed = nlohmann::json::parse(r["streamed"]["body"].get<std::string>());
  nlohmann::json handled = r["handler"]["ok"];
  ASSERT_EQ(streamed["rows"].size(), 1u);
  streamed.erase("tookMs");
  handled.erase("tookMs");
  EXPECT_EQ(streamed, handled);
  nlohmann::json compact = nlohmann::json::parse(r["compact"]["body"].get<std::string>());
  nlohmann::json compact_handled = r["compactHandler"]["ok"];
  compact.erase("tookMs");
  compact_handled.erase("tookMs");
  EXPECT_EQ(compact, compact_handled);
  EXPECT_EQ(compact["rows"][0]["straight"], nlohmann::json::array());
  EXPECT_EQ(compact["rows"][0]["bends"], nlohmann::json::array());
  EXPECT_FALSE(compact["rows"][0].contains("connections"));

  // A failure is the command's own text, as a JSON string.
  EXPECT_EQ(r["failed"]["status"], 422);
  EXPECT_EQ(nlohmann::json::parse(r["failed"]["body"].get<std::string>()), r["failedHandler"]["err"]);
  EXPECT_EQ(nlohmann::json::parse(r["missingKey"]["body"].get<std::string>()),
            "invalid args `path` for command `commit_graph`: command commit_graph missing required key path");
  // Only the reading commands of the list are served this way: nothing else runs.
  EXPECT_EQ(r["notStreamed"]["status"], 404);
  std::ifstream kept(repo + "/a.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "changed\n");

  // hsl(36 16% 97%) and hsl(28 10% 8%); the system's scheme under Xvfb is light.
  EXPECT_EQ(r["themes"]["light"], "rgb(249, 248, 246)");
  EXPECT_EQ(r["themes"]["dark"], "rgb(22, 20, 18)");
  EXPECT_EQ(r["themes"]["system"], r["themes"]["light"]);
  EXPECT_EQ(r["shots"], 3);
  // Buttons take the theme's tokens too (--card: hsl(38 20% 99%), hsl(28 10% 11%)).
  EXPECT_EQ(r["buttons"], nlohmann::json::parse(R"json(["rgb(253, 253, 252)", "rgb(31, 28, 25)", "rgb(253, 253, 252)"])json"));
}

// A long command runs off the window's thread: while it is in flight the page keeps running and a
// quick call is answered first.
TEST_F(Window, ALongCommandDoesNotHoldBackAQuickOne) {
  const std::string script = std::string(kPrelude) + R"js(
(async () => {
  const order = [];
  const slow = window.brisel.invoke("install_kind", {}).then((v) => order.push(["slow", v]));
  const ticks = [];
  const ticking = setInterval(() => ticks.push(Date.now()), 50);
  await window.brisel.invoke("startup_view", {}).then((v) => order.push(["quick", v]));
  await slow;
  clearInterval(ticking);
  await finish({ order, ticks: ticks.length });
})();
)js";
  WindowRun run = run_window(script, {}, {{"BRISEL_TEST_SLOW_COMMAND", "install_kind:3000"}});
  ASSERT_FALSE(run.result.is_null()) << run.output.out << run.output.err;
  // The test window in the build folder is the user's to replace and no package's.
  EXPECT_EQ(run.result["order"], nlohmann::json::parse(R"([["quick", null], ["slow", "replaceable"]])"));
  // The page's own timer kept firing while the command ran: a page held for the command's 3 s
  // would see one late tick at most, a free one about sixty (fewer on a loaded machine).
  EXPECT_GE(run.result["ticks"].get<int>(), 3);
}

// A cancel is answered while every reader of the pool is busy: queued, it would wait for the very
// calls it is meant to stop.
TEST_F(Window, ACancelIsAnsweredWhileEveryReaderIsBusy) {
  const std::string script = std::string(kPrelude) + R"js(
(async () => {
  const order = [];
  const slow = Array.from({ length: 12 }, () => window.brisel.invoke("install_kind", {}).then(() => order.push("slow")));
  await window.brisel.invoke("cancel_command", { job: "nothing-runs-under-this-id" }).then((v) => order.push(["cancel", v]));
  await Promise.all(slow);
  await finish({ first: order[0] });
})();
)js";
  WindowRun run = run_window(script, {}, {{"BRISEL_TEST_SLOW_COMMAND", "install_kind:3000"}});
  ASSERT_FALSE(run.result.is_null()) << run.output.out << run.output.err;
  EXPECT_EQ(run.result["first"], nlohmann::json::parse(R"(["cancel", false])"));
}

// When the page's web process dies (killed here as a crash or the memory killer would), the window
// loads the page again: the tabs come back from the session — also one opened after start-up —
// and the page says once what happened.
TEST_F(Window, ADeadPageComesBackWithItsTabs) {
  const std::string script = std::string(kPrelude) + R"js(
(async () => {
  const r = {};
  try {
    const loadedWith = performance.getEntriesByType("navigation")[0]?.name ?? location.href;
    const tabNames = () => [...document.querySelectorAll(".tabstrip .tab-name")].map((e) => e.textContent);
    if (!loadedWith.includes("recovered=")) {
      // First life: one tab from the program's arguments, one opened through File › Open.
      await until(() => tabNames().length === 1);
      await native("activate", { id: "open" });
      for (let i = 0; i < 1800 && (await native("answer-dialog", { path: SECOND })) === null; ++i) await sleep(100);
      await until(() => tabNames().length === 2);
      for (let i = 0; i < 1800; ++i) {
        const session = await window.brisel.invoke("read_session", {});
        if ((session["brisel.openRepos"] ?? []).length === 2) break;
        await sleep(100);
      }
      r.killed = await native("kill-web-process");
      if (r.killed === 0) await finish(r);
      return;
    }
    await until(() => tabNames().length === 2 && document.querySelector(".toast-text") !== null);
    await sleep(500);
    r.tabs = tabNames();
    r.toasts = [...document.querySelectorAll(".toast-text")].map((e) => e.textContent);
    r.loadedWith = loadedWith;
    r.address = location.href;
  } catch (e) {
    r.error = String(e);
  }
  await finish(r);
})();
)js";
  auto make_repo = [&](const std::string& name) {
    const std::string repo = path(name);
    fs::create_directories(repo);
    EXPECT_EQ(run_process({.argv = {"git", "init", "-q", "-b", "main", repo}})->exit_code, 0);
    std::ofstream(repo + "/a.txt") << "one\n";
    EXPECT_EQ(run_process({.argv = {"git", "-C", repo, "-c", "user.name=A", "-c", "user.email=a@example.com", "add",
                                    "a.txt"}})->exit_code, 0);
    EXPECT_EQ(run_process({.argv = {"git", "-C", repo, "-c", "user.name=A", "-c", "user.email=a@example.com",
                                    "commit", "-q", "-m", "First"}})->exit_code, 0);
    return repo;
  };
  const std::string first = make_repo("first");
  const std::string second = make_repo("second");
  std::string with_repos = script;
  with_repos.insert(0, "const SECOND = " + nlohmann::json(second).dump() + ";\n");
  WindowRun run = run_window(with_repos, {first});
  ASSERT_EQ(run.output.exit_code, 0) << run.output.err;
  const nlohmann::json& r = run.result;
  ASSERT_TRUE(r.is_object()) << run.output.out << run.output.err;
  ASSERT_FALSE(r.contains("error")) << r["error"];
  ASSERT_FALSE(r.contains("killed")) << "no web process was found to kill";
  EXPECT_EQ(r["tabs"], nlohmann::json::parse(R"(["first", "second"])"));
  EXPECT_EQ(r["toasts"], nlohmann::json::parse(
                             R"(["The window's page stopped unexpectedly and was reloaded. Your tabs are back."])"));
  EXPECT_EQ(r["loadedWith"], "brisel://app/index.html?recovered=crashed");
  // Said once: the reason is gone from the address, so a reload says nothing.
  EXPECT_EQ(r["address"], "brisel://app/index.html");
  EXPECT_NE(run.output.err.find("the page's web process ended (crashed)"), std::string::npos) << run.output.err;
}

TEST_F(Window, AFailureWhileBuildingTheContextExitsWith101) {
  ProcessSpec spec;
  spec.argv = {BRISEL_PROGRAM_PATH};
  spec.env = environment("");
  spec.env.emplace_back("BRISEL_TEST_FAIL_CONTEXT", "1");
  auto out = run_process(spec);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->exit_code, 101);
  EXPECT_EQ(out->err, "the generated application context panicked during creation: forced failure for a test\n");
}

TEST_F(Window, WithoutADisplayTheProgramSaysWhyAndFails) {
  ProcessSpec spec;
  spec.argv = {BRISEL_PROGRAM_PATH};
  spec.env = environment("");
  spec.env.emplace_back("DISPLAY", std::nullopt);
  spec.env.emplace_back("WAYLAND_DISPLAY", std::nullopt);
  auto out = run_process(spec);
  ASSERT_TRUE(out.has_value());
  EXPECT_NE(out->exit_code, 0);
  EXPECT_TRUE(out->err.find("error while running Brisel: ") != std::string::npos) << out->err;
}

}  // namespace
}  // namespace brisel
