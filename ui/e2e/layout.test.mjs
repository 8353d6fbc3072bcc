// The window's layout and overlays as people see them: at 1400×900 and at 900 px (half of a small
// screen), in the light and the dark theme. Boxes are measured in Chromium against the test host
// and fixture repositories made by git.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { commitAll, env, fixture, git, openPage, setUp, startHost, tearDown, write } from "./support.mjs";

before(setUp);
after(tearDown);

const WIDE = { width: 1400, height: 900 };
const NARROW = { width: 900, height: 800 };
const THEMES = ["light", "dark"];
const idle = (page) => page.locator('.toolbar button[aria-label="Refresh"]:not([disabled])').waitFor();

async function open(host, viewport) {
  const opened = await openPage(host, { viewport });
  await opened.page.locator(".toolbar").waitFor();
  await idle(opened.page);
  return opened;
}

const theme = (page, name) => page.evaluate((t) => (document.documentElement.dataset.theme = t), name);
const near = (a, b, slack, what) => assert.ok(Math.abs(a - b) <= slack, `${what}: ${a} and ${b} differ by more than ${slack}`);
const intersects = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

// main (tracking origin/main, also pushed to a second remote), a stack of two branches whose upper
// one needs restacking, a branch merged on the remote and deleted here, and two changed files.
function stackRepo(name) {
  const origin = join(env.scratch, `${name}-origin.git`);
  const mirror = join(env.scratch, `${name}-mirror.git`);
  git(env.scratch, "init", "-q", "--bare", "-b", "main", origin);
  git(env.scratch, "init", "-q", "--bare", "-b", "main", mirror);
  const dir = fixture(name);
  git(dir, "remote", "add", "origin", origin);
  git(dir, "remote", "add", "mirror", mirror);
  git(dir, "push", "-q", "-u", "origin", "main");
  git(dir, "checkout", "-q", "-b", "feature/login-form");
  write(dir, "login.txt", "login\n");
  commitAll(dir, "Login");
  git(dir, "checkout", "-q", "-b", "feature/login-tests");
  write(dir, "tests.txt", "tests\n");
  commitAll(dir, "Tests");
  git(dir, "checkout", "-q", "feature/login-form");
  git(dir, "commit", "-q", "--amend", "-m", "Login, amended");
  git(dir, "checkout", "-q", "-b", "done", "main");
  write(dir, "done.txt", "done\n");
  commitAll(dir, "Done");
  git(dir, "push", "-q", "origin", "done");
  git(dir, "checkout", "-q", "main");
  git(dir, "merge", "-q", "--ff-only", "done");
  git(dir, "push", "-q", "origin", "main");
  git(dir, "push", "-q", "mirror", "main");
  git(dir, "branch", "-q", "-D", "done");
  git(dir, "remote", "set-head", "origin", "main");
  write(dir, "README", "hello\nchanged\n");
  write(dir, "new.txt", "new\n");
  return dir;
}

