// End-to-end checks of the page's foundation in Debian's Chromium, against the test host and the
// real command table on fixture repositories: the client, the session, the themes and the
// primitives. Run by tools/test through `npm --prefix ui run e2e`.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { backEnd, env, fixture, openPage, setUp, startHost, storedSession, tearDown, until } from "./support.mjs";

let repo, htmlRepo;

before(async () => {
  await setUp();
  repo = fixture("fixture", "main");
  htmlRepo = fixture("markup", "<b>bold</b>");
});

after(tearDown);

// Opens a repository from the welcome screen through the folder picker's stand-in.
async function openFromWelcome(host, page, path) {
  await host.pick(path);
  await page.getByRole("button", { name: "Open a repository" }).first().click();
}

describe("the page against the back end", () => {
  it("shows a command's answer exactly as the back end gives it, and hears its events", async () => {
    const host = await startHost();
    const { context, page, problems } = await openPage(host);
    await openFromWelcome(host, page, repo);
    const name = page.locator(".toolbar .repo-id .name");
    await name.waitFor();
    const opened = backEnd("open_repository", { path: repo }).ok;
    assert.equal(await name.textContent(), opened.name);
    assert.match(await page.locator(".toolbar .repo-id .branch").textContent(), new RegExp(opened.head));
    writeFileSync(join(repo, "new-file"), "x\n");
    await page.locator(".statusbar").getByText("1 changed").waitFor({ timeout: 60_000 });
    assert.deepEqual(problems, [], "no script errors and no content-policy refusals");
    await context.close();
  });

  it("renders a repository's text as text, never as markup", async () => {
    const host = await startHost();
    const { context, page } = await openPage(host);
    await openFromWelcome(host, page, htmlRepo);
    const branch = page.locator(".toolbar .repo-id .branch");
    await branch.waitFor();
    assert.equal(await branch.textContent(), "<b>bold</b>");
    assert.equal(await page.locator(".toolbar b, .tabstrip b, .statusbar b").count(), 0);
    await context.close();
  });

  it("shows a failure's exact text in a danger toast that stays; info toasts go after 4 s", async () => {
    const host = await startHost();
    // Reduced motion keeps the background's frame loop out of the fast-forwarded minute.
    const { context, page } = await openPage(null, { reducedMotion: "reduce" });
    await page.clock.install();
    await page.goto(host.base);
    const missing = join(env.scratch, "no such folder");
    const expected = backEnd("open_repository", { path: missing }).err;
    await openFromWelcome(host, page, missing);
    const danger = page.locator(".toast.danger");
    await danger.waitFor();
    assert.equal(await danger.locator(".toast-text").textContent(), expected);

    await openFromWelcome(host, page, repo);
    await page.locator(".toolbar").waitFor();
    // Time stands still from here, so the toast's 4 s are counted from its push. The stop is a
    // minute ahead of the page's own clock: on a loaded machine the call can take seconds to
    // arrive, and a stop the page's time has already passed is refused.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 60_000);
    await host.emit("menu", "restack");
    const info = page.locator(".toast.info");
    await info.waitFor();
    assert.equal(await info.locator(".toast-text").textContent(), "Nothing needs restacking.");
    await page.clock.runFor(3_900);
    assert.equal(await info.count(), 1);
    await page.clock.runFor(200);
    assert.equal(await info.count(), 0);
    await page.clock.runFor(60_000);
    assert.equal(await danger.count(), 1);
    await danger.getByRole("button", { name: "Dismiss" }).click();
    await danger.waitFor({ state: "detached" });
    await context.close();
  });
});

describe("session", () => {
  it("coalesces a burst of changes into one write in flight and one queued, and survives a reload", async () => {
    const host = await startHost();
    const { context, page } = await openPage(host);
    await openFromWelcome(host, page, repo);
    await page.getByRole("button", { name: "dark theme" }).waitFor();
    // The opening is over once it is stored.
    await storedSession(host, (s) => s["brisel.openRepos"]?.length === 1, "the open repository in the session");
    await page.waitForLoadState("networkidle");
    const writes = [];
    page.on("request", (request) => {
      if (request.url().endsWith("/invoke") && request.postDataJSON()?.cmd === "write_session") {
        writes.push(request.postDataJSON().args.state);
      }
    });
    // Both changes land while the first write is still on its way.
    await page.evaluate(() => {
      document.querySelector('[aria-label="dark theme"]').click();
      document
        .querySelector('[aria-label="Repository panel width"]')
        .dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true }));
    });
    await until(
      () => writes.at(-1)?.["brisel.pane.tree"] === 298,
      () => `the pane's width in a write: ${JSON.stringify(writes)}`,
    );
    assert.ok(writes.length <= 2, `${writes.length} writes`);
    assert.equal(writes.at(-1)["brisel.theme"], "dark");

    const stored = await storedSession(host, (s) => s["brisel.pane.tree"] === 298);
    assert.equal(stored["brisel.theme"], "dark");
    assert.deepEqual(stored["brisel.openRepos"], [backEnd("open_repository", { path: repo }).ok.path]);
    assert.ok(!JSON.stringify(stored).includes(host.token), "no token in the session");

    await page.reload();
    await page.getByRole("button", { name: "dark theme" }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
    assert.equal(await page.getByRole("button", { name: "dark theme" }).getAttribute("aria-pressed"), "true");
    await context.close();
  });
});

