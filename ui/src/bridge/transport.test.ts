import { afterEach, describe, expect, it, vi } from "vitest";
import { windowTransport } from "./transport";

describe("the window's transport", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("fetches big answers from the app's scheme and sends the rest through the bridge", async () => {
    const bridged: string[] = [];
    const bridge = {
      invoke: (command: string) => {
        bridged.push(command);
        return Promise.resolve("via bridge");
      },
      listen: () => Promise.resolve(() => {}),
      dialog: { open: () => Promise.resolve(null) },
      opener: { openUrl: () => Promise.resolve(null) },
      updater: { check: () => Promise.resolve(null), downloadAndInstall: () => Promise.resolve(null) },
      process: { restart: () => Promise.resolve(null) },
    };
    const fetched: string[] = [];
    vi.stubGlobal("fetch", (url: string) => {
      fetched.push(url);
      return Promise.resolve(
        url.includes("nowhere")
          ? new Response(JSON.stringify("could not find repository at '/nowhere'"), { status: 422 })
          : new Response('{"rows":[],"laneCount":1,"tookMs":0}', { status: 200 }),
      );
    });
    const t = windowTransport(bridge);
    expect(await t.invoke("commit_graph", { path: "/r s", limit: null })).toEqual({ rows: [], laneCount: 1, tookMs: 0 });
    expect(fetched).toEqual(["/call?cmd=commit_graph&args=%7B%22path%22%3A%22%2Fr%20s%22%2C%22limit%22%3Anull%7D"]);
    await expect(t.invoke("commit_graph", { path: "/nowhere", limit: null })).rejects.toBe(
      "could not find repository at '/nowhere'",
    );
    expect(await t.invoke("open_repository", { path: "/r" })).toBe("via bridge");
    expect(bridged).toEqual(["open_repository"]);
  });
});
