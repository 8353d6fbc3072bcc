import { describe, expect, it } from "vitest";
import type { CommitGraphDto, GraphRowDto } from "../bridge/records";
import { columnWidth, graphWidth, lanesInRows, lanesShown, maxColumnWidth, MIN_COLUMN, snapToLanes } from "./graphColumn";

const row = (lane: number, straight: number[] = [], bends: number[] = []): GraphRowDto =>
  ({ id: `c${lane}`, short: "", summary: "", author: "", email: "", time: 0, lane, straight, bends, refs: [] }) as unknown as GraphRowDto;
const graphOf = (rows: GraphRowDto[], laneCount: number) => ({ rows, laneCount }) as unknown as CommitGraphDto;

describe("the lanes the rows in view use", () => {
  const graph = graphOf(
    [
      row(0, [0, 3]), // dot on 0, lanes 0..2 run on
      row(1, [0, 2], [5, 1, 5]), // a line bends in from lane 5
      row(7), // a dot far out
      row(0, [0, 1]),
    ],
    300,
  );
  it.each([
    [0, 1, 3],
    [0, 2, 6],
    [1, 3, 8],
    [3, 4, 1],
    [4, 4, 0],
    [-5, 99, 8],
  ])("rows %d..%d touch %d lanes", (first, end, lanes) => {
    expect(lanesInRows(graph.rows, first, end)).toBe(lanes);
  });
});

describe("the graph column's width", () => {
  it("fits a history with few lanes exactly, like every lane given its room", () => {
    // Two lanes in a history of two: the margins and the two lanes.
    expect(columnWidth(2, 2, 1100, null)).toBe(graphWidth(2));
    expect(columnWidth(1, 1, 1100, null)).toBe(graphWidth(1));
  });

  it("grows in steps of lanes, so scrolling past one lane does not move the text", () => {
    expect(columnWidth(5, 300, 1100, null)).toBe(graphWidth(8));
    expect(columnWidth(8, 300, 1100, null)).toBe(graphWidth(8));
    expect(columnWidth(9, 300, 1100, null)).toBe(graphWidth(12));
  });

  it.each([
    // view width: at most a third, on a lane boundary
    [1100, snapToLanes(330)],
    [600, snapToLanes(180)],
    // A narrow view: the text's room comes first.
    [380, snapToLanes(380 - 300)],
  ])("hundreds of lanes in a view of %d px take %d px", (view, width) => {
    const w = columnWidth(280, 280, view, null);
    expect(w).toBe(width);
    expect(w).toBeLessThanOrEqual(view * 0.3);
    // The edge falls in the margin after a lane, never through one.
    expect((w - 26) % 13).toBe(0);
  });

  it("takes the user's width as its limit, within the view's share", () => {
    expect(columnWidth(280, 280, 1100, 500)).toBe(snapToLanes(500));
    // Dragged past the most it may take: the row text keeps its room.
    expect(columnWidth(280, 280, 1100, 5000)).toBe(snapToLanes(maxColumnWidth(1100)));
    expect(1100 - columnWidth(280, 280, 1100, 5000)).toBeGreaterThanOrEqual(1100 * 0.4);
    // Dragged to nothing: one lane stays.
    expect(columnWidth(280, 280, 1100, 1)).toBe(MIN_COLUMN);
    // A wide user width does not widen a column whose lanes need less.
    expect(columnWidth(3, 280, 1100, 900)).toBe(graphWidth(4));
  });

  it("keeps the text inside even a narrow view", () => {
    for (const view of [200, 320, 500, 640]) {
      const w = columnWidth(280, 280, view, 10_000);
      expect(w).toBeGreaterThanOrEqual(MIN_COLUMN);
      expect(w === MIN_COLUMN || view - w >= Math.min(300, view * 0.4)).toBe(true);
    }
  });

  it("fits the lanes before the view is measured", () => {
    expect(columnWidth(6, 300, 0, null)).toBe(graphWidth(8));
  });

  it.each([
    [graphWidth(1), 1],
    [graphWidth(20), 20],
    [graphWidth(20) + 12, 20],
    [10, 1],
  ])("a column of %d px shows %d lanes whole", (width, lanes) => {
    expect(lanesShown(width)).toBe(lanes);
  });
});
