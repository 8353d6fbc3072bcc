// The page's remembered state between runs: one JSON object that the back end stores whole in
// the session file. Read once before the first render, answered from memory afterwards, and
// written back after every change through a queue that keeps at most one write in flight.
//
// Never store a token, a password or any other secret here: the file is plain text.
import { useEffect, useState } from "react";
import { readSession, writeSession } from "./bridge/client";
import type { SessionState } from "./bridge/records";

export const MIGRATED_SESSION_KEYS = ["brisel.openRepos", "brisel.recentRepos", "brisel.theme"] as const;

let sessionState: SessionState = {};
let sessionLoaded = false;
let inFlight: Promise<void> | null = null;
let writeAgain = false;

// For tests: forget everything, as a new page would.
export function resetSessionForTests(): void {
  sessionState = {};
  sessionLoaded = false;
  inFlight = null;
  writeAgain = false;
}

export async function loadSession(storage: Pick<Storage, "getItem"> | null = safeLocalStorage()): Promise<void> {
  try {
    const stored = await readSession();
    sessionState = stored && typeof stored === "object" && !Array.isArray(stored) ? { ...stored } : {};
  } catch {
    sessionState = {};
  }
  // Earlier versions kept three keys in the page's local storage; carry them over once.
  let migrated = false;
  for (const key of MIGRATED_SESSION_KEYS) {
    if (Object.prototype.hasOwnProperty.call(sessionState, key)) continue;
    let raw: string | null;
    try {
      raw = storage ? storage.getItem(key) : null;
    } catch {
      continue;
    }
    if (raw === null) continue;
    let value: unknown;
    try {
      value = JSON.parse(raw);
    } catch {
      value = raw;
    }
    sessionState[key] = value;
    migrated = true;
  }
  sessionLoaded = true;
  if (migrated) void flushSession();
}

function safeLocalStorage(): Storage | null {
  try {
    return typeof window !== "undefined" ? window.localStorage : null;
  } catch {
    return null;
  }
}

export function sessionGet<T>(key: string, fallback: T): T | unknown {
  return Object.prototype.hasOwnProperty.call(sessionState, key) ? sessionState[key] : fallback;
}

export function sessionSet(key: string, value: unknown): void {
  sessionState[key] = value;
  if (sessionLoaded) void flushSession();
}

// Starts a write of the whole object, or asks for one more after the write in flight. However
// many changes arrive during a write, they cost exactly one further write, which carries them all
// (the object as it stands when that write starts). A failed write is ignored: the next one
// carries the changes.
export function flushSession(): Promise<void> {
  if (inFlight) {
    writeAgain = true;
    return inFlight;
  }
  const write = writeSession({ ...sessionState }).then(
    () => {},
    () => {},
  );
  inFlight = write.then(() => {
    inFlight = null;
    if (writeAgain) {
      writeAgain = false;
      void flushSession();
    }
  });
  return inFlight;
}

// ---- Keys and their readers ----

export type Theme = "light" | "dark" | "system";
export const THEME_CYCLE: Record<Theme, Theme> = { light: "dark", dark: "system", system: "light" };

export function readTheme(): Theme {
  const stored = sessionGet("brisel.theme", "system");
  return stored === "light" || stored === "dark" || stored === "system" ? stored : "system";
}

export function readTexture(): boolean {
  return sessionGet("brisel.texture", true) !== false;
}

export interface DiffOptions {
  mode: "unified" | "split";
  wrap: boolean;
  ignoreWhitespace: boolean;
}
export const DEFAULT_DIFF_OPTIONS: DiffOptions = { mode: "unified", wrap: false, ignoreWhitespace: false };

export function readDiffOptions(): DiffOptions {
  const stored = sessionGet("brisel.diff", null);
  if (!stored || typeof stored !== "object" || Array.isArray(stored)) return { ...DEFAULT_DIFF_OPTIONS };
  return { ...DEFAULT_DIFF_OPTIONS, ...(stored as Partial<DiffOptions>) };
}

export function readTreeGrouping(): "stack" | "category" {
  return sessionGet("brisel.tree.grouping", "stack") as "stack" | "category";
}

export function readOpenRepos(): string[] {
  const stored = sessionGet("brisel.openRepos", []);
  return Array.isArray(stored) ? stored.filter((p): p is string => typeof p === "string") : [];
}

