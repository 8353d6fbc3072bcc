// The history view's body: the commits newest first, one row each, with the lane graph drawn on
// a canvas beside them. Only the rows near the visible window exist in the page, and the canvas
// draws only those, so fifty thousand commits scroll like fifty. The graph column is as wide as
// the lanes in view need, up to a share of the view the user may move (./graphColumn); lanes past
// it are cut at a visible edge, so the row text always starts inside the view.
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type MouseEvent as ReactMouseEvent,
} from "react";
import { flushSync } from "react-dom";
import { forEachConnection } from "../bridge/graph";
import type { CommitGraphDto, GraphRowDto, RefKind } from "../bridge/records";
import { sessionGet, sessionSet } from "../session";
import { Avatar, formatRelativeTime, shortAuthorName } from "../display";
import {
  GRAPH_MARGIN,
  LANE_SPACING,
  columnWidth,
  graphWidth,
  laneX,
  lanesInRows,
  lanesShown,
  maxColumnWidth,
  MIN_COLUMN,
  snapToLanes,
} from "./graphColumn";
import { prepareSearch } from "./searchCommits";
import "./history.css";

export { GRAPH_MARGIN, LANE_SPACING, graphWidth, laneX };

export interface Landing {
  from: string;
  to: string;
}

export const DOT_RADIUS = 3.5;
export const SELECTED_DOT_RADIUS = 5;
export const OVERSCAN = 12;
export const FALLBACK_ROW_HEIGHT = 26;
export const FALLBACK_LANE_COLOUR = "#888";
const LINE_WIDTH = 1.6;
const HOVERED_LINE_WIDTH = 2.4;
const DIMMED = 0.22;
const LANDING_WIDTH = 1.2;
const LANDING_OPACITY = 0.5;
const LANE_COLOURS = 8;
const SEARCH_WARM_DELAY = 700;

export const REF_KIND_TITLES: Record<RefKind, string> = {
  head: "The branch you are on",
  branch: "A local branch — where work is going",
  remote: "A branch on the remote, as this machine last saw it",
  tag: "A tag — a name for where something was, which does not move",
};

// The rows that exist in the page: the visible ones and the overscan on either side.
export function visibleWindow(scrollOffset: number, viewportHeight: number, rowHeight: number, rowCount: number) {
  const first = Math.max(0, Math.floor(scrollOffset / rowHeight) - OVERSCAN);
  const end = Math.min(rowCount, Math.ceil((scrollOffset + viewportHeight) / rowHeight) + OVERSCAN);
  return { first, end: Math.max(first, end) };
}

const REF_PREFERENCE: RefKind[] = ["head", "branch", "remote", "tag"];

// The name shown for a hovered lane: the nearest row at or above that sits on the lane and
// carries a ref.
export function laneRefName(rows: readonly GraphRowDto[], lane: number, rowIndex: number): string | null {
  for (let i = Math.min(rowIndex, rows.length - 1); i >= 0; i--) {
    const row = rows[i];
    if (row.lane !== lane || row.refs.length === 0) continue;
    for (const kind of REF_PREFERENCE) {
      const ref = row.refs.find((r) => r.kind === kind);
      if (ref) return ref.name;
    }
  }
  return null;
}

export type GraphKeyMove = "down" | "up" | "pageDown" | "pageUp" | "home" | "end";

const KEY_MOVES: Record<string, GraphKeyMove> = {
  ArrowDown: "down",
  j: "down",
  ArrowUp: "up",
  k: "up",
  PageDown: "pageDown",
  PageUp: "pageUp",
  Home: "home",
  End: "end",
};

export function graphKeyMove(key: string): GraphKeyMove | null {
  return Object.hasOwn(KEY_MOVES, key) ? KEY_MOVES[key] : null;
}

// The index a move lands on, clamped to the rows; s is −1 when nothing loaded is selected.
export function movedIndex(move: GraphKeyMove, s: number, rowCount: number, page: number): number {
  let next: number;
  switch (move) {
    case "down":
      next = s < 0 ? 0 : s + 1;
      break;
    case "up":
      next = s < 0 ? 0 : s - 1;
      break;
    case "pageDown":
      next = s < 0 ? 0 : s + page;
      break;
    case "pageUp":
      next = s < 0 ? 0 : s - page;
      break;
    case "home":
      next = 0;
      break;
    case "end":
      next = rowCount - 1;
      break;
  }
  return Math.max(0, Math.min(rowCount - 1, next));
}

