#!/usr/bin/env python3
"""Times `remote_branches` (through build-rel/brisel-call) against git's nearest equivalents on one
repository, as whole processes in alternating pairs: `git branch -r --merged main` (the landed test
without the squash search) and `git for-each-ref refs/remotes` (the listing). Each is measured
without and with the commit-graph file that `git commit-graph write --reachable` writes (as `git gc`
and `git maintenance` do by default). Prints the medians, the median of the pair-by-pair ratios,
the worst ratio and the peak memory of each side.

    bench/remote_branches.py [--commits N] [--branches B] [--runs K] [--build DIR] [--shape S]

The repository is generated with `git fast-import` under bench/.cache/ and reused on later runs:
a trunk of N commits (default 100 000, a merge every 25 commits) and B remote-tracking branches
(default 1 000): a third at trunk commits (merged), a third whose two commits were squashed into
one of the last trunk commits (squashed; those more than 300 trunk commits deep stay unlanded,
after a full search), a third open, forked at random depths (each searches its 300 commits).
--shape long-lived merges one branch that never takes the trunk back instead of short topics.
Build the release harness first:
cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRISEL_TESTS=OFF -DBRISEL_SHELL=OFF && cmake --build build-rel --target brisel-call
"""
import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def blob(path, content):
    return "M 644 inline %s\ndata %d\n%s\n" % (path, len(content.encode()), content)


class Stream:
    def __init__(self):
        self.out = []
        self.mark = 0
        self.when = 1500000000

    def commit(self, ref, parents, message, files):
        self.mark += 1
        self.when += 60
        o = self.out
        o.append("commit %s\nmark :%d\n" % (ref, self.mark))
        o.append("committer Ada <ada@example.org> %d +0000\n" % self.when)
        o.append("data %d\n%s\n" % (len(message), message))
        if parents:
            o.append("from :%d\n" % parents[0])
            o.extend("merge :%d\n" % p for p in parents[1:])
        o.extend(blob(p, c) for p, c in files)
        o.append("\n")
        return self.mark

    def reset(self, ref, mark):
        self.out.append("reset %s\nfrom :%d\n\n" % (ref, mark))


def generate(path, commits, branches, shape="usual"):
    rng = random.Random(7)
    s = Stream()
    third = branches // 3
    squash_at = {commits - 1 - 2 * j: j for j in range(third)}  # trunk position -> squashed branch
    trunk = []
    vendor = []
    for i in range(commits):
        parents = [trunk[-1]] if trunk else []
        if i in squash_at:
            k = squash_at[i]
            fork = trunk[i - 40]
            a = s.commit("refs/remotes/origin/squashed-%d" % k, [fork], "squash %d part 1" % k, [("sq/%d.txt" % k, "a\n")])
            s.commit("refs/remotes/origin/squashed-%d" % k, [a], "squash %d part 2" % k, [("sq/%d.txt" % k, "a\nb\n")])
            trunk.append(s.commit("refs/heads/main", parents, "squashed %d (#%d)" % (k, k), [("sq/%d.txt" % k, "a\nb\n")]))
            continue
        if parents and i % 25 == 0:
            # usual: short topic branches merged in; long-lived: one branch forked at the root that
            # never takes the trunk back, merged in again and again (its commits keep low
            # generation numbers while their dates stay recent)
            base = [vendor[-1]] if shape == "long-lived" and vendor else [parents[0]] if shape == "usual" else [trunk[0]]
            side = s.commit("refs/heads/side", base, "side %d" % i, [("side/%d.txt" % (i % 97), "side %d\n" % i)])
            vendor.append(side)
            parents.append(side)
        trunk.append(s.commit("refs/heads/main", parents, "trunk %d" % i, [("src/f%d.txt" % (i % 300), "line %d\n" % i)]))
    for k in range(third):
        s.reset("refs/remotes/origin/merged-%d" % k, trunk[rng.randrange(commits)])
    for k in range(branches - 2 * third):
        fork = trunk[rng.randrange(commits - 1000)]
        a = s.commit("refs/remotes/origin/open-%d" % k, [fork], "open %d" % k, [("op/%d.txt" % k, "a\n")])
        s.commit("refs/remotes/origin/open-%d" % k, [a], "open %d more" % k, [("op/%d.txt" % k, "a\nb\n")])
    s.reset("refs/heads/main", trunk[-1])
    subprocess.run(["git", "init", "-q", "-b", "main", path], check=True)
    subprocess.run(["git", "-C", path, "fast-import", "--quiet"], input="".join(s.out).encode(), check=True)
    subprocess.run(["git", "-C", path, "branch", "-D", "side"], check=True, capture_output=True)
    subprocess.run(["git", "-C", path, "remote", "add", "origin", "file:///nowhere"], check=True)
    subprocess.run(["git", "-C", path, "reset", "-q", "--hard"], check=True)


