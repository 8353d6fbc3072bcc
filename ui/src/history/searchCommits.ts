// Placeholder until the commit search lands: a plain case-insensitive match.
import type { GraphRowDto } from "../bridge/records";

export function searchCommits(rows: GraphRowDto[], query: string): GraphRowDto[] {
  const needle = query.trim().toLowerCase();
  if (needle === "") return [];
  return rows.filter(
    (r) => r.summary.toLowerCase().includes(needle) || r.id.startsWith(needle) || r.author.toLowerCase().includes(needle),
  );
}
