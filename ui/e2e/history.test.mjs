// End-to-end checks of the history views in Debian's Chromium against the test host and the real
// command table: the commit graph on a generated lane-heavy history, search, commit detail and
// notes, the file pane, the compare view and staging from the diff view. Answers are compared
// with what git itself says.
//
//   BRISEL_BIN                the build folder holding brisel-test-host and brisel-call
//   BRISEL_E2E_GRAPH_COMMITS  commits of the generated history (default 4000; the 100 000-commit
//                             figures come from bench/page_history.mjs)
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { bin, env, git as gitIn, openPage, ownConfiguration, setUp, startHost, tearDown } from "./support.mjs";
import { meshStream } from "./mesh.mjs";

const GRAPH_COMMITS = Number(process.env.BRISEL_E2E_GRAPH_COMMITS ?? 4000);
const OVERSCAN = 12;

let graphRepo, wideRepo, workRepo;
const git = (cwd, ...args) => gitIn(cwd, ...args);

function backEnd(command, args) {
  const options = { encoding: "utf8", maxBuffer: 1 << 30, env: ownConfiguration() };
  return JSON.parse(execFileSync(join(bin, "brisel-call"), [command, JSON.stringify(args)], options));
}

function backEndError(command, args) {
  try {
    execFileSync(join(bin, "brisel-call"), [command, JSON.stringify(args)], { encoding: "utf8", env: ownConfiguration() });
  } catch (failure) {
    return JSON.parse(failure.stdout);
  }
  throw new Error(`${command} did not fail`);
}

const lines = (n, f) => Array.from({ length: n }, (_, i) => f(i + 1)).join("\n") + "\n";

