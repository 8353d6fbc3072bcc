import { describe, expect, it } from "vitest";
import type { StackBranchDto, StacksDto, WorktreeDto } from "../bridge/records";
import { buildPaletteCommands, filterCommands, scoreCommand, stepActive, type Operations, type PaletteCommand } from "./buildPaletteCommands";

const entry = (label: string, detail?: string): PaletteCommand => ({ id: label, group: "g", label, detail, run: () => {} });

const calls: string[] = [];
const on = new Proxy({} as Operations, {
  get: (_, name) => (...args: unknown[]) => calls.push(`${String(name)}(${args.map((a) => JSON.stringify(a)).join(",")})`),
});

const branch = (name: string, more: Partial<StackBranchDto> = {}): StackBranchDto => ({
  name,
  tip: "a".repeat(40),
  parent: null,
  commitsAhead: 0,
  rebaseFrom: null,
  state: "current",
  isTrunk: false,
  landedIn: null,
  ...more,
});
const worktree = (name: string, more: Partial<WorktreeDto> = {}): WorktreeDto => ({
  name,
  path: `/w/${name}`,
  branch: name,
  isMain: false,
  isCurrent: false,
  missing: false,
  ...more,
});

function build(over: Partial<Parameters<typeof buildPaletteCommands>[0]> = {}) {
  return buildPaletteCommands({
    worktrees: [worktree("main", { isMain: true, isCurrent: true })],
    remotes: [{ name: "origin", url: "git@host:me/x.git", kind: "github", changeRequest: "pull request", webUrl: null }],
    stacks: { trunk: "main", branches: [branch("main", { isTrunk: true })] },
    stashes: [],
    head: "main",
    changedCount: 0,
    stagedCount: 0,
    on,
    ...over,
  });
}

describe("scoreCommand", () => {
  it.each([
    ["push", "Push this branch", undefined, 1000],
    ["push", "Force push, with lease", "refuses if the remote moved since you last fetched", 994],
    ["fp", "Force push, with lease", "refuses if the remote moved since you last fetched", 5],
    ["fp", "Fetch", undefined, 0],
    ["shst", "Show history", undefined, 10],
    ["   ", "Anything", undefined, 1],
    ["z", "Fetch", undefined, 0],
    ["FH", "Fetch", undefined, 4],
  ])("%j against %j scores %s", (query, label, detail, score) => {
    expect(scoreCommand(query, entry(label, detail))).toBe(score);
  });

  it("drops a substring found at position 1000 or later", () => {
    expect(scoreCommand("needle", entry("x".repeat(1000) + "needle"))).toBe(0);
    expect(filterCommands([entry("x".repeat(1000) + "needle")], "needle")).toEqual([]);
  });
});

describe("filtering", () => {
  it("ranks by score, keeps build order on ties, and splits a group when the scores do", () => {
    const shown = filterCommands(build(), "re").map((c) => `${c.group}: ${c.label}`).slice(0, 10);
    expect(shown).toEqual([
      "Repository: Refresh",
      "Remote: Rename origin…",
      "Remote: Remove origin",
      "History: Revert the selected commit",
      "History: Reset this branch to the selected commit…",
      "History: Rewrite this branch…",
      "History: Compare two revisions…",
      "Remote: Add a remote…",
      "Repository: Open a repository…",
      "Repository: Clone a repository…",
    ]);
  });

  it("arrows stop at both ends and an index past a shrunken list goes to the last entry", () => {
    expect(stepActive(2, 3, "ArrowDown")).toBe(2);
    expect(stepActive(0, 3, "ArrowUp")).toBe(0);
    expect(stepActive(1, 3, "ArrowDown")).toBe(2);
    expect(stepActive(7, 3, "ArrowDown")).toBe(2);
    expect(stepActive(0, 0, "ArrowDown")).toBe(null);
  });
});

