// The few markdown forms that review comments lean on: paragraphs, fenced code, one-line quotes,
// and inline code spans, links and bold runs. Everything is built as React elements from text;
// nothing the forge sends is ever handed to the browser as markup, and a link is only shown:
// following it from inside the window would leave the program for a page we know nothing about.
import type { ReactNode } from "react";

export type MarkdownBlock =
  | { kind: "paragraph"; text: string }
  | { kind: "code"; text: string }
  | { kind: "quote"; text: string };

export type InlinePiece =
  | { kind: "text"; text: string }
  | { kind: "code"; text: string }
  | { kind: "link"; text: string; target: string }
  | { kind: "bold"; text: string };

const FENCE = /^\s*```\w*\s*$/;

export function markdownBlocks(source: string): MarkdownBlock[] {
  const lines = source.replace(/\r\n/g, "\n").split("\n");
  const blocks: MarkdownBlock[] = [];
  let paragraph: string[] = [];
  let fence: string[] | null = null;

  const endParagraph = () => {
    if (paragraph.length > 0) blocks.push({ kind: "paragraph", text: paragraph.join("\n") });
    paragraph = [];
  };

  for (const line of lines) {
    if (fence !== null) {
      if (FENCE.test(line)) {
        blocks.push({ kind: "code", text: fence.join("\n") });
        fence = null;
      } else {
        fence.push(line);
      }
    } else if (FENCE.test(line)) {
      endParagraph();
      fence = [];
    } else if (line.startsWith("> ")) {
      endParagraph();
      blocks.push({ kind: "quote", text: line.slice(2) });
    } else if (line.trim() === "") {
      endParagraph();
    } else {
      paragraph.push(line);
    }
  }
  if (fence !== null) blocks.push({ kind: "code", text: fence.join("\n") });
  endParagraph();
  return blocks;
}

// The three inline forms, tried at every place; at one place the earlier in this list wins.
const INLINE: { kind: "code" | "link" | "bold"; pattern: RegExp }[] = [
  { kind: "code", pattern: /`([^`]+)`/g },
  { kind: "link", pattern: /\[([^\]]+)\]\(([^)\s]+)\)/g },
  { kind: "bold", pattern: /\*\*([^*]+)\*\*/g },
];

export function inlinePieces(text: string): InlinePiece[] {
  const pieces: InlinePiece[] = [];
  let at = 0;
  while (at < text.length) {
    let best: { kind: "code" | "link" | "bold"; match: RegExpExecArray } | null = null;
    for (const { kind, pattern } of INLINE) {
      pattern.lastIndex = at;
      const match = pattern.exec(text);
      if (match && (best === null || match.index < best.match.index)) best = { kind, match };
    }
    if (best === null) break;
    const { kind, match } = best;
    if (match.index > at) pieces.push({ kind: "text", text: text.slice(at, match.index) });
    if (kind === "link") pieces.push({ kind, text: match[1], target: match[2] });
    else pieces.push({ kind, text: match[1] });
    at = match.index + match[0].length;
  }
  if (at < text.length) pieces.push({ kind: "text", text: text.slice(at) });
  return pieces;
}

function Inline({ text }: { text: string }) {
  return (
    <>
      {inlinePieces(text).map((piece, i) => {
        switch (piece.kind) {
          case "code":
            return <code key={i}>{piece.text}</code>;
          case "bold":
            return <strong key={i}>{piece.text}</strong>;
          case "link":
            return (
              <span key={i} className="md-link" title={piece.target}>
                {piece.text}
              </span>
            );
          default:
            return <span key={i}>{piece.text}</span>;
        }
      })}
    </>
  );
}

export function MarkdownText({ text }: { text: string }) {
  const blocks: ReactNode[] = markdownBlocks(text).map((block, i) => {
    if (block.kind === "code") {
      return (
        <pre key={i} className="md-code">
          <code>{block.text}</code>
        </pre>
      );
    }
    if (block.kind === "quote") {
      return (
        <blockquote key={i} className="md-quote">
          <Inline text={block.text} />
        </blockquote>
      );
    }
    // The line ends of a paragraph flow together as spaces.
    return (
      <p key={i}>
        <Inline text={block.text.replace(/\n/g, " ")} />
      </p>
    );
  });
  return <div className="md">{blocks}</div>;
}
