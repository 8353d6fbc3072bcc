// The workspace's keys and the native menu's items, as plain decisions the workspace then acts on.
import type { MenuItemId } from "../bridge/records";

export interface KeyInput {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  inField: boolean;
}

export interface KeyState {
  tabs: number;
  active: number;
  filePaneOpen: boolean;
  searchOpen: boolean;
}

export type KeyCommand =
  | { run: "find" }
  | { run: "close-file" }
  | { run: "close-search" }
  | { run: "toggle-palette" }
  | { run: "cycle-theme" }
  | { run: "history" }
  | { run: "changes" }
  | { run: "toggle-settings" }
  | { run: "open" }
  | { run: "close-tab" }
  | { run: "select-tab"; index: number }
  | { run: "nothing" }
  | { run: "toggle-shortcuts" }
  | { run: "refresh" };

// Whether a key event's target takes typing: a text area, a text input or editable content.
export function isTextField(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).tagName !== "string") return false;
  const element = target as HTMLElement;
  if (element.isContentEditable) return true;
  const tag = element.tagName.toLowerCase();
  if (tag === "textarea") return true;
  if (tag !== "input") return false;
  const type = ((element as HTMLInputElement).type || "text").toLowerCase();
  return !["checkbox", "radio", "button", "submit", "reset", "range", "color", "file", "image"].includes(type);
}

// The first row of the key map that matches, or null when the key is left alone.
export function keyCommand(e: KeyInput, s: KeyState): KeyCommand | null {
  const mod = e.ctrlKey || e.metaKey;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (mod && key === "f") return { run: "find" };
  if (key === "Escape" && !e.inField && s.filePaneOpen) return { run: "close-file" };
  if (key === "Escape" && !e.inField && s.searchOpen) return { run: "close-search" };
  if (mod && key === "k") return { run: "toggle-palette" };
  if (mod && e.shiftKey && key === "t") return { run: "cycle-theme" };
  if (mod && key === "1") return { run: "history" };
  if (mod && key === "2") return { run: "changes" };
  if (mod && key === ",") return { run: "toggle-settings" };
  if (mod && key === "o") return { run: "open" };
  if (mod && key === "w" && s.tabs > 0) return { run: "close-tab" };
  if (mod && (key === "Tab" || key === "PageDown" || key === "PageUp") && s.tabs > 1) {
    const backwards = key === "PageUp" || (key === "Tab" && e.shiftKey);
    return { run: "select-tab", index: (s.active + (backwards ? -1 : 1) + s.tabs) % s.tabs };
  }
  if (e.altKey && !mod && s.tabs > 0) {
    // The digit row gives its digit whatever Alt makes of the key text on some layouts.
    const digit = /^[1-9]$/.test(key) ? Number(key) : 0;
    if (digit > 0) return digit <= s.tabs ? { run: "select-tab", index: digit - 1 } : { run: "nothing" };
  }
  if (key === "?" && !e.inField && !mod) return { run: "toggle-shortcuts" };
  if (key === "r" && !e.inField && !mod) return { run: "refresh" };
  return null;
}

// "keyboard" opens the shortcut help; "check-updates" belongs to the update checker.
export type MenuCommand = Exclude<MenuItemId, "keyboard" | "check-updates"> | "shortcuts";

// The menu ids the workspace acts on ("check-updates" belongs to the update checker).
export function menuCommand(id: MenuItemId | string): MenuCommand | null {
  switch (id) {
    case "open":
    case "close-tab":
    case "refresh":
    case "settings":
    case "new-branch":
    case "restack":
    case "stash":
    case "view-history":
    case "view-changes":
    case "commands":
    case "cycle-theme":
      return id;
    case "keyboard":
      return "shortcuts";
    default:
      return null;
  }
}
