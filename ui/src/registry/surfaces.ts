// Drawing the surfaces from the rows: the palette's entries, a context menu's items, the command a
// key runs, the row a native menu id names, and the shortcut help's table.
import { formatShortcut } from "../primitives";
import type { ContextTarget } from "../workspace/types";
import { HELP, KEY_MAP, MENUS, NATIVE_MENU, PALETTE } from "./layouts";
import type { CommandRow, ContextMenuContext, KeyInput, KeyState, Operations, PaletteInput, Via } from "./rows";

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyRow = CommandRow<any>;

const text = <T, C>(value: string | ((t: T, c: C) => string), t: T, c: C) => (typeof value === "function" ? value(t, c) : value);

// ---- Palette ----

export interface PaletteCommand {
  id: string;
  group: string;
  label: string;
  detail?: string;
  shortcut?: string;
  danger?: boolean;
  run: () => void;
}

function paletteEntry(row: AnyRow, target: unknown, c: PaletteInput): PaletteCommand | null {
  const facet = row.palette;
  if (!facet || (facet.present && !facet.present(target, c))) return null;
  const entry: PaletteCommand = {
    id: typeof facet.id === "function" ? facet.id(target) : facet.id,
    group: facet.group,
    label: text(facet.label, target, c),
    run: () => row.run(c.on, target, "palette"),
  };
  const detail = facet.detail?.(target, c);
  if (detail !== undefined) entry.detail = detail;
  if (facet.showKey && row.keys) entry.shortcut = formatShortcut(row.keys[0]);
  if (facet.danger) entry.danger = true;
  return entry;
}

export function paletteEntries(c: PaletteInput): PaletteCommand[] {
  const list: PaletteCommand[] = [];
  const add = (entry: PaletteCommand | null) => entry && list.push(entry);
  for (const slot of PALETTE) {
    if ("row" in slot) add(paletteEntry(slot.row, undefined, c));
    else for (const target of slot.each(c)) for (const row of slot.rows) add(paletteEntry(row, target, c));
  }
  return list;
}

// ---- Context menus ----

export type ContextMenuItem =
  | { separator: true }
  | { separator?: false; label: string; hint?: string; danger?: boolean; disabled?: boolean; onSelect: () => void };

// No separator leads or ends a menu, and two never meet: a group whose items are all absent
// leaves no trace.
export function collapseSeparators(items: ContextMenuItem[]): ContextMenuItem[] {
  const out: ContextMenuItem[] = [];
  for (const entry of items) {
    if (entry.separator && (out.length === 0 || out[out.length - 1].separator)) continue;
    out.push(entry);
  }
  while (out.length > 0 && out[out.length - 1].separator) out.pop();
  return out;
}

export function menuEntries(target: ContextTarget, c: ContextMenuContext): ContextMenuItem[] {
  const items: ContextMenuItem[] = [];
  for (const slot of MENUS[target.kind]) {
    if ("separator" in slot) {
      items.push({ separator: true });
      continue;
    }
    const facet = slot.row.menu;
    if (!facet) continue;
    const t = slot.target ? slot.target(target as never, c) : target;
    if (facet.present && !facet.present(t, c)) continue;
    const entry: ContextMenuItem = { label: text(facet.label, t, c), onSelect: () => slot.row.run(c.on, t, "menu") };
    if (facet.hint) entry.hint = facet.hint(t, c);
    if (facet.danger) entry.danger = true;
    if (facet.disabled) entry.disabled = facet.disabled(t, c);
    items.push(entry);
  }
  return collapseSeparators(items);
}

// ---- Keys ----

interface Binding {
  mod: boolean;
  shift: boolean;
  alt: boolean;
  key: string;
}

function parseBinding(text: string): Binding {
  const parts = text.split("+");
  // "mod++" names the "+" key itself.
  const key = parts[parts.length - 1] === "" && parts.length > 1 ? "+" : parts[parts.length - 1];
  const mods = parts.slice(0, -1).map((p) => p.toLowerCase());
  return { mod: mods.includes("mod"), shift: mods.includes("shift"), alt: mods.includes("alt"), key: key.toLowerCase() };
}

// A bare character key (R, ?) is never taken inside a text field or with mod held, so it stays
// typing; keys with mod or Alt work everywhere. Named keys (Escape) ignore the modifiers they do
// not name, like letters ignore Shift.
function matches(binding: Binding, e: KeyInput): boolean {
  const mod = e.ctrlKey || e.metaKey;
  const key = e.key.toLowerCase();
  if (key !== binding.key) return false;
  if (binding.shift && !e.shiftKey) return false;
  if (binding.mod) return mod;
  if (binding.alt) return e.altKey && !mod;
  if (e.inField) return false;
  return binding.key.length > 1 || !mod;
}

const bindings = new Map<AnyRow, Binding[]>();
const bindingsOf = (row: AnyRow): Binding[] => {
  let list = bindings.get(row);
  if (!list) {
    list = (row.keys ?? []).map(parseBinding);
    bindings.set(row, list);
  }
  return list;
};

// The row a key runs: the first of the key map whose key matches while it is live, with the
// target the key chose (the tab of Alt+2); "nothing" takes a key that chose no target.
export type KeyCommand = { run: string; target?: unknown };

export function keyCommand(e: KeyInput, s: KeyState): KeyCommand | null {
  for (const row of KEY_MAP) {
    if (!bindingsOf(row).some((b) => matches(b, e))) continue;
    if (row.keysWhen && !row.keysWhen(s)) continue;
    if (!row.keyTarget) return { run: row.id };
    const target = row.keyTarget(e, s);
    return target === null ? { run: "nothing" } : { run: row.id, target };
  }
  return null;
}

export function runKeyCommand(command: KeyCommand, on: Operations): void {
  const row = KEY_MAP.find((r) => r.id === command.run);
  row?.run(on, command.target, "key");
}

// ---- The native menu ----

// The row a menu id names, or null for ids the workspace leaves alone.
export function menuCommand(id: string): string | null {
  return NATIVE_MENU.find((row) => row.nativeMenu === id)?.id ?? null;
}

export function runMenuCommand(id: string, on: Operations): void {
  NATIVE_MENU.find((row) => row.nativeMenu === id)?.run(on, undefined, "native" satisfies Via);
}

// ---- The shortcut help ----

export interface ShortcutSection {
  title: string;
  keys: [string[], string][];
}

// Texts marked with a leading "=" are key names for formatShortcut; the rest are shown as written.
const shown = (keys: readonly string[]) => keys.map((k) => (k.startsWith("=") ? formatShortcut(k.slice(1)) : k));

export function shortcutSections(): ShortcutSection[] {
  return HELP.map((section) => ({
    title: section.title,
    keys: section.rows.map((row): [string[], string] => {
      const help = row.help!;
      return [help.keys ? shown(help.keys) : (row.keys ?? []).map((k) => formatShortcut(k)), help.text];
    }),
  }));
}
