// The connections of one row of the commit graph, expanded from the compact form the back end
// sends: the page draws only the rows near the visible window, so only those are expanded.
import type { CommitGraphDto, GraphEdgeDto } from "./records";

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
