#!/usr/bin/env node
// Times the history view in Chromium against the test host: from opening the repository's tab
// to the first painted graph rows, beside `brisel-call commit_graph` on the same repository, and
// the gaps between frames while the graph scrolls. A benchmark, not a test: it prints figures.
//
//   node bench/page_history.mjs [--repo PATH] [--commits N] [--runs K] [--build DIR]
//
// Without --repo it uses (and makes once, with git fast-import) the lane-heavy "mesh" history of
// bench/commit_graph.py with N commits (default 100 000) under bench/.cache/. BRISEL_UI_DIST
// names a built page; without it the page is built into a temporary folder. The build folder
// (default build-test) must hold brisel-test-host and brisel-call; a release build gives the
// figures that matter.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const require = createRequire(join(root, "ui", "package.json"));
const { chromium } = require("playwright-core");

const opts = { commits: 100_000, runs: 3, build: join(root, "build-test"), repo: null, steps: 40 };
for (let i = 2; i < process.argv.length; i++) {
  const [key, value] = [process.argv[i], process.argv[i + 1]];
  if (key === "--repo") opts.repo = resolve(value);
  else if (key === "--commits") opts.commits = Number(value);
  else if (key === "--runs") opts.runs = Number(value);
  else if (key === "--build") opts.build = resolve(value);
  else continue;
  i++;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];

function ensureRepo() {
  if (opts.repo) return opts.repo;
  const repo = join(root, "bench", ".cache", `graph-mesh-${opts.commits}`);
  if (!existsSync(repo)) {
    execFileSync("python3", ["-c", `import sys; sys.path.insert(0, ${JSON.stringify(join(root, "bench"))}); import commit_graph as c; c.make_repo(${JSON.stringify(repo)}, ${opts.commits}, "mesh")`], { stdio: "inherit" });
  }
  return repo;
}

function backEndTimes(repo) {
  const call = [join(opts.build, "brisel-call"), ["commit_graph", JSON.stringify({ path: repo, limit: null })]];
  execFileSync(call[0], call[1], { maxBuffer: 1 << 30 }); // warm the page cache
  const times = [];
  let answer;
  for (let i = 0; i < opts.runs; i++) {
    const t = performance.now();
    answer = execFileSync(call[0], call[1], { maxBuffer: 1 << 30 });
    times.push(performance.now() - t);
  }
  const graph = JSON.parse(answer);
  return { ms: median(times), rows: graph.rows.length, lanes: graph.laneCount, tookMs: graph.tookMs, bytes: answer.length };
}

async function startHost(dist, repo, scratch) {
  const host = spawn(join(opts.build, "brisel-test-host"), ["--dist", dist, "--argv", repo, "--"], {
    env: { ...process.env, XDG_CONFIG_HOME: join(scratch, "config"), HOME: scratch, ASAN_OPTIONS: "detect_leaks=0" },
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

async function onePageRun(browser, base) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 }, reducedMotion: "reduce" });
  const page = await context.newPage();
  let graphSent = null;
  let graphAnswered = null;
  page.on("request", (r) => {
    if (r.url().endsWith("/invoke") && r.postDataJSON()?.cmd === "commit_graph" && graphSent === null) graphSent = Date.now();
  });
  page.on("requestfinished", (r) => {
    if (r.url().endsWith("/invoke") && r.postDataJSON()?.cmd === "commit_graph" && graphAnswered === null) graphAnswered = Date.now();
  });
  await page.addInitScript(() => {
    // The first frame painted with graph rows in it.
    const seen = () => {
      if (document.querySelector('[aria-label="Commits"] [role="option"]')) {
        requestAnimationFrame(() => {
          window.__firstRowsAt = performance.now();
          window.__firstRowsWall = Date.now();
        });
        return;
      }
      requestAnimationFrame(seen);
    };
    requestAnimationFrame(seen);
  });
  const opened = Date.now();
  await page.goto(base);
  await page.waitForFunction(() => window.__firstRowsAt !== undefined, null, { timeout: 600_000 });
  const firstRowsWall = await page.evaluate(() => window.__firstRowsWall);
  return { context, page, total: firstRowsWall - opened, fromGraphCall: firstRowsWall - graphSent, afterAnswer: firstRowsWall - graphAnswered };
}

