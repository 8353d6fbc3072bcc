// The palette's entries, drawn at every drawing from the command registry's rows and the
// workspace state, and how a query ranks them.
import type { Operations, PaletteInput } from "../registry/rows";
import { paletteEntries, type PaletteCommand } from "../registry/surfaces";
import type { PaletteActions } from "../workspace/types";

export type { Operations, PaletteActions, PaletteCommand, PaletteInput };
export { branchDetail } from "../registry/rows";

export const buildPaletteCommands = (input: PaletteInput): PaletteCommand[] => paletteEntries(input);

// A substring scores by how early it starts; otherwise the query's characters are found in order,
// earning more where they follow one another or begin a word.
export function scoreCommand(query: string, command: PaletteCommand): number {
  const q = query.trim().toLowerCase();
  if (q === "") return 1;
  const t = `${command.label} ${command.detail ?? ""}`.toLowerCase();
  const at = t.indexOf(q);
  if (at >= 0) return 1000 - at;
  let start = 0;
  let score = 0;
  let last = -1;
  for (const c of q) {
    const p = t.indexOf(c, start);
    if (p < 0) return 0;
    if (p === last + 1) score += 3;
    else if (p === 0 || t[p - 1] === " " || t[p - 1] === "/") score += 2;
    else score += 1;
    last = p;
    start = p + 1;
  }
  return score;
}

// Sort is stable, so entries of equal score keep the order they were built in.
export function filterCommands(commands: PaletteCommand[], query: string): PaletteCommand[] {
  return commands
    .map((command) => ({ command, score: scoreCommand(query, command) }))
    .filter((entry) => entry.score > 0)
    .sort((a, b) => b.score - a.score)
    .map((entry) => entry.command);
}

// Arrow keys stop at either end of the list. An index past the end (the list shrank while the
// palette was open) leaves ArrowDown on the last entry.
export function stepActive(active: number | null, count: number, key: "ArrowDown" | "ArrowUp"): number | null {
  if (count === 0) return null;
  if (active === null || active >= count) return count - 1;
  return key === "ArrowDown" ? Math.min(active + 1, count - 1) : Math.max(active - 1, 0);
}