describe("buildPaletteCommands", () => {
  const stacks: StacksDto = {
    trunk: "main",
    branches: [
      branch("main", { isTrunk: true }),
      branch("feat", { parent: "base", state: "needs-restack", rebaseFrom: "b".repeat(40) }),
      branch("done", { state: "landed" }),
      branch("one", { commitsAhead: 1 }),
    ],
  };

  it("lists branch entries per branch, never for the current one, and no rename or delete for the trunk", () => {
    const ids = build({ stacks, head: "one" }).map((c) => c.id);
    expect(ids.filter((id) => /^(checkout|merge|rename|delete|restack)-/.test(id))).toEqual([
      "restack-feat",
      "checkout-main",
      "merge-main",
      "checkout-feat",
      "merge-feat",
      "checkout-done",
      "merge-done",
      "rename-feat",
      "delete-feat",
      "rename-done",
      "delete-done",
    ]);
    const finished = build({ stacks }).find((c) => c.id === "branch-delete-finished");
    expect(finished?.detail).toBe("1 already in the trunk");
  });

  it("names HEAD or this branch in merge labels and tells branches apart by their detail", () => {
    const detached = build({ stacks, head: "HEAD" });
    expect(detached.find((c) => c.id === "merge-one")?.label).toBe("Merge one into HEAD");
    expect(detached.find((c) => c.id === "checkout-main")?.detail).toBe("trunk");
    expect(detached.find((c) => c.id === "checkout-one")?.detail).toBe("1 commit");
    expect(detached.find((c) => c.id === "checkout-done")?.detail).toBe("landed");
    expect(build({ stacks, head: null }).find((c) => c.id === "merge-one")?.label).toBe("Merge one into this branch");
  });

  it("without stacks keeps New branch but no branch entries", () => {
    const ids = build({ stacks: null }).map((c) => c.id);
    expect(ids).toContain("branch-create");
    expect(ids.some((id) => /^(checkout|merge|rename|delete|restack)-|delete-finished/.test(id))).toBe(false);
  });

  it("offers fetch per remote only with two, worktree entries by their state, and change entries by counts", () => {
    expect(build().some((c) => c.id.startsWith("remote-fetch-"))).toBe(false);
    const ids = build({
      remotes: [
        { name: "origin", url: "u1", kind: "", changeRequest: "", webUrl: null },
        { name: "up", url: "u2", kind: "", changeRequest: "", webUrl: null },
      ],
      worktrees: [worktree("main", { isMain: true }), worktree("gone", { missing: true }), worktree("here", { isCurrent: true })],
      changedCount: 2,
      stagedCount: 0,
      stashes: [{ index: 0, message: "wip", id: "c".repeat(40) }],
    });
    const list = ids.map((c) => c.id);
    expect(list.filter((id) => id.startsWith("remote-fetch-"))).toEqual(["remote-fetch-origin", "remote-fetch-up"]);
    expect(list.filter((id) => id.startsWith("worktree-"))).toEqual([
      "worktree-open-/w/main",
      "worktree-open-/w/gone",
      "worktree-remove-gone",
      "worktree-prune",
      "worktree-add",
    ]);
    expect(ids.find((c) => c.id === "worktree-open-/w/gone")?.detail).toBe("the folder is gone");
    expect(ids.find((c) => c.id === "stash-push")?.detail).toBe("2 files, untracked included");
    expect(list).toContain("absorb");
    expect(list).not.toContain("goto-commit");
    expect(list.slice(-2)).toEqual(["stash-pop-0", "stash-drop-0"]);
    const none = build().map((c) => c.id);
    expect(none).not.toContain("absorb");
    expect(none).not.toContain("stash-push");
  });

  it("runs the operation its entry names", () => {
    calls.length = 0;
    const list = build({ stacks, head: "one" });
    for (const id of ["restack-feat", "merge-main", "remote-fetch", "view-changes"]) list.find((c) => c.id === id)!.run();
    expect(calls).toEqual([`restack("feat","base","${"b".repeat(40)}")`, 'merge("main")', "fetch()", 'setMode("changes")']);
  });
});
