import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import type { CommitDetailDto } from "../bridge/records";
import { DEFAULT_DIFF_OPTIONS } from "../session";
import { CommitDetailPanel, CommitFileRow, noteNamespaceLabel, splitPath, statusLetter } from "./CommitDetailPanel";
import { CompareView } from "./CompareView";
import { commitDiffBase, EMPTY_TREE_ID, FilePane } from "./FilePane";

const commit: CommitDetailDto = {
  id: "a".repeat(40),
  short: "aaaaaaa",
  summary: "Merge the topic",
  body: "Why it was done.\n\n\n",
  author: "Ada Lovelace",
  email: "ada@example.org",
  time: 1_700_000_000,
  parents: ["b".repeat(40), "c".repeat(40)],
  files: [],
  additions: 0,
  deletions: 0,
  notes: [],
};
const noop = () => {};
const detail = (c: CommitDetailDto) =>
  renderToStaticMarkup(
    <CommitDetailPanel
      repoPath="/r"
      commit={c}
      selectedFile={null}
      onSelectFile={noop}
      onVisit={noop}
      onCompare={noop}
      onCopy={noop}
      onEditNote={async () => {}}
      busy={false}
    />,
  );

describe("commit detail", () => {
  it("marks a merge, trims the body and says when no file changed", () => {
    const html = detail(commit);
    expect(html).toContain('class="meta-item pill">merge<');
    expect(html).toContain("Why it was done.</pre>");
    expect(html).toContain("No file changes.");
    expect(html).toContain("+0");
    expect(html).toContain("−0");
    expect(html).toContain("Add a note");
  });

  it("shows no merge mark or body block for a one-line commit with one parent, and its notes", () => {
    const html = detail({
      ...commit,
      parents: ["b".repeat(40)],
      body: "",
      notes: [{ namespace: "refs/notes/review", message: "looks fine\n\n" }],
    });
    expect(html).not.toContain(">merge<");
    expect(html).not.toContain("detail-body");
    expect(html).toContain("review");
    expect(html).toContain("looks fine</pre>");
    expect(html).not.toContain("Add a note");
  });

  it.each([
    ["README", { name: "README", dir: "" }],
    ["a/b/c.ts", { name: "c.ts", dir: "a/b/" }],
  ])("splits %s", (path, parts) => expect(splitPath(path)).toEqual(parts));

  it("shows a file's letter and leaves an empty column for no added lines", () => {
    expect(statusLetter("typechange")).toBe("?");
    expect(statusLetter("renamed")).toBe("R");
    const html = renderToStaticMarkup(
      <CommitFileRow file={{ path: "src/x.ts", status: "deleted", additions: 0, deletions: 4 }} selected={false} onSelect={noop} />,
    );
    expect(html).toContain('<span class="add"></span>');
    expect(html).toContain("−4");
    expect(noteNamespaceLabel("refs/notes/commits")).toBe("commits");
  });
});

describe("compare view", () => {
  const view = (files: { path: string; additions: number; deletions: number }[], error: string | null = null) =>
    renderToStaticMarkup(
      <CompareView
        from="main"
        to="HEAD"
        files={files.map((f) => ({ ...f, status: "modified" as const }))}
        selected={null}
        diff={null}
        error={error}
        busy={false}
        suggestions={["HEAD", "main"]}
        onFrom={noop}
        onTo={noop}
        onSwap={noop}
        onSelect={noop}
        onClose={noop}
      />,
    );
  it("counts files and lines, one file in the singular", () => {
    expect(view([{ path: "a", additions: 2, deletions: 1 }])).toMatch(/1 file <span class="add">\+2<\/span> <span class="del">−1<\/span>/);
    expect(view([])).toContain("0 files");
    expect(view([])).toContain("These two revisions have identical trees.");
    expect(view([], "revision not found")).toContain("Nothing to compare");
  });
});

describe("file pane", () => {
  const pane = (over: Partial<Parameters<typeof FilePane>[0]>) =>
    renderToStaticMarkup(
      <FilePane
        file="src/a.ts"
        selected={commit.id}
        pane="diff"
        diff={null}
        diffError={null}
        blame={null}
        history={null}
        paneError={null}
        options={DEFAULT_DIFF_OPTIONS}
        onOptions={noop}
        onPane={noop}
        onClose={noop}
        onSelectCommit={noop}
        {...over}
      />,
    );
  it.each([
    [{ pane: "blame" as const }, "Blaming src/a.ts…"],
    [{ pane: "blame" as const, blame: [] }, "Nothing to blame"],
    [{ pane: "history" as const }, "Reading the history of src/a.ts…"],
    [{ pane: "history" as const, history: [] }, "No commits found for this path"],
    [{ pane: "history" as const, paneError: "boom" }, "Could not read that file&#x27;s history"],
    [{ pane: "diff" as const }, "Reading src/a.ts…"],
    [{ pane: "diff" as const, diffError: "gone" }, "Could not read that diff"],
  ])("%j shows %s", (over, text) => expect(pane(over)).toContain(text));

  it("numbers blame lines from the run's start", () => {
    const html = pane({
      pane: "blame",
      blame: [{ commit: "c".repeat(40), short: "ccccccc", author: "Ada Lovelace", time: 0, summary: "s", start: 10, end: 12, lines: ["a", "", "c"] }],
    });
    expect(html.match(/class="n">(\d+)</g)).toEqual(['class="n">10<', 'class="n">11<', 'class="n">12<']);
  });

  it("diffs a root commit against the empty tree", () => {
    expect(commitDiffBase({ ...commit, parents: [] })).toBe(EMPTY_TREE_ID);
    expect(commitDiffBase(commit)).toBe("b".repeat(40));
  });
});
