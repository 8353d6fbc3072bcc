// The changes view's left pane: the staged and the unstaged files, each with one-click stage,
// unstage or discard, and the commit box under them.
import type { MouseEvent } from "react";
import type { IdentityDto, SigningFormat, StatusEntryDto } from "../bridge/records";
import { CommitBox, type CommitBoxProps } from "./CommitBox";
import { changeLetter, conflictNote, type HeadMessage } from "./message";
import "./changes.css";

export interface ChangesSelection {
  file: string;
  staged: boolean;
}

export interface FileTarget {
  kind: "file";
  path: string;
  where: "staged" | "unstaged";
}

export interface ChangesListProps {
  entries: StatusEntryDto[];
  selection: ChangesSelection | null;
  busy: boolean;
  identity: IdentityDto | null;
  headMessage: HeadMessage | null;
  signing: SigningFormat;
  onSelect: (selection: ChangesSelection) => void;
  onStage: (file: string) => void;
  onUnstage: (file: string) => void;
  onDiscard: (file: string) => void;
  onCommit: CommitBoxProps["onCommit"];
  onFixIdentity: () => void;
  onMenu?: (event: MouseEvent, target: FileTarget) => void;
}

function ChangeRow({
  entry,
  staged,
  active,
  busy,
  onSelect,
  onStage,
  onUnstage,
  onDiscard,
  onMenu,
}: {
  entry: StatusEntryDto;
  staged: boolean;
  active: boolean;
  busy: boolean;
  onSelect: ChangesListProps["onSelect"];
  onStage: ChangesListProps["onStage"];
  onUnstage: ChangesListProps["onUnstage"];
  onDiscard: ChangesListProps["onDiscard"];
  onMenu: ChangesListProps["onMenu"];
}) {
  const kind = (staged ? entry.staged : entry.unstaged) ?? "";
  const path = entry.path;
  return (
    <div
      className={`file-row${active ? " active" : ""}${entry.conflicted ? " conflict" : ""}`}
      onContextMenu={
        onMenu
          ? (e) => {
              e.preventDefault();
              onMenu(e, { kind: "file", path, where: staged ? "staged" : "unstaged" });
            }
          : undefined
      }
    >
      <button type="button" className="file-open" title={path} onClick={() => onSelect({ file: path, staged })}>
        <span className={`mark ${kind}`}>{changeLetter(kind)}</span>
        <span className="path">
          <bdi>{path}</bdi>
        </span>
      </button>
      {!staged && (
        <button
          type="button"
          className="file-action discard"
          aria-label={`Discard changes to ${path}`}
          title={`Discard changes to ${path} — this cannot be undone`}
          disabled={busy}
          onClick={() => onDiscard(path)}
        >
          ⨯
        </button>
      )}
      {staged ? (
        <button
          type="button"
          className="file-action"
          aria-label={`Unstage ${path}`}
          title={`Unstage ${path}`}
          disabled={busy}
          onClick={() => onUnstage(path)}
        >
          −
        </button>
      ) : (
        <button
          type="button"
          className="file-action"
          aria-label={`Stage ${path}`}
          title={`Stage ${path}`}
          disabled={busy}
          onClick={() => onStage(path)}
        >
          +
        </button>
      )}
    </div>
  );
}

export function ChangesList(props: ChangesListProps) {
  const { entries, selection, busy } = props;
  const staged = entries.filter((e) => e.staged !== null);
  const unstaged = entries.filter((e) => e.unstaged !== null);
  const conflicted = entries.filter((e) => e.conflicted).length;
  const row = (entry: StatusEntryDto, side: boolean) => (
    <ChangeRow
      key={`${side ? "s" : "u"}:${entry.path}`}
      entry={entry}
      staged={side}
      active={selection !== null && selection.file === entry.path && selection.staged === side}
      busy={busy}
      onSelect={props.onSelect}
      onStage={props.onStage}
      onUnstage={props.onUnstage}
      onDiscard={props.onDiscard}
      onMenu={props.onMenu}
    />
  );
  return (
    <div className="changes-list">
      {conflicted > 0 && <div className="conflict-note">{conflictNote(conflicted)}</div>}
      <div className="panel-head">
        Staged <span className="num">{staged.length}</span>
      </div>
      <div className="panel-scroll" aria-label="Changed files">
        <div className="changes-group">
          {staged.length === 0 ? <p className="empty-body">Nothing staged.</p> : staged.map((e) => row(e, true))}
        </div>
        <div className="group-label">
          <span className="group-name">Changes</span> <span className="num">{unstaged.length}</span>
        </div>
        <div className="changes-group">
          {unstaged.length === 0 ? <p className="empty-body">Working tree clean.</p> : unstaged.map((e) => row(e, false))}
        </div>
      </div>
      <CommitBox
        staged={staged.length}
        busy={busy}
        identity={props.identity}
        headMessage={props.headMessage}
        signing={props.signing}
        onCommit={props.onCommit}
        onFixIdentity={props.onFixIdentity}
      />
    </div>
  );
}
