import { describe, expect, it } from "vitest";
import type { DiffLineDto, HunkDto } from "../bridge/records";
import { analyseHunk, pairChangedLines, tokenize, wordDiff, WORD_DIFF_TOKEN_CAP } from "./wordDiff";

const line = (origin: DiffLineDto["origin"], content = ""): DiffLineDto => ({ origin, oldLine: null, newLine: null, content });
const marked = (segments: { text: string; changed: boolean }[]) => segments.filter((s) => s.changed).map((s) => s.text);

describe("tokenize", () => {
  it.each([
    ["a_b$9 c", ["a_b$9", " ", "c"]],
    ["obj.name", ["obj", ".", "name"]],
    ["\t  \tx", ["\t  \t", "x"]],
    ["a+=b", ["a", "+", "=", "b"]],
    ["é→x", ["é", "→", "x"]],
    ["", []],
  ])("cuts %j into %j", (text, tokens) => {
    expect(tokenize(text)).toEqual(tokens);
    expect(tokenize(text).join("")).toBe(text);
  });
});

describe("wordDiff", () => {
  it("marks only the identifier that differs", () => {
    const { removed, added } = wordDiff("let total = count + 1;", "let total = amount + 1;");
    expect(marked(removed)).toEqual(["count"]);
    expect(marked(added)).toEqual(["amount"]);
    expect(removed.map((s) => s.text).join("")).toBe("let total = count + 1;");
    expect(added.map((s) => s.text).join("")).toBe("let total = amount + 1;");
  });

  it("keeps pieces alternating between changed and unchanged", () => {
    const { removed, added } = wordDiff("a b c d", "x b y d");
    for (const side of [removed, added]) {
      for (let i = 1; i < side.length; i++) expect(side[i].changed).not.toBe(side[i - 1].changed);
    }
  });

  it("drops ties from the removed side first", () => {
    expect(wordDiff("a", "b")).toEqual({ removed: [{ text: "a", changed: true }], added: [{ text: "b", changed: true }] });
  });

  it("marks an added line whole against an empty removed line", () => {
    expect(wordDiff("", "new text")).toEqual({ removed: [], added: [{ text: "new text", changed: true }] });
  });

  it(`compares ${WORD_DIFF_TOKEN_CAP} tokens word by word and marks whole lines above that`, () => {
    // n − 1 full stops (one token each) and a final word
    const tokens = (n: number, last: string) => [...Array(n - 1).fill("."), last].join("");
    expect(tokenize(tokens(400, "a"))).toHaveLength(400);
    const atCap = wordDiff(tokens(400, "a"), tokens(400, "b"));
    expect(marked(atCap.removed)).toEqual(["a"]);
    const over = wordDiff(tokens(401, "a"), tokens(400, "b"));
    expect(over.removed).toEqual([{ text: tokens(401, "a"), changed: true }]);
    expect(over.added).toEqual([{ text: tokens(400, "b"), changed: true }]);
  });
});

describe("pairChangedLines", () => {
  it.each([
    ["three removed then two added pair first with first", ["-", "-", "-", "+", "+"], [[0, 3], [1, 4]]],
    ["an added run after context pairs nothing", [" ", "+", "+"], []],
    ["context between the runs breaks the pairing", ["-", " ", "+"], []],
    ["two runs in one hunk", ["-", "+", " ", "-", "-", "+"], [[0, 1], [3, 5]]],
    ["an end-of-file marker ends the added run", ["-", "+", ">", "+"], [[0, 1]]],
  ] as const)("%s", (_name, origins, expected) => {
    const pairs = pairChangedLines(origins.map((o) => line(o)));
    const want = new Map<number, { partner: number }>();
    for (const [r, a] of expected) {
      want.set(r, { partner: a });
      want.set(a, { partner: r });
    }
    expect(pairs).toEqual(want);
  });
});

describe("hunk analysis", () => {
  const hunk = (lines: DiffLineDto[]): HunkDto => ({ header: "@@ -1 +1 @@", lines });

  it("recognises a change of white space only, anywhere in the line", () => {
    const a = analyseHunk(hunk([line("-", "if (a+b) {"), line("+", "  if ( a + b ) {"), line("-", "cat"), line("+", "bat")]));
    expect([...a.whitespaceOnly].sort()).toEqual([0, 1]);
    expect(marked(a.segments.get(2)!)).toEqual(["cat"]);
    expect(marked(a.segments.get(3)!)).toEqual(["bat"]);
  });

  it("gives unpaired lines no segments", () => {
    const a = analyseHunk(hunk([line("-", "one"), line("-", "two"), line("-", "three"), line("+", "uno"), line("+", "dos")]));
    expect([...a.segments.keys()].sort()).toEqual([0, 1, 3, 4]);
    expect(a.segments.has(2)).toBe(false);
  });
});
