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
  connections: [],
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
});
