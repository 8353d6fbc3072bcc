// The workspace's reads against a stand-in back end: what a load, a staging, a commit and its
// echo, and a tab switch call, and what the store holds meanwhile.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport, type ShellEvent } from "../bridge/transport";
import { READS } from "./reads";
import { shownSummary } from "./state";
import { createWorkspace } from "./workspace";

interface BackEnd {
  calls: string[];
  head: Record<string, string>;
  emit(payload: { path: string; refs: boolean; worktree: boolean }): void;
}

function standIn(): BackEnd {
  const listeners: ((e: ShellEvent<unknown>) => void)[] = [];
  const back: BackEnd = {
    calls: [],
    head: { "/a": "c1", "/b": "c9" },
    emit: (payload) => listeners.forEach((l) => l({ event: "repo-changed", payload })),
  };
  setTransport({
    invoke: async (command, args) => {
      const path = String(args.path ?? "");
      back.calls.push(command);
      switch (command) {
        case "open_repository":
          return { path, name: path.slice(1), head: "main", detached: false };
        case "commit_graph":
          return { rows: [{ id: back.head[path], refs: [] }], laneCount: 1, tookMs: Math.random() };
        case "head_description":
          return { detached: false, branch: "main", commit: back.head[path], summary: "s", onBranches: [] };
        case "working_tree":
          return [{ path: "a.txt", staged: null, unstaged: "modified", conflicted: false }];
        case "conflicts":
          return { operation: "none", oursLabel: "", theirsLabel: "", files: [] };
        case "stacks":
          return { trunk: "main", branches: [] };
        case "signing":
          return "none";
        case "identity":
        case "undoable":
        case "tracking":
          return null;
        case "stage":
        case "commit":
          return null;
        default:
          return [];
      }
    },
    listen: async (_event, handler) => {
      listeners.push(handler);
      return () => {};
    },
    pickPath: async () => null,
    openUrl: async () => null,
    checkUpdate: async () => null,
    installUpdate: async () => null,
    restart: async () => null,
  });
  return back;
}

const toasts = { push: () => {} };
const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};
const HEAVY = ["commit_graph", "stacks", "remote_branches", "tags", "tracking_all"];

describe("the workspace's reads", () => {
  let back: BackEnd;
  beforeEach(() => {
    back = standIn();
    // The theme goes onto the document's root; a page without a body restyles nothing.
    const attributes = new Map<string, string>();
    vi.stubGlobal("document", {
      body: null,
      documentElement: {
        getAttribute: (name: string) => attributes.get(name) ?? null,
        setAttribute: (name: string, value: string) => attributes.set(name, value),
        removeAttribute: (name: string) => attributes.delete(name),
      },
    });
  });
  afterEach(() => vi.unstubAllGlobals());

  it("loads a repository: the summary, then every repository read once, and the newest commit selected", async () => {
    const ws = createWorkspace(toasts);
    await ws.loadRepository("/a");
    await settle();
    expect(back.calls[0]).toBe("open_repository");
    expect([...back.calls].sort()).toEqual(
      [
        "open_repository",
        "working_tree",
        "conflicts",
        "commit_graph",
        "head_description",
        "stashes",
        "undoable",
        "worktrees",
        "submodules",
        "remotes",
        "identity",
        "signing",
        "tags",
        "tracking_all",
        "remote_branches",
        "stacks",
      ].sort(),
    );
    expect(ws.get().selectedCommit).toBe("c1");
    expect(ws.get().busy).toBe(false);
  });

  it("stages with the work tree's reads only, and commits reading the graph once, its echo included", async () => {
    const ws = createWorkspace(toasts);
    const stop = ws.start();
    await ws.loadRepository("/a");
    await settle();

    back.calls.length = 0;
    await ws.runAction("worktree", () => Promise.resolve(null));
    back.emit({ path: "/a", refs: false, worktree: true });
    await settle();
    expect(back.calls.filter((c) => HEAVY.includes(c))).toEqual([]);
    expect(new Set(back.calls)).toEqual(new Set(["working_tree", "conflicts"]));

    back.calls.length = 0;
    back.head["/a"] = "c2";
    await ws.runAction("refs", () => Promise.resolve(null));
    await settle();
    expect(back.calls.filter((c) => c === "commit_graph")).toHaveLength(1);
    expect(back.calls).not.toContain("remotes");
    // The watcher reports the commit a moment later: the head's witnesses answer as before.
    back.emit({ path: "/a", refs: true, worktree: true });
    await settle();
    expect(back.calls.filter((c) => c === "commit_graph")).toHaveLength(1);
    expect(ws.read(READS.graph)?.rows[0].id).toBe("c2");

    // The next change of the references is no echo.
    back.head["/a"] = "c3";
    back.emit({ path: "/a", refs: true, worktree: false });
    await settle();
    expect(back.calls.filter((c) => c === "commit_graph")).toHaveLength(2);
    stop();
  });

  it("follows an echo with the heavy reads when a witness moved meanwhile", async () => {
    const ws = createWorkspace(toasts);
    const stop = ws.start();
    await ws.loadRepository("/a");
    await settle();
    await ws.runAction("refs", () => Promise.resolve(null));
    await settle();
    back.calls.length = 0;
    back.head["/a"] = "c7";
    back.emit({ path: "/a", refs: true, worktree: false });
    await settle();
    expect(back.calls.filter((c) => c === "commit_graph")).toHaveLength(1);
    expect(ws.read(READS.graph)?.rows[0].id).toBe("c7");
    stop();
  });

  it("shows a tab again at once from its answers, and reads it again behind", async () => {
    const ws = createWorkspace(toasts);
    await ws.loadRepository("/a");
    await ws.loadRepository("/b");
    await settle();
    expect(shownSummary(ws.get())?.path).toBe("/b");
    const graphOfA = ws.queries.answer(READS.graph, "/a");
    if (!graphOfA?.ok) throw new Error("the graph of /a was not kept");

    back.calls.length = 0;
    const load = ws.loadRepository("/a");
    // Shown before any call answers, with the graph it kept and its selection.
    expect(shownSummary(ws.get())?.path).toBe("/a");
    expect(ws.read(READS.graph)).toBe(graphOfA.data);
    expect(ws.get().busy).toBe(false);
    await load;
    await settle();
    expect(ws.get().selectedCommit).toBe("c1");
    expect(back.calls).toContain("commit_graph");
    // An equal graph leaves the answer as it was.
    expect(ws.read(READS.graph)).toBe(graphOfA.data);
  });
});
