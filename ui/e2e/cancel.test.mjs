// Cancelling from the page: a call that waits on a server which never answers is offered "Cancel"
// where the work in progress shows; the click ends it, says so plainly, leaves the repository as it
// was, and the next write to that repository runs.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { fixture, git, openPage, setUp, startHost, tearDown, until, write } from "./support.mjs";

before(setUp);
after(tearDown);

const CANCELLED = "cancelled — the command was stopped before it finished";

// A server on 127.0.0.1 that takes every connection and never says a word: a host that hangs.
async function silentServer() {
  const sockets = [];
  const server = createServer((socket) => {
    sockets.push(socket);
    socket.on("error", () => {});
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    port: server.address().port,
    connections: () => sockets.length,
    close: () => {
      for (const socket of sockets) socket.destroy();
      server.close();
    },
  };
}

// Everything a fetch could change, and everything a user could lose.
const snapshot = (dir) =>
  git(dir, "for-each-ref") + git(dir, "rev-parse", "HEAD") + git(dir, "status", "--porcelain=v2", "--branch");

describe("cancelling a call that waits on a server", () => {
  it("ends a fetch from a server that never answers, with a plain notice, and the next write runs", async () => {
    const server = await silentServer();
    const dir = fixture("stalled");
    git(dir, "remote", "add", "origin", `http://127.0.0.1:${server.port}/r.git`);
    write(dir, "README", "edited\n");
    const before = snapshot(dir);
    const host = await startHost({ argv: [dir, "--changes"] });
    const { context, page, problems } = await openPage(host, { reducedMotion: "reduce", viewport: { width: 1280, height: 900 } });
    try {
      await page.getByRole("button", { name: "Stage README" }).waitFor();
      await page.getByRole("button", { name: "Fetch" }).click();
      const status = page.locator(".statusbar .writing");
      const cancel = status.getByRole("button", { name: "Cancel" });
      await cancel.waitFor();
      assert.equal(await status.getByRole("status").textContent(), "Working…");
      await until(() => server.connections() > 0, "the fetch to reach the server");

      await cancel.click();
      // The stall limit is minutes away: only the cancel ends the fetch this soon.
      await page.locator(".toast.info", { hasText: CANCELLED }).waitFor({ timeout: 15_000 });
      await status.waitFor({ state: "detached" });
      assert.equal(await page.locator(".toast.danger").count(), 0);
      assert.equal(snapshot(dir), before);

      // Nothing waits behind the cancelled fetch.
      await page.getByRole("button", { name: "Stage README" }).click();
      await page.getByRole("button", { name: "Unstage README" }).waitFor();
      assert.equal(git(dir, "status", "--porcelain"), "M  README\n");
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      host.stop();
      server.close();
    }
  });
});
