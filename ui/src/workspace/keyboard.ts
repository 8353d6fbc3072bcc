// The workspace's keys and the native menu's items: which registry row a key or a menu id runs.
import type { KeyInput, KeyState } from "../registry/rows";

export type { KeyInput, KeyState };
export { keyCommand, menuCommand, runKeyCommand, runMenuCommand, type KeyCommand } from "../registry/surfaces";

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
