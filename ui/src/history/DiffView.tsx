// One file's diff as hunks of lines, unified or split, with word marks, syntax colouring and,
// where the caller allows it, staging of a hunk or of picked lines; and the bar of diff options.
import { memo, useEffect, useMemo, useState } from "react";
import type { DiffLineDto, FileDiffDto, HunkDto } from "../bridge/records";
import { EmptyState, Tooltip } from "../primitives";
import { DEFAULT_DIFF_OPTIONS, type DiffOptions } from "../session";
import { displayPieces, languageForPath } from "./highlight";
import { hunkAnalysis, type WordSegment } from "./wordDiff";
import "./history.css";

export type { DiffOptions };

export interface HunkPicks {
  header: string;
  lines: number[];
}

type LineKind = "add" | "del" | "ctx";
const kindOf = (origin: DiffLineDto["origin"]): LineKind => (origin === "+" ? "add" : origin === "-" ? "del" : "ctx");

// Only real added and removed lines can be picked: the end-of-file markers are no line of the
// file and the back end has nothing to stage for them.
export const isPickableOrigin = (origin: DiffLineDto["origin"]) => origin === "+" || origin === "-";

export function togglePick(picks: HunkPicks | null, header: string, index: number): HunkPicks | null {
  if (!picks || picks.header !== header) return { header, lines: [index] };
  const lines = picks.lines.includes(index) ? picks.lines.filter((i) => i !== index) : [...picks.lines, index];
  return lines.length === 0 ? null : { header, lines };
}

export const stageVerb = (staged: boolean) => (staged ? "Unstage" : "Stage");
export const linesLabel = (n: number) => `${n} ${n === 1 ? "line" : "lines"}`;

export const DiffCode = memo(function DiffCode({
  kind,
  line,
  parts,
  language,
}: {
  kind: LineKind;
  line: DiffLineDto;
  parts: WordSegment[] | undefined;
  language: string | null;
}) {
  const pieces = useMemo(() => displayPieces(line.content, language, parts), [line.content, language, parts]);
  if (line.content === "") return <span className="code"> </span>;
  return (
    <span className="code">
      {pieces.map((piece, i) =>
        piece.changed ? (
          <mark key={i} className={`word ${kind}${piece.cls ? ` ${piece.cls}` : ""}`}>
            {piece.text}
          </mark>
        ) : (
          <span key={i} className={piece.cls ?? undefined}>
            {piece.text}
          </span>
        ),
      )}
    </span>
  );
});

export function LineMarker({
  line,
  picked,
  onPick,
}: {
  line: DiffLineDto;
  picked: boolean;
  onPick?: () => void;
}) {
  if (line.origin === " ") return <span className="marker" />;
  if (onPick && isPickableOrigin(line.origin)) {
    return (
      <button
        type="button"
        className="marker pickable"
        aria-pressed={picked}
        aria-label={`${picked ? "Leave" : "Pick"} this line`}
        onClick={onPick}
      >
        {picked ? "✓" : line.origin}
      </button>
    );
  }
  return <span className="marker">{line.origin}</span>;
}

export const DiffLine = memo(function DiffLine({
  line,
  parts,
  language,
  picked,
  onPick,
}: {
  line: DiffLineDto;
  parts: WordSegment[] | undefined;
  language: string | null;
  picked: boolean;
  onPick?: () => void;
}) {
  const kind = kindOf(line.origin);
  return (
    <div className={`diff-line ${kind}${picked ? " picked" : ""}`}>
      <span className="lineno">{line.oldLine ?? ""}</span>
      <span className="lineno">{line.newLine ?? ""}</span>
      <LineMarker line={line} picked={picked} onPick={onPick} />
      <DiffCode kind={kind} line={line} parts={parts} language={language} />
    </div>
  );
});

export interface SplitRow {
  left: number | null;
  right: number | null;
  at: number;
  rightAt: number | null;
}

