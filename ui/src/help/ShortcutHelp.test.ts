import { describe, expect, it } from "vitest";
import { formatShortcut } from "../primitives";
import { SHORTCUT_SECTIONS } from "./ShortcutHelp";

describe("the keyboard help", () => {
  it("lists both keys that refresh: the page's R and the menu's mod+R", () => {
    const row = SHORTCUT_SECTIONS.flatMap((s) => s.keys).find(([, what]) => what === "Re-read the repository");
    expect(row?.[0]).toEqual(["R", formatShortcut("mod+R")]);
  });
});
