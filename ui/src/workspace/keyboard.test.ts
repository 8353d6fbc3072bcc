import { describe, expect, it } from "vitest";
import { isTextField, keyCommand, menuCommand, type KeyInput, type KeyState } from "./keyboard";

const state: KeyState = { tabs: 3, active: 0, filePaneOpen: false, searchOpen: false };
const key = (k: string, mods: Partial<KeyInput> = {}): KeyInput => ({
  key: k,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  inField: false,
  ...mods,
});

describe("key map", () => {
  it.each<[string, KeyInput, Partial<KeyState>, ReturnType<typeof keyCommand>]>([
    ["mod+F in a field", key("f", { ctrlKey: true, inField: true }), {}, { run: "find" }],
    ["Meta counts as mod", key("k", { metaKey: true }), {}, { run: "toggle-palette" }],
    ["Shift does not change a letter", key("T", { ctrlKey: true, shiftKey: true }), {}, { run: "cycle-theme" }],
    ["mod+1", key("1", { ctrlKey: true }), {}, { run: "history" }],
    ["mod+2", key("2", { ctrlKey: true }), {}, { run: "changes" }],
    ["mod+,", key(",", { ctrlKey: true }), {}, { run: "toggle-settings" }],
    ["mod+O", key("o", { ctrlKey: true }), {}, { run: "open" }],
    ["mod+W", key("w", { ctrlKey: true }), {}, { run: "close-tab" }],
    ["mod+W without tabs", key("w", { ctrlKey: true }), { tabs: 0 }, null],
    ["mod+Shift+Tab wraps to the last", key("Tab", { ctrlKey: true, shiftKey: true }), {}, { run: "next-tab", target: 2 }],
    ["mod+PageDown", key("PageDown", { ctrlKey: true }), { active: 2 }, { run: "next-tab", target: 0 }],
    ["mod+PageUp", key("PageUp", { ctrlKey: true }), { active: 1 }, { run: "next-tab", target: 0 }],
    ["mod+Tab with one tab", key("Tab", { ctrlKey: true }), { tabs: 1 }, null],
    ["Alt+2", key("2", { altKey: true }), {}, { run: "go-to-tab", target: 1 }],
    ["Alt+5 with three tabs does nothing, default prevented", key("5", { altKey: true }), {}, { run: "nothing" }],
    ["? opens the shortcuts", key("?", { shiftKey: true }), {}, { run: "toggle-shortcuts" }],
    ["? in a field is a character", key("?", { inField: true }), {}, null],
    ["R refreshes", key("R", { shiftKey: true }), {}, { run: "refresh" }],
    ["r in a field is a letter", key("r", { inField: true }), {}, null],
    ["mod+R is left to the menu", key("r", { ctrlKey: true }), {}, null],
    ["Escape closes the file pane first", key("Escape"), { filePaneOpen: true, searchOpen: true }, { run: "back", target: "file" }],
    ["then the search", key("Escape"), { searchOpen: true }, { run: "back", target: "search" }],
    ["Escape in a field", key("Escape", { inField: true }), { searchOpen: true }, null],
    ["a plain letter", key("x"), {}, null],
  ])("%s", (_name, input, extra, expected) => {
    expect(keyCommand(input, { ...state, ...extra })).toEqual(expected);
  });

  it("tells text fields from other controls", () => {
    const element = (tagName: string, extra: Record<string, unknown> = {}) => ({ tagName, isContentEditable: false, ...extra }) as unknown as EventTarget;
    expect(isTextField(element("TEXTAREA"))).toBe(true);
    expect(isTextField(element("INPUT", { type: "text" }))).toBe(true);
    expect(isTextField(element("INPUT", { type: "search" }))).toBe(true);
    expect(isTextField(element("INPUT", { type: "checkbox" }))).toBe(false);
    expect(isTextField(element("DIV", { isContentEditable: true }))).toBe(true);
    expect(isTextField(element("BUTTON"))).toBe(false);
    expect(isTextField(null)).toBe(false);
  });
});

describe("menu ids", () => {
  it("maps every id the workspace answers and ignores the rest", () => {
    expect(menuCommand("keyboard")).toBe("toggle-shortcuts");
    expect(menuCommand("view-history")).toBe("history");
    expect(menuCommand("check-updates")).toBeNull();
    expect(menuCommand("quit")).toBeNull();
  });
});
