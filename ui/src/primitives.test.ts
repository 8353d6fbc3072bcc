import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clampSplit, formatShortcut, keepTipInside, ToastStack } from "./primitives";

describe("toasts", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("removes info and success after 4 s each from its own push, keeps danger until dismissed", () => {
    let shown: string[] = [];
    const stack = new ToastStack((list) => (shown = list.map((t) => t.text)));
    stack.push("danger", "could not lock the index");
    stack.push("info", "On main");
    vi.advanceTimersByTime(2000);
    stack.push("success", "Restacked a onto b");
    vi.advanceTimersByTime(1999);
    expect(shown).toEqual(["could not lock the index", "On main", "Restacked a onto b"]);
    vi.advanceTimersByTime(1);
    expect(shown).toEqual(["could not lock the index", "Restacked a onto b"]);
    vi.advanceTimersByTime(2000);
    expect(shown).toEqual(["could not lock the index"]);
    vi.advanceTimersByTime(60_000);
    expect(shown).toEqual(["could not lock the index"]);
    const id = stack.list()[0].id;
    stack.dismiss(id);
    stack.dismiss(id);
    expect(shown).toEqual([]);
  });

  it("shows a repeated failure once, as the newest, beside other toasts", () => {
    let shown: string[] = [];
    const stack = new ToastStack((list) => (shown = list.map((t) => `${t.kind}:${t.text}`)));
    stack.push("danger", "nothing staged");
    stack.push("danger", "could not lock the index");
    stack.push("info", "nothing staged");
    const again = stack.push("danger", "nothing staged");
    expect(shown).toEqual(["danger:could not lock the index", "info:nothing staged", "danger:nothing staged"]);
    expect(stack.list().at(-1)?.id).toBe(again);
  });

  it("numbers toasts from 1 without reuse", () => {
    const stack = new ToastStack(() => {});
    expect([stack.push("danger", "a"), stack.push("info", "b"), stack.push("danger", "c")]).toEqual([1, 2, 3]);
  });
});

describe("formatShortcut", () => {
  it.each([
    ["mod+shift+T", "Ctrl+Shift+T", "⌘⇧T"],
    ["mod+1", "Ctrl+1", "⌘1"],
    ["mod+k", "Ctrl+K", "⌘K"],
    ["mod+,", "Ctrl+,", "⌘,"],
    ["shift+Slash", "Shift+Slash", "⇧Slash"],
    ["esc", "Esc", "esc"],
  ])("%s reads %s elsewhere and %s on macOS", (text, other, mac) => {
    expect(formatShortcut(text, false)).toBe(other);
    expect(formatShortcut(text, true)).toBe(mac);
  });
});

describe("splitter clamp", () => {
  it("raises to the minimum and lowers to the parent's share, minimum only without a size", () => {
    expect(clampSplit(50, 1000, 150, 0.5)).toBe(150);
    expect(clampSplit(700, 1000, 150, 0.5)).toBe(500);
    expect(clampSplit(700, 0, 150, 0.5)).toBe(700);
  });
});

describe("tooltip placement", () => {
  const view = { innerWidth: 1000, innerHeight: 800 };
  const box = (left: number, width: number, top: number, height = 20) => ({ left, right: left + width, bottom: top + height, height });
  it.each([
    ["inside", { x: 500, y: 100 }, box(450, 100, 100), { x: 500, y: 100 }],
    ["past the left edge", { x: 20, y: 100 }, box(-30, 100, 100), { x: 58, y: 100 }],
    ["past the right edge", { x: 980, y: 100 }, box(930, 100, 100), { x: 942, y: 100 }],
    ["past the bottom: above the control", { x: 500, y: 790 }, box(450, 100, 790), { x: 500, y: 723 }],
  ])("%s", (_, position, tipBox, expected) => {
    expect(keepTipInside(position, tipBox, 750, view)).toEqual(expected);
  });

  it("keeps the same position for half a pixel or less", () => {
    const position = { x: 7.6, y: 100 };
    expect(keepTipInside(position, box(7.6, 50, 100), 80, view)).toBe(position);
  });
});
