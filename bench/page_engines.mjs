// The two engines the page benchmarks drive against the test host: Debian's Chromium through
// playwright-core, and WebKitGTK (the window's engine) through Debian's webkit2gtk-driver, which
// runs its MiniBrowser under a private X display. Each opens a page at 1400×900 and runs a
// function in it (an async function of one JSON argument, answering JSON), and tells the memory of
// the page's own process.
//
// WebKitGTK draws as the window has it draw: the window turns the engine's layers (compositing)
// off on a machine without a GPU render node (app/shell/shell.cpp), and MiniBrowser is given the
// same through the engine's environment. `compositing` "on" or "off" overrides that.
import { execFileSync, spawn } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const require = createRequire(join(root, "ui", "package.json"));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function chromiumEngine() {
  const { chromium } = require("playwright-core");
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
  });
  return {
    name: `Chromium ${browser.version()}`,
    async open(url) {
      const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
      const page = await context.newPage();
      await page.goto(url);
      return {
        run: (fn, arg) => page.evaluate(fn, arg),
        // The renderer of this page: the largest of this browser's renderers (Chromium names
        // them; its zygote forks them outside this process's descendants).
        memory: async () => {
          const cdp = await browser.newBrowserCDPSession();
          const { processInfo } = await cdp.send("SystemInfo.getProcessInfo");
          await cdp.detach();
          const renderers = new Set(processInfo.filter((p) => p.type === "renderer").map((p) => p.id));
          return processMemory((args, name, pid) => renderers.has(pid), false);
        },
        close: () => context.close(),
      };
    },
    close: () => browser.close(),
  };
}

// What the window chooses on this machine: layers only with a GPU to draw them.
export function windowCompositing() {
  try {
    return readdirSync("/dev/dri").some((name) => name.startsWith("renderD")) ? "on" : "off";
  } catch {
    return "off";
  }
}

export async function webkitEngine(home, compositing = windowCompositing()) {
  const port = 4400 + Math.floor(Math.random() * 500);
  const layers = compositing === "off" ? { WEBKIT_DISABLE_COMPOSITING_MODE: "1" } : {};
  // In a process group of its own, so that the display and the browser end with it.
  const driver = spawn("xvfb-run", ["-a", "-s", "-screen 0 1600x1000x24", "WebKitWebDriver", `--port=${port}`], {
    stdio: "ignore",
    detached: true,
    env: { ...process.env, HOME: home, NO_AT_BRIDGE: "1", ...layers },
  });
  const base = `http://127.0.0.1:${port}`;
  const call = async (method, path, body) => {
    const response = await fetch(base + path, { method, headers: { "Content-Type": "application/json" }, body: body && JSON.stringify(body) });
    const answer = await response.json();
    if (!response.ok) throw new Error(`${path}: ${JSON.stringify(answer.value)}`);
    return answer.value;
  };
  for (let i = 0; i < 100; i++) {
    try {
      await call("GET", "/status");
      break;
    } catch {
      await sleep(100);
    }
  }
  const version = execFileSync("dpkg-query", ["-W", "-f=${Version}", "webkit2gtk-driver"], { encoding: "utf8" });
  return {
    name: `WebKitGTK ${version} (MiniBrowser, compositing ${compositing})`,
    async open(url) {
      const session = await call("POST", "/session", {
        capabilities: {
          alwaysMatch: {
            "webkitgtk:browserOptions": { binary: "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser", args: ["--automation"] },
          },
        },
      });
      const id = session.sessionId;
      await call("POST", `/session/${id}/timeouts`, { script: 600_000 });
      await call("POST", `/session/${id}/window/rect`, { width: 1400, height: 900 });
      await call("POST", `/session/${id}/url`, { url });
      return {
        run: (fn, arg) =>
          call("POST", `/session/${id}/execute/async`, {
            script: `const done = arguments[arguments.length - 1]; (${fn.toString()})(arguments[0]).then((v) => done({ v }), (e) => done({ e: String(e) }));`,
            args: [arg ?? null],
          }).then((r) => {
            if (r.e) throw new Error(r.e);
            return r.v;
          }),
        memory: async () => processMemory((args, name) => name.startsWith("WebKitWebProces")),
        close: () => call("DELETE", `/session/${id}`),
      };
    },
    close: async () => {
      try {
        process.kill(-driver.pid, "SIGTERM");
      } catch {
        // Already gone.
      }
    },
  };
}

// The anonymous resident memory (RssAnon) of the largest process that `match` picks by its command
// line, name and id, in MiB; only this benchmark's own (descendants of this process: other
// browsers may run on the machine) unless `onlyOurs` is false.
function processMemory(match, onlyOurs = true) {
  const parents = new Map();
  const pids = readdirSync("/proc").filter((p) => /^\d+$/.test(p));
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      parents.set(Number(pid), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // Gone meanwhile.
    }
  }
  const ours = (pid) => {
    for (let p = parents.get(pid); p !== undefined && p > 1; p = parents.get(p)) if (p === process.pid) return true;
    return false;
  };
  let most = 0;
  for (const pid of pids) {
    try {
      if (onlyOurs && !ours(Number(pid))) continue;
      const args = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
      const name = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      if (!match(args, name, Number(pid))) continue;
      // Its own memory: the resident pages that are not the engine's shared code and data files.
      const anon = /RssAnon:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
      if (anon) most = Math.max(most, Number(anon[1]) / 1024);
    } catch {
      // Gone meanwhile.
    }
  }
  return most;
}
