#!/usr/bin/env python3
"""Times `commit_graph` as the page receives it in the real window (under Xvfb), beside the same
call through brisel-call, on one repository, and prints the medians.

    bench/page_graph.py --repo PATH [--runs K] [--build DIR]

In the window the time runs from the call to the parsed rows (connections in the compact form the
page asks for), for the two ways an answer can
travel: the body of a response of the app's scheme read with fetch (what the page uses for the
graph) and one string through the message handler (what it uses for small answers). The window
needs the test hooks, so DIR is a build with tests on (default build-test), whose twin of the program
(brisel-test-window) has them. Make the repository
with bench/commit_graph.py --shape mesh, or any large repository.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

SCRIPT = r"""
const native = async (op, args = {}) =>
  JSON.parse(await window.webkit.messageHandlers.brisel_test.postMessage(JSON.stringify({ op, ...args })));
(async () => {
  const r = { fetch: [], handler: [] };
  try {
    const args = { path: REPO, limit: null, connections: "runs" };  // as the page asks
    for (let i = 0; i < RUNS; i++) {
      let t = performance.now();
      const response = await fetch("/call?cmd=commit_graph&args=" + encodeURIComponent(JSON.stringify(args)));
      const headers = performance.now();
      const text = await response.text();
      const body = performance.now();
      let graph = JSON.parse(text);
      r.fetch.push(performance.now() - t);
      (r.split ??= []).push([headers - t, body - headers, performance.now() - body]);
      r.rows = graph.rows.length;
      r.tookMs = graph.tookMs;
      graph = null;
      t = performance.now();
      graph = await window.brisel.invoke("commit_graph", args);
      r.handler.push(performance.now() - t);
      graph = null;
    }
  } catch (e) {
    r.error = String(e);
  }
  await native("done", { result: r });
  await native("key", { key: "q", mods: ["ctrl"] });
})();
"""


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--repo", required=True)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--build", default=os.path.join(ROOT, "build-test"))
    args = ap.parse_args()
    repo = os.path.abspath(args.repo)
    call = [os.path.join(args.build, "brisel-call"), "commit_graph", json.dumps({"path": repo, "limit": None, "connections": "runs"})]

    subprocess.run(call, check=True, capture_output=True)  # warm the page cache
    harness, size = [], 0
    for _ in range(args.runs):
        t = time.perf_counter()
        out = subprocess.run(call, check=True, capture_output=True).stdout
        harness.append((time.perf_counter() - t) * 1000)
        size = len(out)

    with tempfile.TemporaryDirectory() as home:
        script = os.path.join(home, "script.js")
        with open(script, "w") as f:
            f.write("const REPO = %s;\nconst RUNS = %d;\n" % (json.dumps(repo), args.runs) + SCRIPT)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), BRISEL_TEST_SCRIPT=script,
                   GDK_CORE_DEVICE_EVENTS="1", NO_AT_BRIDGE="1", ASAN_OPTIONS="detect_leaks=0")
        window = next(p for p in (os.path.join(args.build, "brisel-test-window"),
                                  os.path.join(args.build, "app", "shell", "brisel-test-window")) if os.path.exists(p))
        out = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", window],
                             env=env, capture_output=True, text=True, timeout=1800).stdout
    result = next((json.loads(line[7:]) for line in out.splitlines() if line.startswith("RESULT ")), None)
    if result is None or "error" in result:
        sys.exit("the window gave no result: %s" % (result or out[-2000:]))

    mh, mf, mm = statistics.median(harness), statistics.median(result["fetch"]), statistics.median(result["handler"])
    print("repository: %s (%d rows, answer %.1f MiB)" % (repo, result["rows"], size / 1048576))
    print("%-44s %8.0f ms" % ("brisel-call (process, walk, answer)", mh))
    print("%-44s %8.0f ms" % ("back end's own tookMs", result["tookMs"]))
    print("%-44s %8.0f ms" % ("page: scheme response + fetch + parse", mf))
    print("%-44s %8.0f ms" % ("page: message handler string + parse", mm))
    print("%-44s %8.2f x" % ("scheme transport / brisel-call", mf / mh))
    for name, k in (("headers", 0), ("body", 1), ("parse", 2)):
        print("%-44s %8.0f ms" % ("  of which " + name, statistics.median(x[k] for x in result["split"])))


if __name__ == "__main__":
    main()