describe("changes view", () => {
  it("stacks the list over the diff below 980 px and sets them side by side from 980 px", async () => {
    const host = await startHost({ argv: [stackRepo("split")] });
    const { context, page } = await open(host, WIDE);
    await page.keyboard.press("Control+2");
    const split = page.locator(".split.side-by-side");
    await split.waitFor();
    for (const [viewport, stacked] of [[NARROW, true], [{ width: 979, height: 800 }, true], [{ width: 980, height: 800 }, false], [WIDE, false]]) {
      await page.setViewportSize(viewport);
      await page.waitForFunction((want) => document.querySelector(".split.side-by-side")?.classList.contains("stacked") === want, stacked);
      for (const name of THEMES) {
        await theme(page, name);
        const what = `${viewport.width} px, ${name}`;
        assert.equal(await split.evaluate((e) => e.classList.contains("stacked")), stacked, what);
        const style = await split.evaluate((e) => ({ display: getComputedStyle(e).display, radius: getComputedStyle(e).borderTopLeftRadius }));
        assert.deepEqual(style, { display: "grid", radius: "0px" }, what);
        const whole = await split.boundingBox();
        const list = await page.locator(".split.side-by-side > .panel").first().boundingBox();
        const diff = await page.locator(".split.side-by-side > .diff-wrap").boundingBox();
        if (stacked) {
          // One column: the list on top at full width, the diff under it down to the bottom.
          near(list.x, whole.x, 1, `${what}: list left`);
          near(list.width, whole.width, 1, `${what}: list width`);
          near(diff.width, whole.width, 1, `${what}: diff width`);
          near(list.y, whole.y, 1, `${what}: list top`);
          assert.ok(list.y + list.height <= diff.y + 3, `${what}: the list ends above the diff`);
          near(diff.y + diff.height, whole.y + whole.height, 1, `${what}: diff bottom`);
          assert.ok(list.height >= 300, `${what}: the list keeps its height (${list.height})`);
        } else {
          near(list.y, whole.y, 1, `${what}: list top`);
          near(list.height, whole.height, 1, `${what}: list height`);
          near(diff.height, whole.height, 1, `${what}: diff height`);
          assert.ok(list.x + list.width <= diff.x + 3, `${what}: the list stands left of the diff`);
          near(diff.x + diff.width, whole.x + whole.width, 1, `${what}: diff right`);
        }
      }
    }
    await context.close();
    host.stop();
  });

  it("keeps failures' toasts off the commit box, one for each failure", async () => {
    const dir = fixture("toasts");
    git(dir, "remote", "add", "origin", join(env.scratch, "no-such-remote.git"));
    write(dir, "README", "changed\n");
    const host = await startHost({ argv: [dir] });
    const { context, page } = await open(host, WIDE);
    await page.keyboard.press("Control+2");
    const commitBox = page.locator(".commit-box");
    await commitBox.waitFor();
    for (let i = 0; i < 3; i++) {
      await page.locator(".toolbar").getByRole("button", { name: "Fetch" }).click();
      await page.locator(".toast.danger").first().waitFor();
      await idle(page);
    }
    assert.equal(await page.locator(".toast.danger").count(), 1, "the same failure three times shows once");
    for (const viewport of [WIDE, NARROW]) {
      await page.setViewportSize(viewport);
      for (const name of THEMES) {
        await theme(page, name);
        const toast = await page.locator(".toast.danger").boundingBox();
        const box = await commitBox.boundingBox();
        assert.ok(!intersects(toast, box), `${viewport.width} px, ${name}: the toast ${JSON.stringify(toast)} covers the commit box ${JSON.stringify(box)}`);
        assert.ok(toast.y + toast.height <= viewport.height - 28, "above the status bar");
      }
    }
    await context.close();
    host.stop();
  });
});

describe("repository tree", () => {
  it("stands the flags at the row's end, gives the name the rest, and never calls the trunk's remotes safe to delete", async () => {
    const host = await startHost({ argv: [stackRepo("tree")] });
    const { context, page } = await open(host, WIDE);
    const row = page.locator('.branch-row[data-branch="feature/login-tests"]');
    await row.locator(".flag", { hasText: "needs restack" }).waitFor();
    for (const name of THEMES) {
      await theme(page, name);
      const rowBox = await row.boundingBox();
      const flag = await row.locator(".flag").boundingBox();
      const badge = await row.locator(".sync").boundingBox();
      const label = row.locator(".branch .label");
      const labelBox = await label.boundingBox();
      // The badge ends the row (the button's own 0.5rem padding aside); the name reaches the flag.
      near(badge.x + badge.width, rowBox.x + rowBox.width - 8, 2, `${name}: the badge's right edge`);
      assert.ok(labelBox.x + labelBox.width <= flag.x, `${name}: the name ends before the flag`);
      near(labelBox.x + labelBox.width, flag.x - 7.2, 2, `${name}: the name takes the room up to the flag`);
    }
    // Wider, the whole name shows beside its flag.
    await page.getByRole("separator", { name: "Repository panel width" }).focus();
    for (let i = 0; i < 3; i++) await page.keyboard.press("Shift+ArrowRight");
    await page.waitForFunction(() => {
      const l = document.querySelector('.branch-row[data-branch="feature/login-tests"] .branch .label');
      return l && l.scrollWidth <= l.clientWidth;
    });
    // The "+n" chip of a collapsed stack is still a chip.
    await page.locator('.branch-row[data-branch="feature/login-form"] .twisty').click();
    const chip = page.locator('.branch-row[data-branch="feature/login-form"] .stacked');
    assert.equal(await chip.textContent(), "+1");
    assert.equal(await chip.evaluate((e) => getComputedStyle(e).borderTopLeftRadius), "999px");

    await page.locator(".section-head", { hasText: "Remotes" }).click();
    const remote = (remoteName, branch) =>
      page.locator(".tree-group", { has: page.locator(".group-name", { hasText: remoteName }) }).locator(".branch-row", {
        has: page.locator(".label", { hasText: new RegExp(`^${branch}$`) }),
      });
    await remote("origin", "done").waitFor();
    assert.equal(await remote("origin", "done").locator(".tag.landed").textContent(), "merged");
    assert.equal(await remote("origin", "main").locator(".tag.landed").count(), 0, "the trunk's upstream");
    assert.equal(await remote("mirror", "main").locator(".tag.landed").count(), 0, "the trunk on another remote");
    assert.equal(await remote("origin", "HEAD").count(), 0, "the remote's HEAD is not listed");
    await context.close();
    host.stop();
  });
});

