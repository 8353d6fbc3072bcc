// Shared set-up of the page's end-to-end tests: a scratch folder, fixture repositories made by the
// real git, the back end's own answers through brisel-call, the built page, the test host and
// Debian's Chromium.
//
//   BRISEL_BIN       the build folder holding brisel-test-host and brisel-call (default ../build-test)
//   BRISEL_UI_DIST   a built page (default: built once per test file into its scratch folder)
//
// A test file calls `setUp()` in `before` and `tearDown()` in `after`; it may then start one host
// per fixture with `startHost` and open pages in the one browser.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

export const ui = resolve(dirname(fileURLToPath(import.meta.url)), "..");
export const bin = resolve(process.env.BRISEL_BIN ?? join(ui, "..", "build-test"));

const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--no-first-run",
  "--disable-sync",
];

export const env = { scratch: "", dist: "", browser: null };
const hosts = [];

// The configuration every process of a run reads: the run's own HOME (whose .gitconfig setUp
// writes), never the machine's user, XDG or system configuration.
export function ownConfiguration(extra = {}) {
  const own = {
    ...process.env,
    HOME: env.scratch,
    XDG_CONFIG_HOME: join(env.scratch, ".config"),
    GIT_CONFIG_NOSYSTEM: "1",
    ...extra,
  };
  delete own.GIT_CONFIG_GLOBAL;
  delete own.GIT_CONFIG_SYSTEM;
  return own;
}

// The environment every git run of the fixtures gets: fixed identity and dates, no system or
// user configuration of the machine running the tests.
export function gitEnv(extra = {}) {
  return {
    ...ownConfiguration(),
    GIT_AUTHOR_NAME: "Ada Tester",
    GIT_AUTHOR_EMAIL: "ada@example.com",
    GIT_COMMITTER_NAME: "Ada Tester",
    GIT_COMMITTER_EMAIL: "ada@example.com",
    GIT_AUTHOR_DATE: "2024-01-02T03:04:05Z",
    GIT_COMMITTER_DATE: "2024-01-02T03:04:05Z",
    ...extra,
  };
}

export function git(cwd, ...args) {
  return execFileSync("git", args, { cwd, encoding: "utf8", env: gitEnv() });
}

// A repository with one commit of README on `branch`; `files` adds more files to that commit.
export function fixture(name, branch = "main", files = {}) {
  const dir = join(env.scratch, name);
  git(env.scratch, "init", "-q", "-b", branch, dir);
  writeFileSync(join(dir, "README"), "hello\n");
  for (const [file, text] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, file)), { recursive: true });
    writeFileSync(join(dir, file), text);
  }
  git(dir, "add", "-A");
  git(dir, "commit", "-q", "-m", "First");
  return dir;
}

// Waits until `locator`'s text is `text` (a control may show a passing state first), then checks
// it: patient enough for a loaded machine.
export async function textBecomes(locator, text, timeout = WAIT_LIMIT_MS) {
  const end = Date.now() + timeout;
  let seen = await locator.textContent({ timeout });
  while (seen !== text && Date.now() < end) {
    await new Promise((r) => setTimeout(r, 50));
    seen = await locator.textContent({ timeout });
  }
  assert.equal(seen, text);
}

export function write(repo, file, text) {
  mkdirSync(dirname(join(repo, file)), { recursive: true });
  writeFileSync(join(repo, file), text);
}

export function commitAll(repo, message) {
  git(repo, "add", "-A");
  git(repo, "commit", "-q", "-m", message);
}

// What the back end itself answers, through the command-line harness, with the configuration the
// test hosts get (the identity among it).
export function backEnd(command, args) {
  try {
    const options = { encoding: "utf8", env: ownConfiguration() };
    return { ok: JSON.parse(execFileSync(join(bin, "brisel-call"), [command, JSON.stringify(args)], options)) };
  } catch (failure) {
    return { err: JSON.parse(failure.stdout) };
  }
}

export async function setUp() {
  env.scratch = mkdtempSync(join(tmpdir(), "brisel-e2e-"));
  // The identity the back end signs stashes and commits with: the global configuration under the
  // scratch HOME, which the test host is given too.
  writeFileSync(join(env.scratch, ".gitconfig"), "[user]\n\tname = Ada Tester\n\temail = ada@example.com\n");
  env.dist = process.env.BRISEL_UI_DIST;
  if (!env.dist) {
    env.dist = join(env.scratch, "dist");
    execFileSync("npm", ["run", "--silent", "build", "--", "--logLevel", "error"], {
      cwd: ui,
      env: { ...process.env, BRISEL_UI_OUT: env.dist },
      stdio: "inherit",
    });
  }
  env.browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
  return env;
}

