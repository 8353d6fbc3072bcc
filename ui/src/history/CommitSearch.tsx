// The history search: the bar with the query and the count, and the list of matching commits,
// built only for the rows in view however many commits match.
import { memo, useLayoutEffect, useMemo, useRef, useState, type Ref } from "react";
import type { GraphRowDto } from "../bridge/records";
import { formatRelativeTime } from "../display";
import { rowHeightNow, visibleWindow } from "./CommitGraphView";
import { searchCommits } from "./searchCommits";
import "./history.css";

export { searchCommits };

// The matches of a query, computed again only when the rows or the query change.
export function useCommitSearch(rows: readonly GraphRowDto[] | null | undefined, query: string | null): GraphRowDto[] {
  return useMemo(() => (rows && query !== null ? searchCommits(rows, query) : []), [rows, query]);
}

export function CommitSearchBox({
  query,
  count,
  total,
  onQuery,
  onClose,
  ref,
  inputRef,
}: {
  query: string;
  count: number;
  total: number;
  onQuery: (query: string) => void;
  onClose: () => void;
  ref?: Ref<HTMLInputElement>;
  inputRef?: Ref<HTMLInputElement>;
}) {
  return (
    <div className="history-search">
      <input
        ref={inputRef ?? ref}
        type="text"
        value={query}
        placeholder="Find a commit — message, author, hash or tag"
        aria-label="Search commits"
        spellCheck={false}
        onChange={(e) => onQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            onClose();
          }
        }}
      />
      {query.trim() !== "" && (
        <span className="search-count">
          {count} of {total}
        </span>
      )}
      <button
        type="button"
        className="search-close"
        title="Close the search and go back to the graph (Esc)"
        aria-label="Close search"
        onClick={onClose}
      >
        ×
      </button>
    </div>
  );
}

const SearchRow = memo(function SearchRow({
  row,
  top,
  selected,
  onSelect,
}: {
  row: GraphRowDto;
  top: number;
  selected: boolean;
  onSelect: (id: string) => void;
}) {
  return (
    <button
      type="button"
      className={`search-row${selected ? " selected" : ""}`}
      style={{ top }}
      title={row.summary}
      onClick={() => onSelect(row.id)}
    >
      {row.refs.map((ref) => (
        <span key={`${ref.kind}:${ref.name}`} className={`ref ref-${ref.kind}`}>
          {ref.name}
        </span>
      ))}
      <span className="summary">{row.summary}</span>
      <span className="author">{row.author}</span>
      <span className="age">{formatRelativeTime(row.time)}</span>
      <span className="short mono">{row.short}</span>
    </button>
  );
});

export function CommitSearchResults({
  rows,
  selected,
  onSelect,
}: {
  rows: GraphRowDto[];
  selected: string | null;
  onSelect: (id: string) => void;
}) {
  const list = useRef<HTMLDivElement>(null);
  const [scrollOffset, setScrollOffset] = useState(0);
  const [height, setHeight] = useState(0);
  const [rowHeight] = useState(rowHeightNow);
  const latest = useRef(onSelect);
  latest.current = onSelect;
  const select = useMemo(() => (id: string) => latest.current(id), []);

  useLayoutEffect(() => {
    const element = list.current;
    if (!element) return;
    const measure = () => setHeight(element.clientHeight);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [rows.length === 0]);

  // A new query starts at the top of its matches.
  useLayoutEffect(() => {
    if (list.current) list.current.scrollTop = 0;
    setScrollOffset(0);
  }, [rows]);

  if (rows.length === 0) return <p className="tree-note">Nothing matches.</p>;
  const { first, end } = visibleWindow(scrollOffset, height, rowHeight, rows.length);
  const built = rows.slice(first, end);
  return (
    <div ref={list} className="search-results" onScroll={(e) => setScrollOffset(e.currentTarget.scrollTop)}>
      <div className="search-rows" style={{ height: rows.length * rowHeight }}>
        {built.map((row, k) => (
          <SearchRow
            key={row.id}
            row={row}
            top={(first + k) * rowHeight}
            selected={row.id === selected}
            onSelect={select}
          />
        ))}
      </div>
    </div>
  );
}
