// What a secondary click offers for each kind of thing in the workspace: drawn from the command
// registry's rows, in the order of each kind's menu.
import type { ContextMenuContext, Operations } from "../registry/rows";
import { menuEntries, type ContextMenuItem } from "../registry/surfaces";
import type { ContextMenuActions, ContextTarget } from "../workspace/types";

export type { ContextMenuActions, ContextMenuContext, ContextMenuItem, ContextTarget, Operations };
export { fileExtension } from "../registry/rows";

export const contextMenuItems = (target: ContextTarget, context: ContextMenuContext): ContextMenuItem[] =>
  menuEntries(target, context);

// ---- Placement and keys, without the DOM ----

const EDGE = 8;

// Opens to the left of (or above) the pointer when the menu would pass the window's edge, but
// never closer than 8 px to the opposite edge.
export function placeMenu(x: number, y: number, width: number, height: number, viewWidth: number, viewHeight: number) {
  const left = x + width > viewWidth - EDGE ? Math.max(EDGE, x - width) : x;
  const top = y + height > viewHeight - EDGE ? Math.max(EDGE, y - height) : y;
  return { left, top };
}

const enabled = (item: ContextMenuItem | undefined) => !!item && !item.separator && !item.disabled;

// The next enabled item in the arrow's direction, wrapping round; from nothing (or a disabled
// item under the pointer) ArrowDown starts at the first and ArrowUp at the last.
export function nextEnabled(items: ContextMenuItem[], active: number | null, key: "ArrowDown" | "ArrowUp"): number | null {
  const order = items.map((_, i) => i).filter((i) => enabled(items[i]));
  if (order.length === 0) return active;
  const at = active === null ? -1 : order.indexOf(active);
  if (at < 0) return key === "ArrowDown" ? order[0] : order[order.length - 1];
  const step = key === "ArrowDown" ? 1 : -1;
  return order[(at + step + order.length) % order.length];
}

export function isEnabledItem(item: ContextMenuItem | undefined): boolean {
  return enabled(item);
}
