// Syntax colouring of one diff line, and its merge with the word diff into display pieces.
// The highlighter's result is read from its token tree, never from its markup: the page builds
// every piece as React text.
import hljs from "highlight.js/lib/core";
import bash from "highlight.js/lib/languages/bash";
import css from "highlight.js/lib/languages/css";
import go from "highlight.js/lib/languages/go";
import ini from "highlight.js/lib/languages/ini";
import java from "highlight.js/lib/languages/java";
import javascript from "highlight.js/lib/languages/javascript";
import json from "highlight.js/lib/languages/json";
import markdown from "highlight.js/lib/languages/markdown";
import python from "highlight.js/lib/languages/python";
import ruby from "highlight.js/lib/languages/ruby";
import rust from "highlight.js/lib/languages/rust";
import shell from "highlight.js/lib/languages/shell";
import sql from "highlight.js/lib/languages/sql";
import typescript from "highlight.js/lib/languages/typescript";
import xml from "highlight.js/lib/languages/xml";
import yaml from "highlight.js/lib/languages/yaml";
import type { WordSegment } from "./wordDiff";

const GRAMMARS = {
  bash,
  css,
  go,
  ini,
  java,
  javascript,
  json,
  markdown,
  python,
  ruby,
  rust,
  shell,
  sql,
  typescript,
  xml,
  yaml,
};
for (const [name, grammar] of Object.entries(GRAMMARS)) hljs.registerLanguage(name, grammar);

export const LANGUAGE_BY_EXTENSION: Readonly<Record<string, string>> = {
  bash: "bash",
  c: "cpp",
  cjs: "javascript",
  css: "css",
  go: "go",
  htm: "xml",
  html: "xml",
  java: "java",
  js: "javascript",
  json: "json",
  jsx: "javascript",
  md: "markdown",
  mjs: "javascript",
  mts: "typescript",
  py: "python",
  rb: "ruby",
  rs: "rust",
  scss: "css",
  sh: "shell",
  sql: "sql",
  svg: "xml",
  toml: "ini",
  ts: "typescript",
  tsx: "typescript",
  xml: "xml",
  yaml: "yaml",
  yml: "yaml",
  zsh: "bash",
};

const LANGUAGE_BY_NAME: Readonly<Record<string, string>> = {
  dockerfile: "bash",
  gemfile: "ruby",
  makefile: "bash",
  rakefile: "ruby",
};

export function isRegisteredGrammar(name: string): boolean {
  return Object.hasOwn(GRAMMARS, name);
}

export function languageForPath(path: string): string | null {
  const name = path.slice(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1).toLowerCase();
  if (Object.hasOwn(LANGUAGE_BY_NAME, name)) return LANGUAGE_BY_NAME[name];
  const dot = name.lastIndexOf(".");
  if (dot < 0) return null;
  const extension = name.slice(dot + 1);
  if (!Object.hasOwn(LANGUAGE_BY_EXTENSION, extension)) return null;
  const grammar = LANGUAGE_BY_EXTENSION[extension];
  return isRegisteredGrammar(grammar) ? grammar : null;
}

export interface HighlightSegment {
  text: string;
  cls: string | null;
}

// The class a highlighting element would carry for a scope, as the highlighter names them.
function scopeClass(scope: string): string {
  if (scope.startsWith("language:")) return scope.replace("language:", "language-");
  if (scope.includes(".")) {
    const [first, ...rest] = scope.split(".");
    return [`hljs-${first}`, ...rest.map((piece, i) => `${piece}${"_".repeat(i + 1)}`)].join(" ");
  }
  return `hljs-${scope}`;
}

interface TokenNode {
  scope?: string;
  children: (string | TokenNode)[];
}

function walk(node: TokenNode, inherited: string | null, out: HighlightSegment[]): void {
  const cls = node.scope ? scopeClass(node.scope) : inherited;
  for (const child of node.children) {
    if (typeof child === "string") {
      if (child !== "") out.push({ text: child, cls });
    } else {
      walk(child, cls, out);
    }
  }
}

export function highlightSegments(text: string, language: string | null): HighlightSegment[] {
  if (!language || text === "" || !isRegisteredGrammar(language)) return [{ text, cls: null }];
  let root: TokenNode | undefined;
  try {
    const result = hljs.highlight(text, { language, ignoreIllegals: true }) as unknown as {
      _emitter?: { rootNode?: TokenNode };
    };
    root = result._emitter?.rootNode;
  } catch {
    return [{ text, cls: null }];
  }
  if (!root) return [{ text, cls: null }];
  const out: HighlightSegment[] = [];
  walk(root, null, out);
  // The tree must give the line back exactly; anything else is drawn plain.
  if (out.length === 0 || out.map((s) => s.text).join("") !== text) return [{ text, cls: null }];
  return out;
}

export interface DisplayPiece {
  text: string;
  cls: string | null;
  changed: boolean;
}

export function overlayWordDiff(h: readonly HighlightSegment[], w: readonly WordSegment[] | null | undefined): DisplayPiece[] {
  if (!w || w.length === 0) return h.map((s) => ({ text: s.text, cls: s.cls, changed: false }));
  const out: DisplayPiece[] = [];
  let hi = 0;
  let ho = 0;
  let wi = 0;
  let wo = 0;
  while (hi < h.length) {
    const hs = h[hi];
    if (ho >= hs.text.length) {
      hi++;
      ho = 0;
      continue;
    }
    if (wi >= w.length) {
      out.push({ text: hs.text.slice(ho), cls: hs.cls, changed: false });
      hi++;
      ho = 0;
      continue;
    }
    const ws = w[wi];
    if (wo >= ws.text.length) {
      wi++;
      wo = 0;
      continue;
    }
    const take = Math.min(hs.text.length - ho, ws.text.length - wo);
    out.push({ text: hs.text.slice(ho, ho + take), cls: hs.cls, changed: ws.changed });
    ho += take;
    wo += take;
  }
  return out;
}

// Colouring is memoised on (content, language, segments): the same line in the same file is
// coloured once however often it is drawn.
const plainCache = new Map<string, HighlightSegment[]>();
const PLAIN_CACHE_LIMIT = 5000;

export function displayPieces(content: string, language: string | null, parts: readonly WordSegment[] | null | undefined): DisplayPiece[] {
  const key = `${language ?? ""}\u0000${content}`;
  let h = plainCache.get(key);
  if (!h) {
    h = highlightSegments(content, language);
    if (plainCache.size >= PLAIN_CACHE_LIMIT) plainCache.clear();
    plainCache.set(key, h);
  }
  return overlayWordDiff(h, parts);
}