// Keys typed into a field, or while a dialog is open, belong to that field or dialog.
export function keyBelongsElsewhere(target: EventTarget | null): boolean {
  if (typeof document !== "undefined" && document.querySelector('[aria-modal="true"], [role="dialog"]')) return true;
  const element = target as HTMLElement | null;
  if (!element || typeof element.tagName !== "string") return false;
  const tag = element.tagName.toLowerCase();
  return tag === "input" || tag === "textarea" || tag === "select" || element.isContentEditable === true;
}

// Dates older than a week read the same all day; formatting one is costly enough to matter when
// a scroll builds a dozen rows per frame, so each day's text is made once.
const WEEK_MS = 7 * 24 * 3600 * 1000;
const olderTexts = new Map<string, string>();
export function rowAge(seconds: number, now: number = Date.now()): string {
  if (now - seconds * 1000 < WEEK_MS) return formatRelativeTime(seconds, now);
  const date = new Date(seconds * 1000);
  const key = `${date.getFullYear()}-${date.getMonth()}-${date.getDate()}-${new Date(now).getFullYear()}`;
  let text = olderTexts.get(key);
  if (text === undefined) {
    text = formatRelativeTime(seconds, now);
    if (olderTexts.size > 20000) olderTexts.clear();
    olderTexts.set(key, text);
  }
  return text;
}

// toLocaleString's own formatter, made once: a new one for each row built costs a frame's worth
// of time over a fast scroll. The first one costs tens of milliseconds (the locale's data is
// loaded), so it is made while the page is idle, not when the first rows are waited for.
let whenFormat: Intl.DateTimeFormat | null = null;
function localDateTime(seconds: number): string {
  whenFormat ??= new Intl.DateTimeFormat(undefined, {
    year: "numeric",
    month: "numeric",
    day: "numeric",
    hour: "numeric",
    minute: "numeric",
    second: "numeric",
  });
  return whenFormat.format(new Date(seconds * 1000));
}
if (typeof window !== "undefined") {
  const whenIdle: (run: () => void) => void = window.requestIdleCallback ?? ((run) => setTimeout(run, 200));
  whenIdle(() => localDateTime(0));
}

function rowTitle(row: GraphRowDto): string {
  const lines = [row.summary || "(no message)", "", `${row.short}  ${row.author}`, localDateTime(row.time)];
  if (row.refs.length > 0) lines.push(row.refs.map((r) => r.name).join("  "));
  return lines.join("\n");
}

export const CommitRow = memo(function CommitRow({
  row,
  top,
  indent,
  selected,
  onSelect,
  onMenu,
}: {
  row: GraphRowDto;
  top: number;
  indent: number;
  selected: boolean;
  onSelect: (id: string) => void;
  onMenu?: (event: ReactMouseEvent, row: GraphRowDto) => void;
}) {
  return (
    <div
      className="row"
      role="option"
      aria-selected={selected}
      data-id={row.id}
      style={{ top, paddingLeft: indent }}
      title={rowTitle(row)}
      onClick={() => onSelect(row.id)}
      onContextMenu={(e) => {
        onSelect(row.id);
        if (onMenu) {
          e.preventDefault();
          onMenu(e, row);
        }
      }}
    >
      {/* The references and the summary share what the right-hand columns leave. */}
      <span className="title">
        {row.refs.map((ref) => (
          <span key={`${ref.kind}:${ref.name}`} className={`ref ref-${ref.kind}`} title={REF_KIND_TITLES[ref.kind]}>
            {ref.kind === "tag" && (
              <span className="ref-mark" aria-hidden="true">
                ⌾
              </span>
            )}
            {ref.name}
          </span>
        ))}
        <span className="summary">{row.summary === "" ? <em>(no message)</em> : row.summary}</span>
      </span>
      <span className="author">
        <Avatar name={row.author} email={row.email} size={16} />
        <span className="author-name">{shortAuthorName(row.author)}</span>
      </span>
      <span className="when">{rowAge(row.time)}</span>
      <span className="short">{row.short}</span>
    </div>
  );
});

interface LaneHover {
  lane: number;
  name: string;
  y: number;
}

let knownRowHeight: number | null = null;
function readRowHeight(): number {
  const raw = getComputedStyle(document.documentElement).getPropertyValue("--row-height");
  const value = parseFloat(raw);
  knownRowHeight = Number.isFinite(value) && value > 0 ? value : null;
  return knownRowHeight ?? FALLBACK_ROW_HEIGHT;
}

