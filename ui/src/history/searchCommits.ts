// Finding commits among the loaded graph rows by message, author, hash or ref name.
import type { GraphRowDto } from "../bridge/records";

// Each row's searchable text, lower-cased once per graph: the summary, the author, the short id
// and the ref names, one per line (no word of a query holds a line break, so no match spans two
// fields). The full id is matched from its start apart.
interface Haystacks {
  texts: string[];
  ids: string[];
}

const haystacks = new WeakMap<readonly GraphRowDto[], Haystacks>();
function haystackOf(rows: readonly GraphRowDto[]): Haystacks {
  let found = haystacks.get(rows);
  if (!found) {
    const texts = new Array<string>(rows.length);
    const ids = new Array<string>(rows.length);
    for (let i = 0; i < rows.length; i++) {
      const row = rows[i];
      let text = `${row.summary}\n${row.author}\n${row.short}`;
      for (const ref of row.refs) text += `\n${ref.name}`;
      texts[i] = text.toLowerCase();
      ids[i] = row.id.toLowerCase();
    }
    found = { texts, ids };
    haystacks.set(rows, found);
  }
  return found;
}

// Makes the searchable texts ahead of the first keystroke (the page calls it once the rows are
// shown and the page is idle), so that the first letter typed costs no more than the next.
export function prepareSearch(rows: readonly GraphRowDto[]): void {
  haystackOf(rows);
}

export function queryWords(query: string): string[] {
  return query
    .trim()
    .toLowerCase()
    .split(/\s+/u)
    .filter((w) => w !== "");
}

// The last answer is kept, so drawing the workspace again with the same rows and query costs
// nothing, and a query that only adds letters to the last one looks only among its matches.
let last: { rows: readonly GraphRowDto[]; words: string[]; query: string; matches: number[]; result: GraphRowDto[] } | null =
  null;

// Whether every row that matches `words` also matched `before`: each earlier word begins some
// word of the new query (a word found in the text, or beginning the id, then finds the earlier one
// there too). Typing on at the end of a query is the common case.
function narrows(words: readonly string[], before: readonly string[]): boolean {
  return before.length > 0 && before.every((b) => words.some((w) => w.startsWith(b)));
}

export function searchCommits(rows: readonly GraphRowDto[], query: string): GraphRowDto[] {
  if (last && last.rows === rows && last.query === query) return last.result;
  const words = queryWords(query);
  const matches: number[] = [];
  const result: GraphRowDto[] = [];
  if (words.length > 0) {
    const { texts, ids } = haystackOf(rows);
    const candidates = last && last.rows === rows && narrows(words, last.words) ? last.matches : null;
    const count = candidates ? candidates.length : rows.length;
    for (let k = 0; k < count; k++) {
      const i = candidates ? candidates[k] : k;
      const text = texts[i];
      let all = true;
      for (const word of words) {
        if (!text.includes(word) && !ids[i].startsWith(word)) {
          all = false;
          break;
        }
      }
      if (all) {
        matches.push(i);
        result.push(rows[i]);
      }
    }
  }
  last = { rows, words, query, matches, result };
  return result;
}
