import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { inlinePieces, markdownBlocks, MarkdownText } from "./markdown";

const html = (text: string) => renderToStaticMarkup(<MarkdownText text={text} />);

describe("markdown blocks", () => {
  it("splits paragraphs at blank lines and keeps a paragraph's lines together", () => {
    expect(markdownBlocks("one\ntwo\r\n\r\n  \nthree")).toEqual([
      { kind: "paragraph", text: "one\ntwo" },
      { kind: "paragraph", text: "three" },
    ]);
  });

  it("reads fence lines strictly, keeps fenced text as it is, and runs an open fence to the end", () => {
    expect(markdownBlocks("a\n```js  \n**x**\n\n> y\n```\nb")).toEqual([
      { kind: "paragraph", text: "a" },
      { kind: "code", text: "**x**\n\n> y" },
      { kind: "paragraph", text: "b" },
    ]);
    // A blank and a word, or a word with a sign in it, make ordinary text.
    expect(markdownBlocks("``` js\n```c++")).toEqual([{ kind: "paragraph", text: "``` js\n```c++" }]);
    expect(markdownBlocks("```\nnever closed\n")).toEqual([{ kind: "code", text: "never closed\n" }]);
  });

  it("makes each '> ' line a quote of its own; '>' alone or '>x' is text", () => {
    expect(markdownBlocks("> one\n> two\n>\n>three")).toEqual([
      { kind: "quote", text: "one" },
      { kind: "quote", text: "two" },
      { kind: "paragraph", text: ">\n>three" },
    ]);
  });
});

describe("inline forms", () => {
  it.each([
    ["`x` and **y**", [{ kind: "code", text: "x" }, { kind: "text", text: " and " }, { kind: "bold", text: "y" }]],
    ["see [docs](guide.md)", [{ kind: "text", text: "see " }, { kind: "link", text: "docs", target: "guide.md" }]],
    ["**a*b**", [{ kind: "text", text: "**a*b**" }]],
    // Nothing nests, and at one place a code span wins.
    ["`**not bold**`", [{ kind: "code", text: "**not bold**" }]],
    ["**[a](b)**", [{ kind: "bold", text: "[a](b)" }]],
    ["[a](b c)", [{ kind: "text", text: "[a](b c)" }]],
  ])("%s", (text, pieces) => {
    expect(inlinePieces(text)).toEqual(pieces);
  });
});

describe("MarkdownText", () => {
  it("shows a link as text with its target as the tooltip, and never as an anchor", () => {
    const out = html("see [docs](javascript:alert(1)) and [x](https://example.com)");
    expect(out).not.toContain("<a");
    expect(out).not.toContain("href");
    expect(out).toContain('<span class="md-link" title="https://example.com">x</span>');
  });

  it("shows a table, a heading, a list and tags as literal text", () => {
    const table = "| a | b |\n|---|---|\n| <b>1</b> | 2 |";
    const out = html(`# Title\n\n- item\n\n${table}\n\n<img src=x onerror=alert(1)>`);
    expect(out).toBe(
      '<div class="md"><p><span># Title</span></p><p><span>- item</span></p>' +
        "<p><span>| a | b | |---|---| | &lt;b&gt;1&lt;/b&gt; | 2 |</span></p>" +
        "<p><span>&lt;img src=x onerror=alert(1)&gt;</span></p></div>",
    );
  });

  it("draws code blocks and quotes in their own elements", () => {
    expect(html("```\nlet x = 1;\n```\n> **so**")).toBe(
      '<div class="md"><pre class="md-code"><code>let x = 1;</code></pre>' +
        '<blockquote class="md-quote"><strong>so</strong></blockquote></div>',
    );
  });
});