// The row height as last read from the styles: reading them again costs a style pass over the
// whole page, which a list that appears on a keystroke (the search's) cannot afford.
export function rowHeightNow(): number {
  return knownRowHeight ?? readRowHeight();
}

// The theme's colours the canvas draws with: the eight lanes, and the edge where lanes are cut.
interface Palette {
  lanes: string[];
  edge: string;
  card: string;
}

function readPalette(): Palette {
  const style = getComputedStyle(document.documentElement);
  return {
    lanes: Array.from({ length: LANE_COLOURS }, (_, i) => style.getPropertyValue(`--lane-${i}`).trim() || FALLBACK_LANE_COLOUR),
    edge: style.getPropertyValue("--border").trim() || FALLBACK_LANE_COLOUR,
    card: style.getPropertyValue("--card").trim() || "#fff",
  };
}

const samePalette = (a: Palette, b: Palette) => a.edge === b.edge && a.card === b.card && a.lanes.every((c, i) => c === b.lanes[i]);

// Calls `changed` whenever the page's theme may have changed: the root's theme attribute or
// class, or the system's light or dark setting that the "system" theme follows.
function watchTheme(changed: () => void): () => void {
  const observer = new MutationObserver(changed);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme", "class", "style"] });
  const media = typeof window.matchMedia === "function" ? window.matchMedia("(prefers-color-scheme: dark)") : null;
  media?.addEventListener?.("change", changed);
  return () => {
    observer.disconnect();
    media?.removeEventListener?.("change", changed);
  };
}

// The row index of every commit, built once per graph: the landing curves and the selection
// look commits up through it instead of walking the rows.
// Kept per row list, so that the view mounted again (after a search closes) does not build it anew.
const indexMaps = new WeakMap<readonly GraphRowDto[], Map<string, number>>();
export function rowIndexMap(rows: readonly GraphRowDto[]): Map<string, number> {
  let map = indexMaps.get(rows);
  if (map) return map;
  map = new Map<string, number>();
  for (let i = 0; i < rows.length; i++) map.set(rows[i].id, i);
  indexMaps.set(rows, map);
  return map;
}

interface DrawInput {
  graph: CommitGraphDto;
  indexOf: Map<string, number>;
  first: number;
  end: number;
  scrollOffset: number;
  column: number;
  height: number;
  rowHeight: number;
  selectedIndex: number;
  palette: Palette;
  landings: readonly Landing[];
  hoverLane: number | null;
}

// How wide the fade before a cut edge is, and how far the marker of a commit past it reaches in.
const CUT_FADE = 12;
const CUT_MARK = 5;