async function frameGaps(page) {
  const wrap = page.locator(".graph-wrap");
  const box = await wrap.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.evaluate(() => {
    window.__frames = [];
    const tick = (t) => {
      window.__frames.push(t);
      if (window.__frames.length < 100000) window.__rafId = requestAnimationFrame(tick);
    };
    window.__rafId = requestAnimationFrame(tick);
  });
  for (let i = 0; i < opts.steps; i++) {
    await page.mouse.wheel(0, 400);
    await page.waitForTimeout(16);
  }
  await page.waitForTimeout(100);
  const frames = await page.evaluate(() => {
    cancelAnimationFrame(window.__rafId);
    return window.__frames;
  });
  const gaps = frames.slice(1).map((t, i) => t - frames[i]);
  const counts = await page.evaluate(() => ({
    rows: document.querySelectorAll('[aria-label="Commits"] [role="option"]').length,
    visible: Math.ceil(document.querySelector(".graph-wrap").clientHeight / parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--row-height"))),
  }));
  return { gaps, counts };
}

async function main() {
  const repo = ensureRepo();
  const back = backEndTimes(repo);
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
  const { host, base } = await startHost(dist, repo, scratch);
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
  });
  try {
    const runs = [];
    let last;
    for (let i = 0; i < opts.runs; i++) {
      if (last) await last.context.close();
      last = await onePageRun(browser, base);
      runs.push(last);
    }
    const { gaps, counts } = await frameGaps(last.page);
    // End selects the last row, and the page still holds only the window.
    await last.page.locator(".graph-wrap").focus();
    await last.page.keyboard.press("End");
    await last.page.waitForTimeout(300);
    const end = await last.page.evaluate(() => {
      const rows = document.querySelectorAll('[aria-label="Commits"] [role="option"]');
      const selected = document.querySelector('[aria-label="Commits"] [aria-selected="true"]');
      return { rows: rows.length, selectedIsLast: selected !== null && selected === [...rows].sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top)).at(-1) };
    });
    await last.context.close();

    const total = median(runs.map((r) => r.total));
    const fromCall = median(runs.map((r) => r.fromGraphCall));
    const afterAnswer = median(runs.map((r) => r.afterAnswer));
    console.log(`repository: ${repo}`);
    console.log(`  ${back.rows} rows, ${back.lanes} lanes, answer ${(back.bytes / 1048576).toFixed(1)} MiB (Chromium ${browser.version()})`);
    console.log(`${"brisel-call commit_graph (process, walk, answer)".padEnd(56)} ${back.ms.toFixed(0).padStart(7)} ms`);
    console.log(`${"back end's own tookMs".padEnd(56)} ${String(back.tookMs).padStart(7)} ms`);
    console.log(`${"page: open tab → first painted rows (whole start-up)".padEnd(56)} ${total.toFixed(0).padStart(7)} ms  ${(total / back.ms).toFixed(2)}x`);
    console.log(`${"page: commit_graph call → first painted rows".padEnd(56)} ${fromCall.toFixed(0).padStart(7)} ms  ${(fromCall / back.ms).toFixed(2)}x`);
    console.log(`${"page: answer received → first painted rows".padEnd(56)} ${afterAnswer.toFixed(0).padStart(7)} ms`);
    console.log(`frame gaps over ${opts.steps} wheel steps (${gaps.length} frames): median ${median(gaps).toFixed(1)} ms, p95 ${pct(gaps, 95).toFixed(1)} ms, max ${Math.max(...gaps).toFixed(1)} ms, over 16.7 ms: ${gaps.filter((g) => g > 16.7).length}, over 33.4 ms: ${gaps.filter((g) => g > 33.4).length}`);
    console.log(`rows in the page while scrolling: ${counts.rows} (visible ${counts.visible} + overscan 24); after End: ${end.rows}, last row selected: ${end.selectedIsLast}`);
  } finally {
    await browser.close();
    host.kill();
    rmSync(scratch, { recursive: true, force: true });
  }
}

await main();
