// The connections of one row of the commit graph, expanded from the compact form the back end
// sends: the page draws only the rows near the visible window, so only those are expanded.
import type { CommitGraphDto, GraphEdgeDto, GraphRowDto } from "./records";

// Row `index`'s lines to the next row, ascending by lane, as {from, to, lane}; none past the end.
export function rowConnections(graph: CommitGraphDto, index: number): GraphEdgeDto[] {
  const row = graph.rows[index];
  if (!row) return [];
  const { straight, bends } = row;
  const out: GraphEdgeDto[] = [];
  let b = 0;
  for (let r = 0; r + 1 < straight.length; r += 2) {
    for (let lane = straight[r]; lane < straight[r + 1]; lane++) {
      while (b + 2 < bends.length && bends[b + 2] < lane) {
        out.push({ from: bends[b], to: bends[b + 1], lane: bends[b + 2] });
        b += 3;
      }
      out.push({ from: lane, to: lane, lane });
    }
  }
  for (; b + 2 < bends.length; b += 3) out.push({ from: bends[b], to: bends[b + 1], lane: bends[b + 2] });
  return out;
}

// The same connections with the straight lines cut at `lanes` (those from lane `lanes` on are left
// out; every bend is kept, since one may come in from far out), handed to `visit` without making a
// list: the view draws a window of rows this way on every frame of a scroll.
export function forEachConnection(
  row: GraphRowDto,
  lanes: number,
  visit: (from: number, to: number, lane: number) => void,
): void {
  const { straight, bends } = row;
  for (let r = 0; r + 1 < straight.length; r += 2) {
    const end = Math.min(straight[r + 1], lanes);
    for (let lane = straight[r]; lane < end; lane++) visit(lane, lane, lane);
  }
  for (let b = 0; b + 2 < bends.length; b += 3) visit(bends[b], bends[b + 1], bends[b + 2]);
}

// ---- Reading the graph's answer as it arrives ----
//
// A real project's graph is an answer of tens of megabytes, and a browser hands the page its body
// in small pieces over hundreds of milliseconds after the back end has finished. The rows are
// parsed batch by batch as the pieces come, and the first screenful is handed over at once, so
// the history shows while the rest is still on its way.

// Enough rows for the first screen of the tallest window, with the overscan below it.
export const FIRST_ROWS = 120;

// Between two rows the answer reads `},{"id":"`. Inside a JSON string every `"` is escaped, so
// those bytes can only be the boundary between two rows.
const ROW_BOUNDARY = '},{"id":"';
const OPENINGS = ['{"rows":[', '{"ok":{"rows":['];

export class GraphAnswerReader {
  private readonly decoder = new TextDecoder();
  private text = "";
  private opening: string | null = null;
  private whole = false;
  private readonly rows: GraphRowDto[] = [];
  private handedOver = false;
  private held = false;
  private release: Promise<void> | null = null;

  // `onFirstRows` receives, once, a graph of the first rows while the rest is still coming:
  // laneCount is the lanes those rows use and tookMs is null.
  constructor(private readonly onFirstRows?: (graph: CommitGraphDto) => void) {}

  push(bytes: Uint8Array): void {
    this.text += this.decoder.decode(bytes, { stream: true });
    if (this.whole || this.held) return;
    if (this.opening === null) {
      const start = this.text.trimStart();
      const opening = OPENINGS.find((o) => start.startsWith(o));
      if (opening === undefined) {
        // Not a graph (an error, or a form this reader does not know): parsed whole at the end.
        if (OPENINGS.every((o) => !o.startsWith(start.slice(0, o.length)))) this.whole = true;
        return;
      }
      this.opening = opening;
      this.text = start.slice(opening.length);
    }
    // Until the first rows are handed over, only as many rows as they need are parsed: the first
    // piece can be megabytes, and the engine parses it whole before anything shows.
    const wanted = this.handedOver || !this.onFirstRows ? -1 : FIRST_ROWS - this.rows.length;
    const cut = wanted > 0 ? nthBoundary(this.text, wanted) : this.text.lastIndexOf(ROW_BOUNDARY);
    if (cut < 0) return;
    const batch: GraphRowDto[] = JSON.parse(`[${this.text.slice(0, cut + 1)}]`);
    this.text = this.text.slice(cut + 2);
    for (const row of batch) this.rows.push(row);
    if (!this.handedOver && this.onFirstRows && this.rows.length >= FIRST_ROWS) {
      this.handedOver = true;
      const rows = this.rows.slice();
      this.onFirstRows({ rows, laneCount: Math.max(1, lanesInRows(rows)), tookMs: null as unknown as number });
      // The rest waits until the first rows are on screen: parsing it first would hold their
      // frame back by the time the engine takes over the megabytes behind them.
      this.holdUntilPainted();
    }
  }

  // Resolves once parsing may go on (at once when nothing holds it).
  released(): Promise<void> {
    return this.release ?? Promise.resolve();
  }

  private holdUntilPainted(): void {
    if (typeof requestAnimationFrame !== "function") return;
    this.held = true;
    this.release = new Promise((resolve) =>
      requestAnimationFrame(() =>
        setTimeout(() => {
          this.held = false;
          this.release = null;
          resolve();
        }, 0),
      ),
    );
  }

  // The whole answer, as JSON.parse would give it.
  finish(): unknown {
    this.text += this.decoder.decode();
    if (this.opening === null) return JSON.parse(this.text);
    const rest = JSON.parse(this.opening + this.text);
    const graph = (this.opening === OPENINGS[1] ? rest.ok : rest) as CommitGraphDto;
    for (const row of graph.rows) this.rows.push(row);
    graph.rows = this.rows;
    return rest;
  }
}

// Where the `n`th row boundary starts in `text`, or -1 when it holds fewer.
function nthBoundary(text: string, n: number): number {
  let at = -1;
  for (let k = 0; k < n; k++) {
    at = text.indexOf(ROW_BOUNDARY, at + 1);
    if (at < 0) return -1;
  }
  return at;
}

// The number of lanes (highest lane + 1) that rows first .. end − 1 touch: their dots and the
// lines that leave them for the next row.
export function lanesInRows(rows: readonly GraphRowDto[], first = 0, end = rows.length): number {
  let top = -1;
  for (let i = Math.max(0, first); i < Math.min(end, rows.length); i++) {
    const row = rows[i];
    if (row.lane > top) top = row.lane;
    const { straight, bends } = row;
    // Straight runs are [first, end) pairs in ascending order: the last one ends highest.
    if (straight.length >= 2 && straight[straight.length - 1] - 1 > top) top = straight[straight.length - 1] - 1;
    for (let b = 0; b + 2 < bends.length; b += 3) {
      if (bends[b] > top) top = bends[b];
      if (bends[b + 1] > top) top = bends[b + 1];
    }
  }
  return top + 1;
}

// Whether `graph` is the first rows handed over while the rest of the answer is still coming.
export function isFirstRows(graph: CommitGraphDto): boolean {
  return graph.tookMs === null;
}

// Reads a response's body through the reader; answers the whole value.
export async function readGraphAnswer(body: ReadableStream<Uint8Array>, reader: GraphAnswerReader): Promise<unknown> {
  const source = body.getReader();
  for (;;) {
    const { done, value } = await source.read();
    if (done) break;
    if (value) reader.push(value);
  }
  await reader.released();
  return reader.finish();
}