function drawGraph(canvas: HTMLCanvasElement, input: DrawInput): void {
  const { graph, first, end, scrollOffset, rowHeight, palette, hoverLane } = input;
  if (input.height <= 0) return;
  const colours = palette.lanes;
  const w = input.column;
  const h = input.height;
  const ratio = window.devicePixelRatio || 1;
  const storeW = Math.round(w * ratio);
  const storeH = Math.round(h * ratio);
  if (canvas.width !== storeW || canvas.height !== storeH) {
    canvas.width = storeW;
    canvas.height = storeH;
  }
  // The element's size is set apart from the store's: a zoom can change one without the other,
  // and a canvas whose box differs from its store is drawn stretched.
  if (canvas.style.width !== `${w}px`) canvas.style.width = `${w}px`;
  if (canvas.style.height !== `${h}px`) canvas.style.height = `${h}px`;
  const ctx = canvas.getContext("2d");
  if (!ctx) return;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, w, h);
  ctx.lineCap = "round";
  const shown = lanesShown(w);
  const cutAt = laneX(shown) - LANE_SPACING / 2;
  let cut = false;
  const colourOf = (lane: number) => colours[((lane % LANE_COLOURS) + LANE_COLOURS) % LANE_COLOURS];
  const yOf = (i: number) => i * rowHeight + rowHeight / 2 - scrollOffset;

  ctx.save();
  ctx.beginPath();
  ctx.rect(0, 0, cutAt, h);
  ctx.clip();

  // One path per lane colour and emphasis, so a lane-heavy window costs a handful of strokes.
  const paths = new Map<string, { colour: string; alpha: number; width: number; path: Path2D }>();
  const pathFor = (lane: number) => {
    const colourIndex = ((lane % LANE_COLOURS) + LANE_COLOURS) % LANE_COLOURS;
    const emphasis = hoverLane === null ? "n" : lane === hoverLane ? "h" : "d";
    const key = `${colourIndex}${emphasis}`;
    let entry = paths.get(key);
    if (!entry) {
      entry = {
        colour: colours[colourIndex],
        alpha: emphasis === "d" ? DIMMED : 1,
        width: emphasis === "h" ? HOVERED_LINE_WIDTH : LINE_WIDTH,
        path: new Path2D(),
      };
      paths.set(key, entry);
    }
    return entry.path;
  };
  // A lane that runs straight through many rows is one line, not one per row, and lines past the
  // cut are not built at all: a lane-heavy window then costs a few hundred segments.
  const runs = new Map<number, { lane: number; x: number; y0: number; y1: number }>();
  const flush = (run: { lane: number; x: number; y0: number; y1: number }) => {
    const path = pathFor(run.lane);
    path.moveTo(run.x, run.y0);
    path.lineTo(run.x, run.y1);
  };
  const right = cutAt + LANE_SPACING;
  // Straight lines past the first lane beyond the cut are not even visited.
  const reach = shown + 1;
  for (let i = first; i < end; i++) {
    const y0 = yOf(i);
    const y1 = yOf(i + 1);
    const row = graph.rows[i];
    if (lanesInRows(graph.rows, i, i + 1) > shown) cut = true;
    forEachConnection(row, reach, (from, to, lane) => {
      const x0 = laneX(from);
      const x1 = laneX(to);
      if (x0 > right && x1 > right) return;
      if (from === to) {
        const key = from * 65536 + lane;
        const run = runs.get(key);
        if (run && run.y1 === y0) run.y1 = y1;
        else {
          if (run) flush(run);
          runs.set(key, { lane, x: x0, y0, y1 });
        }
        return;
      }
      const path = pathFor(lane);
      path.moveTo(x0, y0);
      path.bezierCurveTo(x0, y0 + (y1 - y0) / 2, x1, y1 - (y1 - y0) / 2, x1, y1);
    });
  }
  for (const run of runs.values()) flush(run);
  for (const { colour, alpha, width, path } of paths.values()) {
    ctx.globalAlpha = alpha;
    ctx.lineWidth = width;
    ctx.strokeStyle = colour;
    ctx.stroke(path);
  }

  if (input.landings.length > 0) {
    ctx.globalAlpha = LANDING_OPACITY;
    ctx.lineWidth = LANDING_WIDTH;
    for (const landing of input.landings) {
      const a = input.indexOf.get(landing.from);
      const b = input.indexOf.get(landing.to);
      if (a === undefined || b === undefined) continue;
      if ((a >= end && b >= end) || (a < first && b < first)) continue;
      const tip = graph.rows[a];
      const xa = laneX(tip.lane);
      const xb = laneX(graph.rows[b].lane);
      const ya = yOf(a);
      const yb = yOf(b);
      const d = yb - ya;
      ctx.strokeStyle = colourOf(tip.lane);
      ctx.beginPath();
      ctx.moveTo(xa, ya);
      if (Math.abs(d) > rowHeight) {
        const m = yb - Math.sign(d) * rowHeight;
        ctx.lineTo(xa, m);
        ctx.bezierCurveTo(xa, m + (yb - m) / 2, xb, yb - (yb - m) / 2, xb, yb);
      } else {
        ctx.bezierCurveTo(xa, ya + d / 2, xb, yb - d / 2, xb, yb);
      }
      ctx.stroke();
    }
  }

  // Dots last: the disc is cleared first so no line shows through a dot, dimmed or not. A commit
  // whose lane is past the cut gets a marker at the edge instead, in its lane's colour.
  const holes = new Path2D();
  const discs = new Map<string, { colour: string; alpha: number; path: Path2D }>();
  const marks = new Map<string, { colour: string; alpha: number; path: Path2D }>();
  for (let i = first; i < end; i++) {
    const row = graph.rows[i];
    const y = yOf(i);
    const colourIndex = ((row.lane % LANE_COLOURS) + LANE_COLOURS) % LANE_COLOURS;
    const dim = hoverLane !== null && row.lane !== hoverLane;
    const key = `${colourIndex}${dim ? "d" : "n"}`;
    if (row.lane >= shown) {
      cut = true;
      let mark = marks.get(key);
      if (!mark) {
        mark = { colour: colours[colourIndex], alpha: dim ? DIMMED : 1, path: new Path2D() };
        marks.set(key, mark);
      }
      const r = i === input.selectedIndex ? SELECTED_DOT_RADIUS : DOT_RADIUS;
      mark.path.moveTo(cutAt, y - r);
      mark.path.lineTo(cutAt, y + r);
      mark.path.lineTo(cutAt - CUT_MARK, y);
      mark.path.closePath();
      continue;
    }
    const x = laneX(row.lane);
    const r = i === input.selectedIndex ? SELECTED_DOT_RADIUS : DOT_RADIUS;
    holes.moveTo(x + r, y);
    holes.arc(x, y, r, 0, Math.PI * 2);
    let entry = discs.get(key);
    if (!entry) {
      entry = { colour: colours[colourIndex], alpha: dim ? DIMMED : 1, path: new Path2D() };
      discs.set(key, entry);
    }
    entry.path.moveTo(x + r, y);
    entry.path.arc(x, y, r, 0, Math.PI * 2);
  }
  ctx.globalAlpha = 1;
  ctx.globalCompositeOperation = "destination-out";
  ctx.fill(holes);
  // Lines fade out before the cut, so it reads as an edge and not as lanes that end there.
  if (cut) {
    const fade = ctx.createLinearGradient(cutAt - CUT_FADE, 0, cutAt, 0);
    fade.addColorStop(0, "rgba(0,0,0,0)");
    fade.addColorStop(1, "rgba(0,0,0,1)");
    ctx.fillStyle = fade;
    ctx.fillRect(cutAt - CUT_FADE, 0, CUT_FADE, h);
  }
  ctx.globalCompositeOperation = "source-over";
  for (const { colour, alpha, path } of discs.values()) {
    ctx.globalAlpha = alpha;
    ctx.fillStyle = colour;
    ctx.fill(path);
  }
  ctx.restore();
  if (cut) {
    ctx.globalAlpha = 1;
    ctx.fillStyle = palette.edge;
    ctx.fillRect(Math.round(cutAt) - 0.5, 0, 1, h);
    for (const { colour, alpha, path } of marks.values()) {
      ctx.globalAlpha = alpha;
      ctx.fillStyle = colour;
      ctx.fill(path);
    }
  }
  ctx.globalAlpha = 1;
}

