// End-to-end checks of the history-editing and repository dialogs, the command palette, the
// context menus and the keyboard help, through the real workspace against the test host, with
// what git itself says afterwards.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { backEnd, commitAll, env, fixture, git, openPage, setUp, startHost, tearDown, write } from "./support.mjs";

before(setUp);
after(tearDown);

const mod = process.platform === "darwin" ? "Meta" : "Control";
const lines = (text) => text.split("\n").filter((l) => l !== "");

// A repository whose own configuration names the committer, as commits written by the page need.
function repoWithIdentity(name) {
  const repo = fixture(name);
  git(repo, "config", "user.name", "Ada Tester");
  git(repo, "config", "user.email", "ada@example.com");
  return repo;
}

// Opens the page on the repository and waits until the workspace shows it.
async function openOn(repo, options) {
  const host = await startHost({ argv: [repo] });
  const opened = await openPage(host, { reducedMotion: "reduce", viewport: { width: 1280, height: 800 }, ...options });
  await opened.page.locator(".toolbar").waitFor();
  await opened.page.waitForLoadState("networkidle");
  return { host, ...opened };
}

async function palette(page, query) {
  await page.keyboard.press(`${mod}+k`);
  const field = page.locator(".palette-input");
  await field.waitFor();
  if (query !== undefined) await field.fill(query);
  return field;
}

async function runFromPalette(page, query, label) {
  await palette(page, query);
  await page.locator(".palette-item", { hasText: label }).first().click();
  await page.locator(".palette").waitFor({ state: "detached" });
}

async function gotoRevision(page, rev) {
  await runFromPalette(page, "go to commit", "Go to commit…");
  const dialog = page.getByRole("dialog", { name: "Go to commit" });
  await dialog.locator("input").fill(rev);
  await dialog.getByRole("button", { name: "Go" }).click();
  await dialog.waitFor({ state: "detached" });
}

const toastText = async (page, kind) => {
  const toast = page.locator(`.toast.${kind}`).last();
  await toast.waitFor();
  return toast.locator(".toast-text").textContent();
};

