// End-to-end checks of the commit graph in Debian's Chromium against the test host and the real
// command table, on a generated history with far more lanes than any window gives the graph column,
// as on a real project's history: summaries and columns inside the view at every size, the theme's
// colours, resizing.
//
//   BRISEL_BIN                the build folder holding brisel-test-host and brisel-call
//   BRISEL_E2E_GRAPH_COMMITS  commits of the generated history (default 4000)
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { setUp, tearDown } from "./support.mjs";
import { backEnd, git, laneDots, makeGraphRepo, nearColour, openRepo, scrollGraphTo } from "./history.mjs";

let wideRepo;

before(async () => {
  await setUp();
  wideRepo = makeGraphRepo(160);
});

after(tearDown);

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
      const dots = () => laneDots(page, graph.rows.slice(0, 40).map((r) => r.lane));
      const before = await dots();
      assert.ok(before.length >= 10 && before.every((d) => nearColour(d.got, d.want)), JSON.stringify(before.slice(0, 3)));
      const dark = (await page.evaluate(() => document.documentElement.dataset.theme)) === "dark";
      await page.getByRole("button", { name: dark ? "light theme" : "dark theme", exact: true }).click();
      await page.waitForFunction((d) => document.documentElement.dataset.theme === (d ? "light" : "dark"), dark);
      // No click, no scroll, no resize: the theme alone redraws the canvas.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const after = await dots();
      assert.ok(after.length === before.length && after.every((d) => nearColour(d.got, d.want)), JSON.stringify(after.slice(0, 3)));
      assert.ok(after.some((d, i) => !nearColour(d.got, before[i].got)), "the dots kept the old theme's colours");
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