// The column width the user chose, kept in the session like the panes' sizes; null: fitted.
const COLUMN_KEY = "brisel.pane.graph";
function storedColumn(): number | null {
  const value = Number(sessionGet(COLUMN_KEY, null));
  return Number.isFinite(value) && value > 0 ? value : null;
}

// The separator at the column's edge: drag it, or use the arrow keys; Home or a double click
// goes back to the fitted width.
function ColumnHandle({
  left,
  viewWidth,
  onWidth,
}: {
  left: number;
  viewWidth: number;
  onWidth: (width: number | null) => void;
}) {
  const [dragging, setDragging] = useState(false);
  const clamp = (width: number) => Math.max(MIN_COLUMN, Math.min(maxColumnWidth(viewWidth), width));
  return (
    <div
      role="separator"
      tabIndex={0}
      className={`graph-handle${dragging ? " dragging" : ""}`}
      style={{ left: left - 3 }}
      aria-label="Graph column width"
      aria-orientation="vertical"
      aria-valuenow={Math.round(left)}
      title="Graph column width — drag, or arrow keys. Home fits it to the lanes."
      onPointerDown={(e) => {
        e.currentTarget.setPointerCapture(e.pointerId);
        e.preventDefault();
        setDragging(true);
      }}
      onPointerMove={(e) => {
        if (!dragging) return;
        const box = e.currentTarget.parentElement?.getBoundingClientRect();
        if (box) onWidth(clamp(e.clientX - box.left));
      }}
      onPointerUp={() => setDragging(false)}
      onPointerCancel={() => setDragging(false)}
      onDoubleClick={() => onWidth(null)}
      onKeyDown={(e) => {
        const step = e.shiftKey ? 4 * LANE_SPACING : LANE_SPACING;
        if (e.key === "ArrowLeft") onWidth(clamp(left - step));
        else if (e.key === "ArrowRight") onWidth(clamp(left + step));
        else if (e.key === "Home") onWidth(null);
        else return;
        e.preventDefault();
        e.stopPropagation();
      }}
    />
  );
}

