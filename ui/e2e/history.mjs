// What the history views' end-to-end files share: the fixture repositories (a small one with a
// side branch, notes and unstaged hunks; generated lane-heavy histories made by git fast-import),
// the back end's own answers through brisel-call, and a page opened on a repository once its
// start-up calls have settled. The graph checks live in files of their own so that the test
// runner starts them side by side: each opens its generated history many times.
//
//   BRISEL_E2E_GRAPH_COMMITS  commits of the generated history (default 4000; the 100 000-commit
//                             figures come from bench/page_history.mjs)
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { bin, env, git as gitIn, openPage, ownConfiguration, startHost } from "./support.mjs";
import { meshStream } from "./mesh.mjs";

export const GRAPH_COMMITS = Number(process.env.BRISEL_E2E_GRAPH_COMMITS ?? 4000);
export const OVERSCAN = 12;

export const git = (cwd, ...args) => gitIn(cwd, ...args);

export function backEnd(command, args) {
  const options = { encoding: "utf8", maxBuffer: 1 << 30, env: ownConfiguration() };
  return JSON.parse(execFileSync(join(bin, "brisel-call"), [command, JSON.stringify(args)], options));
}

export function backEndError(command, args) {
  try {
    execFileSync(join(bin, "brisel-call"), [command, JSON.stringify(args)], { encoding: "utf8", env: ownConfiguration() });
  } catch (failure) {
    return JSON.parse(failure.stdout);
  }
  throw new Error(`${command} did not fail`);
}

export const lines = (n, f) => Array.from({ length: n }, (_, i) => f(i + 1)).join("\n") + "\n";

export function makeWorkRepo() {
  const dir = join(env.scratch, "work");
  git(env.scratch, "init", "-q", "-b", "main", dir);
  git(dir, "config", "user.name", "Ada Tester");
  git(dir, "config", "user.email", "ada@example.com");
  writeFileSync(join(dir, "README"), "hello\n");
  writeFileSync(join(dir, "app.js"), lines(30, (i) => `const line${i} = ${i};`));
  git(dir, "add", ".");
  git(dir, "commit", "-q", "-m", "First");
  writeFileSync(join(dir, "app.js"), lines(30, (i) => (i === 4 ? "const line4 = 44;" : `const line${i} = ${i};`)));
  mkdirSync(join(dir, "lib"));
  writeFileSync(join(dir, "lib", "util.py"), "def util():\n    return 1\n");
  git(dir, "add", ".");
  git(dir, "commit", "-q", "-m", "Second", "-m", "With a body.");
  git(dir, "checkout", "-q", "-b", "side");
  writeFileSync(join(dir, "side.txt"), "only on the side\n");
  git(dir, "add", ".");
  git(dir, "commit", "-q", "-m", "Side work");
  git(dir, "checkout", "-q", "main");
  writeFileSync(join(dir, "README"), "hello\nworld\n");
  writeFileSync(join(dir, "empty.txt"), "");
  git(dir, "add", ".");
  git(dir, "commit", "-q", "-m", "Third");
  // Two unstaged hunks far apart in app.js.
  writeFileSync(
    join(dir, "app.js"),
    lines(30, (i) => (i === 4 ? "const line4 = 44;" : i === 2 ? "const line2 = 'two';" : i === 27 ? "const line27 = 'x';\nconst extra = 1;" : `const line${i} = ${i};`)),
  );
  return dir;
}

export function makeGraphRepo(branches = 24) {
  const dir = join(env.scratch, `mesh-${GRAPH_COMMITS}-${branches}`);
  git(env.scratch, "init", "-q", "-b", "main", dir);
  execFileSync("git", ["fast-import", "--quiet"], { cwd: dir, input: meshStream(GRAPH_COMMITS, branches), maxBuffer: 1 << 28 });
  git(dir, "checkout", "-q", "main");
  return dir;
}

// One host per repository, started with the repository as the program's argument, so the
// workspace opens it as its tab.
export async function openRepo(repo, viewport = { width: 1400, height: 900 }) {
  const host = await startHost({ argv: [repo] });
  const session = await openPage(null, { viewport, reducedMotion: "reduce" });
  let inFlight = 0;
  let lastChange = Date.now();
  const isCall = (r) => r.url().endsWith("/invoke");
  session.page.on("request", (r) => isCall(r) && (inFlight++, (lastChange = Date.now())));
  session.page.on("requestfinished", (r) => isCall(r) && (inFlight--, (lastChange = Date.now())));
  session.page.on("requestfailed", (r) => isCall(r) && (inFlight--, (lastChange = Date.now())));
  const started = Date.now();
  await session.page.goto(host.base);
  await session.page.locator('[aria-label="Commits"] [role="option"]').first().waitFor({ timeout: 300_000 });
  const firstRowsMs = Date.now() - started;
  // Start-up loads the tab twice and the back end answers one call at a time: the workspace is
  // the user's once no call has been outstanding for a while.
  while (inFlight > 0 || Date.now() - lastChange < 1500) await session.page.waitForTimeout(100);
  await session.page.locator('[aria-label="Commits"] [aria-selected="true"]').waitFor();
  await session.page.locator(".detail-head h2").waitFor();
  return { ...session, host, firstRowsMs };
}

export const selectedId = (page) => page.locator('[aria-label="Commits"] [aria-selected="true"]').getAttribute("data-id");

export async function windowCounts(page) {
  return page.evaluate(() => {
    const wrap = document.querySelector(".graph-wrap");
    const rowHeight = parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--row-height"));
    return {
      rows: document.querySelectorAll('[aria-label="Commits"] [role="option"]').length,
      visible: Math.ceil(wrap.clientHeight / rowHeight) + 1,
    };
  });
}

export async function scrollGraphTo(page, fraction) {
  await page.evaluate((f) => {
    const wrap = document.querySelector(".graph-wrap");
    wrap.scrollTop = (wrap.scrollHeight - wrap.clientHeight) * f;
  }, fraction);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}


// The dots of the first rows as the canvas drew them, beside the lane colours the theme gives:
// `lanes` holds the lane of each row from the top. Rows out of view, and lanes past the column's
// edge (cut: their commits get a marker at the edge instead), are left out.
export function laneDots(page, lanes) {
  return page.evaluate((lanes) => {
    const canvas = document.querySelector(".graph-canvas");
    const wrap = document.querySelector(".graph-wrap");
    const ctx = canvas.getContext("2d");
    const ratio = canvas.width / parseFloat(canvas.style.width);
    const shown = Math.floor((parseFloat(canvas.style.width) - 26) / 13);
    const rowHeight = parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--row-height"));
    const probe = document.createElement("canvas").getContext("2d");
    const rgb = (css) => {
      probe.fillStyle = "#000";
      probe.fillStyle = css;
      probe.fillRect(0, 0, 1, 1);
      return [...probe.getImageData(0, 0, 1, 1).data.slice(0, 3)];
    };
    const out = [];
    lanes.forEach((lane, i) => {
      const y = i * rowHeight + rowHeight / 2 - wrap.scrollTop;
      if (lane >= shown || y < 4 || y > wrap.clientHeight - 4) return;
      const got = [...ctx.getImageData(Math.round((13 + 13 * lane) * ratio), Math.round(y * ratio), 1, 1).data.slice(0, 3)];
      const want = rgb(getComputedStyle(document.documentElement).getPropertyValue(`--lane-${lane % 8}`).trim());
      out.push({ lane, got, want });
    });
    return out;
  }, lanes);
}

export const nearColour = (a, b) => a.every((v, k) => Math.abs(v - b[k]) <= 8);
