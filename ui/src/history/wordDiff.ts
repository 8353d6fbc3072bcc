// The word-level comparison of a removed line with the added line that replaced it, the pairing
// of removed and added lines inside a hunk, and the per-hunk analysis the diff view draws from.
import type { DiffLineDto, HunkDto } from "../bridge/records";

export interface WordSegment {
  text: string;
  changed: boolean;
}

// Past this many tokens on either side the comparison table would grow with the square of the
// line; such lines are marked whole instead.
export const WORD_DIFF_TOKEN_CAP = 400;

const TOKEN = /\s+|[A-Za-z0-9_$]+|[\s\S]/gu;

// White space runs, identifier-like runs and single other characters; joined they give the line.
export function tokenize(text: string): string[] {
  return text.match(TOKEN) ?? [];
}

function appendPiece(out: WordSegment[], text: string, changed: boolean): void {
  const last = out[out.length - 1];
  if (last && last.changed === changed) last.text += text;
  else out.push({ text, changed });
}

export function wordDiff(a: string, b: string): { removed: WordSegment[]; added: WordSegment[] } {
  const A = tokenize(a);
  const B = tokenize(b);
  const n = A.length;
  const m = B.length;
  if (n > WORD_DIFF_TOKEN_CAP || m > WORD_DIFF_TOKEN_CAP) {
    return { removed: [{ text: a, changed: true }], added: [{ text: b, changed: true }] };
  }
  // L[i][j] = length of the longest common subsequence of A[i..] and B[j..], in one flat array.
  const width = m + 1;
  const L = new Uint16Array((n + 1) * width);
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      L[i * width + j] =
        A[i] === B[j]
          ? L[(i + 1) * width + j + 1] + 1
          : Math.max(L[(i + 1) * width + j], L[i * width + j + 1]);
    }
  }
  const removed: WordSegment[] = [];
  const added: WordSegment[] = [];
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (A[i] === B[j]) {
      appendPiece(removed, A[i], false);
      appendPiece(added, B[j], false);
      i++;
      j++;
    } else if (L[(i + 1) * width + j] >= L[i * width + j + 1]) {
      appendPiece(removed, A[i++], true);
    } else {
      appendPiece(added, B[j++], true);
    }
  }
  while (i < n) appendPiece(removed, A[i++], true);
  while (j < m) appendPiece(added, B[j++], true);
  return { removed, added };
}

// Each removed line of a run is paired by position with the added line of the run right after it.
export function pairChangedLines(lines: readonly DiffLineDto[]): Map<number, { partner: number }> {
  const pairs = new Map<number, { partner: number }>();
  let k = 0;
  while (k < lines.length) {
    if (lines[k].origin !== "-") {
      k++;
      continue;
    }
    const removedStart = k;
    while (k < lines.length && lines[k].origin === "-") k++;
    const removedEnd = k;
    const addedStart = k;
    while (k < lines.length && lines[k].origin === "+") k++;
    const count = Math.min(removedEnd - removedStart, k - addedStart);
    for (let p = 0; p < count; p++) {
      pairs.set(removedStart + p, { partner: addedStart + p });
      pairs.set(addedStart + p, { partner: removedStart + p });
    }
  }
  return pairs;
}

export interface HunkAnalysis {
  segments: Map<number, WordSegment[]>;
  whitespaceOnly: Set<number>;
  pairs: Map<number, { partner: number }>;
}

const WHITE = /\s+/gu;

export function analyseHunk(hunk: HunkDto): HunkAnalysis {
  const pairs = pairChangedLines(hunk.lines);
  const segments = new Map<number, WordSegment[]>();
  const whitespaceOnly = new Set<number>();
  for (const [index, { partner }] of pairs) {
    if (hunk.lines[index].origin !== "-") continue;
    const r = hunk.lines[index].content;
    const d = hunk.lines[partner].content;
    const diff = wordDiff(r, d);
    segments.set(index, diff.removed);
    segments.set(partner, diff.added);
    if (r.replace(WHITE, "") === d.replace(WHITE, "")) {
      whitespaceOnly.add(index);
      whitespaceOnly.add(partner);
    }
  }
  return { segments, whitespaceOnly, pairs };
}

// Hunks are records the view never changes, so the analysis can hang off the hunk object itself.
const analyses = new WeakMap<HunkDto, HunkAnalysis>();
export function hunkAnalysis(hunk: HunkDto): HunkAnalysis {
  let found = analyses.get(hunk);
  if (!found) {
    found = analyseHunk(hunk);
    analyses.set(hunk, found);
  }
  return found;
}