export async function tearDown() {
  await env.browser?.close();
  for (const host of hosts) host.stop();
  if (env.scratch) rmSync(env.scratch, { recursive: true, force: true });
}

// Starts a test host. `argv` are the program's arguments (repository paths, a start view);
// `config` is the folder the session file lives under (a fresh one unless given, so that a
// "restart" can reuse it).
export async function startHost({ argv = [], config = join(env.scratch, `config-${hosts.length}`) } = {}) {
  const args = ["--dist", env.dist];
  if (argv.length > 0) args.push("--argv", ...argv, "--");
  const child = spawn(join(bin, "brisel-test-host"), args, {
    env: ownConfiguration({ XDG_CONFIG_HOME: config }),
    stdio: ["ignore", "pipe", "inherit"],
  });
  const base = await new Promise((resolveLine, reject) => {
    let text = "";
    child.stdout.on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolveLine(text.split("\n")[0]);
    });
    child.on("exit", (code) => reject(new Error(`the test host ended with ${code}`)));
  });
  const token = new URL(base).searchParams.get("token");
  const post = async (path, body) => {
    const response = await fetch(new URL(path, base), {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Brisel-Token": token },
      body: JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`${path} answered ${response.status}`);
    return response.json();
  };
  const host = {
    base,
    token,
    config,
    sessionFile: join(config, "com.tolvanhaus.brisel", "session.json"),
    // Queues what the next folder or file picker answers (null: the user cancels).
    pick: (answer) => post("/stand-in/picker", answer),
    // Sends an event to the page as the shell would: ("menu", "refresh").
    emit: (event, payload) => post("/stand-in/event", { event, payload }),
    opened: async () =>
      (await fetch(new URL("/stand-in/opened", base), { headers: { "X-Brisel-Token": token } })).json(),
    // What the update service answers from now on: { check, install } envelopes ({ ok } or { err }),
    // installDelayMs; and the update and process calls the page made.
    updates: (setup) => post("/stand-in/updates", setup),
    updaterCalls: async () =>
      (await fetch(new URL("/stand-in/updater-calls", base), { headers: { "X-Brisel-Token": token } })).json(),
    stop: () => {
      if (child.exitCode === null) child.kill();
    },
  };
  hosts.push(host);
  return host;
}

// Polls `check` (a test of files, git, recorded requests or the page) until it holds; after the
// time limit fails with `what` (a text, or a function of the last answer for a message that shows
// what was seen instead). Called as until(check, what, ms) or until(check, ms, what).
export async function until(check, whatOrMs, msOrWhat) {
  const [what, ms] =
    typeof whatOrMs === "number" ? [msOrWhat ?? "a condition", whatOrMs] : [whatOrMs ?? "a condition", msOrWhat ?? WAIT_LIMIT_MS];
  const end = Date.now() + ms;
  let seen;
  for (;;) {
    seen = await check();
    if (seen) return;
    if (Date.now() > end) throw new Error(`waited ${ms} ms for ${typeof what === "function" ? what(seen) : what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The host's session file once `check` holds for it: the page writes the session behind a queue,
// so what it shows can be ahead of the file for a while.
export async function storedSession(host, check, what = "the session file") {
  let stored = null;
  await until(
    () => {
      try {
        stored = JSON.parse(readFileSync(host.sessionFile, "utf8"));
      } catch {
        return false;
      }
      return check(stored) === true;
    },
    () => `${what}: ${JSON.stringify(stored)}`,
  );
  return stored;
}

// A new browser context and page; script errors and console errors are collected.
export const WAIT_LIMIT_MS = 180_000;

export async function openPage(host, options = {}) {
  const context = await env.browser.newContext(options);
  // Every wait ends as soon as its condition holds; the limit only ends one that never will. A
  // machine running several test suites at once can take well over half a minute to open a dialog.
  context.setDefaultTimeout(WAIT_LIMIT_MS);
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(e.message));
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(m.text());
  });
  if (host) await page.goto(host.base);
  return { context, page, problems };
}
