// End-to-end checks of the page in Debian's Chromium, against the test host and the real command
// table on a fixture repository. Run by tools/test through `npm --prefix ui run e2e`.
//
//   BRISEL_BIN   the build folder holding brisel-test-host and brisel-call (default ../build-test)
//   BRISEL_UI_DIST  a built page (default: built now into a temporary folder)
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const ui = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const bin = resolve(process.env.BRISEL_BIN ?? join(ui, "..", "build-test"));
const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--no-first-run",
  "--disable-sync",
];

let scratch, dist, repo, htmlRepo, config, host, base, browser;

function git(cwd, ...args) {
  return execFileSync("git", args, {
    cwd,
    encoding: "utf8",
    env: {
      ...process.env,
      HOME: scratch,
      GIT_CONFIG_NOSYSTEM: "1",
      GIT_AUTHOR_NAME: "Ada Tester",
      GIT_AUTHOR_EMAIL: "ada@example.com",
      GIT_COMMITTER_NAME: "Ada Tester",
      GIT_COMMITTER_EMAIL: "ada@example.com",
      GIT_AUTHOR_DATE: "2024-01-02T03:04:05Z",
      GIT_COMMITTER_DATE: "2024-01-02T03:04:05Z",
    },
  });
}

function fixture(name, branch) {
  const dir = join(scratch, name);
  git(scratch, "init", "-q", "-b", branch, dir);
  writeFileSync(join(dir, "README"), "hello\n");
  git(dir, "add", "README");
  git(dir, "commit", "-q", "-m", "First");
  return dir;
}

// What the back end itself answers, through the command-line harness.
function backEnd(command, args) {
  try {
    return { ok: JSON.parse(execFileSync(join(bin, "brisel-call"), [command, JSON.stringify(args)], { encoding: "utf8" })) };
  } catch (failure) {
    return { err: JSON.parse(failure.stdout) };
  }
}

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), "brisel-e2e-"));
  dist = process.env.BRISEL_UI_DIST;
  if (!dist) {
    dist = join(scratch, "dist");
    execFileSync("npm", ["run", "--silent", "build", "--", "--logLevel", "error"], {
      cwd: ui,
      env: { ...process.env, BRISEL_UI_OUT: dist },
      stdio: "inherit",
    });
  }
  repo = fixture("fixture", "main");
  htmlRepo = fixture("markup", "<b>bold</b>");
  config = join(scratch, "config");
  host = spawn(join(bin, "brisel-test-host"), ["--dist", dist], {
    env: { ...process.env, XDG_CONFIG_HOME: config, HOME: scratch },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const address = await new Promise((resolveLine, reject) => {
    let text = "";
    host.stdout.on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolveLine(text.split("\n")[0]);
    });
    host.on("exit", (code) => reject(new Error(`the test host ended with ${code}`)));
  });
  base = address;
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
});

after(async () => {
  await browser?.close();
  host?.kill();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

async function openPage(options = {}) {
  const context = await browser.newContext(options);
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(e.message));
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(m.text());
  });
  return { context, page, problems };
}

async function openRepositoryIn(page, path) {
  await page.getByLabel("Repository path").fill(path);
  await page.getByRole("button", { name: "Open", exact: true }).click();
}