export function CommitGraphView({
  graph,
  selected,
  onSelect,
  landings,
  onMenu,
  onOpen,
}: {
  graph: CommitGraphDto;
  selected: string | null;
  onSelect: (id: string) => void;
  landings: Landing[];
  onMenu?: (event: ReactMouseEvent, row: GraphRowDto) => void;
  onOpen?: (id: string) => void;
}) {
  const wrap = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const [scrollOffset, setScrollOffset] = useState(0);
  const [viewport, setViewport] = useState({ width: 0, height: 0 });
  const [rowHeight, setRowHeight] = useState(FALLBACK_ROW_HEIGHT);
  const [palette, setPalette] = useState<Palette>(() => ({
    lanes: Array(LANE_COLOURS).fill(FALLBACK_LANE_COLOUR),
    edge: FALLBACK_LANE_COLOUR,
    card: "#fff",
  }));
  const [hover, setHover] = useState<LaneHover | null>(null);
  const [preferred, setPreferred] = useState<number | null>(storedColumn);

  const rows = graph.rows;
  const rowCount = rows.length;
  const indexOf = useMemo(() => rowIndexMap(rows), [rows]);
  const selectedIndex = selected === null ? -1 : (indexOf.get(selected) ?? -1);
  const { first, end } = visibleWindow(scrollOffset, viewport.height, rowHeight, rowCount);
  const built = useMemo(() => rows.slice(first, end), [rows, first, end]);
  // The rows on screen, not the overscan: lanes that only rows out of sight use take no room.
  const shownFirst = Math.floor(scrollOffset / rowHeight);
  const shownEnd = viewport.height > 0 ? Math.ceil((scrollOffset + viewport.height) / rowHeight) : end;
  const inView = useMemo(() => lanesInRows(rows, shownFirst, shownEnd), [rows, shownFirst, shownEnd]);
  const column = columnWidth(inView, graph.laneCount, viewport.width, preferred);

  // The search's texts are made while the page is idle after the rows are shown, not on the
  // first keystroke.
  useEffect(() => {
    const timer = setTimeout(() => prepareSearch(rows), SEARCH_WARM_DELAY);
    return () => clearTimeout(timer);
  }, [rows]);

  const setColumn = useCallback((width: number | null) => {
    const snapped = width === null ? null : snapToLanes(width);
    setPreferred(snapped);
    sessionSet(COLUMN_KEY, snapped);
  }, []);

  // Callbacks reach the rows through refs, so a new callback from the workspace does not
  // redraw every row.
  const latest = useRef({ onSelect, onMenu, onOpen });
  latest.current = { onSelect, onMenu, onOpen };
  const select = useCallback((id: string) => latest.current.onSelect(id), []);
  const menu = useCallback((e: ReactMouseEvent, row: GraphRowDto) => latest.current.onMenu?.(e, row), []);

  useLayoutEffect(() => {
    setRowHeight(readRowHeight());
    const element = wrap.current;
    if (!element) return;
    const measure = () =>
      setViewport((old) =>
        old.width === element.clientWidth && old.height === element.clientHeight
          ? old
          : { width: element.clientWidth, height: element.clientHeight },
      );
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  // The colours follow the theme: read at layout, when the width changes and whenever the theme
  // does (a theme switch changes no size, and would leave the old colours on the canvas).
  const readColours = useCallback(() => {
    const next = readPalette();
    setPalette((old) => (samePalette(old, next) ? old : next));
    setRowHeight(readRowHeight());
  }, []);
  useLayoutEffect(readColours, [viewport.width, readColours]);
  useEffect(() => watchTheme(readColours), [readColours]);

  // Drawn before the browser paints, with the rows of the same drawing: a scroll never shows a
  // frame whose lanes belong to the rows of the frame before. React draws at most once per event,
  // and a scroll sends one event per frame.
  useLayoutEffect(() => {
    const element = canvas.current;
    if (!element) return;
    drawGraph(element, {
      graph,
      indexOf,
      first,
      end,
      scrollOffset,
      column,
      height: viewport.height,
      rowHeight,
      selectedIndex,
      palette,
      landings,
      hoverLane: hover?.lane ?? null,
    });
  }, [graph, indexOf, first, end, scrollOffset, column, viewport, rowHeight, selectedIndex, palette, landings, hover]);

  // A selection made elsewhere (search, a dialog, a refresh) is brought to the middle when it is
  // not wholly visible.
  const geometry = useRef({ rowHeight, viewportHeight: viewport.height, rowCount });
  geometry.current = { rowHeight, viewportHeight: viewport.height, rowCount };
  useEffect(() => {
    const element = wrap.current;
    if (!element || selected === null) return;
    const index = indexOf.get(selected);
    const height = element.clientHeight;
    if (index === undefined || height <= 0) return;
    const top = index * rowHeight;
    if (top >= element.scrollTop && top + rowHeight <= element.scrollTop + height) return;
    element.scrollTop = Math.max(0, top - height / 2 + rowHeight / 2);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selected]);

  const keyState = useRef({ rows, selectedIndex, indexOf });
  keyState.current = { rows, selectedIndex, indexOf };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.metaKey || e.ctrlKey || e.altKey) return;
      if (keyBelongsElsewhere(e.target)) return;
      const { rows: current, selectedIndex: s } = keyState.current;
      if (current.length === 0) return;
      if (e.key === "Enter") {
        const open = latest.current.onOpen;
        if (s >= 0 && open) {
          e.preventDefault();
          open(current[s].id);
        }
        return;
      }
      const move = graphKeyMove(e.key);
      if (!move) return;
      e.preventDefault();
      const { rowHeight: height, viewportHeight } = geometry.current;
      const visibleHeight = viewportHeight > 0 ? viewportHeight : 10 * height;
      const page = Math.max(1, Math.floor(visibleHeight / height) - 1);
      const next = movedIndex(move, s, current.length, page);
      const element = wrap.current;
      if (element) {
        const top = next * height;
        if (top < element.scrollTop) element.scrollTop = top;
        else if (top + height > element.scrollTop + element.clientHeight)
          element.scrollTop = top + height - element.clientHeight;
      }
      latest.current.onSelect(current[next].id);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const shown = lanesShown(column);
  const onPointerMove = (e: React.PointerEvent<HTMLDivElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    const px = e.clientX - box.left;
    const py = e.clientY - box.top;
    let next: LaneHover | null = null;
    if (px <= column) {
      const lane = Math.round((px - GRAPH_MARGIN) / LANE_SPACING);
      const row = Math.floor((py + scrollOffset) / rowHeight);
      if (lane >= 0 && lane < Math.min(shown, graph.laneCount) && row >= 0 && row < rowCount) {
        const name = laneRefName(rows, lane, row);
        if (name !== null) next = { lane, name, y: row * rowHeight - scrollOffset + rowHeight / 2 };
      }
    }
    setHover((old) => {
      if (old === next) return old;
      if (old && next && old.lane === next.lane && old.name === next.name && old.y === next.y) return old;
      return next;
    });
  };

  const hasMore = viewport.height > 0 && scrollOffset + viewport.height < rowCount * rowHeight - 1;

  return (
    <div className={`graph-outer${hasMore ? " has-more" : ""}`}>
      <canvas ref={canvas} className="graph-canvas" aria-hidden="true" />
      {hover && (
        <span
          className="lane-name"
          aria-hidden="true"
          style={{
            top: hover.y,
            left: column + 4,
            borderColor: palette.lanes[hover.lane % LANE_COLOURS],
          }}
        >
          {hover.name}
        </span>
      )}
      {viewport.width > 0 && <ColumnHandle left={column} viewWidth={viewport.width} onWidth={setColumn} />}
      <div
        ref={wrap}
        className="graph-wrap"
        tabIndex={0}
        onScroll={(e) => {
          // Drawn within the scroll event, before the frame it scrolled is painted: React would
          // otherwise render a scroll in a task of its own after that paint, so each step painted
          // twice and the lanes showed a frame behind the rows.
          const top = e.currentTarget.scrollTop;
          flushSync(() => setScrollOffset(top));
        }}
        onPointerMove={onPointerMove}
        onPointerLeave={() => setHover(null)}
      >
        <div className="rows" role="listbox" aria-label="Commits" style={{ height: rowCount * rowHeight }}>
          {built.map((row, k) => (
            <CommitRow
              key={row.id}
              row={row}
              top={(first + k) * rowHeight}
              indent={column}
              selected={row.id === selected}
              onSelect={select}
              onMenu={onMenu ? menu : undefined}
            />
          ))}
        </div>
      </div>
    </div>
  );
}
