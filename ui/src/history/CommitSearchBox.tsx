// Placeholder until the commit search lands.
import type { Ref } from "react";

export interface CommitSearchBoxProps {
  query: string;
  count: number;
  total: number;
  onQuery: (query: string) => void;
  onClose: () => void;
  inputRef?: Ref<HTMLInputElement>;
}

export function CommitSearchBox({ query, count, total, onQuery, onClose, inputRef }: CommitSearchBoxProps) {
  return (
    <div className="placeholder search-box">
      <input ref={inputRef} aria-label="Search commits" value={query} onChange={(e) => onQuery(e.target.value)} />
      <span>
        {count} of {total}
      </span>
      <button type="button" onClick={onClose}>
        Close
      </button>
    </div>
  );
}
