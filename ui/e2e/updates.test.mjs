// The update notice in Debian's Chromium against the test host, whose update service answers as
// each test sets it up: the checks at start and from the menu, "Later", "Update" and its failure.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { openPage, setUp, startHost, tearDown } from "./support.mjs";

before(setUp);
after(tearDown);

const release = (version, id = 1) => ({ ok: { id, version, currentVersion: "0.2.8", body: "Faster restacks.", date: "" } });

// Waits until the page has made `count` calls of `service`.
async function untilCalls(host, service, count) {
  for (const end = Date.now() + 30_000; Date.now() < end; ) {
    const calls = (await host.updaterCalls()).filter((c) => c.service === service);
    if (calls.length >= count) return calls;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.fail(`the page did not call ${service} ${count} times`);
}

// Sends the native menu's `id` until `shown` appears: the page hears the menu over a connection
// it opens after start-up, and an event sent before that connection is up is lost, as a click on
// a menu is before the window's page has loaded.
async function menuUntil(host, id, shown) {
  for (const end = Date.now() + 120_000; ; ) {
    await host.emit("menu", id);
    try {
      await shown.waitFor({ timeout: 5_000 });
      return;
    } catch (e) {
      if (Date.now() > end) throw e;
    }
  }
}

describe("checking for updates", () => {
  it("shows nothing while there is no newer release, and says so when asked", async () => {
    const host = await startHost();
    const { context, page, problems } = await openPage(host);
    await untilCalls(host, "updater.check", 1);
    await page.locator(".welcome, .workspace").first().waitFor();
    assert.equal(await page.locator(".update-notice").count(), 0);
    assert.equal(await page.locator(".toast").count(), 0);
    await menuUntil(host, "check-updates", page.locator(".toast.success", { hasText: "Brisel is up to date." }));
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("offline at start: no message; the menu's check says it could not check", async () => {
    const host = await startHost();
    await host.updates({ check: { err: "updates.example: Could not resolve host" } });
    const { context, page } = await openPage(host);
    await untilCalls(host, "updater.check", 1);
    assert.equal(await page.locator(".toast, .update-notice").count(), 0);
    await menuUntil(host, "check-updates", page.locator(".toast.danger", { hasText: "Could not check for updates." }));
    assert.equal(await page.locator(".update-notice").count(), 0);
    await context.close();
  });

  it("Later hides the notice for good; the menu's check brings it back with the newest version", async () => {
    const host = await startHost();
    await host.updates({ check: release("0.2.9") });
    // Reduced motion keeps the background's frame loop out of the skipped hours.
    const { context, page } = await openPage(null, { reducedMotion: "reduce" });
    await page.clock.install();
    await page.goto(host.base);
    const notice = page.locator(".update-notice");
    await notice.getByText("Brisel 0.2.9 is available").waitFor();
    assert.equal(await notice.getAttribute("role"), "status");
    assert.equal(await notice.getByRole("button", { name: "Update", exact: true }).count(), 1);
    await notice.getByRole("button", { name: "Later" }).click();
    await notice.waitFor({ state: "detached" });

    // Six hours on: no background check runs once an update is known, and nothing comes back.
    await page.clock.fastForward(6 * 60 * 60 * 1000 + 1000);
    assert.equal((await host.updaterCalls()).filter((c) => c.service === "updater.check").length, 1);
    assert.equal(await notice.count(), 0);

    await host.updates({ check: release("0.2.10", 2) });
    await host.emit("menu", "check-updates");
    await notice.getByText("Brisel 0.2.10 is available").waitFor();
    assert.equal(await page.locator(".toast").count(), 0);
    await context.close();
  });

  it("a double click on Update installs once, shows Updating… and then restarts", async () => {
    const host = await startHost();
    await host.updates({ check: release("0.2.9", 7), installDelayMs: 1500 });
    const { context, page } = await openPage(host);
    const notice = page.locator(".update-notice");
    await notice.getByRole("button", { name: "Update", exact: true }).dblclick();
    const busy = notice.getByRole("button", { name: "Updating…" });
    await busy.waitFor();
    assert.equal(await busy.isDisabled(), true);
    // Later stays usable while the install runs.
    assert.equal(await notice.getByRole("button", { name: "Later" }).isEnabled(), true);
    await untilCalls(host, "process.restart", 1);
    const calls = (await host.updaterCalls()).map((c) => c.service);
    assert.deepEqual(calls, ["updater.check", "updater.download_and_install", "process.restart"]);
    assert.deepEqual((await host.updaterCalls())[1].args, { id: 7 });
    await context.close();
  });

  it("an install that fails offers the download page instead", async () => {
    const host = await startHost();
    await host.updates({ check: release("0.2.9"), install: { err: "the package's signature does not match it" } });
    const { context, page } = await openPage(host);
    const notice = page.locator(".update-notice");
    await notice.getByRole("button", { name: "Update", exact: true }).click();
    await notice.locator(".update-problem", { hasText: "That did not install. Download it instead." }).waitFor();
    assert.equal(await notice.getByRole("button", { name: "Update", exact: true }).count(), 0);
    // Its accessible name is its tooltip (the tooltip labels a control that has no label of its own).
    await notice.locator("button", { hasText: "How to update" }).click();
    for (const end = Date.now() + 30_000; (await host.opened()).length === 0 && Date.now() < end; ) {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    const opened = await host.opened();
    assert.equal(opened.length, 1);
    assert.match(opened[0], /^https:\/\/[^/]+\/brisel\/latest\/$/);
    assert.deepEqual((await host.updaterCalls()).map((c) => c.service), ["updater.check", "updater.download_and_install"]);
    await context.close();
  });
});