describe("overlays", () => {
  it("shows a row's title as the page's tooltip, gone under a context menu and with its row; no browser menu on empty space", async () => {
    const dir = stackRepo("overlays");
    const host = await startHost({ argv: [dir] });
    const { context, page } = await open(host, WIDE);
    const tip = page.locator(".tooltip.title-tip");
    const branch = (name) => page.locator(`.branch-row[data-branch="${name}"] .branch`);
    for (const name of THEMES) {
      await theme(page, name);
      await branch("feature/login-form").locator(".label").hover();
      await tip.waitFor();
      assert.equal(await tip.textContent(), "feature/login-form");
      // The web view has no title left to show a tooltip of its own while the page shows this one.
      assert.equal(await branch("feature/login-form").getAttribute("title"), null);

      await branch("feature/login-form").click({ button: "right" });
      await page.locator(".context-menu").waitFor();
      assert.equal(await tip.count(), 0, "no tooltip over the menu");
      await branch("main").locator(".label").hover();
      await page.waitForTimeout(900);
      assert.equal(await tip.count(), 0, "none while the menu is open");
      await page.keyboard.press("Escape");
      await page.locator(".context-menu").waitFor({ state: "detached" });
      // Leaving gives the title back.
      await page.locator(".statusbar").hover();
      assert.equal(await branch("feature/login-form").getAttribute("title"), "feature/login-form");
    }

    // A row that goes takes its tooltip with it.
    await branch("feature/login-tests").locator(".label").hover();
    await tip.waitFor();
    git(dir, "branch", "-q", "-D", "feature/login-tests");
    await host.emit("menu", "refresh");
    await page.locator('.branch-row[data-branch="feature/login-tests"]').waitFor({ state: "detached" });
    assert.equal(await tip.count(), 0);

    // A secondary click where no menu of ours opens: no browser menu, except in a text field.
    await page.evaluate(() => {
      window.nativeMenus = [];
      window.addEventListener("contextmenu", (e) => window.nativeMenus.push(!e.defaultPrevented));
    });
    const statusBox = await page.locator(".statusbar").boundingBox();
    await page.mouse.click(statusBox.x + statusBox.width / 2, statusBox.y + statusBox.height / 2, { button: "right" });
    await page.locator(".panel-scroll").last().click({ button: "right", position: { x: 40, y: 5 } });
    await page.getByPlaceholder("Filter branches, tags, hashes").click({ button: "right" });
    await page.waitForFunction(() => window.nativeMenus.length === 3);
    assert.deepEqual(await page.evaluate(() => window.nativeMenus), [false, false, true]);
    await context.close();
    host.stop();
  });

  it("opens the palette with its full input and dialogs over a plain scrim; draws selects and check boxes in the theme", async () => {
    const host = await startHost({ argv: [stackRepo("palette")] });
    const { context, page } = await open(host, WIDE);
    for (const viewport of [WIDE, NARROW]) {
      await page.setViewportSize(viewport);
      for (const name of THEMES) {
        await theme(page, name);
        const what = `${viewport.width} px, ${name}`;
        await page.keyboard.press("Control+k");
        const palette = page.locator(".palette");
        await palette.waitFor();
        const input = page.locator(".palette-input");
        const inputBox = await input.boundingBox();
        const paletteBox = await palette.boundingBox();
        near(inputBox.width, paletteBox.width - 2, 1, `${what}: the input spans the palette`);
        const style = await input.evaluate((e) => {
          const s = getComputedStyle(e);
          return { top: s.borderTopWidth, bottom: s.borderBottomWidth, left: s.paddingLeft, size: s.fontSize };
        });
        assert.deepEqual(style, { top: "0px", bottom: "1px", left: "17.6px", size: "16px" }, what);
        assert.ok(inputBox.height >= 50, `${what}: the input is ${inputBox.height} px high`);
        // A backdrop blur is what made dialogs and the palette take up to a second to show.
        assert.equal(await page.locator(".scrim").evaluate((e) => getComputedStyle(e).backdropFilter), "none", what);
        await page.keyboard.press("Escape");
        await palette.waitFor({ state: "detached" });

        await page.keyboard.press("Control+,");
        const dialog = page.getByRole("dialog", { name: "Settings" });
        await dialog.waitFor();
        assert.equal(await page.locator(".scrim").evaluate((e) => getComputedStyle(e).backdropFilter), "none", what);
        await dialog.getByRole("button", { name: "Add an account" }).click();
        const select = dialog.getByLabel("Host");
        const look = await select.evaluate((e) => {
          const s = getComputedStyle(e);
          return { image: s.backgroundImage, right: parseFloat(s.paddingRight), appearance: s.appearance };
        });
        assert.match(look.image, /linear-gradient.*linear-gradient/, `${what}: the select draws its chevron`);
        assert.ok(look.right >= 22, `${what}: its text keeps clear of the chevron`);
        assert.equal(look.appearance, "none");
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "detached" });

        // Check boxes take the theme's card and accent, not the web view's own light look.
        await page.keyboard.press("Control+2");
        const signOff = page.getByRole("checkbox", { name: "Sign off" });
        await signOff.waitFor();
        await signOff.evaluate((e) => (e.style.transition = "none"));
        const colours = async () =>
          signOff.evaluate((e) => {
            const probe = document.createElement("div");
            probe.style.background = e.checked ? "var(--primary)" : "var(--card)";
            document.body.append(probe);
            const want = getComputedStyle(probe).backgroundColor;
            probe.remove();
            return { appearance: getComputedStyle(e).appearance, background: getComputedStyle(e).backgroundColor, want };
          });
        let seen = await colours();
        assert.equal(seen.appearance, "none", what);
        assert.equal(seen.background, seen.want, `${what}: unticked`);
        await signOff.check();
        seen = await colours();
        assert.equal(seen.background, seen.want, `${what}: ticked`);
        await signOff.uncheck();
        await page.keyboard.press("Control+1");
      }
    }
    await context.close();
    host.stop();
  });

  it("keeps a dialog opened by a double click open", async () => {
    const host = await startHost();
    const { context, page } = await openPage(host, { viewport: WIDE });
    await page.locator(".welcome").waitFor();
    await page.getByRole("button", { name: "Clone…" }).dblclick();
    const dialog = page.getByRole("dialog", { name: "Clone a repository" });
    await dialog.waitFor();
    await page.waitForTimeout(300);
    assert.equal(await dialog.count(), 1);
    // A single press on the scrim still closes it.
    await page.mouse.click(20, 20);
    await dialog.waitFor({ state: "detached" });
    await context.close();
    host.stop();
  });
});

