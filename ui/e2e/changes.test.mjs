// End-to-end checks of the changes list, the commit box, the conflicts panel and the repository
// tree, in Debian's Chromium against the test host and real repositories made by git.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { backEnd, env, git, openPage, setUp, startHost, storedSession, tearDown } from "./support.mjs";

before(setUp);
after(tearDown);

// One host per repository, started on it in `view`, and a page showing it.
async function openWorkspace(dir, view) {
  const host = await startHost({ argv: [dir, `--${view}`] });
  const { context, page, problems } = await openPage(host, { reducedMotion: "reduce", viewport: { width: 1280, height: 900 } });
  return {
    host,
    page,
    problems,
    async close() {
      await context.close();
      host.stop();
    },
  };
}

function gitFails(cwd, ...args) {
  try {
    execFileSync("git", args, { cwd, stdio: "ignore", env: { ...process.env, HOME: env.scratch, GIT_CONFIG_NOSYSTEM: "1" } });
  } catch {
    return;
  }
  throw new Error(`git ${args.join(" ")} was expected to fail`);
}

const write = (dir, file, text) => writeFileSync(join(dir, file), text);
function repoWith(name, files, message = "First") {
  const dir = join(env.scratch, name);
  git(env.scratch, "init", "-q", "-b", "main", dir);
  for (const [file, text] of Object.entries(files)) write(dir, file, text);
  git(dir, "add", ".");
  git(dir, "commit", "-q", "-m", message);
  return dir;
}
const status = (dir) => git(dir, "status", "--porcelain").split("\n").filter(Boolean).sort();

