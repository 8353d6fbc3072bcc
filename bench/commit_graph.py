#!/usr/bin/env python3
"""Times `commit_graph` (limit null, through build-rel/brisel-call, connections in full and in the
page's compact form) against the `git log` that walks the same history in the same order, side by
side on one repository, and prints the medians, "tookMs", peak memory and the answer's size.

    bench/commit_graph.py [--repo PATH] [--commits N] [--shape S]... [--runs K] [--build DIR]

Without --repo it generates repositories with `git fast-import` (N commits, default 100 000, with
merges, many branches, 1 000 tags and remote-tracking branches; --shape picks how the branches
live) under bench/.cache/ and reuses it on later runs. Each repository is measured twice: without a
commit-graph file, so both sides read every commit from the pack, and with the one that
`git commit-graph write --reachable` writes (as `git gc` and `git maintenance` do by default).
Runs alternate, brisel-call then git log; the ratio is the median of the round-by-round ratios.
Build the release harness first:
    cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRISEL_SANITIZE=OFF -DBRISEL_TESTS=OFF \
          -DBRISEL_SHELL=OFF && cmake --build build-rel
"""
import argparse
import json
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

GIT_LOG = ["log", "--branches", "--remotes", "--tags", "--topo-order", "--date-order",
           "--format=%H %P %ct %an %ae %s", "-n", "50000"]

BRANCHES = 50
TAGS = 1000
REMOTES = 5


class Stream:
    """Writes commits, tags and refs as a fast-import stream, with rising times."""

    AUTHORS = ["Ada Lovelace", "Grace Hopper", "Edsger Dijkstra", "Barbara Liskov", "Donald Knuth"]

    def __init__(self, rng):
        self.rng = rng
        self.out = []
        self.marks = 0
        self.when = 1500000000
        self.tips = {}

    def commit(self, branch, parents, message):
        self.when += self.rng.randint(1, 90)
        self.marks += 1
        mark = self.marks
        author = self.rng.choice(self.AUTHORS)
        email = author.lower().replace(" ", ".") + "@example.org"
        o = self.out
        o.append("commit refs/heads/%s\nmark :%d\n" % (branch, mark))
        o.append("author %s <%s> %d +0000\n" % (author, email, self.when))
        o.append("committer %s <%s> %d +0000\n" % (author, email, self.when))
        o.append("data %d\n%s\n" % (len(message.encode()), message))
        if parents:
            o.append("from :%d\n" % parents[0])
            o.extend("merge :%d\n" % p for p in parents[1:])
        o.append("M 644 inline %s.txt\ndata <<END\n%s %d\nEND\n\n" % (branch, branch, mark))
        self.tips[branch] = mark
        return mark

    def tag(self, name, mark, annotated):
        if annotated:
            msg = "Release %s" % name
            self.out.append("tag %s\nfrom :%d\ntagger Ada Lovelace <ada@example.org> %d +0000\n"
                            "data %d\n%s\n" % (name, mark, self.when, len(msg), msg))
        else:
            self.out.append("reset refs/tags/%s\nfrom :%d\n\n" % (name, mark))

    def ref(self, name, mark):
        self.out.append("reset %s\nfrom :%d\n\n" % (name, mark))


def topic_loop(s, commits, free, take, start, most, length, work, take_main, octopus, merge_message):
    """Topic branches fork from main, take commits (now and then main too) and are merged back,
    alone or now and then as an octopus; main takes the other commits. Free names are reused."""
    rng = s.rng
    active = {}   # topic -> commits still to come
    main_marks = [s.commit("main", [], "Initial commit")]
    while s.marks < commits:
        roll = rng.random()
        if free and len(active) < most and roll < start:
            name = take(rng, free)
            active[name] = int(rng.expovariate(1 / length)) + 1
            s.commit(name, [s.tips["main"]], "Start %s" % name)
        elif active and roll < work:
            name = rng.choice(sorted(active))
            if rng.random() < take_main:
                s.commit(name, [s.tips[name], s.tips["main"]], "Merge branch 'main' into %s" % name)
            else:
                s.commit(name, [s.tips[name]], "Change %d on %s: adjust the widget counter" % (s.marks, name))
            active[name] -= 1
            if active[name] <= 0:
                done = [name]
                if len(active) > 2 and rng.random() < octopus:  # now and then an octopus
                    done.append(rng.choice(sorted(set(active) - {name})))
                main_marks.append(s.commit("main", [s.tips["main"]] + [s.tips[d] for d in done], merge_message(done)))
                for d in done:
                    del active[d]
                    free.append(d)
        else:
            main_marks.append(s.commit("main", [s.tips["main"]], "Change %d on main" % s.marks))
    return main_marks


