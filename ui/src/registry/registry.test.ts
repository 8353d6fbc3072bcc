// The command registry: each key, menu id and palette entry is written once, on one row, and the
// surfaces draw the same texts from it.
import { describe, expect, it } from "vitest";
import menuSource from "../../../app/shell/menu.cpp?raw";
import type { StackBranchDto } from "../bridge/records";
import { formatShortcut } from "../primitives";
import { HELP, KEY_MAP, MENUS, NATIVE_MENU, PALETTE } from "./layouts";
import * as R from "./rows";
import type { CommandRow, Operations, PaletteInput } from "./rows";
import { menuCommand, paletteEntries, shortcutSections } from "./surfaces";

// eslint-disable-next-line @typescript-eslint/no-explicit-any
const rows = Object.values(R).flatMap((v) => (typeof v === "object" && v !== null && "id" in v ? [v] : Object.values(v ?? {}))) as CommandRow<any>[];
const allRows = rows.filter((r) => typeof r === "object" && r !== null && typeof r.id === "string" && typeof r.run === "function");

// "mod+shift+T" and "Mod+Shift+t" are one key.
const canonical = (text: string) => {
  const parts = text.toLowerCase().split("+");
  const key = parts.pop();
  return [...parts.sort(), key].join("+");
};

const on = new Proxy({} as Operations, { get: () => () => {} });
const branch = (name: string, more: Partial<StackBranchDto> = {}): StackBranchDto => ({
  name,
  tip: "a".repeat(40),
  parent: "main",
  commitsAhead: 1,
  rebaseFrom: null,
  state: "needs-restack",
  isTrunk: false,
  landedIn: null,
  ...more,
});
// A repository with something of everything, so that every palette entry is offered.
const everything: PaletteInput = {
  worktrees: [
    { name: "main", path: "/r", branch: "main", isMain: true, isCurrent: true, missing: false },
    { name: "w", path: "/w", branch: "feat", isMain: false, isCurrent: false, missing: true },
  ],
  remotes: [
    { name: "origin", url: "u", kind: "github", changeRequest: "pull request", webUrl: null },
    { name: "up", url: "v", kind: "github", changeRequest: "pull request", webUrl: null },
  ],
  stacks: { trunk: "main", branches: [branch("main", { isTrunk: true, parent: null, state: "current" }), branch("feat"), branch("old", { state: "landed" })] },
  stashes: [{ index: 0, message: "wip", id: "b".repeat(40) }],
  head: "main",
  changedCount: 2,
  stagedCount: 1,
  on,
};

describe("the command registry", () => {
  it("binds every key on one row only, and the key map holds every row with keys", () => {
    const seen = new Map<string, string>();
    for (const row of allRows) {
      for (const key of row.keys ?? []) {
        const name = canonical(key);
        expect(seen.get(name), `${key} on ${row.id}`).toBeUndefined();
        seen.set(name, row.id);
      }
    }
    const keyed = allRows.filter((r) => r.keys).map((r) => r.id);
    expect(KEY_MAP.map((r) => r.id).sort()).toEqual([...keyed].sort());
  });

  it("answers exactly the native menu's ids, each on one row (the update check is the updater's)", () => {
    const ids = [...menuSource.matchAll(/\bitem\("([a-z-]+)"/g)].map((m) => m[1]);
    expect(ids.length).toBeGreaterThan(10);
    const answered = NATIVE_MENU.map((r) => r.nativeMenu);
    expect(new Set(answered).size).toBe(answered.length);
    expect([...answered].sort()).toEqual(ids.filter((id) => id !== "check-updates").sort());
    expect(allRows.filter((r) => r.nativeMenu).length).toBe(NATIVE_MENU.length);
    for (const id of ids) expect(menuCommand(id), id).toBe(id === "check-updates" ? null : NATIVE_MENU.find((r) => r.nativeMenu === id)!.id);
  });

  it("gives each row a unique id and every palette entry a unique id", () => {
    const ids = allRows.map((r) => r.id);
    expect(new Set(ids).size).toBe(ids.length);
    const entries = paletteEntries(everything);
    expect(new Set(entries.map((e) => e.id)).size).toBe(entries.length);
    // Every row the palette lists is offered in a repository with something of everything.
    const listed = PALETTE.flatMap((slot) => ("row" in slot ? [slot.row] : slot.rows));
    for (const row of listed) {
      expect(row.palette, row.id).toBeDefined();
      const id = row.palette!.id;
      expect(
        entries.some((e) => (typeof id === "string" ? e.id === id : e.group === row.palette!.group)),
        row.id,
      ).toBe(true);
    }
  });

  it("lists in the menus and the help only rows that say what they show there", () => {
    for (const [kind, slots] of Object.entries(MENUS)) {
      for (const slot of slots) if ("row" in slot) expect(slot.row.menu, `${kind}: ${slot.row.id}`).toBeDefined();
    }
    for (const section of HELP) for (const row of section.rows) expect(row.help, row.id).toBeDefined();
  });

  it("shows a row's key alike in the palette, the help and a tooltip", () => {
    const entries = paletteEntries(everything);
    const help = shortcutSections().flatMap((s) => s.keys);
    for (const row of [R.showHistory, R.showChanges, R.cycleTheme, R.settings, R.refresh, R.openRepository]) {
      const entry = entries.find((e) => e.id === row.palette!.id)!;
      expect(entry.shortcut, row.id).toBe(formatShortcut(row.keys![0]));
      expect(help.find(([, text]) => text === row.help!.text)![0][0], row.id).toBe(entry.shortcut);
      expect(R.keyText(row)).toBe(entry.shortcut);
    }
  });
});
