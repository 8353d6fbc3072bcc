import { beforeEach, describe, expect, it } from "vitest";
import { setTransport, type Transport } from "./bridge/transport";
import {
  clampPaneSize,
  flushSession,
  loadSession,
  readDiffOptions,
  readRecentRepos,
  readTexture,
  readTheme,
  resetSessionForTests,
  sessionGet,
  sessionSet,
  storedPaneSize,
} from "./session";

// A back end that keeps the session in memory and lets the test finish each write by hand.
function fakeBackEnd(stored: unknown) {
  const writes: { state: Record<string, unknown>; finish: (ok: boolean) => void }[] = [];
  const transport: Transport = {
    invoke: (command, args) => {
      if (command === "read_session") return Promise.resolve(stored);
      if (command === "write_session") {
        return new Promise((resolve, reject) => {
          writes.push({
            state: JSON.parse(JSON.stringify(args.state)),
            finish: (ok) => (ok ? resolve(null) : reject("could not write session.json.tmp: No space left on device")),
          });
        });
      }
      return Promise.reject(`Command ${command} not found`);
    },
    listen: () => Promise.resolve(() => {}),
    pickPath: () => Promise.resolve(null),
    openUrl: () => Promise.resolve(null),
    checkUpdate: () => Promise.resolve(null),
    installUpdate: () => Promise.resolve(null),
    restart: () => Promise.resolve(null),
  };
  setTransport(transport);
  return writes;
}

const settle = () => new Promise((r) => setTimeout(r, 0));

function storage(items: Record<string, string>) {
  return { getItem: (key: string) => items[key] ?? null };
}

beforeEach(() => resetSessionForTests());

describe("loading", () => {
  it("carries local-storage keys over once, raw text kept when it is not JSON, with one write", async () => {
    const writes = fakeBackEnd(null);
    await loadSession(storage({ "brisel.theme": "dark", "brisel.openRepos": '["/a","/b"]' }));
    expect(sessionGet("brisel.theme", "system")).toBe("dark");
    expect(sessionGet("brisel.openRepos", [])).toEqual(["/a", "/b"]);
    expect(writes.map((w) => w.state)).toEqual([{ "brisel.openRepos": ["/a", "/b"], "brisel.theme": "dark" }]);
  });

  it("prefers what the session holds and writes nothing when nothing was carried over", async () => {
    const writes = fakeBackEnd({ "brisel.theme": "light" });
    await loadSession(storage({ "brisel.theme": "dark" }));
    expect(readTheme()).toBe("light");
    expect(writes).toHaveLength(0);
  });

  it("starts empty when the read fails or answers something other than an object", async () => {
    setTransport({ ...fakeTransportRejecting() });
    await loadSession(null);
    expect(sessionGet("brisel.theme", "fallback")).toBe("fallback");
    resetSessionForTests();
    fakeBackEnd([1, 2]);
    await loadSession(null);
    expect(sessionGet("0", "none")).toBe("none");
  });
});

function fakeTransportRejecting(): Transport {
  const refuse = () => Promise.reject("no data directory: HOME is not set");
  return {
    invoke: refuse,
    listen: refuse,
    pickPath: refuse,
    openUrl: refuse,
    checkUpdate: refuse,
    installUpdate: refuse,
    restart: refuse,
  };
}

describe("writing", () => {
  it("keeps one write in flight and one queued write that carries every change since", async () => {
    const writes = fakeBackEnd({});
    await loadSession(null);
    sessionSet("brisel.theme", "dark");
    sessionSet("brisel.texture", false);
    sessionSet("brisel.pane.tree", 300);
    expect(writes).toHaveLength(1);
    expect(writes[0].state).toEqual({ "brisel.theme": "dark" });
    sessionSet("brisel.pane.tree", 320);
    writes[0].finish(false); // a failed write is ignored; the queued one carries the changes
    await settle();
    expect(writes).toHaveLength(2);
    expect(writes[1].state).toEqual({ "brisel.theme": "dark", "brisel.texture": false, "brisel.pane.tree": 320 });
    writes[1].finish(true);
    await settle();
    expect(writes).toHaveLength(2);
    void flushSession();
    expect(writes).toHaveLength(3);
  });

  it("changes memory only before loading has finished", () => {
    const writes = fakeBackEnd({});
    sessionSet("brisel.theme", "dark");
    expect(sessionGet("brisel.theme", null)).toBe("dark");
    expect(writes).toHaveLength(0);
  });
});

describe("reading keys", () => {
  it("reads stored values of the wrong form as their defaults", async () => {
    fakeBackEnd({
      "brisel.theme": "sepia",
      "brisel.texture": 0,
      "brisel.diff": { mode: "split" },
      "brisel.recentRepos": [
        { path: "/w/old", at: 5 },
        { path: "/w/pinned/", name: "", pinned: true },
        { name: "no path" },
        { path: "C:\\src\\new", at: 9, pinned: "yes" },
      ],
      "brisel.pane.a": "250",
      "brisel.pane.b": 0,
      "brisel.pane.c": -5,
      "brisel.pane.d": null,
      "brisel.pane.e": "wide",
    });
    await loadSession(null);
    expect(readTheme()).toBe("system");
    expect(readTexture()).toBe(true);
    expect(readDiffOptions()).toEqual({ mode: "split", wrap: false, ignoreWhitespace: false });
    expect(readRecentRepos().map((r) => [r.name, r.pinned])).toEqual([
      ["pinned", true],
      ["new", false],
      ["old", false],
    ]);
    expect(["a", "b", "c", "d", "e"].map((p) => storedPaneSize(p, 286))).toEqual([250, 286, 286, 286, 286]);
    sessionSet("brisel.texture", null);
    expect(readTexture()).toBe(true);
    sessionSet("brisel.texture", false);
    expect(readTexture()).toBe(false);
  });

  it("clamps pane sizes to the window without a floor below the default", () => {
    expect(clampPaneSize(400, 286, 500, 0, 0.45)).toBe(286);
    expect(clampPaneSize(400, 286, 2000, 0, 0.45)).toBe(400);
    expect(clampPaneSize(500, 360, 400, 320, 0.6)).toBe(240);
    expect(clampPaneSize(100, 360, 1000, 320, 0.6)).toBe(320);
  });
});
