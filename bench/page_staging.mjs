#!/usr/bin/env node
// Times staging one file in the page, from the click on its "Stage" button to the first painted
// frame that shows it staged (its "Unstage" button), and unstaging it back, in Chromium and in
// WebKitGTK against the test host; beside `git add FILE && git status` (and `git reset -q FILE &&
// git status`) as whole processes in the same run. It also lists the commands the page called
// after each click: staging must read the work tree again, never the graph, the tags, the remote
// branches or the stacks. A benchmark, not a test: it prints figures.
//
//   node bench/page_staging.mjs [--repo PATH] [--runs K] [--build DIR] [--engine chromium|webkit|both]
//                               [--compositing on|off]
//
// Without --repo it measures two shapes, made once under bench/.cache/ with git fast-import: the
// usual one, a team's repository (bench/commit_graph.py's "topics" shape, 5 000 commits, a
// 400-file work tree), and the worst, a history the size of git's own (its "project" shape:
// 85 000 commits, 1 000 tags, 300 long-lived topics with their remote-tracking branches, and a
// 4 000-file work tree like git's). The build folder (default build, a release build with tests
// on, for brisel-test-host) must hold brisel-test-host. BRISEL_UI_DIST names a built page; without
// it the page is built into a temporary folder.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromiumEngine, webkitEngine } from "./page_engines.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const opts = { repo: null, runs: 7, build: join(root, "build"), engine: "both", compositing: undefined };
for (let i = 2; i < process.argv.length; i += 2) {
  const [key, value] = [process.argv[i], process.argv[i + 1]];
  if (key === "--repo") opts.repo = resolve(value);
  else if (key === "--runs") opts.runs = Number(value);
  else if (key === "--build") opts.build = resolve(value);
  else if (key === "--engine") opts.engine = value;
  else if (key === "--compositing") opts.compositing = value;
  else throw new Error(`unknown option ${key}`);
}

const STAGED_FILE = "src/area-01/file-0042.c";
const HEAVY = new Set(["commit_graph", "tags", "remote_branches", "stacks", "tracking_all"]);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const gitEnv = { ...process.env, GIT_CONFIG_NOSYSTEM: "1", GIT_AUTHOR_NAME: "Bench", GIT_AUTHOR_EMAIL: "bench@example.com", GIT_COMMITTER_NAME: "Bench", GIT_COMMITTER_EMAIL: "bench@example.com" };
const git = (repo, ...args) => execFileSync("git", args, { cwd: repo, env: gitEnv, encoding: "utf8", maxBuffer: 1 << 28 });

// A work tree of `files` C files in folders of 100, committed on top of the generated history.
function addWorkTree(repo, files) {
  for (let f = 0; f < files; f++) {
    const folder = join(repo, "src", `area-${String(Math.floor(f / 100)).padStart(2, "0")}`);
    mkdirSync(folder, { recursive: true });
    const lines = Array.from({ length: 60 }, (_, i) => `int f${f}_${i}(int x) { return x * ${i} + ${f}; }\n`).join("");
    writeFileSync(join(folder, `file-${String(f % 100).padStart(4, "0")}.c`), lines);
  }
  git(repo, "add", "-A");
  git(repo, "commit", "-q", "-m", "The work tree");
}

function ensureRepo(shape, commits, files) {
  const repo = join(root, "bench", ".cache", `staging-${shape}-${commits}`);
  if (existsSync(repo)) return repo;
  const tmp = `${repo}.tmp`;
  rmSync(tmp, { recursive: true, force: true });
  execFileSync(
    "python3",
    ["-c", `import sys; sys.path.insert(0, ${JSON.stringify(join(root, "bench"))}); import commit_graph as c; c.make_repo(${JSON.stringify(tmp)}, ${commits}, ${JSON.stringify(shape)})`],
    { stdio: "inherit" },
  );
  addWorkTree(tmp, files);
  execFileSync("mv", [tmp, repo]);
  return repo;
}

