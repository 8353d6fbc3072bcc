import { describe, expect, it } from "vitest";
import { displayPieces, highlightSegments, languageForPath, overlayWordDiff } from "./highlight";

describe("languageForPath", () => {
  it.each([
    ["src/main.RS", "rust"],
    ["a/b/App.tsx", "typescript"],
    ["Dockerfile", "bash"],
    ["deploy/DOCKERFILE", "bash"],
    ["Gemfile", "ruby"],
    ["config.toml", "ini"],
    ["icon.svg", "xml"],
    ["win\\style.scss", "css"],
    ["run.zsh", "bash"],
    ["run.sh", "shell"],
    ["notes.txt", null],
    ["LICENSE", null],
    [".bashrc", null],
    ["main.c", null], // its grammar is not registered
  ])("%s → %s", (path, grammar) => {
    expect(languageForPath(path)).toBe(grammar);
  });
});

describe("highlightSegments", () => {
  it("gives the line back, each piece with the innermost highlighting class", () => {
    const text = 'const name = "x"; // note';
    const segments = highlightSegments(text, "javascript");
    expect(segments.map((s) => s.text).join("")).toBe(text);
    expect(segments.find((s) => s.text === "const")?.cls).toBe("hljs-keyword");
    expect(segments.find((s) => s.text === '"x"')?.cls).toBe("hljs-string");
    expect(segments.find((s) => s.text.includes("note"))?.cls).toBe("hljs-comment");
  });

  it("keeps tiered classes as the highlighter writes them", () => {
    const segments = highlightSegments("class Foo {}", "typescript");
    expect(segments.find((s) => s.text === "Foo")?.cls).toBe("hljs-title class_");
  });

  it("treats markup in the code as text", () => {
    const text = "<b onclick=\"alert(1)\">&amp;</b>";
    for (const language of ["xml", "javascript", null]) {
      const segments = highlightSegments(text, language);
      expect(segments.map((s) => s.text).join("")).toBe(text);
    }
  });

  it("leaves a line plain without a grammar, for an empty line and for an unknown grammar", () => {
    expect(highlightSegments("x = 1", null)).toEqual([{ text: "x = 1", cls: null }]);
    expect(highlightSegments("", "rust")).toEqual([{ text: "", cls: null }]);
    expect(highlightSegments("x", "cpp")).toEqual([{ text: "x", cls: null }]);
  });
});

describe("overlayWordDiff", () => {
  it("splits a string token that the word diff cuts in the middle", () => {
    const h = [
      { text: "x = ", cls: null },
      { text: '"ab', cls: "hljs-string" },
      { text: 'cd"', cls: "hljs-string" },
    ];
    const w = [
      { text: 'x = "a', changed: false },
      { text: "bc", changed: true },
      { text: 'd"', changed: false },
    ];
    expect(overlayWordDiff(h, w)).toEqual([
      { text: "x = ", cls: null, changed: false },
      { text: '"a', cls: "hljs-string", changed: false },
      { text: "b", cls: "hljs-string", changed: true },
      { text: "c", cls: "hljs-string", changed: true },
      { text: 'd"', cls: "hljs-string", changed: false },
    ]);
  });

  it("leaves everything unchanged without word segments, and the rest unchanged when they run out", () => {
    const h = [{ text: "abc", cls: "k" }];
    expect(overlayWordDiff(h, null)).toEqual([{ text: "abc", cls: "k", changed: false }]);
    expect(overlayWordDiff(h, [{ text: "a", changed: true }])).toEqual([
      { text: "a", cls: "k", changed: true },
      { text: "bc", cls: "k", changed: false },
    ]);
  });

  it("joins colouring and word marks for a real line", () => {
    const pieces = displayPieces("let count = 1;", "javascript", [
      { text: "let ", changed: false },
      { text: "count", changed: true },
      { text: " = 1;", changed: false },
    ]);
    expect(pieces.map((p) => p.text).join("")).toBe("let count = 1;");
    expect(pieces.filter((p) => p.changed).map((p) => p.text)).toEqual(["count"]);
    expect(pieces.find((p) => p.text === "let")?.cls).toBe("hljs-keyword");
  });
});
