import { describe, expect, it } from "vitest";
import { covers, ECHO_WINDOW_MS, eventScope, mergeScope, planEvent } from "./scopes";
import type { RefreshScope } from "./types";

describe("refresh scopes", () => {
  it.each<[RefreshScope | null, RefreshScope, RefreshScope]>([
    [null, "worktree", "worktree"],
    ["worktree", "refs", "refs"],
    ["refs", "worktree", "refs"],
    ["all", "refs", "all"],
    ["worktree", "all", "all"],
  ])("%s then %s waits as %s", (pending, next, merged) => {
    expect(mergeScope(pending, next)).toBe(merged);
  });

  it("re-reads a read on a change of its scope or of a wider one", () => {
    const table: [RefreshScope, RefreshScope, boolean][] = [
      ["worktree", "worktree", true],
      ["worktree", "refs", false],
      ["worktree", "all", false],
      ["refs", "worktree", true],
      ["refs", "refs", true],
      ["refs", "all", false],
      ["all", "worktree", true],
      ["all", "all", true],
    ];
    for (const [changed, read, reread] of table) expect(covers(changed, read), `${changed} → ${read}`).toBe(reread);
  });

  it("reads the watcher's event as everything for references, the work tree otherwise", () => {
    expect(eventScope({ refs: true, worktree: false })).toBe("all");
    expect(eventScope({ refs: true, worktree: true })).toBe("all");
    expect(eventScope({ refs: false, worktree: true })).toBe("worktree");
  });
});

describe("echoes of the page's own writes", () => {
  const now = 10_000;
  it("takes a references event within the window after a write of the references for its echo", () => {
    const echo = { scope: "refs" as const, until: now + ECHO_WINDOW_MS };
    expect(planEvent("all", echo, now + 300)).toEqual({ kind: "echo", scope: "all" });
    expect(planEvent("all", { scope: "all", until: now + 1 }, now)).toEqual({ kind: "echo", scope: "all" });
  });

  it("reads everything of the event's scope otherwise", () => {
    const echo = { scope: "refs" as const, until: now };
    expect(planEvent("all", echo, now + 1)).toEqual({ kind: "read", scope: "all" });
    expect(planEvent("all", null, now)).toEqual({ kind: "read", scope: "all" });
    // A work-tree event costs little and is never skipped; a staging leaves no echo to wait for.
    expect(planEvent("worktree", { scope: "refs", until: now + 1000 }, now)).toEqual({ kind: "read", scope: "worktree" });
    expect(planEvent("all", { scope: "worktree", until: now + 1000 }, now)).toEqual({ kind: "read", scope: "all" });
  });
});