describe("rewrite and absorb", () => {
  it("reorders, squashes, drops and rewords as git log then shows, keeping a reworded body", async () => {
    const repo = repoWithIdentity("rewrite");
    git(repo, "checkout", "-q", "-b", "feat");
    for (const name of ["A", "B", "C", "D", "E"]) {
      write(repo, `${name}.txt`, `${name}\n`);
      git(repo, "add", "-A");
      git(repo, "commit", "-q", "-m", `${name} subject`, "-m", `${name} body line one\n${name} body line two`);
    }
    const { page, context, problems } = await openOn(repo);
    await runFromPalette(page, "rewrite", "Rewrite this branch…");
    const dialog = page.getByRole("dialog", { name: "Rewrite this branch" });
    const steps = dialog.locator(".rewrite-step");
    await steps.nth(4).waitFor();
    assert.equal(await steps.count(), 5);
    const apply = dialog.getByRole("button", { name: /^Rewrite to / });
    assert.equal(await apply.textContent(), "Rewrite to 5 commits");

    // Folding the first step is refused until it moves down.
    await steps.nth(0).locator("select").selectOption("fixup");
    await dialog.locator(".rewrite-warning").waitFor();
    assert.equal(await apply.isDisabled(), true);
    await steps.nth(0).locator("select").selectOption("reword");
    const message = steps.nth(0).locator("textarea");
    await page.waitForFunction(() => document.querySelector(".rewrite-message")?.value.includes("body line two"));
    assert.equal(await message.inputValue(), "A subject\n\nA body line one\nA body line two");

    await steps.nth(1).locator("select").selectOption("reword");
    await page.waitForFunction(() => document.querySelectorAll(".rewrite-message")[1]?.value.startsWith("B subject"));
    await steps.nth(1).locator("textarea").fill("B better\n\nA new body for B");
    await steps.nth(2).locator("select").selectOption("drop");
    await steps.nth(4).getByRole("button", { name: "Move up" }).click();
    // Now A, B, C, E, D: D folds into E.
    await steps.nth(4).locator("select").selectOption("squash");
    assert.equal(await apply.textContent(), "Rewrite to 3 commits");
    await apply.click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(await toastText(page, "success"), "History rewritten");

    assert.deepEqual(lines(git(repo, "log", "--format=%s", "main..feat")), ["E subject", "B better", "A subject"]);
    assert.equal(git(repo, "log", "-1", "--format=%B", "feat~2").trim(), "A subject\n\nA body line one\nA body line two");
    assert.equal(git(repo, "log", "-1", "--format=%B", "feat~1").trim(), "B better\n\nA new body for B");
    assert.match(git(repo, "log", "-1", "--format=%B", "feat"), /E subject[\s\S]*D subject/);
    assert.deepEqual(lines(git(repo, "ls-files")), ["A.txt", "B.txt", "D.txt", "E.txt", "README"]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  it("shows placed and unplaced hunks with their reasons and writes the fixups", async () => {
    const repo = repoWithIdentity("absorb");
    git(repo, "checkout", "-q", "-b", "feat");
    write(repo, "parser.txt", "p1\np2\np3\n");
    commitAll(repo, "Add parser");
    write(repo, "lexer.txt", "l1\nl2\nl3\n");
    commitAll(repo, "Add lexer");
    write(repo, "parser.txt", "p1\nP2\np3\n");
    write(repo, "lexer.txt", "L1\nl2\nl3\n");
    write(repo, "README", "hello there\n");
    const plan = backEnd("absorb_plan", { path: repo }).ok;
    const { page, context } = await openOn(repo);
    await runFromPalette(page, "absorb", "Absorb changes into the commits they belong to");
    const dialog = page.getByRole("dialog", { name: "Absorb changes" });
    await dialog.waitFor();
    assert.match(await dialog.locator(".dialog-body").textContent(), /^2 changes into 2 commits, as fixup! commits on top\./);
    assert.deepEqual(await dialog.locator(".absorb-summary").allTextContents(), plan.targets.map((t) => t.summary));
    assert.equal(plan.unplaced.length, 1);
    assert.equal(await dialog.locator(".absorb-reason").textContent(), plan.unplaced[0].reason);
    await dialog.getByRole("button", { name: "Write 2 fixups" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(lines(git(repo, "log", "--format=%s", "main..feat")).sort(), [
      "Add lexer",
      "Add parser",
      "fixup! Add lexer",
      "fixup! Add parser",
    ]);
    assert.deepEqual(lines(git(repo, "status", "--porcelain")), [" M README"]);
    await context.close();
  });
});

describe("delete finished branches", () => {
  it("deletes the ticked branches and reports the one git would not delete", async () => {
    const repo = fixture("finished");
    for (const [name, file] of [["done", "d.txt"], ["busy", "b.txt"]]) {
      git(repo, "checkout", "-q", "-b", name);
      write(repo, file, `${name}\n`);
      commitAll(repo, `Work on ${name}`);
      git(repo, "checkout", "-q", "main");
      git(repo, "merge", "-q", "--ff-only", name);
    }
    git(repo, "checkout", "-q", "-b", "sq");
    write(repo, "s.txt", "squash me\n");
    commitAll(repo, "Work on sq");
    git(repo, "checkout", "-q", "main");
    git(repo, "merge", "-q", "--squash", "sq");
    commitAll(repo, "Squashed sq");
    git(repo, "worktree", "add", "-q", join(env.scratch, "busy-tree"), "busy");

    const { page, context } = await openOn(repo);
    await runFromPalette(page, "finished", "Delete finished branches…");
    const dialog = page.getByRole("dialog", { name: "Delete finished branches" });
    await dialog.waitFor();
    assert.deepEqual(await dialog.locator(".finished-name").allTextContents(), ["busy", "done", "sq"]);
    assert.match(await dialog.locator(".dialog-note").textContent(), /^One is squash-merged/);
    await dialog.getByRole("button", { name: "Delete 3 branches" }).click();
    const text = await toastText(page, "danger");
    assert.match(text, /^Deleted 2 of 3\. busy: ./);
    assert.deepEqual(lines(git(repo, "branch", "--format=%(refname:short)")), ["busy", "main"]);
    await context.close();
  });
});

describe("reset and undo", () => {
  it("moves HEAD soft, mixed and hard, and undo moves it back, as git reflog shows", async () => {
    const repo = fixture("reset");
    for (const n of [2, 3, 4, 5]) {
      write(repo, "f.txt", `version ${n}\n`);
      commitAll(repo, `Version ${n}`);
    }
    const at = (rev) => git(repo, "rev-parse", rev).trim();
    const ids = { v5: at("HEAD"), v4: at("HEAD~1"), v3: at("HEAD~2"), v2: at("HEAD~3") };
    const { page, context } = await openOn(repo);

    const reset = async (rev, choice) => {
      await gotoRevision(page, rev);
      await runFromPalette(page, "reset this", "Reset this branch to the selected commit…");
      const dialog = page.getByRole("dialog", { name: "Reset this branch?" });
      await dialog.waitFor();
      assert.match(await dialog.locator(".dialog-body").textContent(), /^main will point at [0-9a-f]{8}\./);
      await dialog.getByText(choice).click();
      await dialog.getByRole("button", { name: choice === "Throw it away" ? "Reset and discard" : "Reset" }).click();
      await dialog.waitFor({ state: "detached" });
      assert.equal(await toastText(page, "success"), "Branch reset");
      await page.locator(".toast.success").last().waitFor({ state: "detached" });
    };

    await reset(ids.v4, "Keep it staged");
    assert.equal(at("HEAD"), ids.v4);
    assert.equal(git(repo, "reflog", "-1", "--format=%H").trim(), ids.v4);
    assert.deepEqual(lines(git(repo, "status", "--porcelain")), ["M  f.txt"]);

    await reset(ids.v3, "Keep it as changes");
    assert.equal(git(repo, "reflog", "-1", "--format=%H").trim(), ids.v3);
    assert.deepEqual(lines(git(repo, "status", "--porcelain")), [" M f.txt"]);

    await reset(ids.v2, "Throw it away");
    assert.equal(git(repo, "reflog", "-1", "--format=%H").trim(), ids.v2);
    assert.deepEqual(lines(git(repo, "status", "--porcelain")), []);
    assert.equal(readFileSync(join(repo, "f.txt"), "utf8"), "version 2\n");

    await page.getByRole("button", { name: "Undo" }).click();
    const dialog = page.getByRole("dialog", { name: "Undo" });
    await dialog.waitFor();
    assert.match(await dialog.locator(".dialog-body").first().textContent(), /^Move main back to where it was before a reset\.$/);
    assert.equal(await dialog.locator(".undo-move .to").textContent(), ids.v3.slice(0, 7));
    await dialog.getByRole("button", { name: "Undo and discard" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(await toastText(page, "success"), `main is back at ${ids.v3.slice(0, 7)}`);
    assert.equal(at("HEAD"), ids.v3);
    assert.equal(git(repo, "reflog", "-1", "--format=%H").trim(), ids.v3);
    assert.equal(git(repo, "reflog", "-1", "--format=%H", "HEAD@{1}").trim(), ids.v2);
    await context.close();
  });
});

describe("command palette and keyboard help", () => {
  it("stops the arrows at both ends, ranks by score, and runs the chosen entry after it has closed", async () => {
    const repo = fixture("palette");
    const { page, context, problems } = await openOn(repo);
    const field = await palette(page);
    const active = () => field.getAttribute("aria-activedescendant");
    const items = page.locator(".palette-item");
    assert.equal(await active(), "cmd-remote-fetch");
    await page.keyboard.press("ArrowUp");
    assert.equal(await active(), "cmd-remote-fetch");
    await field.fill("push");
    const count = await items.count();
    assert.deepEqual((await items.locator(".palette-label").allTextContents()).slice(0, 2), ["Push this branch", "Force push, with lease"]);
    for (let i = 0; i < count + 2; i++) await page.keyboard.press("ArrowDown");
    assert.equal(await active(), await items.last().getAttribute("id"));
    await field.fill("zzqq");
    await page.locator(".palette-empty", { hasText: "Nothing matches that." }).waitFor();
    await page.keyboard.press("Enter");
    assert.equal(await page.locator(".palette").count(), 1);

    // Whatever the entry opens appears with the palette already gone.
    await page.evaluate(() => {
      window.__paletteAtOpen = [];
      new MutationObserver(() => {
        if (document.querySelector('[role="dialog"][aria-label="Go to commit"]') && window.__paletteAtOpen.length === 0) {
          window.__paletteAtOpen.push(document.querySelector(".palette") !== null);
        }
      }).observe(document.body, { childList: true, subtree: true });
    });
    await field.fill("goto");
    assert.equal(await active(), "cmd-history-goto");
    await page.keyboard.press("Enter");
    const prompt = page.getByRole("dialog", { name: "Go to commit" });
    await prompt.waitFor();
    assert.deepEqual(await page.evaluate(() => window.__paletteAtOpen), [false]);

    // "?" typed into a field is a character; outside one it toggles the help.
    await prompt.locator("input").press("Shift+Slash");
    assert.equal(await prompt.locator("input").inputValue(), "?");
    assert.equal(await page.getByRole("dialog", { name: "Keyboard" }).count(), 0);
    await page.keyboard.press("Escape");
    await prompt.waitFor({ state: "detached" });
    await page.keyboard.press("Shift+Slash");
    const help = page.getByRole("dialog", { name: "Keyboard" });
    await help.waitFor();
    assert.deepEqual(await help.locator("h4").allTextContents(), [
      "Moving through the history",
      "Finding things",
      "The window",
      "Writing a commit",
    ]);
    assert.equal(await help.locator(".shortcut", { hasText: "Every command, by name" }).locator(".kbd").textContent(), "Ctrl+K");
    await page.keyboard.press("Shift+Slash");
    await help.waitFor({ state: "detached" });
    assert.deepEqual(problems, []);
    await context.close();
  });
});


describe("context menus", () => {
  it("flip at the window's edges, skip disabled items with the arrows, and Escape closes only the menu", async () => {
    const repo = repoWithIdentity("menus");
    write(repo, "f.txt", "two\n");
    commitAll(repo, "Second");
    git(repo, "commit", "-q", "--allow-empty", "--allow-empty-message", "-m", "");
    const { page, context, problems } = await openOn(repo, { viewport: { width: 1100, height: 600 } });
    const row = page.locator(".row").first();
    await row.waitFor();
    const menu = page.locator(".context-menu");
    const view = page.viewportSize();

    // A secondary click at the bottom-right corner: the menu opens to the left of and above it.
    const openAt = async (x, y) => {
      await row.evaluate((el, [cx, cy]) => {
        el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: cx, clientY: cy, button: 2 }));
      }, [x, y]);
      await menu.waitFor();
      await page.waitForFunction(() => getComputedStyle(document.querySelector(".context-menu")).visibility === "visible");
      return menu.boundingBox();
    };
    const x = view.width - 20;
    const y = view.height - 20;
    const placed = await openAt(x, y);
    assert.ok(Math.abs(placed.x + placed.width - x) <= 1, `opens to the left of the pointer: ${JSON.stringify(placed)}`);
    assert.ok(Math.abs(placed.y + placed.height - y) <= 1, `opens above the pointer: ${JSON.stringify(placed)}`);

    // The newest commit has no message, so "Copy message" is listed but never reached.
    const active = () => menu.locator("button.active .label").textContent();
    assert.equal(await menu.getByRole("menuitem", { name: "Copy message" }).isDisabled(), true);
    await page.keyboard.press("ArrowUp");
    assert.equal(await active(), "Reset this branch to here…");
    await page.keyboard.press("ArrowUp");
    assert.equal(await active(), "Copy hash");
    await page.keyboard.press("ArrowDown");
    assert.equal(await active(), "Reset this branch to here…");
    await page.keyboard.press("ArrowDown");
    assert.equal(await active(), "Check out this commit");

    // With the search open, Escape closes the menu and leaves the search.
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
    await page.keyboard.press(`${mod}+f`);
    const search = page.locator(".history-search");
    await search.waitFor();
    const near = await openAt(40, 60);
    assert.ok(Math.abs(near.x - 40) <= 0.5 && Math.abs(near.y - 60) <= 0.5, "with room to spare it opens at the pointer");
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
    assert.equal(await search.count(), 1);
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe("ignore", () => {
  it("previews with one call per pause in typing and writes the rule to the chosen file", async () => {
    const repo = repoWithIdentity("ignore");
    write(repo, "tracked.log", "kept\n");
    commitAll(repo, "Track a log");
    write(repo, "app.log", "a\n");
    write(repo, "other.log", "b\n");
    const { page, context, problems } = await openOn(repo);
    const previews = [];
    page.on("request", (request) => {
      const body = request.url().endsWith("/invoke") ? request.postDataJSON() : null;
      if (body?.cmd === "ignore_preview") previews.push(body.args.pattern);
    });
    await page.keyboard.press(`${mod}+2`);
    const row = page.locator(".file-row", { hasText: "app.log" });
    await row.click({ button: "right" });
    await page.getByRole("menuitem", { name: "Ignore…" }).click();
    const dialog = page.getByRole("dialog", { name: "Ignore" });
    const field = dialog.getByLabel("The ignore pattern");
    const first = backEnd("ignore_candidates", { file: "app.log" }).ok[0].pattern;
    await page.waitForFunction((want) => document.querySelector(".ignore-pattern input")?.value === want, first);
    await dialog.locator(".ignore-count", { hasText: /^Hides / }).first().waitFor();
    assert.deepEqual(previews, [first]);

    previews.length = 0;
    // Cleared, then "*", "*.", "*.l", "*.lo", "*.log" typed within one task of the page: well inside
    // the pause, however slowly a loaded machine would run keystrokes sent one by one.
    await field.evaluate((input) => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      for (const text of ["", "*", "*.", "*.l", "*.lo", "*.log"]) {
        set.call(input, text);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      }
    });
    await dialog.locator(".ignore-count", { hasText: "Hides 2 files." }).waitFor();
    assert.deepEqual(previews, ["*.log"]);
    assert.equal(
      await dialog.locator(".ignore-tracked .ignore-count").textContent(),
      "Matches 1 file git is already tracking, where the rule does nothing — they stay.",
    );
    // Enter in the pattern does not confirm.
    await field.press("Enter");
    assert.equal(await dialog.count(), 1);

    await dialog.getByText("Just mine").click();
    await dialog.getByRole("button", { name: "Ignore", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    assert.equal(await toastText(page, "success"), "Ignoring *.log, just for you");
    assert.match(readFileSync(join(repo, ".git", "info", "exclude"), "utf8"), /^\*\.log$/m);
    assert.equal(existsSync(join(repo, ".gitignore")), false);
    assert.deepEqual(lines(git(repo, "status", "--porcelain")), []);
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe("identity", () => {
  it("sets this repository's identity and clears it back to the global one", async () => {
    const repo = fixture("identity");
    const local = (key) => {
      try {
        return git(repo, "config", "--local", key).trim();
      } catch {
        return null;
      }
    };
    const { page, context, problems } = await openOn(repo);
    await page.keyboard.press(`${mod}+2`);
    // The identity is inherited from the global configuration the e2e set-up writes.
    await page.locator(".identity", { hasText: "global" }).click();
    const dialog = page.getByRole("dialog", { name: "Identity for this repository" });
    await dialog.waitFor();
    assert.equal(
      await dialog.locator(".dialog-body").textContent(),
      "Inherited from your global config as ada@example.com. Setting one here changes this repository only.",
    );
    assert.equal(await dialog.getByLabel("Name").inputValue(), "");
    assert.equal(await dialog.getByLabel("Name").getAttribute("placeholder"), "Ada Tester");
    assert.equal(await dialog.getByRole("button", { name: "Use my global identity" }).count(), 0);
    const save = dialog.getByRole("button", { name: "Set for this repository" });
    await dialog.getByLabel("Name").fill("Grace Hopper");
    assert.equal(await save.isDisabled(), true);
    await dialog.getByLabel("Email").fill("  grace@example.com ");
    await dialog.getByLabel("Email").press("Enter");
    await dialog.waitFor({ state: "detached" });
    assert.equal(await toastText(page, "success"), "Identity set for this repository");
    assert.deepEqual([local("user.name"), local("user.email")], ["Grace Hopper", "grace@example.com"]);

    await page.locator(".identity", { hasText: "this repo" }).click();
    await dialog.waitFor();
    assert.equal(await dialog.getByLabel("Name").inputValue(), "Grace Hopper");
    await dialog.getByRole("button", { name: "Use my global identity" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.locator(".identity", { hasText: "global" }).waitFor();
    assert.deepEqual([local("user.name"), local("user.email")], [null, null]);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