def topics_history(s, commits):
    """Like a team's repository: main gets direct commits and merges; topic branches fork from
    main, live for some dozens of commits (now and then taking main in), and are merged back; a
    handful are in flight at any time. The BRANCHES-1 topic names are reused round-robin, so most
    of them end up pointing at merged work."""
    free = ["topic-%02d" % i for i in range(1, BRANCHES)]
    return topic_loop(s, commits, free, take=lambda rng, free: free.pop(0), start=0.03, most=8,
                      length=40, work=0.7, take_main=0.03, octopus=0.05,
                      merge_message=lambda done: "Merge %s" % ", ".join(done))


def mesh_history(s, commits):
    """A stress shape: all BRANCHES branches take commits all the time and merge each other at
    random, so about a hundred lines run side by side through every row."""
    rng = s.rng
    names = ["main"] + ["topic-%02d" % i for i in range(1, BRANCHES)]
    main_marks = [s.commit("main", [], "Initial commit")]
    while s.marks < commits:
        branch = rng.choice(names) if rng.random() < 0.7 else "main"
        roll = rng.random()
        if branch not in s.tips:
            parents = [s.tips["main"]]
        elif roll < 0.06:
            parents = [s.tips[branch], s.tips[rng.choice([b for b in s.tips if b != branch])]]
        else:
            parents = [s.tips[branch]]
        mark = s.commit(branch, parents, "Change %d on %s" % (s.marks, branch))
        if branch == "main":
            main_marks.append(mark)
    return main_marks


def project_history(s, commits):
    """The hardest shape a large project has: a main line that takes hundreds of long-lived topic
    branches in (each forked from main, worked on now and then over thousands of commits, now
    and then taking main in), so a couple of hundred lines run side by side through the rows; 300
    topic names are reused, each also on the remote, so about 1 600 references label the rows."""
    names = ["topic-%03d" % i for i in range(PROJECT_TOPICS)]
    main_marks = topic_loop(s, commits, list(names), take=lambda rng, free: free.pop(rng.randrange(len(free))),
                            start=0.1, most=PROJECT_ACTIVE, length=6, work=0.55, take_main=0.02, octopus=0.02,
                            merge_message=lambda done: "Merge branch '%s'" % "', '".join(done))
    for name in names:
        if name in s.tips:
            s.ref("refs/remotes/origin/%s" % name, s.tips[name])
    return main_marks


SHAPES = {"topics": topics_history, "mesh": mesh_history, "project": project_history}
PROJECT_TOPICS = 300
PROJECT_ACTIVE = 250


