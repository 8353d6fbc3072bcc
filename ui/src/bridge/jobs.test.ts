import { describe, expect, it } from "vitest";
import * as client from "./client";
import { CANCELLED_TEXT, JobTracker, isCancelled, jobs } from "./jobs";
import { setTransport, testHostTransport, windowTransport } from "./transport";

// A call that settles when the test says so.
function pending() {
  let fail!: (why: string) => void;
  const promise = new Promise<null>((_ok, no) => {
    fail = no;
  });
  return { promise, fail };
}

describe("the calls that can be cancelled", () => {
  it("name only the calls that wait on something outside with a job id, and cancel by that id", async () => {
    const sent: [string, Record<string, unknown>, string | undefined][] = [];
    const fetching = pending();
    setTransport({
      invoke: (command, args, options) => {
        sent.push([command, args, options?.job]);
        return command === "fetch" ? fetching.promise : Promise.resolve(command === "cancel_command" ? true : null);
      },
      listen: () => Promise.resolve(() => {}),
      pickPath: () => Promise.resolve(null),
      openUrl: () => Promise.resolve(null),
      checkUpdate: () => Promise.resolve(null),
      installUpdate: () => Promise.resolve(null),
      restart: () => Promise.resolve(null),
    });
    const fetched = client.fetch("/repo/", null);
    await client.stage("/other", "a");
    const [, , job] = sent[0];
    expect(job).toMatch(/\S/);
    expect(sent[1]).toEqual(["stage", { path: "/other", file: "a" }, undefined]);
    expect(jobs.running()).toEqual([{ job, command: "fetch", repo: "/repo", cancelling: false }]);

    // A second press while the first cancel is on its way sends nothing more.
    jobs.cancel(job!);
    jobs.cancel(job!);
    expect(sent.slice(2)).toEqual([["cancel_command", { job }, undefined]]);
    expect(jobs.running()[0].cancelling).toBe(true);
    fetching.fail(CANCELLED_TEXT);
    await expect(fetched).rejects.toSatisfy(isCancelled);
    expect(jobs.running()).toEqual([]);
  });

  it("lets a cancel that could not be sent be asked again", async () => {
    const asked: string[] = [];
    const tracker = new JobTracker((job) => {
      asked.push(job);
      return Promise.reject("the test host cannot be reached");
    });
    const pushing = pending();
    const pushed = tracker.run("push", { path: "/r" }, () => pushing.promise);
    const [{ job }] = tracker.running();
    tracker.cancel(job);
    await Promise.resolve();
    expect(tracker.running()[0].cancelling).toBe(false);
    tracker.cancel(job);
    expect(asked).toEqual([job, job]);
    pushing.fail("the remote refused the push");
    await expect(pushed).rejects.toBe("the remote refused the push");
    expect(isCancelled("the remote refused the push")).toBe(false);
  });

  it("carry the job id to the window and to the test host", async () => {
    const bridged: unknown[][] = [];
    const bridge = {
      invoke: (...call: unknown[]) => {
        bridged.push(call);
        return Promise.resolve(null);
      },
      listen: () => Promise.resolve(() => {}),
      dialog: { open: () => Promise.resolve(null) },
      opener: { openUrl: () => Promise.resolve(null) },
      updater: { check: () => Promise.resolve(null), downloadAndInstall: () => Promise.resolve(null) },
      process: { restart: () => Promise.resolve(null) },
    };
    await windowTransport(bridge).invoke("fetch", { path: "/r" }, { job: "j1" });
    await windowTransport(bridge).invoke("stage", { path: "/r" });
    expect(bridged).toEqual([
      ["fetch", { path: "/r" }, "j1"],
      ["stage", { path: "/r" }],
    ]);

    const posted: unknown[] = [];
    const realFetch = globalThis.fetch;
    globalThis.fetch = ((_url: string, init: RequestInit) => {
      posted.push(JSON.parse(String(init.body)));
      return Promise.resolve(new Response('{"ok":null}'));
    }) as typeof fetch;
    try {
      await testHostTransport("t").invoke("push", { path: "/r" }, { job: "j2" });
      await testHostTransport("t").invoke("stage", { path: "/r" });
    } finally {
      globalThis.fetch = realFetch;
    }
    expect(posted).toEqual([
      { cmd: "push", args: { path: "/r" }, job: "j2" },
      { cmd: "stage", args: { path: "/r" } },
    ]);
  });
});
