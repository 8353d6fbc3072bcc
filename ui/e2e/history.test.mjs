// End-to-end checks of the history views in Debian's Chromium against the test host and the real
// command table: commit detail and notes, the file pane, the compare view and staging from the diff
// view. Answers are compared with what git itself says. The commit graph's checks are in
// graph.test.mjs and graph-lanes.test.mjs.
//
//   BRISEL_BIN                the build folder holding brisel-test-host and brisel-call
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { setUp, tearDown } from "./support.mjs";
import { backEnd, backEndError, git, lines, makeWorkRepo, openRepo } from "./history.mjs";

let workRepo;

before(async () => {
  await setUp();
  workRepo = makeWorkRepo();
});

after(tearDown);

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
