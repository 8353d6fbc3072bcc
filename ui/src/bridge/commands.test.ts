import { describe, expect, it } from "vitest";
import * as client from "./client";
import { setTransport } from "./transport";

function recording() {
  const calls: [string, Record<string, unknown>][] = [];
  setTransport({
    invoke: (command, args) => {
      calls.push([command, args]);
      return Promise.resolve(null);
    },
    listen: () => Promise.resolve(() => {}),
    pickPath: (options) => Promise.resolve(Object.isFrozen(options) ? "frozen" : "open"),
    openUrl: () => Promise.resolve(null),
    checkUpdate: () => Promise.resolve(null),
    installUpdate: () => Promise.resolve(null),
    restart: () => Promise.resolve(null),
  });
  return calls;
}

describe("command wrappers", () => {
  it("send every declared key, null where the page supplies nothing", async () => {
    const calls = recording();
    await client.startupPaths();
    await client.push("/r", "feature");
    await client.push("/r", "feature", "lease", "upstream");
    await client.ignore("/r", "*.log");
    await client.rewriteApply("/r", [
      { verb: "pick", commit: "a".repeat(40) },
      { verb: "reword", commit: "b".repeat(40), message: "New" },
    ]);
    await client.stacks("/r");
    await client.createTag("/r", "v1", "HEAD");
    await client.createBranch("/r", "b", null, true);
    await client.undo("/r", "c".repeat(40), true);
    await client.commitGraph("/r");
    expect(calls).toEqual([
      ["startup_paths", {}],
      ["push", { path: "/r", branch: "feature", remote: null, force: null }],
      ["push", { path: "/r", branch: "feature", remote: "upstream", force: "lease" }],
      ["ignore", { path: "/r", pattern: "*.log", destination: "shared" }],
      [
        "rewrite_apply",
        {
          path: "/r",
          steps: [
            { verb: "pick", commit: "a".repeat(40), message: null },
            { verb: "reword", commit: "b".repeat(40), message: "New" },
          ],
        },
      ],
      ["stacks", { path: "/r", trunk: null }],
      ["create_tag", { path: "/r", name: "v1", rev: "HEAD", message: null }],
      ["create_branch", { path: "/r", name: "b", at: null, switch: true }],
      ["undo", { path: "/r", to: "c".repeat(40), keepChanges: true }],
      ["commit_graph", { path: "/r", limit: null, connections: "runs" }],
    ]);
    expect(Object.keys(calls[1][1])).toEqual(["path", "branch", "remote", "force"]);
  });

  it("hands the picker frozen options", async () => {
    recording();
    expect(await client.pickPath({ directory: true })).toBe("frozen");
  });

  it("shows a rejection's text unchanged and a thrown error by its message", () => {
    expect(client.errorText("  the libgit2 message\n")).toBe("  the libgit2 message\n");
    expect(client.errorText(new Error("front-end step failed"))).toBe("front-end step failed");
  });

  it("ends a subscription that had not yet started as soon as it starts", async () => {
    let release: (stop: () => void) => void = () => {};
    let ended = false;
    client.unlistenWhenReady(new Promise((resolve) => (release = resolve)));
    release(() => (ended = true));
    await new Promise((r) => setTimeout(r, 0));
    expect(ended).toBe(true);
  });
});