describe("changes list and commit box", () => {
  it("stages, unstages and discards as git status sees it", async () => {
    const dir = repoWith("staging", { "keep.txt": "one\n", "edit.txt": "before\n" });
    write(dir, "edit.txt", "after\n");
    write(dir, "fresh.txt", "new\n");
    const { page, close } = await openWorkspace(dir, "changes");
    await page.getByRole("button", { name: "Stage edit.txt" }).click();
    await page.getByRole("button", { name: "Unstage edit.txt" }).waitFor();
    assert.deepEqual(status(dir), ["?? fresh.txt", "M  edit.txt"]);
    await page.getByRole("button", { name: "Stage fresh.txt" }).click();
    await page.getByRole("button", { name: "Unstage fresh.txt" }).waitFor();
    assert.deepEqual(status(dir), ["A  fresh.txt", "M  edit.txt"]);
    await page.getByRole("button", { name: "Unstage edit.txt" }).click();
    await page.getByRole("button", { name: "Stage edit.txt" }).waitFor();
    assert.deepEqual(status(dir), [" M edit.txt", "A  fresh.txt"]);
    await page.getByRole("button", { name: "Discard changes to edit.txt" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Discard" }).click();
    await page.getByRole("button", { name: "Stage edit.txt" }).waitFor({ state: "detached" });
    assert.deepEqual(status(dir), ["A  fresh.txt"]);
    assert.equal(readFileSync(join(dir, "edit.txt"), "utf8"), "before\n");
    await close();
  });

  it("marks long subjects, signs off, commits with mod+Enter and amends HEAD", async () => {
    const dir = repoWith("committing", { "a.txt": "a\n" });
    git(dir, "config", "user.name", "Ada Tester");
    git(dir, "config", "user.email", "ada@example.com");
    write(dir, "a.txt", "a2\n");
    git(dir, "add", "a.txt");
    const { page, close } = await openWorkspace(dir, "changes");
    const subject = page.getByLabel("Subject");
    const counter = page.locator(".commit-box .counter");
    await subject.fill("x".repeat(50));
    assert.equal(await counter.count(), 0);
    await subject.fill("x".repeat(51));
    assert.equal(await counter.textContent(), "51");
    assert.equal(await counter.getAttribute("title"), "Over 50 — where logs start eliding");
    assert.match(await subject.getAttribute("class"), /\blong\b/);
    await subject.fill("x".repeat(73));
    assert.equal(await counter.textContent(), "73");
    assert.match(await counter.getAttribute("class"), /\bover\b/);
    assert.match(await subject.getAttribute("class"), /\bover\b/);

    // A signed-off commit, sent with Ctrl+Enter from the body.
    await subject.fill("Change a");
    await page.getByLabel("Body").fill("Because.");
    await page.getByLabel("Sign off").check();
    // The keys act only while the box could commit (not during a refresh, which a loaded machine
    // makes longer): as the button is, so it is waited for.
    await page.locator(".commit-box button[type=submit]:not([disabled])").waitFor();
    await page.getByLabel("Body").press("Control+Enter");
    await page.locator(".toast.success", { hasText: "Committed" }).waitFor();
    assert.equal(await subject.inputValue(), "");
    assert.equal(git(dir, "log", "-1", "--format=%B"), "Change a\n\nBecause.\n\nSigned-off-by: Ada Tester <ada@example.com>\n");
    const first = git(dir, "rev-parse", "HEAD").trim();
    const parent = git(dir, "rev-parse", "HEAD~1").trim();

    // Amend: the box fills from HEAD; an edited subject replaces HEAD on the same parent.
    await page.getByLabel("Amend").check();
    assert.equal(await subject.inputValue(), "Change a");
    await subject.fill("Change a, amended");
    await page.getByRole("button", { name: "Amend", exact: true }).click();
    await waitFor(() => git(dir, "log", "-1", "--format=%s").trim() === "Change a, amended");
    assert.notEqual(git(dir, "rev-parse", "HEAD").trim(), first);
    assert.equal(git(dir, "rev-parse", "HEAD~1").trim(), parent);
    assert.equal(git(dir, "rev-list", "--count", "HEAD").trim(), "2");
    await close();
  });

  it("amends a commit whose subject wraps without changing its message", async () => {
    const dir = repoWith("wrapped", { "a.txt": "a\n" });
    const message = "first line\nsecond line\n\nthe body\n";
    write(dir, "a.txt", "b\n");
    git(dir, "add", "a.txt");
    writeFileSync(join(env.scratch, "wrapped-message"), message);
    git(dir, "commit", "-q", "--cleanup=verbatim", "-F", join(env.scratch, "wrapped-message"));
    const { page, close } = await openWorkspace(dir, "changes");
    await page.getByLabel("Amend").check();
    assert.equal(await page.getByLabel("Subject").inputValue(), "first line second line");
    assert.equal(await page.getByLabel("Body").inputValue(), "the body\n");
    const before = git(dir, "rev-parse", "HEAD").trim();
    await page.getByRole("button", { name: "Amend", exact: true }).click();
    await waitFor(() => git(dir, "rev-parse", "HEAD").trim() !== before);
    assert.equal(git(dir, "cat-file", "commit", "HEAD").split("\n\n").slice(1).join("\n\n"), message);
    await close();
  });

  it("says an x509 repository cannot sign, and keeps the message when the commit is refused", async () => {
    const dir = repoWith("x509", { "a.txt": "a\n" });
    git(dir, "config", "commit.gpgsign", "true");
    git(dir, "config", "gpg.format", "x509");
    write(dir, "a.txt", "b\n");
    git(dir, "add", "a.txt");
    const { page, close } = await openWorkspace(dir, "changes");
    const note = page.locator(".signing-note");
    assert.equal(await note.textContent(), "cannot sign");
    await page.getByLabel("Subject").fill("Will not be written");
    await page.getByLabel("Body").fill("kept");
    await page.getByRole("button", { name: "Commit 1 file" }).click();
    const danger = page.locator(".toast.danger .toast-text");
    await danger.waitFor();
    assert.equal(await danger.textContent(), backEnd("commit", { path: dir, message: "x" }).err);
    await page.waitForFunction(() => document.querySelector("input.subject")?.value === "Will not be written");
    assert.equal(await page.getByLabel("Body").inputValue(), "kept");
    assert.equal(git(dir, "rev-list", "--count", "HEAD").trim(), "1");
    await close();
  });
});

describe("conflicts panel", () => {
  // A merge of topic into main that stops on f.txt and w.txt; `started` false leaves the merge to
  // the test.
  function conflictedMerge(name, started = true) {
    const dir = join(env.scratch, name);
    git(env.scratch, "init", "-q", "-b", "main", dir);
    const gap = (p) => [1, 2, 3, 4, 5, 6, 7].map((n) => `${p}${n}`);
    const base = [...gap("a"), "x", ...gap("b"), "y", ...gap("c"), "z", "d"];
    const side = (label) => base.map((l) => (["x", "y", "z"].includes(l) ? `${l.toUpperCase()}-${label}` : l)).join("\n") + "\n";
    const crlf = (middle) => `p\r\n${middle}\r\nr`;
    write(dir, "f.txt", base.join("\n") + "\n");
    write(dir, "w.txt", crlf("q"));
    git(dir, "add", ".");
    git(dir, "commit", "-q", "-m", "base");
    git(dir, "checkout", "-q", "-b", "topic");
    write(dir, "f.txt", side("theirs"));
    write(dir, "w.txt", crlf("Q-theirs"));
    git(dir, "commit", "-q", "-am", "theirs");
    git(dir, "checkout", "-q", "main");
    write(dir, "f.txt", side("ours"));
    write(dir, "w.txt", crlf("Q-ours"));
    git(dir, "commit", "-q", "-am", "ours");
    if (started) gitFails(dir, "merge", "-q", "topic");
    return dir;
  }

  it("resolves each disagreement by ours, theirs or both and commits the merge", async () => {
    const dir = conflictedMerge("merging");
    const { page, close } = await openWorkspace(dir, "history");
    const hunks = page.locator(".region.hunk");
    await page.getByRole("button", { name: /f\.txt/ }).click();
    await hunks.first().waitFor();
    assert.equal(await hunks.count(), 3);
    await hunks.nth(0).getByRole("button", { name: "your changes", exact: true }).click();
    await hunks.nth(1).getByRole("button", { name: "the incoming changes", exact: true }).click();
    assert.equal(await page.locator(".regions-left").textContent(), "1 of 3 still to decide");
    await hunks.nth(2).getByRole("button", { name: "Both", exact: true }).click();
    assert.equal(await page.locator(".regions-left").textContent(), "All 3 decided");
    await page.getByRole("button", { name: "Resolve this file" }).click();
    await page.locator(".toast.success", { hasText: "f.txt resolved" }).waitFor();
    assert.equal(
      readFileSync(join(dir, "f.txt"), "utf8"),
      ["a1", "a2", "a3", "a4", "a5", "a6", "a7", "X-ours", "b1", "b2", "b3", "b4", "b5", "b6", "b7", "Y-theirs",
       "c1", "c2", "c3", "c4", "c5", "c6", "c7", "Z-ours", "Z-theirs", "d", ""].join("\n"),
    );

    // The CRLF file without a final newline is written back the same way.
    await page.locator(".conflict-row.active", { hasText: "w.txt" }).waitFor();
    await hunks.first().waitFor();
    await hunks.first().getByRole("button", { name: "the incoming changes", exact: true }).click();
    await page.getByRole("button", { name: "Resolve this file" }).click();
    await page.getByText("Everything is resolved").waitFor();
    assert.equal(readFileSync(join(dir, "w.txt"), "latin1"), "p\r\nQ-theirs\r\nr");
    assert.equal(git(dir, "ls-files", "-u"), "");

    // The message field holds what git prepared, without its comment lines; what the user leaves
    // there is the commit's message.
    const field = page.getByLabel("Merge message");
    await page.waitForFunction(() => document.querySelector("textarea.merge-message")?.value !== "");
    assert.equal(await field.inputValue(), "Merge branch 'topic'");
    await field.fill("");
    assert.equal(await page.getByRole("button", { name: "Commit the merge" }).isDisabled(), true);
    await field.fill("Merge branch 'topic'\n\nKept the incoming Y.\n");
    await page.getByRole("button", { name: "Commit the merge" }).click();
    await page.locator(".conflicts").waitFor({ state: "detached" });
    assert.equal(git(dir, "rev-list", "--parents", "-1", "HEAD").trim().split(" ").length, 3);
    assert.equal(git(dir, "log", "-1", "--format=%B").trim(), "Merge branch 'topic'\n\nKept the incoming Y.");
    await close();
  });

  // Started from the page, the merge is offered the message git would prepare for it, which is
  // committed as it stands when the user leaves it.
  it("offers git's own message for a merge the page started", async () => {
    const dir = conflictedMerge("page-merge", false);
    const { page, close } = await openWorkspace(dir, "history");
    await page.locator(".branch-row", { hasText: "topic" }).first().click({ button: "right" });
    await page.getByRole("menuitem", { name: "Merge into main" }).click();
    await page.locator(".conflicts").waitFor();
    git(dir, "checkout", "--theirs", "--", "f.txt", "w.txt");
    git(dir, "add", "f.txt", "w.txt");
    await page.getByText("Everything is resolved").waitFor();
    const field = page.getByLabel("Merge message");
    await page.waitForFunction(() => document.querySelector("textarea.merge-message")?.value !== "");
    assert.equal(await field.inputValue(), "Merge branch 'topic'");
    await page.getByRole("button", { name: "Commit the merge" }).click();
    await page.locator(".conflicts").waitFor({ state: "detached" });
    assert.equal(git(dir, "log", "-1", "--format=%P%n%B").trim(),
                 `${git(dir, "rev-parse", "HEAD^1", "HEAD^2").trim().split("\n").join(" ")}\nMerge branch 'topic'`);
    assert.equal(git(dir, "status", "--porcelain"), "");
    await close();
  });

  it("aborts the merge only after asking", async () => {
    const dir = conflictedMerge("aborting");
    const ours = git(dir, "rev-parse", "HEAD").trim();
    const { page, close } = await openWorkspace(dir, "history");
    await page.getByRole("button", { name: "Abort merge" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    assert.equal(git(dir, "rev-parse", "-q", "--verify", "MERGE_HEAD").trim().length, 40);
    await page.getByRole("button", { name: "Abort merge" }).click();
    await dialog.getByRole("button", { name: "Abort merge" }).click();
    await page.locator(".conflicts").waitFor({ state: "detached" });
    assert.equal(git(dir, "rev-parse", "HEAD").trim(), ours);
    assert.deepEqual(status(dir), []);
    await close();
  });
});

describe("repository tree", () => {
  it("nests a stack, marks a stale branch, restacks it, finds the squashed one and filters by stack", async () => {
    const dir = repoWith("stacks", { "base.txt": "base\n" });
    const commitOn = (branch, file, text, message) => {
      git(dir, "checkout", "-q", branch);
      write(dir, file, text);
      git(dir, "add", file);
      git(dir, "commit", "-q", "-m", message);
    };
    git(dir, "branch", "f1");
    commitOn("f1", "f1.txt", "1\n", "f1 work");
    git(dir, "branch", "f2");
    commitOn("f2", "f2.txt", "2\n", "f2 work");
    git(dir, "branch", "f3");
    commitOn("f3", "f3.txt", "3\n", "f3 work");
    git(dir, "checkout", "-q", "-b", "sq", "main");
    commitOn("sq", "sq.txt", "s\n", "sq one");
    commitOn("sq", "sq.txt", "s\ns\n", "sq two");
    git(dir, "checkout", "-q", "main");
    git(dir, "merge", "-q", "--squash", "sq");
    git(dir, "commit", "-q", "-m", "Squashed sq");

    const { page, close } = await openWorkspace(dir, "history");
    const row = (name) => page.locator(`.branch-row[data-branch="${name}"]`);
    await row("f2").waitFor();
    const indent = async (name) => row(name).evaluate((el) => parseFloat(getComputedStyle(el).paddingLeft));
    assert.ok((await indent("f2")) > (await indent("f1")), "f2 is nested under f1");
    assert.ok((await indent("f3")) > (await indent("f2")), "f3 is nested under f2");
    assert.equal(await row("f2").locator(".flag").count(), 0);

    // Finished: the squash-merged branch, in its closed group.
    await page.getByRole("button", { name: /^Finished/ }).click();
    assert.equal(await row("sq").locator(".flag.squashed").textContent(), "squashed");

    // f1 amended: f2 no longer sits on f1's tip.
    git(dir, "checkout", "-q", "f1");
    git(dir, "commit", "-q", "--amend", "-m", "f1 work, amended");
    git(dir, "checkout", "-q", "main");
    await page.keyboard.press("r");
    await row("f2").locator(".flag", { hasText: "needs restack" }).waitFor();
    await row("f2").click({ button: "right" });
    await page.getByRole("menuitem", { name: "Restack onto f1" }).click();
    await page.locator(".toast.success", { hasText: "Restacked f2 onto f1" }).waitFor();
    assert.equal(git(dir, "merge-base", "f1", "f2").trim(), git(dir, "rev-parse", "f1").trim());
    await row("f2").locator(".flag").waitFor({ state: "detached" });

    // The filter keeps f2's ancestors and descendants and nothing else.
    await page.getByLabel("Filter the repository tree").fill("f2");
    const shown = await page.locator(".tree-branches .branch-row[data-branch]").evaluateAll((rows) => rows.map((r) => r.dataset.branch));
    assert.deepEqual(shown.sort(), ["f1", "f2", "f3"]);
    await page.getByLabel("Filter the repository tree").press("Escape");
    await row("main").waitFor();
    await close();
  });

  it("keeps the grouping across a reload", async () => {
    const dir = repoWith("grouping", { "a.txt": "a\n" });
    git(dir, "checkout", "-q", "-b", "feat/login");
    git(dir, "commit", "-q", "--allow-empty", "-m", "login");
    git(dir, "checkout", "-q", "main");
    const { host, page, close } = await openWorkspace(dir, "history");
    await page.getByRole("button", { name: "Category", exact: true }).click();
    await page.getByRole("button", { name: /^Feature/ }).waitFor();
    await storedSession(host, (s) => s["brisel.tree.grouping"] === "category");
    await page.reload();
    await page.getByRole("button", { name: /^Feature/ }).waitFor();
    assert.match(await page.getByRole("button", { name: "Category", exact: true }).getAttribute("class"), /\bon\b/);
    await close();
  });

  it("shows how each branch stands against its upstream", async () => {
    const remote = join(env.scratch, "tracking-remote.git");
    git(env.scratch, "init", "-q", "--bare", remote);
    const dir = repoWith("tracking", { "a.txt": "a\n" });
    git(dir, "remote", "add", "origin", remote);
    const commitOn = (branch, message) => {
      git(dir, "checkout", "-q", branch);
      git(dir, "commit", "-q", "--allow-empty", "-m", message);
    };
    for (const b of ["level", "ahead", "behind", "diverged", "gone"]) {
      git(dir, "branch", b, "main");
      commitOn(b, `${b} one`);
      commitOn(b, `${b} two`);
      git(dir, "push", "-q", "-u", "origin", b);
    }
    git(dir, "branch", "untracked", "main");
    commitOn("untracked", "untracked one");
    commitOn("ahead", "ahead three");
    git(dir, "branch", "-f", "behind", "behind~1");
    git(dir, "checkout", "-q", "diverged");
    git(dir, "reset", "-q", "--hard", "diverged~1");
    commitOn("diverged", "diverged other");
    git(dir, "checkout", "-q", "main");
    git(dir, "push", "-q", "origin", "--delete", "gone");
    git(dir, "fetch", "-q", "--prune", "origin");

    const { page, close } = await openWorkspace(dir, "history");
    const badge = (name) => page.locator(`.branch-row[data-branch="${name}"] .sync`);
    await badge("level").waitFor();
    const expected = {
      untracked: ["sync sync-untracked", "", "untracked is not on any remote yet — nothing to compare against"],
      gone: ["sync sync-gone", "", "origin/gone no longer exists — the branch was probably merged and tidied up"],
      diverged: ["sync sync-diverged", "11", "Diverged from origin/diverged — 1 to push, 1 to pull"],
      ahead: ["sync sync-ahead", "1", "1 to push to origin/ahead"],
      behind: ["sync sync-behind", "1", "1 to pull from origin/behind"],
      level: ["sync sync-level", "", "In step with origin/level"],
    };
    for (const [name, [cls, text, title]] of Object.entries(expected)) {
      assert.deepEqual(
        [await badge(name).getAttribute("class"), await badge(name).textContent(), await badge(name).getAttribute("title")],
        [cls, text, title],
        name,
      );
    }
    await close();
  });
});

describe("what cannot be undone asks first", () => {
  it("deleting a tag, dropping a stash and removing a worktree wait for a confirmation", async () => {
    const dir = repoWith("undoable", { "a.txt": "a\n" });
    git(dir, "tag", "v1");
    write(dir, "a.txt", "stashed\n");
    git(dir, "stash", "push", "-q", "-m", "keep me");
    const tree = join(env.scratch, "undoable-wt");
    git(dir, "worktree", "add", "-q", "-b", "side", tree);
    const { page, close } = await openWorkspace(dir, "history");
    const confirm = async (rowText, item, button, done) => {
      await page.locator(".branch-row", { hasText: rowText }).first().click({ button: "right" });
      await page.getByRole("menuitem", { name: item }).click();
      const dialog = page.getByRole("dialog");
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });
      assert.equal(done(), false, `${item} waits for the confirmation`);
      await page.locator(".branch-row", { hasText: rowText }).first().click({ button: "right" });
      await page.getByRole("menuitem", { name: item }).click();
      await dialog.getByRole("button", { name: button }).click();
      await waitFor(done);
    };
    await page.getByRole("button", { name: /^Tags/ }).click();
    await confirm("v1", "Delete v1", "Delete", () => git(dir, "tag").trim() === "");
    await page.getByRole("button", { name: /^Stashes/ }).click();
    // Read while the stash is being dropped, git may find refs/stash without its log and fail:
    // that is "not yet", and a stash left broken still fails the wait.
    const noStash = () => {
      try {
        return git(dir, "stash", "list").trim() === "";
      } catch {
        return false;
      }
    };
    await confirm("keep me", "Discard this stash", "Discard", noStash);
    await page.getByRole("button", { name: /^Worktrees/ }).click();
    await confirm("side", /^Remove /, "Remove", () => !git(dir, "worktree", "list").includes("undoable-wt"));
    await close();
  });
});

async function waitFor(check, timeout = 30_000) {
  const end = Date.now() + timeout;
  while (!check()) {
    if (Date.now() > end) throw new Error("timed out waiting");
    await new Promise((r) => setTimeout(r, 100));
  }
}
