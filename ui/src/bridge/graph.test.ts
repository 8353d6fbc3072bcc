import { describe, expect, it, vi } from "vitest";
import { FIRST_ROWS, GraphAnswerReader, lanesInRows, rowConnections } from "./graph";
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

describe("reading the graph's answer as it arrives", () => {
  // Summaries with everything that could look like a row boundary inside a string.
  const tricky = ['},{"id":"x', "}],\"laneCount\":9", "ünïcødé ✓ 𝄞", "back\\slash", 'quote " and }{', ""];
  const rowOf = (i: number) => ({
    id: i.toString(16).padStart(40, "0"),
    short: i.toString(16).padStart(7, "0"),
    summary: tricky[i % tricky.length] + ` ${i}`,
    author: "Ada",
    email: "ada@example.com",
    time: 1_700_000_000 + i,
    lane: i % 37,
    straight: i % 3 === 0 ? [0, (i % 37) + 2] : [],
    bends: i % 5 === 0 ? [1, 0, 1] : [],
    refs: i % 11 === 0 ? [{ name: `topic-${i}`, kind: "branch" }] : [],
  });
  const graph = { rows: Array.from({ length: 500 }, (_, i) => rowOf(i)), laneCount: 39, tookMs: 12 };
  const bytesOf = (text: string) => new TextEncoder().encode(text);
  // Cuts the bytes into pieces of `size`, through the middle of characters and boundaries alike.
  const pieces = (bytes: Uint8Array, size: number) =>
    Array.from({ length: Math.ceil(bytes.length / size) }, (_, k) => bytes.subarray(k * size, (k + 1) * size));

  it.each([
    ["the window's body", JSON.stringify(graph), (v: unknown) => v],
    ["the test host's envelope", JSON.stringify({ ok: graph }), (v: unknown) => (v as { ok: unknown }).ok],
  ])("gives %s exactly as JSON.parse, whatever the pieces", (_, text, unwrap) => {
    for (const size of [13, 100, 4096, 1 << 20]) {
      const firsts: CommitGraphDto[] = [];
      const reader = new GraphAnswerReader((first) => firsts.push(first));
      for (const piece of pieces(bytesOf(text), size)) reader.push(piece);
      expect(unwrap(reader.finish())).toEqual(graph);
      // The first rows came once, before the end, as the answer's own first rows.
      expect(firsts).toHaveLength(1);
      expect(firsts[0].rows.length).toBeGreaterThanOrEqual(FIRST_ROWS);
      expect(firsts[0].rows).toEqual(graph.rows.slice(0, firsts[0].rows.length));
      expect(firsts[0].laneCount).toBe(lanesInRows(firsts[0].rows));
    }
  });

  it("hands over the first rows from a large first piece without the rows behind them, and holds the rest until they are painted", async () => {
    const frames: (() => void)[] = [];
    vi.stubGlobal("requestAnimationFrame", (run: () => void) => frames.push(run));
    try {
      const firsts: CommitGraphDto[] = [];
      const reader = new GraphAnswerReader((first) => firsts.push(first));
      const bytes = bytesOf(JSON.stringify(graph));
      const [head, tail] = [bytes.subarray(0, 40_000), bytes.subarray(40_000)];
      reader.push(head);
      expect(firsts.map((f) => f.rows.length)).toEqual([FIRST_ROWS]);
      reader.push(tail);
      let released = false;
      const waiting = reader.released().then(() => (released = true));
      await Promise.resolve();
      expect(released).toBe(false);
      for (const run of frames.splice(0)) run();
      await waiting;
      expect(reader.finish()).toEqual(graph);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it.each([
    ["an error envelope", JSON.stringify({ err: "could not find repository at '/nowhere'" })],
    ["an error text", JSON.stringify("could not find repository at '/nowhere'")],
    ["an empty graph", JSON.stringify({ rows: [], laneCount: 1, tookMs: 0 })],
    ["a short graph", JSON.stringify({ rows: graph.rows.slice(0, 3), laneCount: 39, tookMs: 1 })],
  ])("reads %s whole, with no first rows", (_, text) => {
    const firsts: unknown[] = [];
    const reader = new GraphAnswerReader((first) => firsts.push(first));
    for (const piece of pieces(bytesOf(text), 5)) reader.push(piece);
    expect(reader.finish()).toEqual(JSON.parse(text));
    expect(firsts).toEqual([]);
  });
});
