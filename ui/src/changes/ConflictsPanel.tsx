// The conflicts panel: it stands in for the workspace body while an operation is in progress or
// files are conflicted. Each file is settled by disagreement (one click per hunk, then the whole
// file written) or by taking a whole side; the operation is finished, continued, skipped or
// aborted from here.
import { useEffect, useMemo, useState } from "react";
import { conflictRegions, conflictSide, mergeMessage } from "../bridge/client";
import type { ConflictFileDto, ConflictsDto, RegionDto, ResolveSide } from "../bridge/records";
import { highlightSegments, languageForPath } from "../history/highlight";
import { ConfirmDialog, EmptyState, Tooltip } from "../primitives";
import {
  foldSettled,
  REGION_CHOICE_TEXTS,
  regionsFootText,
  resolvedFileText,
  toggleChoice,
  undecidedCount,
  type RegionChoice,
} from "./regions";
import "./changes.css";

export type ConflictView = "regions" | "sides";

export interface ConflictsPanelProps {
  repoPath: string;
  state: ConflictsDto;
  busy: boolean;
  onResolve: (file: string, side: ResolveSide) => void;
  onResolveRegions: (file: string, content: string) => void;
  onAbort: () => void;
  onFinish: (message: string) => void;
  onContinue?: () => void;
  onSkip?: () => void;
}

function operationName(operation: string): string {
  return operation === "none" ? "operation" : operation;
}

export function RegionLine({ text, language }: { text: string; language?: string | null }) {
  if (text === "") return <div className="region-line"> </div>;
  return (
    <div className="region-line">
      {highlightSegments(text, language ?? null).map((piece, i) => (
        <span key={i} className={piece.cls ?? undefined}>
          {piece.text}
        </span>
      ))}
    </div>
  );
}

export function SettledRegion({ lines, language }: { lines: string[]; language?: string | null }) {
  const { head, hidden, tail } = foldSettled(lines);
  return (
    <div className="region settled">
      {head.map((line, i) => (
        <RegionLine key={`h${i}`} text={line} language={language} />
      ))}
      {hidden > 0 && <div className="region-fold">{hidden} more lines</div>}
      {tail.map((line, i) => (
        <RegionLine key={`t${i}`} text={line} language={language} />
      ))}
    </div>
  );
}

function RegionSide({
  kind,
  name,
  lines,
  dropped,
  language,
}: {
  kind: "ours" | "theirs" | "base";
  name: string;
  lines: string[];
  dropped: boolean;
  language?: string | null;
}) {
  return (
    <div className={`region-side ${kind}${dropped ? " dropped" : ""}`}>
      <div className="region-side-name">{name}</div>
      {lines.length === 0 ? (
        <div className="region-empty">nothing on this side</div>
      ) : (
        lines.map((line, i) => <RegionLine key={i} text={line} language={language} />)
      )}
    </div>
  );
}

export function ConflictRegion({
  region,
  choice,
  oursLabel,
  theirsLabel,
  language,
  onChoose,
}: {
  region: Extract<RegionDto, { kind: "hunk" }>;
  choice: RegionChoice | undefined;
  oursLabel: string;
  theirsLabel: string;
  language?: string | null;
  onChoose: (choice: RegionChoice) => void;
}) {
  const [showBase, setShowBase] = useState(false);
  const pick = (value: RegionChoice, label: string, title?: string) => {
    const button = (
      <button
        type="button"
        className={`region-pick${choice === value ? " on" : ""}`}
        aria-label={label}
        aria-pressed={choice === value}
        onClick={() => onChoose(value)}
      >
        {label}
      </button>
    );
    return title ? (
      <Tooltip key={value} label={title}>
        {button}
      </Tooltip>
    ) : (
      <span key={value}>{button}</span>
    );
  };
  return (
    <div className={`region hunk${choice ? " decided" : ""}`}>
      <div className="region-bar">
        <span className="region-state">{REGION_CHOICE_TEXTS[choice ?? "none"]}</span>
        <span className="spacer" />
        {region.base !== null && (
          <button
            type="button"
            className={`region-pick${showBase ? " on" : ""}`}
            aria-pressed={showBase}
            onClick={() => setShowBase((v) => !v)}
          >
            Before either
          </button>
        )}
        {pick("ours", oursLabel)}
        {pick("theirs", theirsLabel)}
        {pick("both", "Both", `${oursLabel}, then ${theirsLabel}`)}
        {pick("theirs-first", "Both, other way", `${theirsLabel}, then ${oursLabel}`)}
      </div>
      {showBase && region.base !== null && (
        <RegionSide kind="base" name="before either change" lines={region.base} dropped={false} language={language} />
      )}
      <RegionSide kind="ours" name={oursLabel} lines={region.ours} dropped={choice === "theirs"} language={language} />
      <RegionSide kind="theirs" name={theirsLabel} lines={region.theirs} dropped={choice === "ours"} language={language} />
    </div>
  );
}

