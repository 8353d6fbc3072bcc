// The page's update service over a stand-in transport, and the notice as it first draws.
import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, describe, expect, it } from "vitest";
import { setTransport, type ShellUpdate, type Transport } from "../bridge/transport";
import { checkForUpdate, DOWNLOAD_PAGE, installUpdate, readInstallKind } from "./updateService";
import { UpdateNotice } from "./UpdateNotice";

const release: ShellUpdate = { id: 3, version: "0.2.9", currentVersion: "0.2.8", body: "Faster.", date: "" };

function stand_in(overrides: Partial<Transport>, calls: string[] = []): Transport {
  const refuse = () => Promise.reject("not here");
  return {
    invoke: (command) => {
      calls.push(command);
      return command === "install_kind" ? Promise.resolve("replaceable") : refuse();
    },
    listen: () => Promise.resolve(() => {}),
    pickPath: refuse,
    openUrl: refuse,
    checkUpdate: () => Promise.resolve(release),
    installUpdate: (id) => {
      calls.push(`install ${id}`);
      return Promise.resolve(null);
    },
    restart: () => {
      calls.push("restart");
      return Promise.resolve(null);
    },
    ...overrides,
  };
}

afterEach(() => setTransport(stand_in({})));

describe("checkForUpdate", () => {
  it("offers the shell's update only to a replaceable copy", async () => {
    const calls: string[] = [];
    setTransport(stand_in({}, calls));
    expect(await checkForUpdate()).toEqual({ kind: "available", available: { version: "0.2.9", notes: "Faster.", update: release } });
    expect(calls).toEqual(["install_kind"]);

    for (const kind of [Promise.resolve("managed"), Promise.resolve(null), Promise.reject("Command install_kind not found")]) {
      setTransport(stand_in({ invoke: () => kind }));
      expect(await checkForUpdate()).toEqual({ kind: "available", available: { version: "0.2.9", notes: "Faster.", update: null } });
    }
    setTransport(stand_in({ invoke: () => Promise.resolve(null) }));
    expect(await readInstallKind()).toBe("managed");
  });

  it("tells current from unreachable and never asks the install kind for them", async () => {
    const calls: string[] = [];
    setTransport(stand_in({ checkUpdate: () => Promise.resolve(null) }, calls));
    expect(await checkForUpdate()).toEqual({ kind: "current" });
    setTransport(stand_in({ checkUpdate: () => Promise.reject("Could not resolve host") }, calls));
    expect(await checkForUpdate()).toEqual({ kind: "unreachable" });
    expect(calls).toEqual([]);
  });

  it("installs, then restarts; a failed install does not restart", async () => {
    const calls: string[] = [];
    setTransport(stand_in({}, calls));
    await installUpdate(release);
    expect(calls).toEqual(["install 3", "restart"]);
    setTransport(stand_in({ installUpdate: () => Promise.reject("the package's signature does not match it") }, calls));
    await expect(installUpdate(release)).rejects.toBe("the package's signature does not match it");
    expect(calls).toEqual(["install 3", "restart"]);
  });
});

describe("UpdateNotice", () => {
  const text = (html: string) => html.replace(/<[^>]+>/g, "");
  it("offers Update to a replaceable copy and How to update to a managed one", () => {
    const replaceable = renderToStaticMarkup(<UpdateNotice available={{ version: "0.2.9", notes: "", update: release }} onDismiss={() => {}} />);
    expect(replaceable).toContain('class="update-notice" role="status" aria-live="polite"');
    expect(text(replaceable)).toBe("Brisel 0.2.9 is availableUpdateLater");
    expect(replaceable).toContain('class="button button-primary button-small"');
    const managed = renderToStaticMarkup(<UpdateNotice available={{ version: "0.2.9", notes: "Faster.", update: null }} onDismiss={() => {}} />);
    expect(text(managed)).toBe("Brisel 0.2.9 is availableHow to updateLater");
    expect(managed).toContain('class="button button-small"');
    expect(managed).toContain("aria-label=\"Brisel was installed by your package manager");
    expect(managed).not.toContain("Faster.");
    expect(DOWNLOAD_PAGE).toMatch(/^https:\/\/.*\/brisel\/latest\/$/);
  });
});
