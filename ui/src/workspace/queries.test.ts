import { afterEach, describe, expect, it, vi } from "vitest";
import { EVICT_AFTER_MS, QueryClient, queryKey, readDef, sameAnswer, type Answer } from "./queries";

// A shelf that counts what it stores, and reads whose answers the test hands out.
function setUp() {
  const shelf = new Map<string, Answer<unknown>>();
  let puts = 0;
  const client = new QueryClient(
    {
      get: (key) => shelf.get(key),
      put: (key, answer) => {
        puts++;
        shelf.set(key, answer);
      },
      drop: (keys) => keys.forEach((k) => shelf.delete(k)),
    },
    (def) => def.command !== "commit_detail",
  );
  const calls: string[] = [];
  const pending: { command: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  const def = <T,>(command: string, scope: "worktree" | "refs" | "all", extra: object = {}) =>
    readDef<string[], T>({
      command,
      scope,
      ...extra,
      call: (repo: string, ...args: string[]) =>
        new Promise<T>((resolve, reject) => {
          calls.push([command, repo, ...args].join(" "));
          pending.push({ command, resolve: resolve as (v: unknown) => void, reject });
        }),
    });
  // Answers the oldest call of the command on its way, or the newest with `newest`.
  const answer = (command: string, value: unknown, newest = false) => {
    const matching = pending.flatMap((p, i) => (p.command === command ? [i] : []));
    const at = newest ? matching[matching.length - 1] : matching[0];
    pending.splice(at, 1)[0].resolve(value);
  };
  const fail = (command: string, error: string) => {
    const at = pending.findIndex((p) => p.command === command);
    pending.splice(at, 1)[0].reject(error);
  };
  return { shelf, client, calls, def, answer, fail, puts: () => puts, pending };
}
const settle = () => new Promise((r) => setTimeout(r, 0));

describe("query keys and answers", () => {
  it("name a read by command, repository and arguments", () => {
    expect(queryKey("file_diff", "/r", ["a.txt", true])).toBe('["file_diff","/r","a.txt",true]');
    expect(queryKey("file_diff", "/r", ["a.txt", true])).not.toBe(queryKey("file_diff", "/r", ["a.txt", false]));
    expect(queryKey("stashes", "/r", [])).not.toBe(queryKey("stashes", "/s", []));
  });

  it.each<[unknown, unknown, boolean]>([
    [{ rows: [{ id: "a", refs: [] }], n: 1 }, { n: 1, rows: [{ id: "a", refs: [] }] }, true],
    [[1, 2], [1, 2, 3], false],
    [{ a: null }, { a: undefined }, false],
    [{ a: 1 }, { a: 1, b: 2 }, false],
    [new Uint32Array([1, 2]), new Uint32Array([1, 2]), true],
    [new Uint32Array([1, 2]), new Int32Array([1, 2]), false],
    [[{ x: [1] }], [{ x: [2] }], false],
  ])("compare %j and %j as JSON would: %s", (a, b, same) => {
    expect(sameAnswer(a, b)).toBe(same);
  });
});

describe("the query client", () => {
  afterEach(() => vi.useRealTimers());

  it("shares a read on its way, and keeps an equal answer's identity so nothing draws again", async () => {
    const { client, calls, def, answer, shelf, puts } = setUp();
    const status = def<string[]>("working_tree", "worktree");
    const first = client.fetch(status, "/r");
    const second = client.fetch(status, "/r");
    expect(calls).toEqual(["working_tree /r"]);
    answer("working_tree", ["a.txt"]);
    expect(await first).toEqual(["a.txt"]);
    expect(await second).toEqual(["a.txt"]);
    const held = shelf.get(queryKey("working_tree", "/r", []));
    client.observe(status, "/r");
    client.invalidate("/r", "worktree");
    answer("working_tree", ["a.txt"]);
    await settle();
    expect(shelf.get(queryKey("working_tree", "/r", []))).toBe(held);
    expect(puts()).toBe(1);
  });

  it("invalidates by scope: the work tree re-reads its reads only; the references theirs and the work tree's", async () => {
    const { client, calls, def, answer } = setUp();
    const reads = [def("working_tree", "worktree"), def("commit_graph", "refs"), def("stacks", "refs"), def("remotes", "all")];
    for (const read of reads) {
      client.observe(read, "/r");
      answer(read.command, []);
    }
    client.observe(reads[0], "/other");
    answer("working_tree", []);
    await settle();
    calls.length = 0;
    expect(client.invalidate("/r", "worktree").map((r) => r.def.command)).toEqual(["working_tree"]);
    expect(calls).toEqual(["working_tree /r"]);
    calls.length = 0;
    expect(client.invalidate("/r", "refs").map((r) => r.def.command)).toEqual(["working_tree", "commit_graph", "stacks"]);
    calls.length = 0;
    expect(client.invalidate("/r", "all").map((r) => r.def.command)).toEqual(["working_tree", "commit_graph", "stacks", "remotes"]);
  });

  it("reads an unobserved read again only on its next use, and never lets an older read's answer replace a newer one", async () => {
    const { client, calls, def, answer, shelf } = setUp();
    const graph = def<string>("commit_graph", "refs");
    const shown = () => shelf.get(queryKey("commit_graph", "/r", []));
    client.fetch(graph, "/r");
    answer("commit_graph", "first");
    await settle();
    expect(client.invalidate("/r", "refs")).toEqual([]);
    expect(calls).toEqual(["commit_graph /r"]);
    const stop = client.observe(graph, "/r");
    expect(calls).toHaveLength(2);
    client.invalidate("/r", "refs");
    expect(calls).toHaveLength(3);
    // The read invalidated on its way is still newer than what is shown: shown until the next.
    answer("commit_graph", "second");
    await settle();
    expect(shown()).toEqual({ ok: true, data: "second" });
    answer("commit_graph", "third");
    await settle();
    expect(shown()).toEqual({ ok: true, data: "third" });
    // Two reads on their way, answered out of order: the older answer is dropped.
    client.invalidate("/r", "refs");
    client.invalidate("/r", "refs");
    answer("commit_graph", "fifth", true);
    answer("commit_graph", "fourth");
    await settle();
    expect(shown()).toEqual({ ok: true, data: "fifth" });
    stop();
  });

  it("answers a background read's fallback on failure, keeps what it must, and reports the rest", async () => {
    const { client, def, answer, fail, shelf } = setUp();
    const stashes = def("stashes", "refs", { fallback: [] });
    const summary = def("open_repository", "refs", { keepOnFailure: true });
    const diff = def("file_diff", "worktree");
    const read = client.fetch(stashes, "/r");
    fail("stashes", "locked");
    expect(await read).toEqual([]);
    client.observe(summary, "/r");
    answer("open_repository", { head: "main" });
    await settle();
    client.invalidate("/r", "refs");
    fail("open_repository", "gone");
    await settle();
    expect(shelf.get(queryKey("open_repository", "/r", []))).toEqual({ ok: true, data: { head: "main" } });
    const failing = client.fetch(diff, "/r", "a.txt");
    fail("file_diff", "no such file");
    await expect(failing).rejects.toBe("no such file");
    expect(shelf.get(queryKey("file_diff", "/r", ["a.txt"]))).toEqual({ ok: false, error: "no such file" });
  });

  it("forgets a selection read a while after its last observer, and keeps a repository read", async () => {
    vi.useFakeTimers();
    const { client, def, answer, shelf } = setUp();
    const detail = def("commit_detail", "refs");
    const tree = def("working_tree", "worktree");
    const stopDetail = client.observe(detail, "/r", "abc");
    const stopTree = client.observe(tree, "/r");
    answer("commit_detail", { id: "abc" });
    answer("working_tree", []);
    await vi.advanceTimersByTimeAsync(0);
    stopDetail();
    stopTree();
    await vi.advanceTimersByTimeAsync(EVICT_AFTER_MS);
    expect(shelf.has(queryKey("commit_detail", "/r", ["abc"]))).toBe(false);
    expect(shelf.has(queryKey("working_tree", "/r", []))).toBe(true);
    client.forget("/r");
    expect(shelf.size).toBe(0);
  });

  it("shows a read's first part while nothing is held, and never over an answer held", async () => {
    const { shelf, client } = setUp();
    let finish: (v: string) => void = () => {};
    const parts: ((p: string) => void)[] = [];
    const graph = readDef<[], string>({
      command: "commit_graph",
      scope: "refs",
      keepOnFailure: true,
      call: () => Promise.reject("not in parts"),
      callInParts: (first) => {
        parts.push(first);
        return new Promise<string>((resolve) => (finish = resolve));
      },
    });
    const key = queryKey("commit_graph", "/r", []);
    const whole = client.fetch(graph, "/r");
    parts[0]("first rows");
    expect(shelf.get(key)).toEqual({ ok: true, data: "first rows" });
    finish("all rows");
    expect(await whole).toBe("all rows");
    expect(shelf.get(key)).toEqual({ ok: true, data: "all rows" });
    // A part arriving late, or a read again, never replaces the whole answer with a part.
    parts[0]("first rows");
    expect(shelf.get(key)).toEqual({ ok: true, data: "all rows" });
    client.invalidate("/r", "all");
    await expect(client.fetch(graph, "/r")).rejects.toBe("not in parts");
    expect(shelf.get(key)).toEqual({ ok: true, data: "all rows" });
  });
});
