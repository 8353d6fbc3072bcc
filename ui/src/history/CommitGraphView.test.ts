import { describe, expect, it } from "vitest";
import type { GraphRowDto, RefLabelDto } from "../bridge/records";
import { graphKeyMove, laneRefName, movedIndex, visibleWindow } from "./CommitGraphView";

describe("the virtual window", () => {
  it.each([
    // offset, viewport, row height, rows → first, end
    [0, 320, 32, 50_000, 0, 22],
    [32 * 25_000, 320, 32, 50_000, 24_988, 25_022],
    [32 * 49_990, 320, 32, 50_000, 49_978, 50_000],
    [0, 0, 32, 5, 0, 5],
    [0, 320, 32, 0, 0, 0],
  ])("offset %d, viewport %d, rows of %d over %d rows build %d..%d", (offset, height, rowHeight, count, first, end) => {
    expect(visibleWindow(offset, height, rowHeight, count)).toEqual({ first, end });
  });
});

describe("keyboard moves", () => {
  it.each([
    ["ArrowDown", -1, 0],
    ["j", 3, 4],
    ["k", 3, 2],
    ["ArrowUp", -1, 0],
    ["ArrowUp", 0, 0],
    ["PageDown", -1, 0],
    ["PageDown", 95, 99],
    ["PageUp", -1, 0],
    ["PageUp", 4, 0],
    ["Home", 50, 0],
    ["End", -1, 99],
    ["j", 99, 99],
  ])("%s from %d goes to %d of 100 rows (page 9)", (key, from, to) => {
    expect(movedIndex(graphKeyMove(key)!, from, 100, 9)).toBe(to);
  });

  it("leaves other keys alone", () => {
    expect(graphKeyMove("Enter")).toBeNull();
    expect(graphKeyMove("J")).toBeNull();
    expect(graphKeyMove("x")).toBeNull();
  });
});

describe("laneRefName", () => {
  const row = (lane: number, refs: RefLabelDto[] = []): GraphRowDto => ({
    id: String(Math.random()),
    short: "",
    summary: "",
    author: "",
    email: "",
    time: 0,
    lane,
    connections: [],
    refs,
  });
  const rows = [
    row(0, [{ name: "main", kind: "head" }]),
    row(1, [
      { name: "v2", kind: "tag" },
      { name: "origin/topic", kind: "remote" },
    ]),
    row(1),
    row(2),
    row(0),
  ];
  it.each([
    [1, 2, "origin/topic"], // a remote is preferred over a tag
    [0, 4, "main"],
    [2, 3, null],
    [1, 0, null], // nothing at or above row 0 on lane 1
  ])("lane %d at row %d names %s", (lane, at, name) => {
    expect(laneRefName(rows, lane, at)).toBe(name);
  });
});
