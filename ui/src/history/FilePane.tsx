// One file of the selected commit in place of the graph: its change in that commit, who last
// touched each line, or every commit that changed it.
import type { BlameChunkDto, CommitDetailDto, FileDiffDto, HistoryEntryDto } from "../bridge/records";
import { formatRelativeTime, shortAuthorName } from "../display";
import { EmptyState } from "../primitives";
import type { DiffOptions } from "../session";
import { DiffControls, DiffView } from "./DiffView";
import "./history.css";

export type FilePaneKind = "diff" | "blame" | "history";

export const EMPTY_TREE_ID = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

// What the file's change in a commit is compared against: the first parent, or nothing for a root.
export const commitDiffBase = (commit: CommitDetailDto) => commit.parents[0] ?? EMPTY_TREE_ID;

const PANES: { pane: FilePaneKind; label: string; tooltip: string }[] = [
  { pane: "diff", label: "Diff", tooltip: "This file's change in this commit" },
  { pane: "blame", label: "Blame", tooltip: "Who last touched each line" },
  { pane: "history", label: "Commits", tooltip: "Every commit that changed this file" },
];

export function BlameView({ runs, onSelectCommit }: { runs: BlameChunkDto[]; onSelectCommit: (id: string) => void }) {
  return (
    <div className="blame">
      {runs.map((run) => (
        <div key={`${run.commit}:${run.start}`} className="blame-run">
          <button
            type="button"
            className="blame-who"
            title={`${run.summary}\n${run.author} · ${run.short}`}
            onClick={() => onSelectCommit(run.commit)}
          >
            <span className="short">{run.short}</span>
            <span className="who">{shortAuthorName(run.author)}</span>
            <span className="age">{formatRelativeTime(run.time)}</span>
          </button>
          <div className="blame-lines">
            {run.lines.map((text, i) => (
              <div key={run.start + i} className="blame-line">
                <span className="n">{run.start + i}</span>
                <span className="text">{text === "" ? " " : text}</span>
              </div>
            ))}
          </div>
        </div>
      ))}
    </div>
  );
}

export function FileHistoryView({
  touches,
  selected,
  onSelectCommit,
}: {
  touches: HistoryEntryDto[];
  selected: string | null;
  onSelectCommit: (id: string) => void;
}) {
  return (
    <div className="file-past">
      {touches.map((t) => (
        <button
          key={t.commit}
          type="button"
          className={`past-row${t.commit === selected ? " selected" : ""}`}
          title={t.summary}
          onClick={() => onSelectCommit(t.commit)}
        >
          <span className="short">{t.short}</span>
          <span className="summary">{t.summary === "" ? <em>(no message)</em> : t.summary}</span>
          <span className="who">{shortAuthorName(t.author)}</span>
          <span className="add">{t.additions > 0 ? `+${t.additions}` : ""}</span>
          <span className="del">{t.deletions > 0 ? `−${t.deletions}` : ""}</span>
          <span className="age">{formatRelativeTime(t.time)}</span>
        </button>
      ))}
    </div>
  );
}

export interface FilePaneProps {
  file: string;
  pane: FilePaneKind;
  onPane: (pane: FilePaneKind) => void;
  diff: FileDiffDto | null;
  diffError: string | null;
  blame: BlameChunkDto[] | null;
  history: HistoryEntryDto[] | null;
  paneError: string | null;
  // The selected commit, whose change in this file the diff shows.
  selected: string | null;
  options: DiffOptions;
  onOptions: (options: DiffOptions) => void;
  // Selects a commit, which closes the pane.
  onSelectCommit: (id: string) => void;
  onClose: () => void;
}

export function FilePane({
  file: path,
  pane,
  onPane,
  diff,
  diffError,
  blame,
  history,
  paneError,
  selected,
  options,
  onOptions,
  onSelectCommit,
  onClose: onBack,
}: FilePaneProps) {
  let body;
  if (pane !== "diff" && paneError !== null) {
    body = (
      <EmptyState centred title={`Could not read that file's ${pane}`}>
        {paneError}
      </EmptyState>
    );
  } else if (pane === "blame") {
    body =
      blame === null ? (
        <EmptyState centred title={`Blaming ${path}…`}>
          A blame is a diff per commit until every line is accounted for, so this takes longer on an old file than on a new
          one.
        </EmptyState>
      ) : blame.length === 0 ? (
        <EmptyState centred title="Nothing to blame">
          This file is empty, or it is not in the working tree — a file deleted in this commit has no lines left to attribute.
        </EmptyState>
      ) : (
        <BlameView
          runs={blame}
          onSelectCommit={(id) => {
            onBack();
            onSelectCommit(id);
          }}
        />
      );
  } else if (pane === "history") {
    body =
      history === null ? (
        <EmptyState centred title={`Reading the history of ${path}…`} />
      ) : history.length === 0 ? (
        <EmptyState centred title="No commits found for this path">
          A rename is the usual reason: the file's past is under the name it had then.
        </EmptyState>
      ) : (
        <FileHistoryView
          touches={history}
          selected={selected}
          onSelectCommit={(id) => {
            // The commit already shown keeps its pane open.
            if (id !== selected) onSelectCommit(id);
          }}
        />
      );
  } else if (diffError !== null) {
    body = (
      <EmptyState centred title="Could not read that diff">
        {diffError}
      </EmptyState>
    );
  } else if (diff !== null) {
    body = <DiffView diff={diff} staged={false} busy={false} options={options} />;
  } else {
    body = <EmptyState centred title={`Reading ${path}…`} />;
  }
  return (
    <div className="file-pane">
      <div className="diff-head">
        <button type="button" className="back" title="Back to the graph (Esc)" aria-label="Back to the graph" onClick={onBack}>
          ←
        </button>
        <span className="mono path" title={path}>
          {path}
        </span>
        {pane === "diff" && (
          <>
            {selected !== null && <span className="tag">{selected.slice(0, 7)}</span>}
            <DiffControls options={options} onChange={onOptions} />
          </>
        )}
        <div className="pane-pick" role="group" aria-label="File pane">
          {PANES.map(({ pane: p, label, tooltip }) => (
            <button
              key={p}
              type="button"
              className={p === pane ? "selected" : undefined}
              aria-pressed={p === pane}
              title={tooltip}
              onClick={() => onPane(p)}
            >
              {label}
            </button>
          ))}
        </div>
      </div>
      <div className="diff-scroll">{body}</div>
    </div>
  );
}
