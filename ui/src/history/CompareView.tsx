// Two revisions side by side: the fields, the totals, the changed files and the picked file's diff.
import type { CompareFileDto, FileDiffDto } from "../bridge/records";
import { EmptyState } from "../primitives";
import { DEFAULT_DIFF_OPTIONS } from "../session";
import { CommitFileRow } from "./CommitDetailPanel";
import { DiffView } from "./DiffView";
import "./history.css";

export function compareTotals(files: readonly CompareFileDto[]) {
  let additions = 0;
  let deletions = 0;
  for (const f of files) {
    additions += f.additions;
    deletions += f.deletions;
  }
  return { files: files.length, additions, deletions };
}

export function CompareView({
  from,
  to,
  files,
  selected,
  diff,
  error,
  busy,
  suggestions,
  onFrom,
  onTo,
  onSwap,
  onSelect,
  onClose,
}: {
  from: string;
  to: string;
  files: CompareFileDto[];
  selected: string | null;
  diff: FileDiffDto | null;
  error: string | null;
  busy: boolean;
  suggestions: string[];
  onFrom: (text: string) => void;
  onTo: (text: string) => void;
  onSwap: () => void;
  onSelect: (path: string) => void;
  onClose: () => void;
}) {
  const totals = compareTotals(files);
  return (
    <div className="compare">
      <div className="compare-bar">
        <datalist id="compare-revisions">
          {suggestions.map((s) => (
            <option key={s} value={s} />
          ))}
        </datalist>
        <label className="compare-field">
          <span>From</span>
          <input
            className="mono"
            value={from}
            placeholder="main"
            spellCheck={false}
            list="compare-revisions"
            aria-label="Compare from"
            onChange={(e) => onFrom(e.target.value)}
          />
        </label>
        <button type="button" className="swap" title="Swap the two sides" aria-label="Swap" onClick={onSwap}>
          ⇄
        </button>
        <label className="compare-field">
          <span>To</span>
          <input
            className="mono"
            value={to}
            placeholder="HEAD"
            spellCheck={false}
            list="compare-revisions"
            aria-label="Compare to"
            onChange={(e) => onTo(e.target.value)}
          />
        </label>
        <span className="compare-stat">
          {totals.files}
          {totals.files === 1 ? " file" : " files"} <span className="add">+{totals.additions}</span>{" "}
          <span className="del">−{totals.deletions}</span>
        </span>
        <button type="button" className="button" title="Close the comparison" onClick={onClose}>
          Done
        </button>
      </div>
      <div className="compare-body">
        <div className="panel compare-files">
          <div className="panel-head">
            Changed <span className="num">{files.length}</span>
          </div>
          <div className="files">
            {error !== null ? (
              <EmptyState title="Nothing to compare">{error}</EmptyState>
            ) : files.length === 0 ? (
              busy ? (
                <EmptyState title="Comparing…" />
              ) : (
                <EmptyState title="No differences">These two revisions have identical trees.</EmptyState>
              )
            ) : null}
            {files.map((file) => (
              <CommitFileRow key={file.path} file={file} selected={file.path === selected} onSelect={() => onSelect(file.path)} />
            ))}
          </div>
        </div>
        <div className="compare-diff diff-scroll">
          {selected === null ? (
            <EmptyState centred title="Pick a file to see what changed between them" />
          ) : diff === null ? (
            <EmptyState centred title={`Reading ${selected}…`} />
          ) : (
            <DiffView diff={diff} staged={false} busy={busy} options={DEFAULT_DIFF_OPTIONS} />
          )}
        </div>
      </div>
    </div>
  );
}