export function splitRows(hunk: HunkDto, pairs: Map<number, { partner: number }>): SplitRow[] {
  const placed = new Set<number>();
  const rows: SplitRow[] = [];
  hunk.lines.forEach((line, i) => {
    if (placed.has(i)) return;
    placed.add(i);
    if (line.origin === " ") {
      rows.push({ left: i, right: i, at: i, rightAt: null });
      return;
    }
    const pair = pairs.get(i);
    if (line.origin === "-" && pair && !placed.has(pair.partner)) {
      placed.add(pair.partner);
      rows.push({ left: i, right: pair.partner, at: i, rightAt: pair.partner });
    } else if (line.origin === "-") {
      rows.push({ left: i, right: null, at: i, rightAt: null });
    } else {
      rows.push({ left: null, right: i, at: i, rightAt: null });
    }
  });
  return rows;
}

export function SplitHunk({
  hunk,
  segments,
  hidden,
  language,
  picked,
  onPick,
}: {
  hunk: HunkDto;
  segments: Map<number, WordSegment[]>;
  hidden: Set<number>;
  language: string | null;
  picked: number[];
  onPick?: (index: number) => void;
}) {
  const rows = useMemo(() => splitRows(hunk, hunkAnalysis(hunk).pairs), [hunk]);
  const side = (index: number | null, which: "left" | "right") => {
    if (index === null) {
      return (
        <div className="diff-line none">
          <span className="lineno" />
          <span className="marker" />
          <span className="code" />
        </div>
      );
    }
    const line = hunk.lines[index];
    const kind: "add" | "del" | "ctx" =
      which === "left" ? (line.origin === "-" ? "del" : "ctx") : line.origin === "+" ? "add" : "ctx";
    const pickable = onPick && ((which === "left" && line.origin === "-") || (which === "right" && line.origin === "+"));
    const isPicked = picked.includes(index);
    return (
      <div className={`diff-line ${kind}${isPicked && pickable ? " picked" : ""}`}>
        <span className="lineno">{(which === "left" ? line.oldLine : line.newLine) ?? ""}</span>
        {pickable ? (
          <LineMarker line={line} picked={isPicked} onPick={() => onPick(index)} />
        ) : (
          <span className="marker" />
        )}
        <DiffCode kind={kind} line={line} parts={segments.get(index)} language={language} />
      </div>
    );
  };
  return (
    <>
      {rows.map((row) => {
        if (hidden.has(row.at) && (row.rightAt === null || hidden.has(row.rightAt))) return null;
        return (
          <div key={row.at} className="split-row">
            {side(row.left, "left")}
            {side(row.right, "right")}
          </div>
        );
      })}
    </>
  );
}

const EMPTY_SET = new Set<number>();

export function DiffHunk({
  hunk,
  staged,
  busy,
  options,
  language,
  onStageHunk,
  picked,
  onPick,
  onStageLines,
}: {
  hunk: HunkDto;
  staged: boolean;
  busy: boolean;
  options: DiffOptions;
  language: string | null;
  onStageHunk?: (header: string, stage: boolean) => void;
  picked: number[];
  onPick?: (index: number) => void;
  onStageLines?: (lines: number[], stage: boolean) => void;
}) {
  const analysis = hunkAnalysis(hunk);
  const hidden = options.ignoreWhitespace ? analysis.whitespaceOnly : EMPTY_SET;
  const verb = stageVerb(staged);
  const canPick = onPick !== undefined && onStageLines !== undefined;
  return (
    <div className="hunk">
      {hunk.header !== "" && (
        <div className="hunk-header">
          <span className="hunk-range">{hunk.header}</span>
          {canPick && picked.length > 0 ? (
            <span className="hunk-actions">
              <button
                type="button"
                className="hunk-action primary"
                disabled={busy}
                onClick={() => onStageLines!([...picked].sort((a, b) => a - b), !staged)}
              >
                {verb} {linesLabel(picked.length)}
              </button>
              <button type="button" className="hunk-action" disabled={busy} onClick={() => onStageLines!([], !staged)}>
                Clear
              </button>
            </span>
          ) : (
            onStageHunk && (
              <button type="button" className="hunk-action" disabled={busy} onClick={() => onStageHunk(hunk.header, !staged)}>
                {verb} this hunk
              </button>
            )
          )}
        </div>
      )}
      {options.mode === "split" ? (
        <SplitHunk
          hunk={hunk}
          segments={analysis.segments}
          hidden={hidden}
          language={language}
          picked={picked}
          onPick={canPick ? onPick : undefined}
        />
      ) : (
        hunk.lines.map((line, i) =>
          hidden.has(i) ? null : (
            <DiffLine
              key={i}
              line={line}
              parts={analysis.segments.get(i)}
              language={language}
              picked={picked.includes(i)}
              onPick={canPick && isPickableOrigin(line.origin) ? () => onPick!(i) : undefined}
            />
          ),
        )
      )}
    </div>
  );
}

