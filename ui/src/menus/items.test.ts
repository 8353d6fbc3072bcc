import { describe, expect, it } from "vitest";
import type { StacksDto, SubmoduleDto, TrackingDto } from "../bridge/records";
import { contextMenuItems, fileExtension, nextEnabled, placeMenu, type ContextMenuContext, type ContextMenuItem, type Operations } from "./items";

const calls: string[] = [];
const on = new Proxy({} as Operations, {
  get: (_, name) => (...args: unknown[]) => calls.push(`${String(name)}(${args.map((a) => JSON.stringify(a)).join(",")})`),
});

const stacks: StacksDto = {
  trunk: "main",
  branches: [
    { name: "main", tip: "a".repeat(40), parent: null, commitsAhead: 0, rebaseFrom: null, state: "current", isTrunk: true, landedIn: null },
    { name: "feat", tip: "b".repeat(40), parent: "base", commitsAhead: 2, rebaseFrom: "c".repeat(40), state: "needs-restack", isTrunk: false, landedIn: null },
  ],
};
const tracking: TrackingDto = { branch: "feat", upstream: "origin/feat", ahead: 2, behind: 0, gone: false };

function context(over: Partial<ContextMenuContext> = {}): ContextMenuContext {
  return { stacks, tracking: new Map([["feat", tracking]]), head: "feat", changeRequest: "pull request", on, ...over };
}

// A list as text: labels with their hint, "(off)" when disabled, "!" when danger, "—" for separators.
const show = (items: ContextMenuItem[]) =>
  items.map((i) => (i.separator ? "—" : `${i.danger ? "!" : ""}${i.label}${i.hint ? ` [${i.hint}]` : ""}${i.disabled ? " (off)" : ""}`));

describe("contextMenuItems", () => {
  it("on the current branch offers merge into the trunk, restack, push, force push and a disabled pull, no checkout or delete", () => {
    expect(show(contextMenuItems({ kind: "branch", name: "feat" }, context()))).toEqual([
      "Merge into main [switches to main first]",
      "Restack onto base",
      "—",
      "Push [↑2]",
      "!Force push, with lease",
      "Pull (off)",
      "—",
      "Open a change request [pull request]",
      "—",
      "Rename…",
      "Copy branch name",
    ]);
  });

  it("on the trunk while it is current has no merge items, and on another branch can check out and delete", () => {
    const onTrunk = show(contextMenuItems({ kind: "branch", name: "main" }, context({ head: "main", changeRequest: null })));
    expect(onTrunk.slice(0, 4)).toEqual(["Push", "!Force push, with lease", "Pull (off)", "—"]);
    expect(onTrunk).toContain("Open a change request");
    const other = show(contextMenuItems({ kind: "branch", name: "main" }, context()));
    expect(other.slice(0, 3)).toEqual(["Check out main", "Merge into feat", "—"]);
    expect(other.at(-1)).toBe("!Delete main");
  });

  it("gives a commit's copy message a disabled state when the summary is empty", () => {
    const items = show(contextMenuItems({ kind: "commit", id: "d".repeat(40), short: "ddddddd", summary: "" }, context()));
    expect(items).toContain("Copy hash [ddddddd]");
    expect(items).toContain("Copy message (off)");
    expect(items.at(-1)).toBe("!Reset this branch to here…");
  });

  it("offers the ignore patterns of a working-tree file by its own extension", () => {
    calls.length = 0;
    const items = contextMenuItems({ kind: "file", path: "src/app.test.ts", where: "unstaged" }, context());
    expect(show(items)).toEqual([
      "Stage this file",
      "Copy path",
      "—",
      "Ignore this file",
      "Ignore every *.ts",
      "Ignore…",
      "—",
      "!Discard changes to this file",
    ]);
    for (const item of items) if (!item.separator && item.label.startsWith("Ignore")) item.onSelect();
    expect(calls).toEqual(['ignore("src/app.test.ts","/src/app.test.ts")', 'ignore("src/app.test.ts","*.ts")', 'ignoreOther("src/app.test.ts")']);
    const inDottedFolder = show(contextMenuItems({ kind: "file", path: "notes.d/README", where: "staged" }, context()));
    expect(inDottedFolder.some((l) => l.startsWith("Ignore every"))).toBe(false);
    expect(inDottedFolder[0]).toBe("Unstage this file");
    expect(show(contextMenuItems({ kind: "file", path: "a/b", where: "commit" }, context()))).toEqual([
      "Blame this file",
      "Commits that changed it",
      "—",
      "Copy path",
    ]);
  });

  it.each([
    ["src/app.test.ts", "ts"],
    ["notes.d/README", null],
    [".env", "env"],
    ["dir/.env", "env"],
    ["Makefile", null],
    ["trailing.", null],
  ])("the extension of %s is %s", (path, ext) => {
    expect(fileExtension(path)).toBe(ext);
  });

  it("shows worktrees and submodules by their state", () => {
    const gone = show(contextMenuItems({ kind: "worktree", tree: { name: "w", path: "/w", branch: null, isMain: false, isCurrent: false, missing: true } }, context()));
    expect(gone).toEqual(["Open in a tab (off)", "Copy path", "—", "!Remove this record"]);
    const sub = (over: Partial<SubmoduleDto>): SubmoduleDto => ({
      name: "lib", path: "lib", url: null, recorded: "e".repeat(40), checkedOut: "e".repeat(40), initialised: true, modified: false, ...over,
    });
    expect(show(contextMenuItems({ kind: "submodule", submodule: sub({}) }, context()))[0]).toBe("Check out the recorded commit (off)");
    expect(show(contextMenuItems({ kind: "submodule", submodule: sub({ checkedOut: "f".repeat(40) }) }, context()))[0]).toBe("Check out the recorded commit");
    expect(show(contextMenuItems({ kind: "submodule", submodule: sub({ initialised: false, checkedOut: null }) }, context())).slice(0, 2)).toEqual([
      "Clone and check out",
      "Open as a repository (off)",
    ]);
  });
});

describe("menu placement and keys", () => {
  it("flips at the right and bottom edges and sticks 8 px from the left when too wide", () => {
    expect(placeMenu(100, 100, 200, 150, 1000, 800)).toEqual({ left: 100, top: 100 });
    expect(placeMenu(900, 700, 200, 150, 1000, 800)).toEqual({ left: 700, top: 550 });
    expect(placeMenu(150, 100, 400, 150, 500, 800)).toEqual({ left: 8, top: 100 });
  });

  it("skips separators and disabled items and wraps round", () => {
    const items: ContextMenuItem[] = [
      { label: "a", onSelect: () => {} },
      { separator: true },
      { label: "b", disabled: true, onSelect: () => {} },
      { label: "c", onSelect: () => {} },
    ];
    expect(nextEnabled(items, null, "ArrowDown")).toBe(0);
    expect(nextEnabled(items, null, "ArrowUp")).toBe(3);
    expect(nextEnabled(items, 0, "ArrowDown")).toBe(3);
    expect(nextEnabled(items, 3, "ArrowDown")).toBe(0);
    expect(nextEnabled(items, 2, "ArrowUp")).toBe(3);
    expect(nextEnabled([{ separator: true }], null, "ArrowDown")).toBe(null);
  });
});