export function RegionResolver({
  regions,
  oursLabel,
  theirsLabel,
  path,
  busy,
  onResolve,
}: {
  regions: RegionDto[];
  oursLabel: string;
  theirsLabel: string;
  path: string;
  busy: boolean;
  onResolve: (content: string) => void;
}) {
  const [choices, setChoices] = useState<Map<number, RegionChoice>>(() => new Map());
  const left = undecidedCount(regions, choices);
  const language = useMemo(() => languageForPath(path), [path]);
  return (
    <div className="regions">
      <div className="regions-scroll">
        {regions.map((region, i) =>
          region.kind === "settled" ? (
            <SettledRegion key={i} lines={region.lines} language={language} />
          ) : (
            <ConflictRegion
              key={i}
              region={region}
              choice={choices.get(i)}
              oursLabel={oursLabel}
              theirsLabel={theirsLabel}
              language={language}
              onChoose={(choice) => setChoices((c) => toggleChoice(c, i, choice))}
            />
          ),
        )}
      </div>
      <div className="regions-foot">
        <span className="regions-left">{regionsFootText(regions, choices)}</span>
        <Tooltip label={left > 0 ? "Every disagreement has to be decided first" : "Write the file and mark it resolved"}>
          <button
            type="button"
            className="button button-primary primary"
            aria-label="Resolve this file"
            disabled={busy || left > 0}
            onClick={() => onResolve(resolvedFileText(regions, choices))}
          >
            Resolve this file
          </button>
        </Tooltip>
      </div>
    </div>
  );
}

export function ConflictSide({
  repoPath,
  file,
  side,
  title,
  present,
  busy,
  onTake,
}: {
  repoPath: string;
  file: string;
  side: "ours" | "theirs" | "base";
  title: string;
  present: boolean;
  busy: boolean;
  onTake?: () => void;
}) {
  const [text, setText] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setText(null);
    if (present) {
      conflictSide(repoPath, file, side).then(
        (answer) => live && setText(answer),
        () => live && setText(null),
      );
    }
    return () => {
      live = false;
    };
  }, [repoPath, file, side, present]);
  return (
    <div className="conflict-side">
      <div className="conflict-side-head">
        <span className="side-title">{title}</span>
        {present && onTake && (
          <button type="button" className="button side-take" disabled={busy} onClick={onTake}>
            Take this
          </button>
        )}
      </div>
      <div className="conflict-side-body">
        {!present ? (
          <p className="side-missing">Does not exist on this side.</p>
        ) : text === null ? (
          <p className="side-missing">Binary file.</p>
        ) : (
          <pre>{text}</pre>
        )}
      </div>
    </div>
  );
}

// Regions of the current file: undefined while they are read, null when the file cannot be split.
function useRegions(repoPath: string, file: string | null): RegionDto[] | null | undefined {
  const [regions, setRegions] = useState<RegionDto[] | null | undefined>(undefined);
  useEffect(() => {
    if (file === null) {
      setRegions(null);
      return;
    }
    let live = true;
    setRegions(undefined);
    conflictRegions(repoPath, file).then(
      (answer) => live && setRegions(answer),
      () => live && setRegions(null),
    );
    return () => {
      live = false;
    };
  }, [repoPath, file]);
  return regions;
}

