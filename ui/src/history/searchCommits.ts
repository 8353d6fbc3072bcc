// Finding commits among the loaded graph rows by message, author, hash or ref name.
import type { GraphRowDto } from "../bridge/records";

interface Haystack {
  summary: string;
  author: string;
  id: string;
  short: string;
  refs: string[];
}

// The lower-cased fields of every row, made once per graph rather than once per keystroke.
const haystacks = new WeakMap<readonly GraphRowDto[], Haystack[]>();
function haystackOf(rows: readonly GraphRowDto[]): Haystack[] {
  let found = haystacks.get(rows);
  if (!found) {
    found = rows.map((row) => ({
      summary: row.summary.toLowerCase(),
      author: row.author.toLowerCase(),
      id: row.id.toLowerCase(),
      short: row.short.toLowerCase(),
      refs: row.refs.map((r) => r.name.toLowerCase()),
    }));
    haystacks.set(rows, found);
  }
  return found;
}

export function queryWords(query: string): string[] {
  return query
    .trim()
    .toLowerCase()
    .split(/\s+/u)
    .filter((w) => w !== "");
}

function wordMatches(h: Haystack, word: string): boolean {
  return (
    h.summary.includes(word) ||
    h.author.includes(word) ||
    h.id.startsWith(word) ||
    h.short.includes(word) ||
    h.refs.some((r) => r.includes(word))
  );
}

// The last answer is kept, so drawing the workspace again with the same rows and query costs
// nothing.
let last: { rows: readonly GraphRowDto[]; query: string; result: GraphRowDto[] } | null = null;

export function searchCommits(rows: readonly GraphRowDto[], query: string): GraphRowDto[] {
  if (last && last.rows === rows && last.query === query) return last.result;
  const words = queryWords(query);
  let result: GraphRowDto[] = [];
  if (words.length > 0) {
    const hay = haystackOf(rows);
    for (let i = 0; i < rows.length; i++) {
      if (words.every((w) => wordMatches(hay[i], w))) result.push(rows[i]);
    }
  } else {
    result = [];
  }
  last = { rows, query, result };
  return result;
}