async function startHost(dist, repo, home) {
  const host = spawn(join(opts.build, "brisel-test-host"), ["--dist", dist, "--argv", repo, "--changes", "--"], {
    env: { ...process.env, XDG_CONFIG_HOME: join(home, "config"), HOME: home, ASAN_OPTIONS: "detect_leaks=0" },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const base = await new Promise((ok, fail) => {
    let text = "";
    host.stdout.on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) ok(text.split("\n")[0]);
    });
    host.on("exit", (code) => fail(new Error(`the test host ended with ${code}`)));
  });
  return { host, base };
}

// ---- In the page (each function runs there, on its own) ----

// Counts the page's calls from now on, and waits until none has been on its way for `quiet` ms
// and the page shows `label`'s button.
async function settle({ label, quiet }) {
  if (!window.__calls) {
    window.__calls = [];
    window.__inflight = 0;
    window.__lastCall = performance.now();
    const original = window.fetch;
    window.fetch = (url, init) => {
      if (!String(url).endsWith("/invoke") || !init?.body) return original(url, init);
      window.__calls.push(JSON.parse(init.body).cmd);
      window.__inflight += 1;
      return original(url, init).finally(() => {
        window.__inflight -= 1;
        window.__lastCall = performance.now();
      });
    };
  }
  const until = Date.now() + 600_000;
  for (;;) {
    const shown = document.querySelector(`button[aria-label="${label}"]`);
    if (shown && window.__inflight === 0 && performance.now() - window.__lastCall > quiet) break;
    if (Date.now() > until) throw new Error(`no ${label} button after ten minutes`);
    await new Promise((r) => setTimeout(r, 50));
  }
  return true;
}

// Clicks `from` and answers the time until the first frame painted with `to` in it.
async function clickUntil({ from, to }) {
  const button = document.querySelector(`button[aria-label="${from}"]`);
  if (!button) throw new Error(`no ${from} button`);
  window.__calls = [];
  const started = performance.now();
  // The events a real click fires: the page answers a press before the click (the animated
  // background pauses on it, as it does for the user's own clicks).
  const at = button.getBoundingClientRect();
  const where = { bubbles: true, cancelable: true, clientX: at.x + at.width / 2, clientY: at.y + at.height / 2, button: 0 };
  button.dispatchEvent(new PointerEvent("pointerdown", { ...where, pointerId: 1, isPrimary: true }));
  button.dispatchEvent(new MouseEvent("mousedown", where));
  button.dispatchEvent(new PointerEvent("pointerup", { ...where, pointerId: 1, isPrimary: true }));
  button.dispatchEvent(new MouseEvent("mouseup", where));
  button.click();
  return new Promise((resolveTime, reject) => {
    const give = Date.now() + 60_000;
    const look = () => {
      if (document.querySelector(`button[aria-label="${to}"]`)) {
        requestAnimationFrame((t) => resolveTime(t - started));
        return;
      }
      if (Date.now() > give) reject(new Error(`no ${to} button a minute after the click`));
      else requestAnimationFrame(look);
    };
    look();
  });
}

const callsSoFar = async () => [...window.__calls];

// ---- The benchmark ----

function gitTimes(repo, runs) {
  const file = STAGED_FILE;
  const time = (args) => {
    const t = performance.now();
    git(repo, ...args[0]);
    git(repo, ...args[1]);
    return performance.now() - t;
  };
  const status = ["status", "--porcelain=v2", "--untracked-files=all"];
  const stage = [];
  const unstage = [];
  for (let i = 0; i < runs; i++) {
    stage.push(time([["add", file], status]));
    unstage.push(time([["reset", "-q", file], status]));
  }
  return { stage: median(stage), unstage: median(unstage) };
}