describe("themes and background", () => {
  const tokens = ["--background", "--foreground", "--primary", "--lane-0"];
  const LIGHT = ["hsl(36 16% 97%)", "hsl(28 12% 14%)", "hsl(16 84% 38%)", "hsl(16 84% 42%)"];
  const DARK = ["hsl(28 10% 8%)", "hsl(34 20% 91%)", "hsl(15 75% 57%)", "hsl(15 80% 62%)"];
  let host;
  before(async () => {
    host = await startHost();
  });

  async function readTokens(page, theme) {
    return page.evaluate(
      ([names, theme]) => {
        if (theme === "system") document.documentElement.removeAttribute("data-theme");
        else document.documentElement.setAttribute("data-theme", theme);
        const style = getComputedStyle(document.documentElement);
        return names.map((n) => style.getPropertyValue(n).trim());
      },
      [tokens, theme],
    );
  }

  it("applies the light, dark and system tokens, the system's following its scheme live", async () => {
    const { context, page } = await openPage(host, { colorScheme: "light", reducedMotion: "reduce" });
    await page.locator(".welcome").waitFor();
    for (const scheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: scheme });
      assert.deepEqual(await readTokens(page, "light"), LIGHT, `light on a ${scheme} system`);
      assert.deepEqual(await readTokens(page, "dark"), DARK, `dark on a ${scheme} system`);
      assert.deepEqual(await readTokens(page, "system"), scheme === "dark" ? DARK : LIGHT, `system on a ${scheme} system`);
      assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), scheme);
    }
    await context.close();
  });

  // The page's clock is Playwright's, stopped once the workspace is up and moved on by hand: the
  // tooltip's pause is then measured in the page's own time, whatever the machine's load.
  it("opens a tooltip after a pause, the next one at once, and none on a click", async () => {
    const { context, page } = await openPage(null, { reducedMotion: "reduce", viewport: { width: 1280, height: 800 } });
    await page.clock.install();
    await page.goto(host.base);
    await openFromWelcome(host, page, repo);
    await page.locator(".toolbar .repo-id .name").waitFor();
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    const tip = page.getByRole("tooltip");
    await page.getByRole("button", { name: "light theme" }).hover();
    await page.clock.runFor(300);
    assert.equal(await tip.count(), 0, "not before the pause is over");
    await page.clock.runFor(300);
    await tip.filter({ hasText: "Always light" }).waitFor();
    // The next one opens with the clock standing still.
    await page.getByRole("button", { name: "dark theme" }).hover();
    await tip.filter({ hasText: "Always dark" }).waitFor();
    await page.mouse.move(640, 400);
    await tip.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "system theme" }).click();
    await page.clock.runFor(1000);
    assert.equal(await tip.count(), 0, "none after a click");
    await context.close();
  });

  it("draws the kana background as a still picture under reduced motion", async () => {
    const { context, page } = await openPage(null, { reducedMotion: "reduce" });
    const fresh = await startHost();
    await page.goto(fresh.base);
    const canvas = page.locator("canvas.kana-field");
    await canvas.waitFor();
    // The still picture is drawn when laid out (the canvas takes its box's size) and again once the
    // kana's faces are in; a loaded machine can show the canvas before either.
    await until(() => canvas.evaluate((c) => c.width !== 300 || c.height !== 150), "the canvas laid out");
    await page.evaluate(() =>
      document.fonts.ready.then(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))),
    );
    const picture = () => canvas.evaluate((c) => c.toDataURL());
    const first = await picture();
    await page.waitForTimeout(400);
    assert.equal(await picture(), first);
    await context.close();
  });

  it("moves the kana background while the page is shown and focused", async () => {
    const fresh = await startHost();
    const { context, page } = await openPage(fresh);
    const canvas = page.locator("canvas.kana-field");
    await canvas.waitFor();
    await page.bringToFront();
    if (!(await page.evaluate(() => document.hasFocus()))) {
      await context.close();
      return; // a headless window without focus runs no ticks by design
    }
    const picture = () => canvas.evaluate((c) => c.toDataURL());
    const first = await picture();
    await page.waitForTimeout(400);
    assert.notEqual(await picture(), first);
    await context.close();
  });
});

describe("the test host", () => {
  it("refuses calls without the run's token and requests that name another host", async () => {
    const host = await startHost();
    const url = new URL(host.base);
    const call = (headers) =>
      fetch(new URL("/invoke", url), { method: "POST", headers, body: JSON.stringify({ cmd: "read_session", args: {} }) });
    assert.equal((await call({})).status, 403);
    assert.equal((await call({ "X-Brisel-Token": "0".repeat(48) })).status, 403);
    assert.equal((await call({ "X-Brisel-Token": host.token })).status, 200);
    assert.ok(existsSync(env.dist));
  });
});
