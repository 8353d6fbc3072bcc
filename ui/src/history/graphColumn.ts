// The width of the history's graph column. A real project's history runs hundreds of lanes side by
// side; giving every lane its room would push each row's text thousands of pixels to the right. So
// the column is fitted to the lanes that the rows in view use, never wider than a share of the
// view (the user may move that limit), and the lanes past it are cut at a visible edge.
export { lanesInRows } from "../bridge/graph";

export const LANE_SPACING = 13;
export const GRAPH_MARGIN = 13;

// The column's width when it holds `lanes` lanes: a margin on either side.
export const graphWidth = (laneCount: number) => 2 * GRAPH_MARGIN + LANE_SPACING * laneCount;
export const laneX = (lane: number) => GRAPH_MARGIN + LANE_SPACING * lane;

// One lane and its margins: the narrowest column that still shows where a commit sits.
export const MIN_COLUMN = graphWidth(1);
// Without a width of the user's own, the column takes at most this share of the view.
export const DEFAULT_SHARE = 0.3;
// However far the user drags it, the column leaves the row text this share of the view and at
// least TEXT_ROOM pixels.
export const MAX_SHARE = 0.6;
export const TEXT_ROOM = 300;
// The fitted width moves in steps of this many lanes, so a scroll past a lane that starts or
// ends does not shift every row's text by one lane.
export const LANE_STEP = 4;

// The widest the column may be in a view `viewWidth` pixels wide.
export function maxColumnWidth(viewWidth: number): number {
  return Math.max(MIN_COLUMN, Math.min(viewWidth * MAX_SHARE, viewWidth - TEXT_ROOM));
}

// Snaps a width down to the margin after a lane, so that the edge never cuts through a dot.
export function snapToLanes(width: number): number {
  const lanes = Math.max(1, Math.floor((width - 2 * GRAPH_MARGIN) / LANE_SPACING));
  return graphWidth(lanes);
}

// The column's width: the lanes in view (rounded up to LANE_STEP, and never more than the history
// has), within the limit — the user's width when given, else DEFAULT_SHARE of the view — and never
// past maxColumnWidth. A view not measured yet (width 0) gets the fitted width.
export function columnWidth(lanesInView: number, laneCount: number, viewWidth: number, preferred: number | null): number {
  const stepped = Math.min(Math.max(1, laneCount), Math.ceil(Math.max(1, lanesInView) / LANE_STEP) * LANE_STEP);
  const fitted = graphWidth(stepped);
  if (viewWidth <= 0) return fitted;
  const most = maxColumnWidth(viewWidth);
  const limit = Math.min(most, Math.max(MIN_COLUMN, preferred ?? viewWidth * DEFAULT_SHARE));
  return Math.min(fitted, snapToLanes(limit));
}

// The lanes a column of this width shows whole; lanes from there on are cut.
export function lanesShown(width: number): number {
  return Math.max(1, Math.floor((width - 2 * GRAPH_MARGIN) / LANE_SPACING));
}