def run(argv, env):
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s exited with %d" % (argv[0], os.waitstatus_to_exitcode(status)))
    return time.monotonic() - start, usage.ru_maxrss / 1024.0, out


def pairs(label, ours, theirs, runs, env):
    run(ours, env)
    run(theirs, env)
    ta, tb, ma, mb, ratios = [], [], [], [], []
    for _ in range(runs):
        a, pa, _ = run(ours, env)
        b, pb, _ = run(theirs, env)
        ta.append(a)
        tb.append(b)
        ma.append(pa)
        mb.append(pb)
        ratios.append(a / b)
    print("  %-34s brisel %6.0f ms  git %6.0f ms  ratio %.2f (worst %.2f)  peak %5.1f / %5.1f MiB"
          % (label, statistics.median(ta) * 1000, statistics.median(tb) * 1000, statistics.median(ratios),
             max(ratios), max(ma), max(mb)), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--commits", type=int, default=100000)
    ap.add_argument("--branches", type=int, default=1000)
    ap.add_argument("--runs", type=int, default=9)
    ap.add_argument("--build", default=os.path.join(ROOT, "build-rel"))
    ap.add_argument("--shape", choices=["usual", "long-lived"], default="usual")
    a = ap.parse_args()
    repo = os.path.join(ROOT, "bench", ".cache", "remote-branches-%d-%d%s" % (
        a.commits, a.branches, "" if a.shape == "usual" else "-" + a.shape))
    if not os.path.isdir(repo):
        generate(repo, a.commits, a.branches, a.shape)
    env = dict(os.environ, GIT_CONFIG_NOSYSTEM="1")
    call = [os.path.join(a.build, "brisel-call"), "remote_branches", json.dumps({"path": repo})]
    counts = {}
    for e in json.loads(run(call, env)[2]):
        counts[e["landed"]] = counts.get(e["landed"], 0) + 1
    print("remote_branches (%s): %d branches over %d trunk commits; landed %s; load average %s"
          % (a.shape, a.branches, a.commits, counts, " ".join("%.2f" % x for x in os.getloadavg())), flush=True)
    merged = ["git", "-C", repo, "branch", "-r", "--merged", "main"]
    listing = ["git", "-C", repo, "for-each-ref", "refs/remotes"]
    graph_file = os.path.join(repo, ".git", "objects", "info", "commit-graph")
    for with_file in (False, True):
        if with_file:
            subprocess.run(["git", "-C", repo, "commit-graph", "write", "--reachable"], check=True, capture_output=True)
        elif os.path.exists(graph_file):
            os.remove(graph_file)
        print(" %s a commit-graph file:" % ("with" if with_file else "without"), flush=True)
        pairs("vs git branch -r --merged main", call, merged, a.runs, env)
        pairs("vs git for-each-ref refs/remotes", call, listing, a.runs, env)
        warm(call, a.runs, env)
    os.remove(graph_file)


def warm(call, runs, env):
    """The calls a running program repeats: one process answers RUNS + 1 times (brisel-call
    --repeat); the first call is a fresh one, the later ones find every tip where it was."""
    argv = [call[0], "--repeat", str(runs + 1)] + call[1:]
    proc = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, text=True)
    took = [float(line.split()[1]) for line in proc.stderr.splitlines() if line.startswith("took ")]
    if proc.returncode != 0 or len(took) < 2:
        print("  %-34s (this harness cannot repeat a call)" % "warm, no tip moved", flush=True)
        return
    print("  %-34s first %6.0f ms, then median %6.1f ms (max %6.1f)"
          % ("warm, no tip moved", took[0], statistics.median(took[1:]), max(took[1:])), flush=True)


if __name__ == "__main__":
    main()
