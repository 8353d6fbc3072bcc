import { describe, expect, it } from "vitest";
import type { GraphRowDto } from "../bridge/records";
import { searchCommits } from "./searchCommits";

const row = (id: string, summary: string, author: string, refs: string[] = []): GraphRowDto => ({
  id,
  short: id.slice(0, 7),
  summary,
  author,
  email: "",
  time: 0,
  lane: 0,
  straight: [],
  bends: [],
  refs: refs.map((name) => ({ name, kind: "tag" as const })),
});

const A = row("a1b2c3d4e5f60718293a4b5c6d7e8f9012345678", "Fix the parser", "Ada Lovelace", ["v1.0"]);
const B = row("ffffeeee11112222333344445555666677778888", "Parser tests", "Grace Hopper");
const C = row("0123456789abcdef0123456789abcdef01234567", "Release", "Ada Lovelace", ["origin/main"]);
const rows = [A, B, C];
const ids = (found: GraphRowDto[]) => found.map((r) => r.short);

describe("searchCommits", () => {
  it.each([
    ["   ", []],
    ["parser", [A, B]],
    ["PARSER ada", [A]],
    ["parser hopper", [B]],
    [A.id, [A]],
    [A.id.slice(0, 12), [A]],
    ["2c3d", [A]], // inside the short id
    ["e5f607", []], // inside the full id but past the short id
    ["V1.0", [A]],
    ["main", [C]],
    ["nothing-like-this", []],
  ] as const)("%j", (query, expected) => {
    expect(ids(searchCommits(rows, query))).toEqual(ids([...expected]));
  });

  it("answers the same list again for the same rows and query, and keeps the graph's order", () => {
    const first = searchCommits(rows, "ada");
    expect(searchCommits(rows, "ada")).toBe(first);
    expect(ids(first)).toEqual(ids([A, C]));
  });

  it("answers a query typed on from the last one as a search from scratch would", () => {
    const many = Array.from({ length: 300 }, (_, i) =>
      row(i.toString(16).padStart(40, "a"), `Change ${i} on topic-${i % 17}`, i % 3 ? "Ada Lovelace" : "Grace Hopper", i % 29 ? [] : [`v${i}`]),
    );
    const typed = ["t", "to", "top", "topic-1", "topic-1 a", "topic-1 ad", "opic", "c", "ch 1", "change 1", "aaaa", "aaaaaaa0", "v", "v2", ""];
    // Each from scratch first (a new list every time), then the same queries one after the other.
    const fresh = typed.map((query) => ids(searchCommits([...many], query)));
    expect(typed.map((query) => ids(searchCommits(many, query)))).toEqual(fresh);
    expect(fresh[3].length).toBeGreaterThan(0);
  });
});
