import { describe, expect, it } from "vitest";
import { dropTarget } from "./TabStrip";
import {
  BusyCount,
  closeTabAt,
  cloneFolderName,
  compareSuggestions,
  cycleTabIndex,
  mergeScope,
  moveTab,
  rememberRecent,
  togglePinned,
  trimRecent,
  worktreeFolderName,
  type RecentRepository,
} from "./logic";
import type { RemoteBranchDto, StacksDto } from "../bridge/records";
import type { RefreshScope } from "./types";

describe("refresh scopes", () => {
  it("merge into one refresh, all never lowered to worktree", () => {
    const events: RefreshScope[] = ["worktree", "all", "worktree"];
    expect(events.reduce<RefreshScope | null>((p, e) => mergeScope(p, e), null)).toBe("all");
    expect(mergeScope(null, "worktree")).toBe("worktree");
    expect(mergeScope("worktree", "worktree")).toBe("worktree");
    expect(mergeScope("all", "worktree")).toBe("all");
  });
});

describe("busy count", () => {
  it("stays busy until the last of overlapping operations ends, and runs the idle step once then", () => {
    const seen: boolean[] = [];
    let idle = 0;
    const busy = new BusyCount(
      (b) => seen.push(b),
      () => idle++,
    );
    busy.begin();
    busy.begin();
    busy.end();
    expect(busy.busy).toBe(true);
    expect(idle).toBe(0);
    busy.end();
    expect(busy.busy).toBe(false);
    expect(seen).toEqual([true, false]);
    expect(idle).toBe(1);
    busy.end(); // an extra end never goes below zero
    expect(busy.busy).toBe(false);
    expect(idle).toBe(1);
  });
});

describe("tab order", () => {
  const tabs = ["a", "b", "c"];
  it.each([
    // from, to, active before → tabs, active after
    [0, 2, 0, ["b", "c", "a"], 2],
    [2, 0, 0, ["c", "a", "b"], 1],
    [1, 1, 1, ["a", "b", "c"], 1],
    [5, 0, 1, ["a", "b", "c"], 1],
    [0, 9, 1, ["b", "c", "a"], 0],
  ])("moving %i to %i keeps the active tab active", (from, to, active, expected, activeAfter) => {
    expect(moveTab(tabs, active, from, to)).toEqual({ tabs: expected, active: activeAfter });
  });

  it("closing keeps the active number, lowered to the last tab", () => {
    expect(closeTabAt(tabs, 2, 2)).toEqual({ tabs: ["a", "b"], active: 1 });
    expect(closeTabAt(tabs, 2, 0)).toEqual({ tabs: ["b", "c"], active: 1 });
    expect(closeTabAt(["a"], 0, 0)).toEqual({ tabs: [], active: 0 });
  });

  it("cycles with wrapping at both ends", () => {
    expect(cycleTabIndex(0, 3, true)).toBe(2);
    expect(cycleTabIndex(2, 3, false)).toBe(0);
  });

  it("drops onto the gap a tab came from change nothing", () => {
    expect(dropTarget(1, 1)).toBeNull();
    expect(dropTarget(1, 2)).toBeNull();
    expect(dropTarget(0, 3)).toBe(2);
    expect(dropTarget(2, 0)).toBe(0);
  });
});

describe("recent repositories", () => {
  it("keep every pinned entry and the 20 newest unpinned, pinned first", () => {
    const list: RecentRepository[] = [
      ...Array.from({ length: 25 }, (_, i) => ({ path: `/u${i}`, name: `u${i}`, at: i, pinned: false })),
      { path: "/p1", name: "p1", at: 1, pinned: true },
      { path: "/p2", name: "p2", at: 2, pinned: true },
    ];
    const kept = trimRecent(list);
    expect(kept).toHaveLength(22);
    expect(kept.slice(0, 2).map((r) => r.path)).toEqual(["/p2", "/p1"]);
    expect(kept[2].path).toBe("/u24");
    expect(kept.at(-1)?.path).toBe("/u5");
  });

  it("opening a pinned one keeps it pinned and moves it to the top of the pinned group", () => {
    const list: RecentRepository[] = [
      { path: "/a", name: "a", at: 5, pinned: true },
      { path: "/b", name: "b", at: 1, pinned: true },
    ];
    const next = rememberRecent(list, "/b", 10);
    expect(next.map((r) => [r.path, r.pinned])).toEqual([
      ["/b", true],
      ["/a", true],
    ]);
    expect(togglePinned(next, "/b").map((r) => [r.path, r.pinned])).toEqual([
      ["/a", true],
      ["/b", false],
    ]);
  });
});

describe("folder names", () => {
  it.each([
    ["https://github.com/owner/tool.git", "tool"],
    ["git@github.com:owner/name.git", "name"],
    ["https://host/owner/repo/", "repo"],
    ["https://host/", "host"],
    ["", "repo"],
    [".git", "repo"],
    ["https://host/..", "repo"],
    ["https://host/a/.", "repo"],
    ["../..", "repo"],
  ])("a clone of %j goes into %j", (url, name) => {
    expect(cloneFolderName(url)).toBe(name);
  });

  it("a worktree folder keeps letters, digits, dots, underscores and hyphens", () => {
    expect(worktreeFolderName("feat/review")).toBe("feat-review");
    expect(worktreeFolderName("a b//c")).toBe("a-b-c");
  });
});

describe("compare suggestions", () => {
  it("list HEAD, branches, remote branches without their HEAD entries, then tags, once each", () => {
    const stacks = { trunk: "main", branches: [{ name: "main" }, { name: "v1" }] } as unknown as StacksDto;
    const remote = (full: string, isHead = false) => ({ full, isHead }) as RemoteBranchDto;
    expect(
      compareSuggestions(stacks, [remote("origin/HEAD", true), remote("origin/main")], [
        { name: "v1", target: "x", message: null, annotated: false },
      ]),
    ).toEqual(["HEAD", "main", "v1", "origin/main"]);
  });
});