// The message git prepared for the merge commit (MERGE_MSG), read once per merge; the user edits
// it from there. Empty when git prepared none.
function useMergeMessage(repoPath: string, merging: boolean): [string, (text: string) => void] {
  const [message, setMessage] = useState("");
  useEffect(() => {
    if (!merging) return;
    let live = true;
    mergeMessage(repoPath).then(
      (prepared) => live && setMessage((typed) => (typed === "" ? (prepared ?? "") : typed)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [repoPath, merging]);
  return [message, setMessage];
}

export function ConflictsPanel({
  repoPath,
  state,
  busy,
  onResolve,
  onResolveRegions,
  onAbort,
  onFinish,
  onContinue,
  onSkip,
}: ConflictsPanelProps) {
  const [currentPath, setCurrentPath] = useState<string | null>(state.files[0]?.path ?? null);
  const [view, setView] = useState<ConflictView>("regions");
  const [confirmAbort, setConfirmAbort] = useState(false);
  const op = operationName(state.operation);
  const [message, setMessage] = useMergeMessage(repoPath, state.operation === "merge");

  // A file that left the list (resolved) hands over to the first one still listed.
  const listed = state.files.some((f) => f.path === currentPath);
  const current: ConflictFileDto | null = listed
    ? state.files.find((f) => f.path === currentPath)!
    : (state.files[0] ?? null);
  useEffect(() => {
    if (!listed) setCurrentPath(state.files[0]?.path ?? null);
  }, [listed, state.files]);

  const regions = useRegions(repoPath, current?.path ?? null);

  const abortButton = (primaryDanger: boolean) => (
    <button
      type="button"
      className={`button${primaryDanger ? " danger" : ""}`}
      disabled={busy}
      onClick={() => setConfirmAbort(true)}
    >
      Abort {op}
    </button>
  );

  // Aborting throws away every resolution made so far and cannot be undone: it asks first.
  const abortDialog = confirmAbort && (
    <ConfirmDialog
      title={`Abort the ${op}?`}
      body={`The files go back to what they were before the ${op} began. Everything resolved so far is thrown away, and there is no undo for it.`}
      confirmLabel={`Abort ${op}`}
      danger
      onConfirm={onAbort}
      onClose={() => setConfirmAbort(false)}
    />
  );

  if (state.files.length === 0) {
    const text =
      state.operation === "merge"
        ? "Write a message to finish the merge."
        : onContinue
          ? "Carry on with the rest of the series."
          : "Continue the operation from your terminal, or abort it here.";
    return (
      <div className="conflicts resolved-all">
        <div className="panel conflict-done">
          <div className="panel-head">{op.charAt(0).toUpperCase() + op.slice(1)} in progress</div>
          <EmptyState title="Everything is resolved" centred>
            {text}
          </EmptyState>
          {state.operation === "merge" && (
            <textarea
              className="merge-message"
              aria-label="Merge message"
              spellCheck={false}
              value={message}
              disabled={busy}
              onChange={(e) => setMessage(e.target.value)}
            />
          )}
          <div className="conflict-actions">
            {abortButton(false)}
            {onSkip && (
              <button type="button" className="button" disabled={busy} onClick={onSkip}>
                Skip this patch
              </button>
            )}
            {state.operation === "merge" && (
              <button
                type="button"
                className="button button-primary primary"
                disabled={busy || message.trim() === ""}
                onClick={() => onFinish(message.trim())}
              >
                Commit the merge
              </button>
            )}
            {onContinue && (
              <button type="button" className="button button-primary primary" disabled={busy} onClick={onContinue}>
                Continue
              </button>
            )}
          </div>
        </div>
        {abortDialog}
      </div>
    );
  }

  const regionsShown = Array.isArray(regions) && view === "regions";
  return (
    <div className="conflicts">
      <div className="panel conflict-list">
        <div className="panel-head">
          Conflicts · {op} <span className="num">{state.files.length}</span>
        </div>
        <div className="conflict-files">
          {state.files.map((f) => (
            <button
              type="button"
              key={f.path}
              className={`conflict-row${current?.path === f.path ? " active" : ""}`}
              aria-current={current?.path === f.path ? "true" : undefined}
              onClick={() => setCurrentPath(f.path)}
            >
              <span className="path" title={f.path}>
                <bdi>{f.path}</bdi>
              </span>
              <span className="kind">{f.kind}</span>
            </button>
          ))}
        </div>
        <div className="conflict-actions">{abortButton(true)}</div>
      </div>
      <div className="panel conflict-view-wrap">
        {current === null ? (
          <EmptyState title="Pick a file" centred />
        ) : (
          <>
            <div className="diff-head">
              <span className="path" title={current.path}>
                {current.path}
              </span>
              <span className="tag warn">{current.kind}</span>
              {Array.isArray(regions) && (
                <div className="seg conflict-view" role="group" aria-label="Conflict view">
                  <button
                    type="button"
                    className={view === "regions" ? "on" : undefined}
                    aria-pressed={view === "regions"}
                    onClick={() => setView("regions")}
                  >
                    By disagreement
                  </button>
                  <button
                    type="button"
                    className={view === "sides" ? "on" : undefined}
                    aria-pressed={view === "sides"}
                    onClick={() => setView("sides")}
                  >
                    Whole file
                  </button>
                </div>
              )}
            </div>
            {regionsShown ? (
              <RegionResolver
                key={current.path}
                regions={regions}
                oursLabel={state.oursLabel}
                theirsLabel={state.theirsLabel}
                path={current.path}
                busy={busy}
                onResolve={(content) => onResolveRegions(current.path, content)}
              />
            ) : (
              <>
                <div className="conflict-sides">
                  <ConflictSide
                    repoPath={repoPath}
                    file={current.path}
                    side="ours"
                    title={state.oursLabel}
                    present={current.hasOurs}
                    busy={busy}
                    onTake={() => onResolve(current.path, "ours")}
                  />
                  <ConflictSide
                    repoPath={repoPath}
                    file={current.path}
                    side="base"
                    title="before either change"
                    present={current.hasBase}
                    busy={busy}
                  />
                  <ConflictSide
                    repoPath={repoPath}
                    file={current.path}
                    side="theirs"
                    title={state.theirsLabel}
                    present={current.hasTheirs}
                    busy={busy}
                    onTake={() => onResolve(current.path, "theirs")}
                  />
                </div>
                <div className="conflict-actions">
                  <span className="conflict-hint">Or edit the file yourself, then:</span>
                  <button type="button" className="button" disabled={busy} onClick={() => onResolve(current.path, "worktree")}>
                    Mark resolved
                  </button>
                </div>
              </>
            )}
          </>
        )}
      </div>
      {abortDialog}
    </div>
  );
}