function makeWorkRepo() {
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

function makeGraphRepo(branches = 24) {
  const dir = join(env.scratch, `mesh-${GRAPH_COMMITS}-${branches}`);
  git(env.scratch, "init", "-q", "-b", "main", dir);
  execFileSync("git", ["fast-import", "--quiet"], { cwd: dir, input: meshStream(GRAPH_COMMITS, branches), maxBuffer: 1 << 28 });
  git(dir, "checkout", "-q", "main");
  return dir;
}

before(async () => {
  await setUp();
  workRepo = makeWorkRepo();
  graphRepo = makeGraphRepo();
  // Far more lanes than any window gives the graph column, as on a real project's history.
  wideRepo = makeGraphRepo(160);
});

after(tearDown);

// One host per repository, started with the repository as the program's argument, so the
// workspace opens it as its tab.
async function openRepo(repo, viewport = { width: 1400, height: 900 }) {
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

const selectedId = (page) => page.locator('[aria-label="Commits"] [aria-selected="true"]').getAttribute("data-id");

async function windowCounts(page) {
  return page.evaluate(() => {
    const wrap = document.querySelector(".graph-wrap");
    const rowHeight = parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--row-height"));
    return {
      rows: document.querySelectorAll('[aria-label="Commits"] [role="option"]').length,
      visible: Math.ceil(wrap.clientHeight / rowHeight) + 1,
    };
  });
}

async function scrollGraphTo(page, fraction) {
  await page.evaluate((f) => {
    const wrap = document.querySelector(".graph-wrap");
    wrap.scrollTop = (wrap.scrollHeight - wrap.clientHeight) * f;
  }, fraction);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

describe("commit graph on a generated lane-heavy history", () => {
  let session, graph;
  before(async () => {
    graph = backEnd("commit_graph", { path: graphRepo, limit: null });
    session = await openRepo(graphRepo);
    console.log(`# ${graph.rows.length} rows, ${graph.laneCount} lanes: first rows shown after ${session.firstRowsMs} ms`);
  });
  after(() => session?.context.close());

  it("keeps only the visible rows and the overscan in the page at the top, middle and bottom", async () => {
    for (const at of [0, 0.5, 1]) {
      await scrollGraphTo(session.page, at);
      const { rows, visible } = await windowCounts(session.page);
      assert.ok(rows > 0 && rows <= visible + 2 * OVERSCAN, `${rows} rows at ${at} for ${visible} visible`);
    }
    await scrollGraphTo(session.page, 0);
  });

  it("draws a scroll's rows and lanes before the frame it scrolled is painted", async () => {
    // The animation frame callbacks run after the scroll event and before the paint: the rows
    // and the canvas must be drawn for the new offset by then, not in a task after the paint.
    const late = await session.page.evaluate(async () => {
      const wrap = document.querySelector(".graph-wrap");
      const rowHeight = parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--row-height"));
      const ids = () => [...wrap.querySelectorAll('[role="option"]')].map((r) => r.dataset.id).join();
      const out = [];
      for (let step = 1; step <= 5; step++) {
        const before = ids();
        wrap.scrollTop = step * 20 * rowHeight;
        const same = await new Promise((r) => requestAnimationFrame(() => r(ids() === before)));
        if (same) out.push(step);
        await new Promise((r) => setTimeout(r, 50));
      }
      return out;
    });
    assert.deepEqual(late, [], "steps whose rows were not drawn before the frame");
    await scrollGraphTo(session.page, 0);
  });

  it("shows the ref chips git names for each row", async () => {
    // The first rows, and rows further down that carry refs, each scrolled into view.
    const sample = [...graph.rows.slice(0, 12).map((_, i) => i)];
    graph.rows.forEach((r, i) => r.refs.length > 0 && i >= 12 && sample.length < 24 && sample.push(i));
    let withRefs = 0;
    for (const index of sample) {
      const id = graph.rows[index].id;
      await session.page.evaluate((i) => {
        const wrap = document.querySelector(".graph-wrap");
        wrap.scrollTop = i * parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--row-height"));
      }, index);
      await session.page.locator(`[data-id="${id}"]`).waitFor();
      const chips = await session.page.locator(`[data-id="${id}"] .ref`).allTextContents();
      const names = chips.map((c) => c.replace(/^⌾/, "")).sort();
      const expected = git(graphRepo, "for-each-ref", "--points-at", id, "--format=%(refname:short)")
        .split("\n")
        .filter((n) => n !== "" && !n.endsWith("/HEAD"))
        .sort();
      assert.deepEqual(names, expected, id);
      if (names.length > 0) withRefs++;
    }
    assert.ok(withRefs >= 8, `only ${withRefs} sampled rows carry refs`);
    await scrollGraphTo(session.page, 0);
  });

  it("draws each dot in its lane's colour", async () => {
    const lanes = Object.fromEntries(graph.rows.slice(0, 60).map((r, i) => [r.id, { lane: r.lane, index: i }]));
    const mismatches = await session.page.evaluate((lanes) => {
      const canvas = document.querySelector(".graph-canvas");
      const wrap = document.querySelector(".graph-wrap");
      const ctx = canvas.getContext("2d");
      const ratio = canvas.width / parseFloat(canvas.style.width);
      const rowHeight = parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--row-height"));
      const probe = document.createElement("canvas").getContext("2d");
      const rgb = (css) => {
        probe.fillStyle = "#000";
        probe.fillStyle = css;
        probe.fillRect(0, 0, 1, 1);
        return [...probe.getImageData(0, 0, 1, 1).data.slice(0, 3)];
      };
      const out = [];
      let checked = 0;
      for (const row of document.querySelectorAll('[aria-label="Commits"] [role="option"]')) {
        const info = lanes[row.dataset.id];
        if (!info) continue;
        const y = info.index * rowHeight + rowHeight / 2 - wrap.scrollTop;
        if (y < 4 || y > wrap.clientHeight - 4) continue;
        // Lanes past the column's edge are cut: their commits have a marker at the edge instead.
        const shown = Math.floor((parseFloat(canvas.style.width) - 26) / 13);
        if (info.lane >= shown) continue;
        const x = 13 + 13 * info.lane;
        const got = [...ctx.getImageData(Math.round(x * ratio), Math.round(y * ratio), 1, 1).data.slice(0, 3)];
        const want = rgb(getComputedStyle(document.documentElement).getPropertyValue(`--lane-${info.lane % 8}`).trim());
        checked++;
        if (got.some((v, k) => Math.abs(v - want[k]) > 8)) out.push({ lane: info.lane, got, want });
      }
      return { checked, out };
    }, lanes);
    assert.ok(mismatches.checked >= 10, `${mismatches.checked} dots checked`);
    assert.deepEqual(mismatches.out, []);
  });

  it("moves the selection with j, k and the arrows, and the detail follows", async () => {
    const { page } = session;
    await page.locator('[aria-label="Commits"] [role="option"]').nth(2).click();
    const order = graph.rows.map((r) => r.id);
    const expectSelected = async (index) => {
      await page.waitForFunction((id) => document.querySelector('[aria-label="Commits"] [aria-selected="true"]')?.dataset.id === id, order[index]);
      await page.locator(".detail-head h2").filter({ hasText: graph.rows[index].summary }).waitFor();
    };
    await expectSelected(2);
    for (const [key, index] of [["j", 3], ["j", 4], ["k", 3], ["ArrowDown", 4], ["ArrowUp", 3]]) {
      await page.keyboard.press(key);
      await expectSelected(index);
    }
    // A key typed while a dialog is open belongs to the dialog.
    await page.evaluate(() => {
      const d = document.createElement("div");
      d.setAttribute("role", "dialog");
      d.setAttribute("aria-modal", "true");
      d.id = "stand-in-dialog";
      document.body.append(d);
    });
    await page.keyboard.press("j");
    await page.waitForTimeout(100);
    assert.equal(await selectedId(page), order[3]);
    await page.evaluate(() => document.getElementById("stand-in-dialog").remove());

    await page.keyboard.press("End");
    await expectSelected(order.length - 1);
    const { rows, visible } = await windowCounts(page);
    assert.ok(rows <= visible + 2 * OVERSCAN, `${rows} rows after End`);
    await page.keyboard.press("Home");
    await expectSelected(0);
  });

  it("records the frame gaps of 40 wheel steps", async () => {
    const { page } = session;
    const box = await page.locator(".graph-wrap").boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.evaluate(() => {
      window.__frames = [];
      const tick = (t) => {
        window.__frames.push(t);
        window.__raf = requestAnimationFrame(tick);
      };
      window.__raf = requestAnimationFrame(tick);
    });
    for (let i = 0; i < 40; i++) {
      await page.mouse.wheel(0, 400);
      await page.waitForTimeout(16);
    }
    const frames = await page.evaluate(() => (cancelAnimationFrame(window.__raf), window.__frames));
    const gaps = frames.slice(1).map((t, i) => t - frames[i]).sort((a, b) => a - b);
    console.log(`# frame gaps over 40 wheel steps: median ${gaps[gaps.length >> 1].toFixed(1)} ms, p95 ${gaps[Math.floor(gaps.length * 0.95)].toFixed(1)} ms, max ${gaps.at(-1).toFixed(1)} ms`);
    assert.ok((await page.evaluate(() => document.querySelector(".graph-wrap").scrollTop)) > 0);
  });

  it("finds commits by a one-letter query without building every match", async () => {
    const { page } = session;
    await page.keyboard.press("Control+f");
    const field = page.getByLabel("Search commits");
    await field.fill("c");
    await page.locator(".search-count").filter({ hasText: `${graph.rows.length} of ${graph.rows.length}` }).waitFor();
    const built = await page.locator(".search-row").count();
    const { visible } = await page.evaluate(() => ({ visible: Math.ceil(document.querySelector(".search-results").clientHeight / 32) + 1 }));
    assert.ok(built > 0 && built <= visible + 2 * OVERSCAN, `${built} result rows built`);
    const target = graph.rows[graph.rows.length - 1];
    await field.fill(target.id.slice(0, 12));
    await page.locator(".search-count").filter({ hasText: `1 of ${graph.rows.length}` }).waitFor();
    await page.locator(".search-row").click();
    await page.locator(".detail-head h2").filter({ hasText: target.summary }).waitFor();
    await field.fill("no such commit anywhere");
    await page.getByText("Nothing matches.").waitFor();
    await field.press("Escape");
    await page.locator(".graph-wrap").waitFor();
    assert.deepEqual(session.problems, []);
  });
});

describe("commit graph with more lanes than the view holds", () => {
  let graph;
  before(() => {
    // The top row carries long-named references besides its own, as a release commit does.
    const top = backEnd("commit_graph", { path: wideRepo, limit: 1 }).rows[0].id;
    git(wideRepo, "tag", "release-candidate-2026-12-18-with-a-long-name", top);
    git(wideRepo, "branch", "review/a-rather-long-branch-name-for-its-chip", top);
    git(wideRepo, "branch", "backport/another-long-branch-name-beside-it", top);
    graph = backEnd("commit_graph", { path: wideRepo, limit: null });
  });

  // Every row in view: its summary's box, the graph column's width and the view's box.
  const rowsInView = (page) =>
    page.evaluate(() => {
      const wrap = document.querySelector(".graph-wrap").getBoundingClientRect();
      const canvas = document.querySelector(".graph-canvas");
      const out = [];
      for (const row of document.querySelectorAll('[aria-label="Commits"] [role="option"]')) {
        const box = row.getBoundingClientRect();
        if (box.bottom <= wrap.top || box.top >= wrap.bottom) continue;
        const summary = row.querySelector(".summary").getBoundingClientRect();
        // The right-hand columns as shown (null when they gave way).
        const columns = {};
        for (const name of ["author-name", "when", "short"]) {
          const b = row.querySelector(`.${name}`).getBoundingClientRect();
          columns[name] = b.width > 0 ? { left: b.left, right: b.right } : null;
        }
        out.push({ left: summary.left, right: summary.right, width: summary.width, columns });
      }
      return { rows: out, view: { left: wrap.left, right: wrap.right, width: wrap.width }, column: parseFloat(canvas.style.width) };
    });

  // The window opened at the first size, then made smaller: at 1200 px the commit panel still
  // stands beside the list, which is then at its narrowest.
  for (const sizes of [[{ width: 1400, height: 900 }, { width: 1200, height: 800 }], [{ width: 900, height: 700 }]]) {
    it(`shows every summary inside the view at the top, middle and end (${sizes.map((s) => s.width).join(", ")} px)`, async () => {
      const session = await openRepo(wideRepo, sizes[0]);
      try {
        assert.ok(graph.laneCount > 60, `${graph.laneCount} lanes`);
        for (const [size, at] of sizes.flatMap((size) => [0, 0.5, 1].map((at) => [size, at]))) {
          await session.page.setViewportSize(size);
          await scrollGraphTo(session.page, at);
          const { rows, view, column } = await rowsInView(session.page);
          assert.ok(rows.length >= 8, `${rows.length} rows in view at ${at}`);
          // The column is bounded: a share of the view, never every lane.
          assert.ok(column <= view.width * 0.6 && column < 26 + 13 * graph.laneCount, `column ${column} of ${view.width}`);
          for (const r of rows) {
            assert.ok(r.left >= view.left + column - 1 && r.left < view.right - 40, `summary at ${r.left} in ${JSON.stringify(view)} at ${at}`);
            assert.ok(r.width > 0, `a summary with no room at ${at}`);
            // Each column shown lies inside the view, after the summary; they give way id first,
            // then the date, then the author's name.
            const { short, when, "author-name": author } = r.columns;
            for (const [name, box] of Object.entries(r.columns)) {
              if (box) assert.ok(box.right <= view.right && box.left >= r.right, `${name} at ${JSON.stringify(box)} in ${JSON.stringify(view)} at ${at}`);
            }
            assert.ok((!short || when) && (!when || author), `columns ${JSON.stringify(r.columns)} at ${at}`);
          }
        }
        assert.deepEqual(session.problems, []);
      } finally {
        await session.context.close();
      }
    });
  }

  it("draws the graph again in the new theme's colours when the theme changes", async () => {
    const session = await openRepo(wideRepo);
    const { page } = session;
    try {
      await scrollGraphTo(page, 0);
      // The dots of the rows in view, as drawn, beside the lane colours the theme gives.
      const dots = () =>
        page.evaluate((rows) => {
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
          rows.forEach((lane, i) => {
            const y = i * rowHeight + rowHeight / 2 - wrap.scrollTop;
            if (lane >= shown || y < 4 || y > wrap.clientHeight - 4) return;
            const got = [...ctx.getImageData(Math.round((13 + 13 * lane) * ratio), Math.round(y * ratio), 1, 1).data.slice(0, 3)];
            const want = rgb(getComputedStyle(document.documentElement).getPropertyValue(`--lane-${lane % 8}`).trim());
            out.push({ got, want });
          });
          return out;
        }, graph.rows.slice(0, 40).map((r) => r.lane));
      const near = (a, b) => a.every((v, k) => Math.abs(v - b[k]) <= 8);
      const before = await dots();
      assert.ok(before.length >= 10 && before.every((d) => near(d.got, d.want)), JSON.stringify(before.slice(0, 3)));
      const dark = (await page.evaluate(() => document.documentElement.dataset.theme)) === "dark";
      await page.getByRole("button", { name: dark ? "light theme" : "dark theme", exact: true }).click();
      await page.waitForFunction((d) => document.documentElement.dataset.theme === (d ? "light" : "dark"), dark);
      // No click, no scroll, no resize: the theme alone redraws the canvas.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const after = await dots();
      assert.ok(after.length === before.length && after.every((d) => near(d.got, d.want)), JSON.stringify(after.slice(0, 3)));
      assert.ok(after.some((d, i) => !near(d.got, before[i].got)), "the dots kept the old theme's colours");
    } finally {
      await session.context.close();
    }
  });

  it("follows a resize of the view without stretching the graph", async () => {
    const session = await openRepo(wideRepo);
    const { page } = session;
    try {
      await page.setViewportSize({ width: 1000, height: 700 });
      await page.waitForFunction(() => {
        const c = document.querySelector(".graph-canvas");
        const wrap = document.querySelector(".graph-wrap");
        const ratio = window.devicePixelRatio || 1;
        return (
          Math.round(parseFloat(c.style.height) * ratio) === c.height &&
          Math.round(parseFloat(c.style.width) * ratio) === c.width &&
          parseFloat(c.style.height) === wrap.clientHeight
        );
      });
      const { rows, view, column } = await rowsInView(page);
      for (const r of rows) assert.ok(r.left >= view.left + column - 1 && r.left < view.right - 40);
    } finally {
      await session.context.close();
    }
  });
});

describe("commit detail, notes, file pane and compare", () => {
  let session, ids;
  before(async () => {
    ids = Object.fromEntries(
      git(workRepo, "log", "--all", "--format=%s %H")
        .trim()
        .split("\n")
        .map((l) => [l.slice(0, l.lastIndexOf(" ")), l.slice(l.lastIndexOf(" ") + 1)]),
    );
    session = await openRepo(workRepo);
  });
  after(() => session?.context.close());
  const pick = (summary) => session.page.locator(`[data-id="${ids[summary]}"]`).click();

  it("adds, edits and removes a note as git notes shows it", async () => {
    const { page } = session;
    await pick("Second");
    await page.locator(".detail-head h2").filter({ hasText: "Second" }).waitFor();
    const notesAre = async (want) => {
      for (const end = Date.now() + 30_000; notes() !== want && Date.now() < end; ) await page.waitForTimeout(100);
      assert.equal(notes(), want);
    };
    const notes = () => {
      try {
        return execFileSync("git", ["notes", "show", ids.Second], { cwd: workRepo, encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();
      } catch {
        return null;
      }
    };
    await page.getByRole("button", { name: "Add a note" }).click();
    await page.getByLabel("Note").fill("Reviewed");
    await page.getByRole("button", { name: "Save note" }).click();
    await page.locator(".note-body").filter({ hasText: "Reviewed" }).waitFor();
    await notesAre("Reviewed");

    await page.getByRole("button", { name: "Edit" }).click();
    await page.getByLabel("Note").fill("Reviewed twice");
    await page.getByLabel("Note").press("Control+Enter");
    await page.locator(".note-body").filter({ hasText: "Reviewed twice" }).waitFor();
    await notesAre("Reviewed twice");

    await page.getByRole("button", { name: "Edit" }).click();
    await page.getByLabel("Note").fill("   ");
    await page.getByRole("button", { name: "Remove note" }).click();
    await page.getByRole("button", { name: "Add a note" }).waitFor();
    await notesAre(null);
  });

  it("shows a file's diff, blame and history as the back end answers, with the empty states", async () => {
    const { page } = session;
    await pick("Second");
    await page.locator(".commit-files .file", { hasText: "app.js" }).click();
    await page.locator(".diff .diff-line.add").filter({ hasText: "const line4 = 44;" }).waitFor();

    await page.getByRole("button", { name: "Blame" }).click();
    await page.locator(".blame-run").first().waitFor();
    const blame = backEnd("blame", { path: workRepo, file: "app.js" });
    assert.deepEqual(await page.locator(".blame-who .short").allTextContents(), blame.map((b) => b.short));
    assert.deepEqual(
      await page.locator(".blame-line .text").allTextContents(),
      blame.flatMap((b) => b.lines.map((l) => (l === "" ? " " : l))),
    );

    await page.getByRole("button", { name: "Commits" }).click();
    await page.locator(".past-row").first().waitFor();
    const history = backEnd("file_history", { path: workRepo, file: "app.js", limit: null });
    assert.deepEqual(await page.locator(".past-row .short").allTextContents(), history.map((h) => h.short));

    // An empty file has no lines to blame.
    await page.getByRole("button", { name: "Back to the graph" }).click();
    await pick("Third");
    await page.locator(".commit-files .file", { hasText: "empty.txt" }).click();
    await page.getByRole("button", { name: "Blame" }).click();
    await page.getByText("Nothing to blame").waitFor();

    // A file only on another branch: the back end's refusal to blame it, and no history from HEAD.
    await page.getByRole("button", { name: "Back to the graph" }).click();
    await pick("Side work");
    await page.locator(".commit-files .file", { hasText: "side.txt" }).click();
    await page.getByRole("button", { name: "Blame" }).click();
    await page.getByText("Could not read that file's blame").waitFor();
    assert.equal(await page.locator(".empty-body").textContent(), backEndError("blame", { path: workRepo, file: "side.txt" }));
    await page.getByRole("button", { name: "Commits" }).click();
    await page.getByText("No commits found for this path").waitFor();
    await page.getByRole("button", { name: "Back to the graph" }).click();
  });

  it("compares two revisions with the totals git diff --numstat gives", async () => {
    const { page } = session;
    const numstat = (from, to) => {
      const rows = git(workRepo, "diff", "--numstat", from, to).trim().split("\n").filter(Boolean).map((l) => l.split("\t"));
      const files = rows.length;
      return `${files} ${files === 1 ? "file" : "files"} +${rows.reduce((s, r) => s + Number(r[0]), 0)} −${rows.reduce((s, r) => s + Number(r[1]), 0)}`;
    };
    await pick("Second");
    await page.getByRole("button", { name: "Compare with…" }).click();
    assert.equal(await page.getByLabel("Compare from").inputValue(), `${ids.Second}^`);
    await page.locator(".compare-stat").filter({ hasText: numstat(`${ids.Second}^`, ids.Second) }).waitFor();
    await page.getByLabel("Compare from").fill(ids.First);
    await page.getByLabel("Compare to").fill("side");
    await page.locator(".compare-stat").filter({ hasText: numstat(ids.First, "side") }).waitFor();
    await page.locator(".compare-files .file", { hasText: "side.txt" }).click();
    await page.locator(".diff .diff-line.add").filter({ hasText: "only on the side" }).waitFor();
    await page.getByLabel("Compare to").fill("no-such-revision");
    await page.getByText("Nothing to compare").waitFor();
    await page.getByRole("button", { name: "Done" }).click();
  });

  it("stages a hunk and picked lines from the diff view; Clear makes no call", async () => {
    const { page } = session;
    const calls = [];
    page.on("request", (r) => {
      if (r.url().endsWith("/invoke")) calls.push(r.postDataJSON().cmd);
    });
    const cached = () => git(workRepo, "diff", "--cached", "--", "app.js");
    await page.getByRole("group", { name: "View" }).getByRole("button", { name: "Changes" }).click();
    await page.locator('button.file-open[title="app.js"], .changes-list button', { hasText: "app.js" }).first().click();
    const hunks = page.locator(".hunk");
    await hunks.first().waitFor();
    assert.equal(await hunks.count(), 2);

    await hunks.first().getByRole("button", { name: "Stage this hunk" }).click();
    await page.waitForFunction(() => document.querySelectorAll(".hunk").length === 1);
    assert.match(cached(), /^-const line2 = 2;$/m);
    assert.match(cached(), /^\+const line2 = 'two';$/m);
    assert.doesNotMatch(cached(), /line27/);

    // Pick one line and clear it: no call reaches the back end.
    const remaining = page.locator(".hunk").first();
    await remaining.getByRole("button", { name: "Pick this line" }).first().click();
    await remaining.getByRole("button", { name: "Stage 1 line" }).waitFor();
    const before = calls.length;
    await remaining.getByRole("button", { name: "Clear" }).click();
    await remaining.getByRole("button", { name: "Stage this hunk" }).waitFor();
    assert.deepEqual(calls.slice(before).filter((c) => c.startsWith("stage")), []);

    // Pick the added "extra" line only and stage it.
    await remaining.locator(".diff-line.add", { hasText: "const extra = 1;" }).getByRole("button", { name: "Pick this line" }).click();
    await remaining.getByRole("button", { name: "Stage 1 line" }).click();
    await page.getByText("Staged 1 line").waitFor();
    assert.match(cached(), /^\+const extra = 1;$/m);
    assert.doesNotMatch(cached(), /line27 = 'x'/);
    assert.equal(calls.filter((c) => c === "stage_lines").length, 1);
  });
});
