import { describe, expect, it } from "vitest";
import type { RegionDto } from "../bridge/records";
import { foldSettled, regionsFootText, resolvedFileText, toggleChoice, type RegionChoice } from "./regions";

// The back end sends the file's shape on every region; these are its values for a file of "\n" lines.
const lf = { lineEnding: "\n", finalNewline: true };
const settled = (lines: string[], shape = {}): RegionDto => ({ kind: "settled", lines, ...lf, ...shape });
const hunk = (ours: string[], theirs: string[], shape = {}): RegionDto => ({ kind: "hunk", ours, theirs, base: null, ...lf, ...shape });
const choices = (entries: [number, RegionChoice][]) => new Map(entries);

describe("resolvedFileText", () => {
  const regions = [settled(["top"]), hunk(["a", "b"], ["c"])];
  it.each([
    ["ours", "top\na\nb\n"],
    ["theirs", "top\nc\n"],
    ["both", "top\na\nb\nc\n"],
    ["theirs-first", "top\nc\na\nb\n"],
  ] as [RegionChoice, string][])("%s", (choice, text) => {
    expect(resolvedFileText(regions, choices([[1, choice]]))).toBe(text);
  });

  it("takes nothing from an empty side", () => {
    expect(resolvedFileText([settled(["x"]), hunk([], ["t"])], choices([[1, "ours"]]))).toBe("x\n");
  });

  it("writes the file's own line ending and keeps a missing final one missing", () => {
    const crlf = { lineEnding: "\r\n", finalNewline: true };
    expect(resolvedFileText([settled(["a"], crlf), hunk(["o"], ["t"], crlf)], choices([[1, "both"]]))).toBe("a\r\no\r\nt\r\n");
    const bare = { lineEnding: "\n", finalNewline: false };
    expect(resolvedFileText([hunk(["o"], ["t"], bare), settled(["end"], bare)], choices([[0, "theirs"]]))).toBe("t\nend");
  });
});

describe("regions foot and choices", () => {
  it("counts what is left and undoes a repeated choice", () => {
    const regions = [hunk(["a"], ["b"]), settled(["s"]), hunk(["c"], ["d"]), hunk(["e"], ["f"])];
    let c = toggleChoice(new Map(), 0, "ours");
    c = toggleChoice(c, 2, "theirs");
    expect(regionsFootText(regions, c)).toBe("1 of 3 still to decide");
    c = toggleChoice(c, 3, "both");
    expect(regionsFootText(regions, c)).toBe("All 3 decided");
    c = toggleChoice(c, 3, "both");
    expect(c.has(3)).toBe(false);
  });

  it("folds settled regions longer than eight lines", () => {
    const n = (k: number) => Array.from({ length: k }, (_, i) => `l${i}`);
    expect(foldSettled(n(8)).hidden).toBe(0);
    expect(foldSettled(n(9))).toEqual({ head: ["l0", "l1", "l2", "l3"], hidden: 1, tail: ["l5", "l6", "l7", "l8"] });
    expect(foldSettled(n(20)).hidden).toBe(12);
  });
});
