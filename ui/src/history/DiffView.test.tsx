import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import type { DiffLineDto, FileDiffDto, HunkDto } from "../bridge/records";
import { DiffView, linesLabel, splitRows, togglePick } from "./DiffView";
import { pairChangedLines } from "./wordDiff";

const line = (origin: DiffLineDto["origin"], content: string, oldLine: number | null = null, newLine: number | null = null): DiffLineDto => ({
  origin,
  oldLine,
  newLine,
  content,
});

describe("picking lines", () => {
  it("keeps picks in one hunk at a time and drops them when the last is left", () => {
    let picks = togglePick(null, "@@ a", 7);
    picks = togglePick(picks, "@@ a", 2);
    expect(picks).toEqual({ header: "@@ a", lines: [7, 2] });
    picks = togglePick(picks, "@@ b", 1);
    expect(picks).toEqual({ header: "@@ b", lines: [1] });
    expect(togglePick(picks, "@@ b", 1)).toBeNull();
  });

  it("counts lines in the singular and plural", () => {
    expect(linesLabel(1)).toBe("1 line");
    expect(linesLabel(3)).toBe("3 lines");
  });
});

describe("split rows", () => {
  it("puts a pair on one row, unpaired lines on one side, context on both", () => {
    const hunk: HunkDto = {
      header: "@@",
      lines: [line(" ", "a", 1, 1), line("-", "b", 2), line("-", "c", 3), line("+", "B", null, 2), line(">", "", null, null), line("+", "d", null, 3)],
    };
    expect(splitRows(hunk, pairChangedLines(hunk.lines))).toEqual([
      { left: 0, right: 0, at: 0, rightAt: null },
      { left: 1, right: 3, at: 1, rightAt: 3 },
      { left: 2, right: null, at: 2, rightAt: null },
      { left: null, right: 4, at: 4, rightAt: null },
      { left: null, right: 5, at: 5, rightAt: null },
    ]);
  });
});

describe("DiffView", () => {
  const diff: FileDiffDto = {
    path: "page.html",
    binary: false,
    hunks: [
      {
        header: "@@ -1,2 +1,2 @@",
        lines: [
          line("-", '<b onclick="x()">old</b>', 1, null),
          line("+", '<b onclick="x()">new</b>', null, 1),
          line(" ", "same", 2, 2),
          line("<", "", null, null),
        ],
      },
    ],
  };
  const noop = () => {};

  it("offers picking on added and removed lines only, never on an end-of-file marker", () => {
    const html = renderToStaticMarkup(<DiffView diff={diff} staged={false} busy={false} onStageHunk={noop} onStageLines={noop} />);
    expect(html.match(/aria-label="Pick this line"/g)).toHaveLength(2);
    expect(html).toContain("Stage this hunk");
  });

  it("shows no staging in a read-only diff and says Unstage for a staged one", () => {
    expect(renderToStaticMarkup(<DiffView diff={diff} staged={false} busy={false} />)).not.toMatch(/this hunk|Pick this line/);
    expect(renderToStaticMarkup(<DiffView diff={diff} staged busy={false} onStageHunk={noop} />)).toContain("Unstage this hunk");
  });

  it("draws the file's markup as text, with the changed word marked", () => {
    const html = renderToStaticMarkup(<DiffView diff={diff} staged={false} busy={false} />);
    expect(html).not.toContain("<b ");
    expect(html).toContain("&lt;");
    expect(html).toMatch(/<mark class="word del[^"]*">old<\/mark>/);
    expect(html).toMatch(/<mark class="word add[^"]*">new<\/mark>/);
  });

  it("shows the empty states of a binary file and of a file without hunks", () => {
    expect(renderToStaticMarkup(<DiffView diff={{ ...diff, binary: true, hunks: [] }} staged={false} busy={false} />)).toContain("Binary file");
    expect(renderToStaticMarkup(<DiffView diff={{ ...diff, hunks: [] }} staged={false} busy={false} />)).toContain("No changes in this file");
  });

  it("hides a whitespace-only pair when asked, in both layouts", () => {
    const ws: FileDiffDto = {
      path: "a.txt",
      binary: false,
      hunks: [{ header: "@@", lines: [line("-", "if(a){", 1), line("+", "if (a) {", null, 1), line("-", "gone", 2)] }],
    };
    for (const mode of ["unified", "split"] as const) {
      const html = renderToStaticMarkup(
        <DiffView diff={ws} staged={false} busy={false} options={{ mode, wrap: false, ignoreWhitespace: true }} />,
      );
      expect(html).not.toContain("(a)");
      expect(html).toContain("gone");
    }
  });
});
