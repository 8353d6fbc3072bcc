// Placeholder until the commit search lands.
import type { GraphRowDto } from "../bridge/records";

export interface CommitSearchResultsProps {
  rows: GraphRowDto[];
  selected: string | null;
  onSelect: (id: string) => void;
}

export function CommitSearchResults({ rows, onSelect }: CommitSearchResultsProps) {
  return (
    <div className="placeholder">
      {rows.map((row) => (
        <div key={row.id} onClick={() => onSelect(row.id)}>
          {row.short} {row.summary}
        </div>
      ))}
    </div>
  );
}
