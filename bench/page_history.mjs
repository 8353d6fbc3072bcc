#!/usr/bin/env node
// Times the history view against the test host, in WebKitGTK (the window's engine, through
// WebKitWebDriver and its MiniBrowser) and in Chromium, beside `brisel-call commit_graph` on the
// same repository in the same run. A benchmark, not a test: it prints figures.
//
//   node bench/page_history.mjs [--repo PATH] [--commits N] [--shape project|mesh|topics]
//                               [--runs K] [--build DIR] [--engines webkit,chromium]
//                               [--compositing on|off]
//
// Without --repo it uses (and makes once, with git fast-import) a history of bench/commit_graph.py
// with N commits (default 100 000) under bench/.cache/: the "project" shape by default (hundreds
// of long-lived topic branches: a couple of hundred lanes side by side, like git's own history).
// The build folder (default build) must hold brisel-test-host and brisel-call; a release build
// gives the figures that matter. BRISEL_UI_DIST names a built page; without it the page is built
// into a temporary folder. WebKit runs under xvfb-run, with its layers on or off as the window
// would have them on this machine (./page_engines.mjs) unless --compositing says otherwise.
//
// What it measures, the same way in both engines (all from inside the page):
// - first rows: from the click on "Open a repository" (the folder chooser answered at once) to
//   the first frame painted with graph rows; and the whole graph read (the last frame before the
//   status bar counts every row);
// - frame gaps while the graph scrolls 40 steps of 100 px, one per 16 ms, at the top, the middle
//   and the end (from the end it scrolls up), beside the same time without scrolling ("idle": the
//   engine's own cadence on this machine, which a loaded machine stretches);
// - one-letter searches over the rows: from the keystroke to the next painted frame;
// - the memory of the page's process, from /proc: its anonymous resident pages (the engine's
//   shared libraries, resident too, are left out).
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromiumEngine, webkitEngine } from "./page_engines.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");

