// The history's read of the commit graph: commands.ts's commitGraph, with the first rows handed
// over as soon as they have arrived, while the rest of a large answer is still on its way.
import type { CommitGraphDto } from "./records";
import { transport } from "./transport";

export function commitGraphProgressively(
  path: string,
  onFirstRows: (graph: CommitGraphDto) => void,
): Promise<CommitGraphDto> {
  const args = { path, limit: null, connections: "runs" };
  return transport().invoke("commit_graph", args, {
    onPartial: (partial) => onFirstRows(partial as CommitGraphDto),
  }) as Promise<CommitGraphDto>;
}