async function measure(engine, dist, repo, home) {
  const { host, base } = await startHost(dist, repo, home);
  const page = await engine.open(base);
  const name = STAGED_FILE;
  const out = { stage: [], unstage: [], calls: new Set(), heavy: [], git: [] };
  try {
    await page.run(settle, { label: `Stage ${name}`, quiet: 2500 });
    for (let i = 0; i < opts.runs; i++) {
      out.stage.push(await page.run(clickUntil, { from: `Stage ${name}`, to: `Unstage ${name}` }));
      await page.run(settle, { label: `Unstage ${name}`, quiet: 1500 });
      const afterStage = await page.run(callsSoFar);
      out.unstage.push(await page.run(clickUntil, { from: `Unstage ${name}`, to: `Stage ${name}` }));
      await page.run(settle, { label: `Stage ${name}`, quiet: 1500 });
      for (const call of afterStage) out.calls.add(call);
      out.heavy.push(...afterStage.filter((c) => HEAVY.has(c)));
      // git in the same run, alternating with the page; the page then reads what git did.
      out.git.push(gitTimes(repo, 1));
      await sleep(1500);
      await page.run(settle, { label: `Stage ${name}`, quiet: 1500 });
    }
  } finally {
    await page.close();
    host.kill();
  }
  return out;
}

function report(label, engine, out) {
  const stage = median(out.stage);
  const unstage = median(out.unstage);
  const gitStage = median(out.git.map((g) => g.stage));
  const gitUnstage = median(out.git.map((g) => g.unstage));
  console.log(`  ${engine}, ${label}`);
  console.log(`    stage:   click → shown staged  median ${stage.toFixed(0).padStart(5)} ms, max ${Math.max(...out.stage).toFixed(0)} ms (${out.stage.map((t) => t.toFixed(0)).join(", ")}); git add + status ${gitStage.toFixed(0)} ms; ratio ${(stage / gitStage).toFixed(2)}x`);
  console.log(`    unstage: click → shown unstaged median ${unstage.toFixed(0).padStart(4)} ms, max ${Math.max(...out.unstage).toFixed(0)} ms; git reset + status ${gitUnstage.toFixed(0)} ms; ratio ${(unstage / gitUnstage).toFixed(2)}x`);
  console.log(`    calls after a staging: ${[...out.calls].sort().join(", ")}; heavy reads: ${out.heavy.length === 0 ? "none" : out.heavy.join(", ")}`);
}

async function main() {
  const shapes = opts.repo
    ? [{ label: opts.repo, repo: opts.repo }]
    : [
        { label: "usual: topics, 5 000 commits, 400 files", repo: ensureRepo("topics", 5000, 400) },
        { label: "worst: git-sized project, 85 000 commits, 1 000 tags, 4 000 files", repo: ensureRepo("project", 85000, 4000) },
      ];
  const home = mkdtempSync(join(tmpdir(), "brisel-bench-"));
  let dist = process.env.BRISEL_UI_DIST;
  if (!dist) {
    dist = join(home, "dist");
    execFileSync("npm", ["run", "--silent", "build", "--", "--logLevel", "error"], { cwd: join(root, "ui"), env: { ...process.env, BRISEL_UI_OUT: dist }, stdio: "inherit" });
  }
  const engines = [];
  if (opts.engine !== "webkit") engines.push(chromiumEngine);
  if (opts.engine !== "chromium") engines.push(() => webkitEngine(home, opts.compositing));
  try {
    for (const { label, repo } of shapes) {
      // The file to stage has a change; git's index is warm for both sides.
      git(repo, "reset", "-q");
      writeFileSync(join(repo, STAGED_FILE), `// changed for the benchmark\n${git(repo, "show", `HEAD:${STAGED_FILE}`)}`);
      git(repo, "status", "--porcelain");
      const commits = git(repo, "rev-list", "--count", "--all").trim();
      const refs = git(repo, "for-each-ref").split("\n").length - 1;
      const files = git(repo, "ls-files").split("\n").length - 1;
      console.log(`${label}: ${repo} (${commits} commits, ${refs} refs, ${files} files)`);
      for (const make of engines) {
        const engine = await make();
        try {
          report(label, engine.name, await measure(engine, dist, repo, home));
        } finally {
          await engine.close();
        }
      }
      git(repo, "checkout", "-q", "--", STAGED_FILE);
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

await main();