def fast_import_stream(commits, shape, seed=4):
    s = Stream(random.Random(seed))
    main_marks = SHAPES[shape](s, commits)
    # Tags, lightweight and annotated, mostly on main like releases.
    for i, mark in enumerate(sorted(s.rng.sample(main_marks, min(TAGS, len(main_marks))))):
        s.tag("v%d.%d.%d" % (i // 100, (i // 10) % 10, i % 10), mark, annotated=i % 2 == 0)
    s.ref("refs/remotes/origin/main", main_marks[-10])
    for branch in sorted(s.tips)[1:REMOTES]:
        s.ref("refs/remotes/origin/%s" % branch, s.tips[branch])
    return "".join(s.out)


def make_repo(path, commits, shape):
    tmp = path + ".tmp"
    shutil.rmtree(tmp, ignore_errors=True)
    subprocess.run(["git", "init", "-q", "-b", "main", tmp], check=True)
    stream = fast_import_stream(commits, shape)
    subprocess.run(["git", "fast-import", "--quiet"], input=stream.encode(), cwd=tmp, check=True)
    subprocess.run(["git", "symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"],
                   cwd=tmp, check=True)
    subprocess.run(["git", "checkout", "-q", "main"], cwd=tmp, check=True)
    # Packed as a long-lived repository is, not as fast-import left it.
    subprocess.run(["git", "repack", "-a", "-d", "-q"], cwd=tmp, check=True)
    os.rename(tmp, path)


def drop_commit_graph(repo):
    git_dir = subprocess.run(["git", "rev-parse", "--git-common-dir"], cwd=repo, check=True,
                             capture_output=True, text=True).stdout.strip()
    info = os.path.join(repo, git_dir, "objects", "info")
    for name in ("commit-graph", "commit-graphs"):
        p = os.path.join(info, name)
        if os.path.isdir(p):
            shutil.rmtree(p)
        elif os.path.exists(p):
            os.remove(p)


# Runs one command and reports its wall time and peak memory. It runs in a small process of its
# own: a child's peak memory counts the image of the process it was forked from, and this script
# holds large answers.
RUNNER = r"""
import os, sys, time
start = time.perf_counter()
pid = os.fork()
if pid == 0:
    os.execvp(sys.argv[2], sys.argv[2:])
_, status, usage = os.wait4(pid, 0)
elapsed = time.perf_counter() - start
with open(sys.argv[1], "w") as f:
    f.write("%f %d" % (elapsed, usage.ru_maxrss))
sys.exit(os.waitstatus_to_exitcode(status))
"""


def timed(argv):
    """Runs argv with stdout into a file; answers (seconds, peak RSS in KiB, output bytes)."""
    with tempfile.TemporaryFile() as out, tempfile.NamedTemporaryFile("r") as report:
        proc = subprocess.run([sys.executable, "-c", RUNNER, report.name] + argv, stdout=out,
                              stderr=subprocess.PIPE)
        if proc.returncode != 0:
            sys.exit("%s failed (%d): %s" % (argv[0], proc.returncode, proc.stderr.decode(errors="replace")))
        elapsed, peak = report.read().split()
        out.seek(0)
        data = out.read()
    return float(elapsed), int(peak), data


def write_commit_graph(repo):
    subprocess.run(["git", "-C", repo, "commit-graph", "write", "--reachable"], check=True,
                   capture_output=True)


def measure(repo, harness, runs, label):
    """Rounds of runs, after one warm-up of each: commit_graph with its connections in full (what
    brisel-call prints), the same in the compact form the page receives, then git log. Prints the
    medians and the medians of the round-by-round ratios."""
    forms = [("full", {"path": repo, "limit": None}),
             ("compact", {"path": repo, "limit": None, "connections": "runs"})]
    log = ["git", "-C", repo] + GIT_LOG
    for _, args in forms:
        timed([harness, "commit_graph", json.dumps(args)])  # warm the page cache
    timed(log)
    figures = {name: {"time": [], "peak": [], "took": [], "size": [], "ratio": []} for name, _ in forms}
    git, git_peaks = [], []
    for _ in range(runs):
        times = {}
        for name, args in forms:
            t, rss, data = timed([harness, "commit_graph", json.dumps(args)])
            f = figures[name]
            f["time"].append(t)
            f["peak"].append(rss)
            f["size"].append(len(data))
            # The full answer runs to hundreds of megabytes: only its tail is read here.
            tail = data[-200:].decode()
            f["took"].append(int(re.search(r'"tookMs":(\d+)\}\s*$', tail).group(1)))
            if name == "compact":
                answer = json.loads(data)
                rows, lanes = len(answer["rows"]), answer["laneCount"]
                del answer
            del data
            times[name] = t
        g, grss, _ = timed(log)
        git.append(g)
        git_peaks.append(grss)
        for name in times:
            figures[name]["ratio"].append(times[name] / g)

    mg, pg = statistics.median(git), statistics.median(git_peaks) / 1024
    print("  %s: rows %d, laneCount %d; git log %.0f ms, %.1f MiB" % (label, rows, lanes, mg * 1000, pg))
    for name, _ in forms:
        f = figures[name]
        pb = statistics.median(f["peak"]) / 1024
        print("    %-8s %6.0f ms (tookMs %4.0f)  time ratio %.2f x (target <= 1.0)   %6.1f MiB  memory ratio "
              "%.2f x (target <= 1.5)   answer %.1f MiB"
              % (name, statistics.median(f["time"]) * 1000, statistics.median(f["took"]),
                 statistics.median(f["ratio"]), pb, pb / pg, max(f["size"]) / 1048576), flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--repo", help="an existing repository (default: generated ones)")
    ap.add_argument("--commits", type=int, default=100000, help="commits of each generated repository")
    ap.add_argument("--shape", choices=sorted(SHAPES), action="append",
                    help="generated history (repeatable; default: project and mesh): project, hundreds "
                         "of long-lived topic branches merged into main; mesh, branches that all stay "
                         "active and merge each other; topics, short-lived topic branches")
    ap.add_argument("--runs", type=int, default=7, help="timed pairs of runs")
    ap.add_argument("--build", default=os.path.join(ROOT, "build-rel"), help="release build directory")
    args = ap.parse_args()

    harness = os.path.join(args.build, "brisel-call")
    if not os.access(harness, os.X_OK):
        sys.exit("no %s: build it first (see the top of this script)" % harness)
    repos = []
    if args.repo:
        repos.append(os.path.abspath(args.repo))
    else:
        for shape in args.shape or ["project", "mesh"]:
            repo = os.path.join(ROOT, "bench", ".cache", "graph-%s-%d" % (shape, args.commits))
            if not os.path.isdir(repo):
                os.makedirs(os.path.dirname(repo), exist_ok=True)
                print("generating %s ..." % repo, flush=True)
                make_repo(repo, args.commits, shape)
            repos.append(repo)

    for repo in repos:
        count = subprocess.run(["git", "rev-list", "--count", "--branches", "--remotes", "--tags"],
                               cwd=repo, check=True, capture_output=True, text=True).stdout.strip()
        refs = len(subprocess.run(["git", "for-each-ref"], cwd=repo, check=True, capture_output=True,
                                  text=True).stdout.splitlines())
        print("%s: %s commits, %d references" % (repo, count, refs), flush=True)
        drop_commit_graph(repo)
        measure(repo, harness, args.runs, "without a commit-graph file")
        write_commit_graph(repo)
        measure(repo, harness, args.runs, "with git's commit-graph file")
        drop_commit_graph(repo)


if __name__ == "__main__":
    main()