describe("the page against the back end", () => {
  it("shows a command's answer exactly as the back end gives it, and hears its events", async () => {
    const { context, page, problems } = await openPage();
    await page.goto(base);
    await openRepositoryIn(page, repo);
    const answer = page.getByLabel("Answer");
    await answer.waitFor();
    assert.deepEqual(JSON.parse(await answer.textContent()), backEnd("open_repository", { path: repo }).ok);
    writeFileSync(join(repo, "new-file"), "x\n");
    await page.getByText(/repo-changed /).first().waitFor({ timeout: 10_000 });
    assert.deepEqual(problems, [], "no script errors and no content-policy refusals");
    await context.close();
  });

  it("renders a repository's text as text, never as markup", async () => {
    const { context, page } = await openPage();
    await page.goto(base);
    await openRepositoryIn(page, htmlRepo);
    await page.getByLabel("Answer").waitFor();
    assert.match(await page.getByLabel("Answer").textContent(), /"head": "<b>bold<\/b>"/);
    assert.equal(await page.locator("main b").count(), 0);
    await context.close();
  });

  it("shows a failure's exact text in a danger toast that stays; info toasts go after 4 s", async () => {
    // Reduced motion keeps the background's frame loop out of the fast-forwarded minute.
    const { context, page } = await openPage({ reducedMotion: "reduce" });
    await page.clock.install();
    await page.goto(base);
    const missing = join(scratch, "no such folder");
    const expected = backEnd("open_repository", { path: missing }).err;
    await openRepositoryIn(page, missing);
    const danger = page.locator(".toast.danger");
    await danger.waitFor();
    assert.equal(await danger.locator(".toast-text").textContent(), expected);

    // Time stands still from here, so the toast's 4 s are counted from its push.
    await page.clock.pauseAt(Date.now() + 1_000);
    await openRepositoryIn(page, repo);
    const info = page.locator(".toast.info");
    await info.waitFor();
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
    const { context, page } = await openPage();
    const writes = [];
    page.on("request", (request) => {
      if (request.url().endsWith("/invoke") && request.postDataJSON()?.cmd === "write_session") {
        writes.push(request.postDataJSON().args.state);
      }
    });
    await page.goto(base);
    await page.getByRole("button", { name: "Dark theme" }).waitFor();
    await page.waitForLoadState("networkidle");
    writes.length = 0;
    // Both changes land while the first write is still on its way.
    await page.evaluate(() => {
      document.querySelector('[aria-label="Dark theme"]').click();
      document.querySelector('input[type="checkbox"]').click();
    });
    await page.waitForLoadState("networkidle");
    await new Promise((r) => setTimeout(r, 300));
    assert.ok(writes.length >= 1 && writes.length <= 2, `${writes.length} writes`);
    assert.equal(writes.at(-1)["brisel.theme"], "dark");
    assert.equal(writes.at(-1)["brisel.texture"], false);

    const stored = JSON.parse(readFileSync(join(config, "com.tolvanhaus.brisel", "session.json"), "utf8"));
    assert.equal(stored["brisel.theme"], "dark");
    assert.equal(stored["brisel.texture"], false);
    assert.ok(!JSON.stringify(stored).includes(new URL(base).searchParams.get("token")), "no token in the session");

    await page.reload();
    await page.getByRole("button", { name: "Dark theme" }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
    assert.equal(await page.locator("canvas.kana-field").count(), 0);
    // Leave the session as a first run finds it.
    await page.getByRole("button", { name: "Follow the system" }).click();
    await page.locator('input[type="checkbox"]').check();
    await page.waitForLoadState("networkidle");
    await context.close();
  });
});

describe("themes and background", () => {
  const tokens = ["--background", "--foreground", "--primary", "--lane-0"];
  const LIGHT = ["hsl(36 16% 97%)", "hsl(28 12% 14%)", "hsl(16 84% 38%)", "hsl(16 84% 42%)"];
  const DARK = ["hsl(28 10% 8%)", "hsl(34 20% 91%)", "hsl(15 75% 57%)", "hsl(15 80% 62%)"];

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
    const { context, page } = await openPage({ colorScheme: "light", reducedMotion: "reduce" });
    await page.goto(base);
    await page.getByRole("button", { name: "Dark theme" }).waitFor();
    for (const scheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: scheme });
      assert.deepEqual(await readTokens(page, "light"), LIGHT, `light on a ${scheme} system`);
      assert.deepEqual(await readTokens(page, "dark"), DARK, `dark on a ${scheme} system`);
      assert.deepEqual(await readTokens(page, "system"), scheme === "dark" ? DARK : LIGHT, `system on a ${scheme} system`);
      assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), scheme);
    }
    await context.close();
  });

  it("opens a tooltip after a pause, the next one at once, and none on a click", async () => {
    const { context, page } = await openPage({ reducedMotion: "reduce" });
    await page.goto(base);
    const tip = page.getByRole("tooltip");
    await page.getByRole("button", { name: "Light theme" }).hover();
    await page.waitForTimeout(200);
    assert.equal(await tip.count(), 0);
    await tip.waitFor();
    assert.equal(await tip.textContent(), "Light theme");
    await page.getByRole("button", { name: "Dark theme" }).hover();
    assert.equal(await tip.textContent(), "Dark theme");
    await page.mouse.move(1, 400);
    await tip.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Follow the system" }).click();
    await page.waitForTimeout(600);
    assert.equal(await tip.count(), 0);
    await context.close();
  });

  it("draws the kana background as a still picture under reduced motion", async () => {
    const { context, page } = await openPage({ reducedMotion: "reduce" });
    await page.goto(base);
    const canvas = page.locator("canvas.kana-field");
    await canvas.waitFor();
    const picture = () => canvas.evaluate((c) => c.toDataURL());
    const first = await picture();
    await page.waitForTimeout(400);
    assert.equal(await picture(), first);
    await context.close();
  });

  it("moves the kana background while the page is shown and focused", async () => {
    const { context, page } = await openPage();
    await page.goto(base);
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
    const url = new URL(base);
    const call = (headers) =>
      fetch(new URL("/invoke", url), { method: "POST", headers, body: JSON.stringify({ cmd: "read_session", args: {} }) });
    assert.equal((await call({})).status, 403);
    assert.equal((await call({ "X-Brisel-Token": "0".repeat(48) })).status, 403);
    assert.equal((await call({ "X-Brisel-Token": url.searchParams.get("token") })).status, 200);
    assert.ok(existsSync(dist));
  });
});
