// Resolving a conflicted file region by region: the text written back and the folding of long
// settled regions.
import type { RegionDto } from "../bridge/records";

export type RegionChoice = "ours" | "theirs" | "both" | "theirs-first";

export const REGION_CHOICE_TEXTS: Record<RegionChoice | "none", string> = {
  none: "Not decided",
  ours: "Taking this side",
  theirs: "Taking the other side",
  both: "Taking both",
  "theirs-first": "Taking both, other way round",
};

// The file's new text. Lines are joined with the file's own line ending, and the text ends with
// one only when the conflicted file did: a CRLF file stays CRLF, a missing final newline stays
// missing.
export function resolvedFileText(regions: readonly RegionDto[], choices: ReadonlyMap<number, RegionChoice>): string {
  const lines: string[] = [];
  regions.forEach((region, index) => {
    if (region.kind === "settled") {
      lines.push(...region.lines);
      return;
    }
    switch (choices.get(index)) {
      case "ours":
        lines.push(...region.ours);
        break;
      case "theirs":
        lines.push(...region.theirs);
        break;
      case "both":
        lines.push(...region.ours, ...region.theirs);
        break;
      case "theirs-first":
        lines.push(...region.theirs, ...region.ours);
        break;
      default:
        break;
    }
  });
  if (lines.length === 0) return "";
  const first = regions[0];
  const eol = first?.lineEnding ?? "\n";
  const finalNewline = first?.finalNewline ?? true;
  return lines.join(eol) + (finalNewline ? eol : "");
}

export function hunkCount(regions: readonly RegionDto[]): number {
  return regions.filter((r) => r.kind === "hunk").length;
}

export function undecidedCount(regions: readonly RegionDto[], choices: ReadonlyMap<number, RegionChoice>): number {
  let left = 0;
  regions.forEach((r, i) => {
    if (r.kind === "hunk" && !choices.has(i)) left++;
  });
  return left;
}

export function regionsFootText(regions: readonly RegionDto[], choices: ReadonlyMap<number, RegionChoice>): string {
  const n = hunkCount(regions);
  const left = undecidedCount(regions, choices);
  return left === 0 ? `All ${n} decided` : `${left} of ${n} still to decide`;
}

// A settled region longer than 8 lines shows its first 4, a fold, and its last 4.
export function foldSettled(lines: readonly string[]): { head: string[]; hidden: number; tail: string[] } {
  if (lines.length <= 8) return { head: [...lines], hidden: 0, tail: [] };
  return { head: lines.slice(0, 4), hidden: lines.length - 8, tail: lines.slice(-4) };
}

// A click on the choice already set clears it.
export function toggleChoice(
  choices: ReadonlyMap<number, RegionChoice>,
  index: number,
  choice: RegionChoice,
): Map<number, RegionChoice> {
  const next = new Map(choices);
  if (next.get(index) === choice) next.delete(index);
  else next.set(index, choice);
  return next;
}
