// Placeholder until the commit graph lands; the inputs are the view's own.
import type { CommitGraphDto } from "../bridge/records";
import type { MenuCallback } from "../workspace/types";

export interface Landing {
  from: string;
  to: string;
}

export interface CommitGraphViewProps {
  graph: CommitGraphDto;
  selected: string | null;
  onSelect: (id: string) => void;
  landings: Landing[];
  onMenu: MenuCallback;
  onOpen: () => void;
}

export function CommitGraphView({ graph, selected, onSelect }: CommitGraphViewProps) {
  return (
    <div className="placeholder" role="listbox" aria-label="Commits">
      {graph.rows.slice(0, 200).map((row) => (
        <div
          key={row.id}
          role="option"
          aria-selected={row.id === selected}
          className="placeholder-row"
          onClick={() => onSelect(row.id)}
        >
          {row.short} {row.summary}
        </div>
      ))}
    </div>
  );
}