const opts = {
  shape: "project",
  commits: 100_000,
  runs: 3,
  build: join(root, "build"),
  repo: null,
  engines: ["webkit", "chromium"],
  compositing: undefined,
};
for (let i = 2; i < process.argv.length; i++) {
  const [key, value] = [process.argv[i], process.argv[i + 1]];
  if (key === "--repo") opts.repo = resolve(value);
  else if (key === "--commits") opts.commits = Number(value);
  else if (key === "--runs") opts.runs = Number(value);
  else if (key === "--shape") opts.shape = value;
  else if (key === "--build") opts.build = resolve(value);
  else if (key === "--engines") opts.engines = value.split(",");
  else if (key === "--compositing") opts.compositing = value;
  else continue;
  i++;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function ensureRepo() {
  if (opts.repo) return opts.repo;
  const repo = join(root, "bench", ".cache", `graph-${opts.shape}-${opts.commits}`);
  if (!existsSync(repo)) {
    execFileSync("python3", ["-c", `import sys; sys.path.insert(0, ${JSON.stringify(join(root, "bench"))}); import commit_graph as c; c.make_repo(${JSON.stringify(repo)}, ${opts.commits}, ${JSON.stringify(opts.shape)})`], { stdio: "inherit" });
  }
  return repo;
}

// One run of the back end as the page asks it (connections compact), as a whole process.
function backEndOnce(repo) {
  const args = ["commit_graph", JSON.stringify({ path: repo, limit: null, connections: "runs" })];
  const t = performance.now();
  const answer = execFileSync(join(opts.build, "brisel-call"), args, { maxBuffer: 1 << 30 });
  const ms = performance.now() - t;
  const graph = JSON.parse(answer);
  return { ms, rows: graph.rows.length, lanes: graph.laneCount, tookMs: graph.tookMs, bytes: answer.length };
}

async function startHost(dist, scratch) {
  const host = spawn(join(opts.build, "brisel-test-host"), ["--dist", dist], {
    env: { ...process.env, XDG_CONFIG_HOME: join(scratch, "config"), HOME: scratch, ASAN_OPTIONS: "detect_leaks=0" },
    stdio: ["ignore", "pipe", "ignore"],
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

// ---- The page's side: plain functions run inside the page, in either engine ----

// Opens the repository as a user does, and answers when the first rows and the whole graph
// were painted (ms from the click).
async function pageOpen(repo) {
  const token = sessionStorage.getItem("brisel.testHostToken");
  const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
  const until = async (ready) => {
    for (const end = performance.now() + 600000; performance.now() < end; ) {
      if (ready()) return;
      await new Promise((r) => setTimeout(r, 0));
    }
    throw new Error("timed out");
  };
  await until(() => [...document.querySelectorAll("button")].some((b) => b.textContent.includes("Open a repository")));
  await fetch("/stand-in/picker", { method: "POST", headers: { "X-Brisel-Token": token }, body: JSON.stringify(repo) });
  const button = [...document.querySelectorAll("button")].find((b) => b.textContent.includes("Open a repository"));
  let firstRows = null;
  const observer = new MutationObserver(() => {
    if (firstRows === null && document.querySelector('[aria-label="Commits"] [role="option"]')) {
      firstRows = -1;
      requestAnimationFrame(() => (firstRows = performance.now()));
    }
  });
  observer.observe(document.body, { childList: true, subtree: true });
  const t0 = performance.now();
  button.click();
  await until(() => firstRows !== null && firstRows > 0);
  observer.disconnect();
  // The whole graph: the status bar counts the rows once the last of them is in.
  await until(() => /[\d,.\s]{5,} commits · \d+ms/u.test(document.querySelector(".statusbar")?.textContent ?? ""));
  const whole = await frame();
  return { firstRows: firstRows - t0, whole: whole - t0, status: document.querySelector(".statusbar").textContent };
}

// Frame gaps while the graph scrolls 40 steps at `where` ("top", "middle", "end"); "plain" is the
// same steps over a page that holds nothing but a plain list (the engine's floor).
async function pageScroll(where) {
  const wrap = document.querySelector(".graph-wrap");
  const max = wrap.scrollHeight - wrap.clientHeight;
  wrap.scrollTop = where === "top" || where === "idle" ? 0 : where === "middle" ? max / 2 : max;
  await new Promise((r) => setTimeout(r, 300));
  const frames = [];
  let running = true;
  const tick = (t) => {
    frames.push(t);
    if (running) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  // "idle": the same time without scrolling, the engine's own cadence on this machine.
  const step = where === "end" ? -100 : where === "idle" ? 0 : 100;
  for (let i = 0; i < 40; i++) {
    wrap.scrollTop += step;
    await new Promise((r) => setTimeout(r, 16));
  }
  await new Promise((r) => setTimeout(r, 100));
  running = false;
  const rows = document.querySelectorAll('[aria-label="Commits"] [role="option"]').length;
  return { gaps: frames.slice(1).map((t, i) => t - frames[i]), rows };
}

// One-letter queries: from the keystroke to the next painted frame, for each letter.
async function pageSearch(letters) {
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(() => r(performance.now()), 0)));
  window.dispatchEvent(new KeyboardEvent("keydown", { key: "f", code: "KeyF", ctrlKey: true, bubbles: true }));
  await frame();
  const field = document.querySelector('[aria-label="Search commits"]');
  if (!field) throw new Error("no search field");
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
  // As typed: the key's press, then the field's input.
  const type = (text) => {
    field.dispatchEvent(new KeyboardEvent("keydown", { key: text === "" ? "Backspace" : text, bubbles: true }));
    setValue.call(field, text);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const times = [];
  let count = "";
  for (const letter of letters) {
    type("");
    await frame();
    await frame();
    const t = performance.now();
    type(letter);
    times.push((await frame()) - t);
    count = document.querySelector(".search-count")?.textContent ?? "";
  }
  type("");
  field.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
  await frame();
  return { times, count };
}

async function measure(engine, dist, repo, scratch, hosts) {
  const out = { open: [], back: [], scroll: {}, search: null, memory: 0 };
  for (let i = 0; i < opts.runs; i++) {
    // The back end alone and the page, run by run, so both meet the same load on the machine.
    out.back.push(backEndOnce(repo));
    const { host, base } = await startHost(dist, mkdtempSync(join(scratch, "run-")));
    hosts.push(host);
    // One page at a time (the WebKit driver holds one session): the last run's page stays open
    // for the scrolling, the search and the memory.
    const page = await engine.open(base);
    await sleep(1000);
    out.memoryBefore = await page.memory();
    out.open.push(await page.run(pageOpen, repo));
    if (i + 1 < opts.runs) {
      await page.close();
      host.kill();
      continue;
    }
    await sleep(500);
    for (const where of ["idle", "top", "middle", "end"]) out.scroll[where] = await page.run(pageScroll, where);
    out.search = await page.run(pageSearch, ["a", "e", "c", "x", "1", "o", "t", "m"]);
    out.memory = await page.memory();
    await page.close();
    host.kill();
  }
  // The engine's own floor on this machine: a plain list of text rows, nothing else on the page,
  // scrolled the same way. Frame gaps above it are the page's; gaps at it are the engine's.
  const plain = await engine.open(PLAIN_LIST);
  await sleep(1000);
  out.scroll.plain = await plain.run(pageScroll, "top");
  await plain.close();
  return out;
}

const PLAIN_LIST =
  "data:text/html," +
  encodeURIComponent(
    "<!doctype html><style>body{margin:0;font:13px sans-serif}.graph-wrap{height:100vh;overflow:auto}" +
      ".graph-wrap div{height:24px;line-height:24px;white-space:nowrap;border-bottom:1px solid #eee}</style>" +
      `<div class="graph-wrap">${Array.from({ length: 3000 }, (_, i) => `<div>${i} a plain row of text, as long as a commit summary, by someone, on a date</div>`).join("")}</div>`,
  );

function report(engine, out) {
  const back = median(out.back.map((b) => b.ms));
  const first = median(out.open.map((o) => o.firstRows));
  const whole = median(out.open.map((o) => o.whole));
  const ratios = out.open.map((o, i) => o.firstRows / out.back[i].ms);
  console.log(`\n${engine}`);
  console.log(`  brisel-call commit_graph (process, walk, answer)    ${back.toFixed(0).padStart(7)} ms  (tookMs ${median(out.back.map((b) => b.tookMs))})`);
  console.log(`  first rows painted after "Open a repository"        ${first.toFixed(0).padStart(7)} ms  ${median(ratios).toFixed(2)}x (runs: ${ratios.map((r) => r.toFixed(2)).join(", ")})`);
  console.log(`  whole graph painted                                 ${whole.toFixed(0).padStart(7)} ms  ${(whole / back).toFixed(2)}x`);
  for (const [where, { gaps, rows }] of Object.entries(out.scroll)) {
    const floor = where === "plain" ? " (the engine's floor: a page of plain text rows)" : "";
    console.log(
      `  scrolling at the ${where.padEnd(6)} ${String(gaps.length).padStart(3)} frames: median ${median(gaps).toFixed(1)} ms, p95 ${pct(gaps, 95).toFixed(1)} ms, max ${Math.max(...gaps).toFixed(1)} ms, over 17 ms: ${gaps.filter((g) => g > 17).length} (${rows} rows in the page)${floor}`,
    );
  }
  const s = out.search.times;
  console.log(`  one-letter search (${out.search.count}): median ${median(s).toFixed(1)} ms, max ${Math.max(...s).toFixed(1)} ms (${s.map((t) => t.toFixed(0)).join(", ")})`);
  console.log(`  page process memory (RssAnon)                       ${out.memory.toFixed(0).padStart(7)} MiB (${out.memoryBefore.toFixed(0)} MiB on the welcome screen)`);
}

async function main() {
  const repo = ensureRepo();
  const scratch = mkdtempSync(join(tmpdir(), "brisel-bench-"));
  let dist = process.env.BRISEL_UI_DIST;
  if (!dist) {
    dist = join(scratch, "dist");
    execFileSync("npm", ["run", "--silent", "build", "--", "--logLevel", "error"], {
      cwd: join(root, "ui"),
      env: { ...process.env, BRISEL_UI_OUT: dist },
      stdio: "inherit",
    });
  }
  const shape = backEndOnce(repo);
  console.log(`repository: ${repo}`);
  console.log(`  ${shape.rows} rows, ${shape.lanes} lanes, answer ${(shape.bytes / 1048576).toFixed(1)} MiB`);
  const hosts = [];
  try {
    for (const name of opts.engines) {
      const engine = name === "webkit" ? await webkitEngine(scratch, opts.compositing) : await chromiumEngine();
      try {
        report(engine.name, await measure(engine, dist, repo, scratch, hosts));
      } finally {
        await engine.close();
      }
    }
  } finally {
    for (const host of hosts) host.kill();
    rmSync(scratch, { recursive: true, force: true });
  }
}

await main();
