// The one road from a graph row to its connections: every reader in the page goes through here,
// so the way the back end carries connections can change without touching the views.
import type { CommitGraphDto, GraphEdgeDto } from "./records";

export function rowConnections(graph: CommitGraphDto, index: number): GraphEdgeDto[] {
  return graph.rows[index].connections;
}