export interface RecentRepository {
  path: string;
  name: string;
  at: number;
  pinned: boolean;
}

function lastComponent(path: string): string {
  const parts = path.split(/[/\\]/).filter((p) => p !== "");
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

export function readRecentRepos(): RecentRepository[] {
  try {
    const stored = sessionGet("brisel.recentRepos", []);
    if (!Array.isArray(stored)) return [];
    const entries: RecentRepository[] = [];
    for (const item of stored) {
      if (!item || typeof item !== "object" || typeof item.path !== "string") continue;
      const name = typeof item.name === "string" && item.name !== "" ? item.name : lastComponent(item.path);
      const at = typeof item.at === "number" ? item.at : 0;
      entries.push({ path: item.path, name, at, pinned: item.pinned === true });
    }
    return entries.sort((a, b) => Number(b.pinned) - Number(a.pinned) || b.at - a.at);
  } catch {
    return [];
  }
}

// ---- Theme ----

export function applyTheme(theme: Theme): void {
  const root = document.documentElement;
  const before = root.getAttribute("data-theme");
  if (theme === "system") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", theme);
  if (root.getAttribute("data-theme") !== before) restyleControls();
  sessionSet("brisel.theme", theme);
}

// WebKitGTK keeps the old token values on buttons and fields when only the root's theme changes
// (everything else takes the new ones). Taking the page out of the layout for one synchronous
// moment makes the engine resolve every style again; focus is given back where it was.
export function restyleControls(): void {
  const body = document.body;
  if (!body) return;
  const focused = document.activeElement;
  const display = body.style.display;
  body.style.display = "none";
  void body.offsetHeight;
  body.style.display = display;
  if (focused instanceof HTMLElement && focused !== document.activeElement) focused.focus({ preventScroll: true });
}

// The "system" theme follows the system's scheme through the stylesheet alone; the same restyle
// keeps the controls in step when the scheme changes.
export function watchSystemScheme(): void {
  window.matchMedia("(prefers-color-scheme: dark)").addEventListener("change", () => {
    if (!document.documentElement.hasAttribute("data-theme")) restyleControls();
  });
}

// ---- Pane sizes ----

export type Axis = "columns" | "rows";

export function storedPaneSize(name: string, fallback: number): number {
  const stored = sessionGet(`brisel.pane.${name}`, undefined);
  const value = typeof stored === "number" ? stored : Number(stored);
  return Number.isFinite(value) && value > 0 ? value : fallback;
}

// The size to use now: clamped to the window, never changing what is stored, so a pane squeezed
// by a small window regains its size when the window grows.
export function clampPaneSize(size: number, fallback: number, windowSize: number, min: number, max: number): number {
  const limit = windowSize * max;
  if (min > 0) return Math.min(Math.max(size, min), limit);
  return Math.min(size, Math.max(limit, fallback));
}

export function usePaneSize(
  name: string,
  fallback: number,
  options: { axis?: Axis; min?: number; max?: number } = {},
): [number, (size: number) => void, () => void] {
  const axis = options.axis ?? "columns";
  const min = options.min ?? 0;
  const max = options.max ?? 0.45;
  const [size, setSize] = useState(() => storedPaneSize(name, fallback));
  const width = useWindowWidth();
  const height = useWindowHeight();
  const windowSize = axis === "columns" ? width : height;
  const set = (next: number) => {
    setSize(next);
    sessionSet(`brisel.pane.${name}`, Math.round(next));
  };
  const reset = () => {
    setSize(fallback);
    sessionSet(`brisel.pane.${name}`, null);
  };
  return [clampPaneSize(size, fallback, windowSize, min, max), set, reset];
}

function useWindowSize(read: () => number): number {
  const [value, setValue] = useState(read);
  useEffect(() => {
    if (typeof window === "undefined") return;
    const update = () => setValue(read());
    window.addEventListener("resize", update);
    return () => window.removeEventListener("resize", update);
  }, [read]);
  return value;
}

const innerWidth = () => (typeof window === "undefined" ? Number.POSITIVE_INFINITY : window.innerWidth);
const innerHeight = () => (typeof window === "undefined" ? Number.POSITIVE_INFINITY : window.innerHeight);

export const useWindowWidth = () => useWindowSize(innerWidth);
export const useWindowHeight = () => useWindowSize(innerHeight);
