import { describe, expect, it } from "vitest";
import { rowConnections } from "./graph";
import type { CommitGraphDto, GraphEdgeDto, GraphRowDto } from "./records";

function row(straight: number[], bends: number[]): GraphRowDto {
  return { id: "0".repeat(40), short: "0000000", summary: "", author: "", email: "", time: 0, lane: 0, straight, bends, refs: [] };
}

function graphOf(rows: GraphRowDto[]): CommitGraphDto {
  return { rows, laneCount: 4, tookMs: 0 };
}

// The compact form as the back end makes it from a full list, ascending by lane.
function compact(edges: GraphEdgeDto[]): GraphRowDto {
  const straight: number[] = [];
  const bends: number[] = [];
  for (const e of edges) {
    if (e.from !== e.lane || e.to !== e.lane) bends.push(e.from, e.to, e.lane);
    else if (straight.length > 0 && straight[straight.length - 1] === e.lane) straight[straight.length - 1] = e.lane + 1;
    else straight.push(e.lane, e.lane + 1);
  }
  return row(straight, bends);
}

describe("rowConnections", () => {
  it("expands the rows of a worked example in lane order", () => {
    // G 1:1:1 / D 0:0:0 1:0:1 / M 0:0:0 0:1:1 / B 0:0:0 / A (last row)
    const g = graphOf([row([1, 2], []), row([0, 1], [1, 0, 1]), row([0, 1], [0, 1, 1]), row([0, 1], []), row([], [])]);
    const drawn = g.rows.map((_, i) => rowConnections(g, i).map((e) => `${e.from}:${e.to}:${e.lane}`).join(" "));
    expect(drawn).toEqual(["1:1:1", "0:0:0 1:0:1", "0:0:0 0:1:1", "0:0:0", ""]);
  });

  it("merges bends before, between and after straight runs", () => {
    const g = graphOf([row([1, 3, 5, 6], [0, 1, 0, 2, 4, 3, 3, 2, 4, 0, 7, 7])]);
    expect(rowConnections(g, 0)).toEqual([
      { from: 0, to: 1, lane: 0 },
      { from: 1, to: 1, lane: 1 },
      { from: 2, to: 2, lane: 2 },
      { from: 2, to: 4, lane: 3 },
      { from: 3, to: 2, lane: 4 },
      { from: 5, to: 5, lane: 5 },
      { from: 0, to: 7, lane: 7 },
    ]);
  });

  it("gives back every full list it was made from", () => {
    let seed = 11;
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    for (let trial = 0; trial < 300; trial++) {
      const edges: GraphEdgeDto[] = [];
      for (let lane = 0; lane < 40; lane++) {
        const roll = random(10);
        if (roll < 3) continue;
        edges.push(roll < 8 ? { from: lane, to: lane, lane } : { from: random(40), to: random(40), lane });
      }
      expect(rowConnections(graphOf([compact(edges)]), 0)).toEqual(edges);
    }
  });

  it("answers nothing for a row that is not there", () => {
    expect(rowConnections(graphOf([]), 0)).toEqual([]);
  });
});
