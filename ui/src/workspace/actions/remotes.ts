// Remotes: fetch, pull and push, the remotes themselves (add, rename, change the URL, remove) and
// change requests on the forge. Fetching and pushing move remote-tracking references; editing a
// remote changes the configuration, which only a full re-read covers.
import * as api from "../../bridge/client";
import { errorText, openUrl } from "../../bridge/client";
import type { PushForce } from "../../bridge/records";
import type { Workspace } from "../workspace";

export function remoteActions(ws: Workspace) {
  const { runAction, toasts, openDialog } = ws;
  const head = () => ws.summary()?.head ?? null;

  const fetch = (remote?: string) =>
    void runAction("refs", async (path) => {
      await api.fetch(path, remote ?? null);
      return remote ? `Fetched ${remote}` : "Fetched";
    });

  const pullBranch = async () => {
    const path = ws.shownPath();
    if (!path) return;
    ws.busyCount.begin();
    try {
      const message = await ws.write(path, "refs", () => api.pull(path));
      toasts.push("success", message);
    } catch (failure) {
      toasts.push("danger", errorText(failure));
    } finally {
      ws.busyCount.end();
    }
  };

  const pushBranch = (branch: string, force?: PushForce) =>
    void runAction("refs", async (path) => {
      await api.push(path, branch, force ?? null);
      return force ? "Force-pushed" : "Pushed";
    });
  const push = () => {
    const branch = head();
    if (branch) pushBranch(branch);
  };
  const forcePush = () => {
    const branch = head();
    if (branch) pushBranch(branch, "lease");
  };

  const openInBrowser = (url: string) => {
    openUrl(url).catch(() => toasts.push("info", url));
  };

  const openChangeRequest = async (branch?: string) => {
    const path = ws.shownPath();
    const name = branch ?? head();
    if (!path || !name) return;
    const url = await api.changeRequestUrl(path, name).catch(() => null);
    if (!url) {
      toasts.push("info", "This remote has no change-request page Brisel knows about.");
      return;
    }
    openInBrowser(url);
  };

  // ---- Dialog answers (each acts on the repository the dialog was opened for) ----

  const addRemoteNamed = (name: string, url: string, repo: string | null) =>
    void runAction(
      "all",
      async (path) => {
        await api.addRemote(path, name, url);
        return `Added ${name}`;
      },
      undefined,
      repo,
    );

  const setRemoteUrlTo = (remote: string, url: string, repo: string | null) =>
    void runAction(
      "all",
      async (path) => {
        await api.setRemoteUrl(path, remote, url);
        return `${remote} now points at ${url}`;
      },
      undefined,
      repo,
    );

  const renameRemoteTo = async (remote: string, name: string, repo: string | null) => {
    const path = repo ?? ws.shownPath();
    if (!path) return;
    ws.busyCount.begin();
    try {
      const left = await ws.write(path, "all", () => api.renameRemote(path, remote, name));
      if (left.length === 0) toasts.push("success", `Renamed to ${name}`);
      else toasts.push("danger", `Renamed, but ${left.length} refspec(s) still name ${remote}: ${left.join(", ")}`);
    } catch (failure) {
      toasts.push("danger", errorText(failure));
    } finally {
      ws.busyCount.end();
    }
  };

  const removeRemoteConfirmed = (remote: string, repo: string | null) =>
    void runAction(
      "all",
      async (path) => {
        await api.removeRemote(path, remote);
        return `Removed ${remote}`;
      },
      undefined,
      repo,
    );

  return {
    fetch,
    pullBranch: () => void pullBranch(),
    push,
    forcePush,
    pushBranch,
    openInBrowser,
    openChangeRequest: (branch?: string) => void openChangeRequest(branch),
    showPulls: () => ws.setView("pulls"),
    clone: () => openDialog({ kind: "clone" }),
    addRemote: () => openDialog({ kind: "add-remote" }),
    setRemoteUrl: (remote: string) => openDialog({ kind: "remote-url", remote }),
    renameRemote: (remote: string) => openDialog({ kind: "rename-remote", remote }),
    removeRemote: (remote: string) => openDialog({ kind: "remove-remote", remote }),
    addRemoteNamed,
    setRemoteUrlTo,
    renameRemoteTo,
    removeRemoteConfirmed,
  };
}
