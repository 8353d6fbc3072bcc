import { describe, expect, it } from "vitest";
import { WRITE_REFUSED, WriteTracker, writeKey } from "./writes";

// A call that settles when the test says so.
function pending() {
  let settle!: (value: string) => void;
  let fail!: (why: string) => void;
  const promise = new Promise<string>((ok, no) => {
    settle = ok;
    fail = no;
  });
  return { promise, settle, fail };
}

describe("the writes running on each repository", () => {
  it("refuses a second write to a repository while one runs, and lets reads and other repositories through", async () => {
    const writes = new WriteTracker();
    const seen: number[] = [];
    writes.subscribe(() => seen.push(writes.size));
    const stage = pending();
    const first = writes.run("stage", { path: "/repo", file: "a" }, () => stage.promise);
    expect(writes.runningOn("/repo/")).toBe("stage");
    await expect(writes.run("commit", { path: "/repo/", message: "m" }, () => Promise.resolve("no"))).rejects.toBe(WRITE_REFUSED);
    expect(await writes.run("working_tree", { path: "/repo" }, () => Promise.resolve("read"))).toBe("read");
    expect(await writes.run("fetch", { path: "/other", remote: null }, () => Promise.resolve("other"))).toBe("other");
    stage.settle("staged");
    expect(await first).toBe("staged");
    expect(writes.runningOn("/repo")).toBeNull();
    // Once it has ended, the next write runs; a failed one frees the repository too.
    const failing = pending();
    const second = writes.run("commit", { path: "/repo" }, () => failing.promise);
    failing.fail("nothing to commit");
    await expect(second).rejects.toBe("nothing to commit");
    expect(writes.size).toBe(0);
    expect(seen.at(-1)).toBe(0);
    expect(Math.max(...seen)).toBe(2);
  });

  it.each([
    [{ path: "/r" }, "/r"],
    [{ path: "/r//" }, "/r"],
    [{ path: "/" }, "/"],
    [{ url: "x", into: "/y" }, ""],
  ])("keys %j as %j", (args, key) => {
    expect(writeKey(args)).toBe(key);
  });
});
