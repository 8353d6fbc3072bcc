// End-to-end checks of the commit graph in Debian's Chromium against the test host and the real
// command table, on a generated lane-heavy history: the rows kept in the page, the ref chips git
// names, the lane colours, moving the selection, scrolling and search.
//
//   BRISEL_BIN                the build folder holding brisel-test-host and brisel-call
//   BRISEL_E2E_GRAPH_COMMITS  commits of the generated history (default 4000)
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { setUp, tearDown } from "./support.mjs";
import { OVERSCAN, backEnd, git, laneDots, makeGraphRepo, nearColour, openRepo, scrollGraphTo, selectedId, windowCounts } from "./history.mjs";

let graphRepo;

before(async () => {
  await setUp();
  graphRepo = makeGraphRepo();
});

after(tearDown);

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
    const dots = await laneDots(session.page, graph.rows.slice(0, 60).map((r) => r.lane));
    assert.ok(dots.length >= 10, `${dots.length} dots checked`);
    assert.deepEqual(dots.filter((d) => !nearColour(d.got, d.want)), []);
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