const NO_PICKS: number[] = [];

export function DiffView({
  diff,
  staged,
  busy,
  options = DEFAULT_DIFF_OPTIONS,
  onStageHunk,
  onStageLines,
}: {
  diff: FileDiffDto;
  staged: boolean;
  busy: boolean;
  options?: DiffOptions;
  onStageHunk?: (header: string, stage: boolean) => void;
  onStageLines?: (header: string, lines: number[], stage: boolean) => void;
}) {
  const [picks, setPicks] = useState<HunkPicks | null>(null);
  // Picks belong to the file they were made in.
  useEffect(() => setPicks(null), [diff.path, staged]);
  const language = useMemo(() => languageForPath(diff.path), [diff.path]);

  if (diff.binary) return <EmptyState title="Binary file">Nothing to show for this one.</EmptyState>;
  if (diff.hunks.length === 0) return <EmptyState title="No changes in this file" />;

  const lineAction = (header: string, lines: number[], stage: boolean) => {
    if (lines.length > 0) onStageLines?.(header, lines, stage);
    setPicks(null);
  };

  return (
    <div className={`diff ${options.mode}${options.wrap ? " wrap" : ""}`}>
      {diff.hunks.map((hunk, position) => (
        <DiffHunk
          key={`${position}:${hunk.header}`}
          hunk={hunk}
          staged={staged}
          busy={busy}
          options={options}
          language={language}
          onStageHunk={onStageHunk}
          picked={picks && picks.header === hunk.header ? picks.lines : NO_PICKS}
          onPick={onStageLines ? (index) => setPicks((old) => togglePick(old, hunk.header, index)) : undefined}
          onStageLines={onStageLines ? (lines, stage) => lineAction(hunk.header, lines, stage) : undefined}
        />
      ))}
    </div>
  );
}

export function DiffControls({ options, onChange }: { options: DiffOptions; onChange: (options: DiffOptions) => void }) {
  const split = options.mode === "split";
  const wrapOn = options.wrap || split;
  return (
    <div className="diff-controls">
      <div className="seg" role="group" aria-label="Diff layout">
        <Tooltip label="One column, before and after interleaved">
          <button
            type="button"
            className={`seg-button${!split ? " on" : ""}`}
            aria-pressed={!split}
            aria-label="Unified diff"
            onClick={() => onChange({ ...options, mode: "unified" })}
          >
            Unified
          </button>
        </Tooltip>
        <Tooltip label="Two columns, before beside after">
          <button
            type="button"
            className={`seg-button${split ? " on" : ""}`}
            aria-pressed={split}
            aria-label="Split diff"
            onClick={() => onChange({ ...options, mode: "split" })}
          >
            Split
          </button>
        </Tooltip>
      </div>
      <Tooltip
        label={split ? "Side by side always wraps" : "Wrap long lines"}
        detail={
          split
            ? "Each column is half the pane, so a long line has nowhere to scroll to"
            : "Off, a long line scrolls sideways and takes the whole diff with it"
        }
      >
        <button
          type="button"
          className={`icon-button diff-toggle${wrapOn ? " on" : ""}`}
          aria-pressed={wrapOn}
          aria-label="Wrap long lines"
          disabled={split}
          onClick={() => onChange({ ...options, wrap: !options.wrap })}
        >
          ↵
        </button>
      </Tooltip>
      <Tooltip label="Hide whitespace-only changes" detail="A reindent turns a four-line review into four hundred">
        <button
          type="button"
          className={`icon-button diff-toggle${options.ignoreWhitespace ? " on" : ""}`}
          aria-pressed={options.ignoreWhitespace}
          aria-label="Hide whitespace-only changes"
          onClick={() => onChange({ ...options, ignoreWhitespace: !options.ignoreWhitespace })}
        >
          ⎵
        </button>
      </Tooltip>
    </div>
  );
}
