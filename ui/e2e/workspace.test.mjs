// End-to-end flows of the workspace in Chromium against the test host and real repositories:
// tabs from the command line and the session, the refresh on change events, the blocked switch,
// conflicts, the bars at their breakpoints and in each repository state, the native menu and the
// keys, and failures that leave the workspace usable.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { backEnd, commitAll, env, fixture, git, openPage, setUp, startHost, storedSession, tearDown, until, write } from "./support.mjs";

before(setUp);
after(tearDown);

const realPath = (path) => backEnd("open_repository", { path }).ok.path;
const tabNames = (page) => page.locator(".tab .tab-name").allTextContents();
const repoName = (page) => page.locator(".toolbar .repo-id .name");
const toast = (page, kind, text) => page.locator(`.toast.${kind}`).filter({ hasText: text });
// The workspace is idle when the toolbar's Refresh is enabled again.
const idle = (page) => page.locator('.toolbar button[aria-label="Refresh"]:not([disabled])').waitFor();

// Waits until the page has called nothing for `ms` (late watcher events settle first).
async function quiet(page, ms = 1000) {
  let last = Date.now();
  const seen = (request) => {
    if (request.url().endsWith("/invoke")) last = Date.now();
  };
  page.on("request", seen);
  while (Date.now() - last < ms) await page.waitForTimeout(100);
  page.off("request", seen);
}

// Records the commands the page calls from now on.
function recordCalls(page) {
  const calls = [];
  page.on("request", (request) => {
    if (request.url().endsWith("/invoke")) calls.push(request.postDataJSON()?.cmd);
  });
  return calls;
}

describe("tabs", () => {
  it("opens the command line's paths as tabs, restores them after a restart, and answers the tab keys", async () => {
    const alpha = fixture("alpha");
    const beta = fixture("beta");
    const gamma = fixture("gamma");
    const config = join(env.scratch, "tabs-config");
    const first = await startHost({ argv: [alpha, beta], config });
    let { context, page } = await openPage(first);
    await page.locator(".tab").nth(1).waitFor();
    assert.deepEqual(await tabNames(page), ["alpha", "beta"]);
    assert.equal(await page.locator(".tab").first().getAttribute("aria-selected"), "true");
    assert.equal(await repoName(page).textContent(), "alpha");
    await idle(page);

    // mod+Tab moves on, Alt+digit picks by number, mod+Shift+Tab wraps backwards.
    await page.keyboard.press("Control+Tab");
    await page.locator('.tab[aria-selected="true"]', { hasText: "beta" }).waitFor();
    await repoName(page).filter({ hasText: "beta" }).waitFor();
    await page.keyboard.press("Alt+1");
    await repoName(page).filter({ hasText: "alpha" }).waitFor();
    await page.keyboard.press("Control+Shift+Tab");
    await repoName(page).filter({ hasText: "beta" }).waitFor();
    await idle(page);
    const both = JSON.stringify([realPath(alpha), realPath(beta)]);
    await storedSession(first, (s) => JSON.stringify(s["brisel.openRepos"]) === both, "both tabs stored");
    await context.close();
    first.stop();

    // A restart without paths restores the remembered tabs, the first one shown.
    const second = await startHost({ config });
    ({ context, page } = await openPage(second));
    await page.locator(".tab").nth(1).waitFor();
    assert.deepEqual(await tabNames(page), ["alpha", "beta"]);
    await repoName(page).filter({ hasText: "alpha" }).waitFor();
    await idle(page);

    // Shift+ArrowRight on the active tab moves it; the moved tab stays active.
    await page.locator('.tab[aria-selected="true"]').focus();
    await page.keyboard.press("Shift+ArrowRight");
    await page.waitForFunction(() => document.querySelector(".tab .tab-name")?.textContent === "beta");
    assert.equal(await page.locator('.tab[aria-selected="true"] .tab-name').textContent(), "alpha");

    // The menu's "open" adds a tab through the folder picker; opening it again only switches.
    await second.pick(gamma);
    await second.emit("menu", "open");
    await repoName(page).filter({ hasText: "gamma" }).waitFor();
    await second.pick(beta);
    await second.emit("menu", "open");
    await page.locator('.tab[aria-selected="true"]', { hasText: "beta" }).waitFor();
    await idle(page);
    assert.deepEqual(await tabNames(page), ["beta", "alpha", "gamma"]);

    // Alt+5 with three tabs does nothing; mod+W closes the active tab; the menu's close-tab too.
    await page.keyboard.press("Alt+5");
    await page.keyboard.press("Control+w");
    await page.waitForFunction(() => document.querySelectorAll(".tab").length === 2);
    assert.deepEqual(await tabNames(page), ["alpha", "gamma"]);
    await repoName(page).filter({ hasText: "alpha" }).waitFor();
    await idle(page);
    await second.emit("menu", "close-tab");
    await page.waitForFunction(() => document.querySelectorAll(".tab").length === 1);
    await idle(page);
    await page.locator(".tab-close").click();

    // The last tab closed: the welcome screen, an empty tab list stored, the recent list offered.
    await page.locator(".welcome").waitFor();
    await page.waitForFunction(() => true);
    const recents = page.locator(".recent-row .recent-name");
    assert.deepEqual((await recents.allTextContents()).sort(), ["alpha", "beta", "gamma"]);
    await page.getByRole("button", { name: "Pin alpha" }).click();
    await page.getByRole("button", { name: "Unpin alpha" }).waitFor();
    assert.equal(await recents.first().textContent(), "alpha");
    await page.getByRole("button", { name: "Forget beta" }).click();
    await page.waitForFunction(() => document.querySelectorAll(".recent-row").length === 2);
    const session = await storedSession(second, (s) => s["brisel.recentRepos"]?.length === 2);
    assert.deepEqual(session["brisel.openRepos"], []);
    assert.deepEqual(
      session["brisel.recentRepos"].map((r) => [r.name, r.pinned]),
      [
        ["alpha", true],
        ["gamma", false],
      ],
    );
    // A recent entry opens its repository again.
    await page.locator(".recent", { hasText: "gamma" }).click();
    await repoName(page).filter({ hasText: "gamma" }).waitFor();
    await context.close();
  });
});

