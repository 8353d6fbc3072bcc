// Finding commits among the loaded graph rows by message, author, hash or ref name.
import type { GraphRowDto } from "../bridge/records";

// Each row's searchable text, lower-cased once per graph: the summary, the author, the short id
// and the ref names, one per line (no word of a query holds a line break, so no match spans two
// fields). The full id is matched from its start apart.
//
// Beside each text, the characters it holds as 64 bits (two words): a row whose bits lack one of a
// word's cannot hold the word, so most rows of a rare letter are passed over without reading their
// text. Letters and digits have a bit each (a one-character word is then answered by its bit
// alone); every other character shares one of the remaining bits.
interface Haystacks {
  texts: string[];
  ids: string[];
  low: Uint32Array;
  high: Uint32Array;
}

const OWN_BITS = 36;
function bitOf(code: number): number {
  if (code >= 97 && code <= 122) return code - 97;
  if (code >= 48 && code <= 57) return code - 48 + 26;
  return OWN_BITS + (code % (64 - OWN_BITS));
}

// The bits of the characters of `text`, as [low, high].
function bitsOf(text: string): [number, number] {
  let low = 0;
  let high = 0;
  for (let k = 0; k < text.length; k++) {
    const bit = bitOf(text.charCodeAt(k));
    if (bit < 32) low |= 1 << bit;
    else high |= 1 << (bit - 32);
  }
  return [low, high];
}

const haystacks = new WeakMap<readonly GraphRowDto[], Haystacks>();
function haystackOf(rows: readonly GraphRowDto[]): Haystacks {
  let found = haystacks.get(rows);
  if (!found) {
    const texts = new Array<string>(rows.length);
    const ids = new Array<string>(rows.length);
    const low = new Uint32Array(rows.length);
    const high = new Uint32Array(rows.length);
    for (let i = 0; i < rows.length; i++) {
      const row = rows[i];
      let text = `${row.summary}\n${row.author}\n${row.short}`;
      for (const ref of row.refs) text += `\n${ref.name}`;
      texts[i] = text.toLowerCase();
      ids[i] = row.id.toLowerCase();
      [low[i], high[i]] = bitsOf(texts[i]);
    }
    found = { texts, ids, low, high };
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
    const { texts, ids, low, high } = haystackOf(rows);
    const wanted = words.map((word) => {
      const [wordLow, wordHigh] = bitsOf(word);
      // A letter or a digit alone is in the text exactly when its bit is.
      return {
        word,
        low: wordLow,
        high: wordHigh,
        first: word.charCodeAt(0),
        byBits: word.length === 1 && bitOf(word.charCodeAt(0)) < OWN_BITS,
      };
    });
    const candidates = last && last.rows === rows && narrows(words, last.words) ? last.matches : null;
    const count = candidates ? candidates.length : rows.length;
    for (let k = 0; k < count; k++) {
      const i = candidates ? candidates[k] : k;
      const rowLow = low[i];
      const rowHigh = high[i];
      let all = true;
      for (const w of wanted) {
        const inText = (rowLow & w.low) === w.low && (rowHigh & w.high) === w.high && (w.byBits || texts[i].includes(w.word));
        // Most rows miss a rare word: their id's first character settles it without a string op.
        if (!inText && (ids[i].charCodeAt(0) !== w.first || !ids[i].startsWith(w.word))) {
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