describe("conflicts", () => {
  it("lines up the whole-file heads and gives the resolved state the whole width", async () => {
    const dir = fixture("conflicting", "main", { "f.txt": "one\ntwo\nthree\n" });
    git(dir, "checkout", "-q", "-b", "topic-with-a-long-name-that-wraps-in-its-column");
    write(dir, "f.txt", "one\nTWO theirs\nthree\n");
    commitAll(dir, "Theirs");
    git(dir, "checkout", "-q", "main");
    write(dir, "f.txt", "one\nTWO ours\nthree\n");
    commitAll(dir, "Ours");
    assert.throws(() => git(dir, "merge", "-q", "topic-with-a-long-name-that-wraps-in-its-column"));
    const host = await startHost({ argv: [dir] });
    const { context, page } = await open(host, WIDE);
    await page.getByRole("button", { name: "Whole file" }).click();
    const heads = page.locator(".conflict-side-head");
    await page.locator(".conflict-side-body pre").first().waitFor();
    for (const viewport of [WIDE, NARROW]) {
      await page.setViewportSize(viewport);
      for (const name of THEMES) {
        await theme(page, name);
        const boxes = await Promise.all([0, 1, 2].map((i) => heads.nth(i).boundingBox()));
        for (const b of boxes.slice(1)) {
          near(b.height, boxes[0].height, 0.5, `${viewport.width} px, ${name}: head heights`);
          near(b.y, boxes[0].y, 0.5, `${viewport.width} px, ${name}: head tops`);
        }
      }
    }

    git(dir, "checkout", "--theirs", "f.txt");
    git(dir, "add", "f.txt");
    await host.emit("menu", "refresh");
    await page.getByText("Everything is resolved").waitFor();
    for (const viewport of [WIDE, NARROW]) {
      await page.setViewportSize(viewport);
      for (const name of THEMES) {
        await theme(page, name);
        const body = await page.locator(".body").boundingBox();
        const done = await page.locator(".conflict-done").boundingBox();
        near(done.width, body.width, 1, `${viewport.width} px, ${name}: the resolved panel's width`);
        const title = await page.locator(".conflict-done .empty-title").boundingBox();
        near(title.x + title.width / 2, body.x + body.width / 2, 2, `${viewport.width} px, ${name}: centred`);
      }
    }
    await context.close();
    host.stop();
  });
});