describe("refresh", () => {
  it("re-reads the graph after an outside commit and only the work tree after a write in it", async () => {
    const repo = fixture("events");
    const host = await startHost({ argv: [repo] });
    const { context, page } = await openPage(host);
    const status = page.locator(".statusbar");
    await status.getByText("1 commits").waitFor();
    await idle(page);

    // A full refresh ends with the head's tracking.
    const refreshed = page.waitForRequest((r) => r.url().endsWith("/invoke") && r.postDataJSON()?.cmd === "tracking");
    write(repo, "second", "2\n");
    commitAll(repo, "Second, from a terminal");
    await status.getByText("2 commits").waitFor({ timeout: 60_000 });
    await refreshed;
    await quiet(page);

    const calls = recordCalls(page);
    write(repo, "README", "changed outside\n");
    await status.getByText("1 changed").waitFor({ timeout: 60_000 });
    await quiet(page);
    assert.ok(calls.includes("working_tree") && calls.includes("conflicts"), calls.join(" "));
    assert.ok(!calls.includes("commit_graph") && !calls.includes("stacks"), calls.join(" "));
    await context.close();
  });
});

describe("reads by scope", () => {
  it("stages a file with the work tree's reads only, and a commit reads the graph once, its echo included", async () => {
    const repo = fixture("scoped", "main", { "a.txt": "a\n" });
    write(repo, "a.txt", "changed\n");
    const host = await startHost({ argv: [repo, "--changes"] });
    const { context, page, problems } = await openPage(host);
    const stage = page.getByRole("button", { name: "Stage a.txt" });
    await stage.waitFor();
    await idle(page);
    await quiet(page);

    const calls = recordCalls(page);
    await stage.click();
    await page.getByRole("button", { name: "Unstage a.txt" }).waitFor();
    // The watcher's event for the index has come and gone too.
    await quiet(page);
    const workTreeReads = new Set(["stage", "working_tree", "conflicts", "file_diff"]);
    assert.deepEqual(calls.filter((c) => !workTreeReads.has(c)), [], calls.join(" "));
    assert.ok(calls.includes("working_tree") && calls.includes("conflicts"), calls.join(" "));

    calls.length = 0;
    await page.getByLabel("Subject").fill("Change a");
    await page.getByRole("button", { name: "Commit 1 file" }).click();
    await toast(page, "success", "Committed").waitFor();
    await page.locator(".statusbar").getByText("2 commits").waitFor();
    await quiet(page, 1500);
    assert.equal(calls.filter((c) => c === "commit_graph").length, 1, calls.join(" "));
    assert.equal(git(repo, "log", "-1", "--format=%s").trim(), "Change a");
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe("stale answers", () => {
  it("never lets a repository's late answers land under another one's", async () => {
    const slow = fixture("slow");
    const quick = fixture("quick");
    write(quick, "second", "2\n");
    commitAll(quick, "Second");
    const host = await startHost({ argv: [slow, quick] });
    const { context, page } = await openPage(host);
    await page.locator(".tab").nth(1).waitFor();
    await idle(page);
    await page.keyboard.press("Alt+2");
    await repoName(page).filter({ hasText: "quick" }).waitFor();
    await idle(page);

    // The slow repository's graph answers only after the quick one is shown again.
    const slowPath = realPath(slow);
    let held = 0;
    await page.route("**/invoke", async (route) => {
      const body = route.request().postDataJSON();
      if (body?.cmd === "commit_graph" && body.args.path === slowPath) {
        held += 1;
        await new Promise((r) => setTimeout(r, 1500));
      }
      await route.continue();
    });
    await page.keyboard.press("Alt+1");
    await repoName(page).filter({ hasText: "slow" }).waitFor();
    await page.keyboard.press("Alt+2");
    await repoName(page).filter({ hasText: "quick" }).waitFor();
    await idle(page);
    await page.waitForTimeout(2000);
    assert.equal(held, 1);
    assert.equal(await repoName(page).textContent(), "quick");
    assert.match(await page.locator(".statusbar").textContent(), /2 commits/);
    assert.equal(await page.locator('.tab[aria-selected="true"] .tab-name').textContent(), "quick");
    await context.close();
  });
});

describe("switching and conflicts", () => {
  it("opens the blocked-checkout dialog for changes in the way and switches carrying them", async () => {
    const repo = fixture("blocked", "main", { "a.txt": "a\n" });
    git(repo, "checkout", "-q", "-b", "other");
    write(repo, "README", "other's readme\n");
    commitAll(repo, "Other changes the readme");
    git(repo, "checkout", "-q", "main");
    write(repo, "README", "local edit\n");
    const host = await startHost({ argv: [repo] });
    const { context, page } = await openPage(host);
    await idle(page);
    await page.getByRole("button", { name: "Check out other" }).click();
    const dialog = page.getByRole("dialog", { name: "Changes in the way" });
    await dialog.waitFor();
    assert.deepEqual(await dialog.locator(".blocked-list li").allTextContents(), ["README"]);
    assert.match(await dialog.textContent(), /so switching would overwrite it\./);
    assert.equal(await page.locator(".toast").count(), 0);
    await dialog.getByRole("button", { name: "Stash them and switch" }).click();
    await page.locator(".toast").filter({ hasText: /^On other/ }).waitFor();
    await page.locator(".toolbar .repo-id .branch", { hasText: "other" }).waitFor();
    await context.close();
  });

  it("shows the info toast and the conflicts panel for a cherry-pick that conflicts, and aborts it", async () => {
    const repo = fixture("picking");
    git(repo, "checkout", "-q", "-b", "feat");
    write(repo, "README", "feat's line\n");
    commitAll(repo, "Feat");
    git(repo, "checkout", "-q", "main");
    write(repo, "README", "main's line\n");
    commitAll(repo, "Main");
    const host = await startHost({ argv: [repo] });
    const { context, page } = await openPage(host);
    await idle(page);
    const palette = async (label) => {
      await page.keyboard.press("Control+k");
      await page.getByPlaceholder("Type a command, or part of one").fill(label);
      await page.keyboard.press("Enter");
    };
    await palette("Go to commit");
    await page.getByRole("dialog", { name: "Go to commit" }).locator("input").fill("feat");
    await page.keyboard.press("Enter");
    await page.getByRole("dialog", { name: "Go to commit" }).waitFor({ state: "detached" });
    // The revision is resolved after the prompt closes: pick only once feat's commit is selected.
    await page.getByRole("heading", { name: "Feat", exact: true }).waitFor();
    await palette("Cherry-pick the selected commit");
    await toast(page, "info", "Cherry-pick conflicts — resolve them below").waitFor();
    await page.locator(".app.conflicted .body").waitFor();
    assert.equal(await page.locator(".body nav.panel").count(), 0);
    assert.equal(await page.locator(".toast.success").count(), 0);
    assert.deepEqual(backEnd("conflicts", { path: repo }).ok.operation, "cherry-pick");

    // Finishing it outside is heard too: the panel goes when the conflict does.
    git(repo, "cherry-pick", "--abort");
    await page.locator(".app:not(.conflicted) nav.panel").waitFor({ timeout: 60_000 });
    await context.close();
  });
});

describe("bars", () => {
  let host, remoteRepo;
  before(async () => {
    const bare = join(env.scratch, "origin.git");
    const seed = fixture("seed");
    git(env.scratch, "clone", "-q", "--bare", seed, bare);
    remoteRepo = join(env.scratch, "cloned");
    git(env.scratch, "clone", "-q", bare, remoteRepo);
    host = await startHost({ argv: [remoteRepo] });
  });

  it("follow the window's breakpoints", async () => {
    const { context, page } = await openPage(host, { viewport: { width: 1280, height: 800 } });
    await idle(page);
    const label = page.locator(".tool.remote .label").first();
    const widths = [
      // width, labels shown, commit detail beside the graph, theme buttons
      [1181, true, true, 3],
      [1180, false, true, 3],
      [1179, false, false, 3],
      [1000, false, false, 3],
      [980, false, false, 1],
      [979, false, false, 1],
    ];
    for (const [width, labels, aside, themes] of widths) {
      await page.setViewportSize({ width, height: 800 });
      await page.locator(`.split.${aside ? "with-aside" : "with-detail"}`).waitFor();
      // The bars follow the window's resize event, which may come after the layout's own change.
      const expected = JSON.stringify([labels, themes === 3 ? 3 : 0]);
      let seen = "";
      await until(
        async () => {
          seen = JSON.stringify([await label.isVisible(), await page.locator('.toolbar [aria-label$=" theme"]').count()]);
          return seen === expected;
        },
        () => `labels and theme buttons ${expected} at ${width}, seen ${seen}`,
        10_000,
      );
      if (themes === 1) await page.getByRole("button", { name: "Theme: system. Switch to light" }).waitFor();
      assert.ok(await page.locator(".statusbar").isVisible());
    }
    // Up to 860 px the repository's name and branch and the first separator give way.
    for (const [width, shown] of [
      [861, true],
      [860, false],
    ]) {
      await page.setViewportSize({ width, height: 800 });
      await page.waitForFunction((w) => window.innerWidth === w, width);
      assert.equal(await page.locator(".toolbar .repo-id").isVisible(), shown, `repository id at ${width}`);
      assert.equal(await page.locator(".toolbar .tool-sep").first().isVisible(), shown, `first separator at ${width}`);
    }
    // The changes view puts the list over the diff below 980 px.
    await page.keyboard.press("Control+2");
    await page.locator(".split.side-by-side.stacked").waitFor();
    await page.setViewportSize({ width: 980, height: 800 });
    await page.locator(".split.side-by-side:not(.stacked)").waitFor();
    await context.close();
  });

  it("show no remote, level, ahead, no upstream, unborn and detached states", async () => {
    const { context, page } = await openPage(host, { viewport: { width: 1280, height: 800 } });
    await idle(page);
    const status = page.locator(".statusbar");
    const button = (name) => page.locator(`.toolbar button[aria-label="${name}"]`);

    // Level with its upstream.
    await status.getByText("up to date").waitFor();
    assert.ok(await button("Pull").isDisabled());
    assert.ok(await button("Push").isDisabled());
    assert.ok(await button("Fetch").isEnabled());
    await button("Pull").hover({ force: true });
    await page.getByRole("tooltip", { name: "Nothing to pull" }).waitFor();

    // One commit ahead.
    write(remoteRepo, "more", "1\n");
    commitAll(remoteRepo, "More");
    await status.getByText("↑1").waitFor({ timeout: 60_000 });
    assert.ok(await button("Push").isEnabled());
    await page.mouse.move(1, 400);
    await button("Push").hover();
    await page.getByRole("tooltip", { name: "Push 1 commit" }).waitFor();

    // A branch without an upstream.
    git(remoteRepo, "checkout", "-q", "-b", "local-only");
    await status.getByText("not pushed yet").waitFor({ timeout: 60_000 });
    assert.ok(await button("Push").isDisabled());

    // A detached HEAD: the bar offers the branches that contain the commit.
    git(remoteRepo, "checkout", "-q", "--detach", "HEAD~1");
    await status.getByText("detached HEAD").waitFor({ timeout: 60_000 });
    const bar = page.locator(".detached-bar");
    await bar.waitFor();
    assert.match(await bar.textContent(), /^Detached at [0-9a-f]{8} — First/);
    await bar.getByRole("button", { name: "main" }).click();
    await toast(page, "success", "On main").waitFor();
    await bar.waitFor({ state: "detached" });
    await context.close();

    // No remote and no commits.
    const unborn = join(env.scratch, "unborn");
    git(env.scratch, "init", "-q", "-b", "main", unborn);
    const other = await startHost({ argv: [unborn] });
    const second = await openPage(other);
    await second.page.locator(".statusbar").getByText("no remote").waitFor();
    assert.equal(await second.page.locator(".toolbar .repo-id .branch").textContent(), "no commits");
    assert.match(await second.page.locator(".statusbar .item").first().textContent(), /no commits/);
    assert.ok(await second.page.locator('.toolbar button[aria-label="Fetch"]').isDisabled());
    await second.page.locator('.toolbar button[aria-label="Fetch"]').hover({ force: true });
    await second.page.getByRole("tooltip", { name: "This repository has no remote" }).waitFor();
    await second.context.close();
  });
});

describe("menu and keys", () => {
  it("acts on each native menu id", async () => {
    const repo = fixture("menu");
    const host = await startHost({ argv: [repo] });
    const { context, page } = await openPage(host);
    await idle(page);
    const dialog = (name) => page.getByRole("dialog", { name });

    await host.emit("menu", "view-changes");
    await page.locator(".app.mode-changes").waitFor();
    await host.emit("menu", "view-history");
    await page.locator(".app.mode-history").waitFor();

    await host.emit("menu", "keyboard");
    await dialog(/^Keyboard/).waitFor();
    await host.emit("menu", "settings");
    await dialog("Settings").waitFor();
    await host.emit("menu", "settings");
    await page.waitForTimeout(200);
    assert.equal(await dialog("Settings").count(), 1, "the menu's settings does not toggle");
    await page.keyboard.press("Escape");
    await dialog("Settings").waitFor({ state: "detached" });

    await host.emit("menu", "commands");
    await page.locator(".palette").waitFor();
    await page.keyboard.press("Control+k");
    await page.locator(".palette").waitFor({ state: "detached" });

    await host.emit("menu", "restack");
    await toast(page, "info", "Nothing needs restacking.").waitFor();

    await host.emit("menu", "cycle-theme");
    await page.waitForFunction(() => document.documentElement.dataset.theme === "light");
    await page.keyboard.press("Control+Shift+T");
    await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");

    const reread = page.waitForRequest((r) => r.url().endsWith("/invoke") && r.postDataJSON()?.cmd === "commit_graph");
    await host.emit("menu", "refresh");
    await reread; // the menu's refresh re-reads the graph
    await idle(page);

    write(repo, "README", "to stash\n");
    await page.locator(".statusbar").getByText("1 changed").waitFor({ timeout: 60_000 });
    await host.emit("menu", "stash");
    await toast(page, "success", "Stashed, working tree clean").waitFor();
    await page.locator(".statusbar").getByText("clean").waitFor();

    await host.emit("menu", "new-branch");
    const prompt = dialog("New branch");
    await prompt.waitFor();
    await quiet(page);
    // Keys that act outside a field are letters inside it.
    const calls = recordCalls(page);
    await page.keyboard.type("topic-R?r");
    await page.waitForTimeout(300);
    assert.equal(await dialog(/^Keyboard/).count(), 0);
    assert.ok(!calls.includes("commit_graph"), "R in a field does not refresh");
    assert.equal(await prompt.locator("input").inputValue(), "topic-R?r");
    await prompt.locator("input").fill("topic");
    await prompt.getByRole("button", { name: "Create and switch" }).click();
    await toast(page, "success", "On topic").waitFor();
    await page.locator(".toolbar .repo-id .branch", { hasText: "topic" }).waitFor();

    await host.emit("menu", "close-tab");
    await page.locator(".welcome").waitFor();
    await context.close();
  });

  it("acts on the key map outside fields", async () => {
    const repo = fixture("keys");
    const host = await startHost({ argv: [repo] });
    const { context, page } = await openPage(host);
    await idle(page);
    await page.keyboard.press("Control+2");
    await page.locator(".app.mode-changes").waitFor();
    await page.keyboard.press("Control+1");
    await page.locator(".app.mode-history").waitFor();
    await page.keyboard.press("?");
    await page.getByRole("dialog", { name: /^Keyboard/ }).waitFor();
    await page.keyboard.press("Control+,");
    await page.getByRole("dialog", { name: "Settings" }).waitFor();
    assert.equal(await page.getByRole("dialog", { name: /^Keyboard/ }).count(), 0);
    await page.keyboard.press("Control+,");
    await page.getByRole("dialog", { name: "Settings" }).waitFor({ state: "detached" });
    const reread = page.waitForRequest((r) => r.url().endsWith("/invoke") && r.postDataJSON()?.cmd === "commit_graph");
    await page.keyboard.press("r");
    await reread; // R refreshes
    await page.keyboard.press("Control+f");
    await page.locator(".app.mode-history input").first().waitFor();
    await page.keyboard.press("Escape"); // in the search field: nothing
    await page.locator("body").click({ position: { x: 5, y: 5 } });
    await context.close();
  });
});

describe("failures", () => {
  it("show the command's text and leave the workspace usable", async () => {
    const repo = fixture("fragile");
    const spare = fixture("spare");
    const plain = join(env.scratch, "not-a-repo");
    mkdirSync(plain, { recursive: true });
    const host = await startHost({ argv: [repo, spare] });
    const { context, page } = await openPage(host);
    await page.locator(".tab").nth(1).waitFor();
    await idle(page);

    // A folder that is no repository: its text, and the shown repository stays.
    await host.pick(plain);
    await host.emit("menu", "open");
    await toast(page, "danger", backEnd("open_repository", { path: plain }).err).waitFor();
    assert.equal(await repoName(page).textContent(), "fragile");
    assert.deepEqual(await tabNames(page), ["fragile", "spare"]);

    // A dialog opened for one repository closes when another is shown.
    await host.emit("menu", "new-branch");
    await page.getByRole("dialog", { name: "New branch" }).locator("input").fill("meant-for-fragile");
    await page.keyboard.press("Alt+2");
    await repoName(page).filter({ hasText: "spare" }).waitFor();
    await page.getByRole("dialog", { name: "New branch" }).waitFor({ state: "detached" });
    await page.keyboard.press("Alt+1");
    await repoName(page).filter({ hasText: "fragile" }).waitFor();
    await idle(page);
    assert.equal(backEnd("open_repository", { path: spare }).ok.head, "main");

    // A locked index: the stash refuses with git's own text.
    write(repo, "README", "edit\n");
    await page.locator(".statusbar").getByText("1 changed").waitFor({ timeout: 60_000 });
    writeFileSync(join(repo, ".git", "index.lock"), "");
    await host.emit("menu", "stash");
    await page.locator(".toast.danger").nth(1).waitFor();
    rmSync(join(repo, ".git", "index.lock"));
    await idle(page);

    // The repository deleted while shown: the next action says why; another tab still opens.
    rmSync(repo, { recursive: true, force: true });
    await host.emit("menu", "new-branch");
    await page.getByRole("dialog", { name: "New branch" }).locator("input").fill("late");
    await page.keyboard.press("Enter");
    await page.locator(".toast.danger").nth(2).waitFor();
    await page.keyboard.press("Alt+2");
    await repoName(page).filter({ hasText: "spare" }).waitFor();
    await idle(page);
    await context.close();
  });
});
