#!/usr/bin/env python3
"""Writes a git fast-import stream for the stacks benchmark to standard output.

    stacks_repo.py BRANCHES SHAPE [TRUNK]

The trunk: TRUNK commits on main (default 10 000), each changing one of 500 files, with a two-commit
side branch merged every 100 commits. Then BRANCHES local branches, two commits each, made after
the trunk's last commit (as someone working today on branches that forked earlier), forking at
points spread over the trunk's last 1 500 commits. SHAPE:

  plain     stacks three deep: level 1 on the trunk, level 2 on level 1, level 3 on level 2;
  rebased   the same stacks after levels 1 and 2 were rebased onto the trunk's tip by hand:
            level 3 still stands on the old copies, so its parent is found by patch ids;
  unlanded  every branch directly on the trunk, none landed: each goes through every strategy of
            the parent search and through the squash search.

Everything is derived from fixed numbers, so every run builds the same repository.
"""
import sys

BRANCHES = int(sys.argv[1])
SHAPE = sys.argv[2]
TRUNK = int(sys.argv[3]) if len(sys.argv) > 3 else 10000
FILES = 500
MERGE_EVERY = 100

out = sys.stdout.buffer
mark = 0
clock = 1600000000
contents = {}


def data(text):
    b = text.encode()
    return b"data " + str(len(b)).encode() + b"\n" + b + b"\n"


def commit(ref, message, changes, parent=None, merge=None):
    """Writes one commit; answers its mark."""
    global mark, clock
    mark += 1
    clock += 60
    out.write(f"commit {ref}\nmark :{mark}\n".encode())
    out.write(f"author Dev <dev@example.com> {clock} +0000\ncommitter Dev <dev@example.com> {clock} +0000\n".encode())
    out.write(data(message))
    if parent is not None:
        out.write(f"from :{parent}\n".encode())
    if merge is not None:
        out.write(f"merge :{merge}\n".encode())
    for path, text in changes:
        out.write(f"M 100644 inline {path}\n".encode() + data(text))
    return mark


def trunk_change(n):
    path = f"src/d{n % 25:02d}/f{n % FILES:03d}.txt"
    lines = contents.setdefault(path, [f"{path} line {k}\n" for k in range(30)])
    lines[(n * 7) % len(lines)] = f"changed in {n}\n"
    return [(path, "".join(lines))]


trunk = []
prev = None
for n in range(TRUNK):
    if n > 0 and n % MERGE_EVERY == 0:
        s1 = commit("refs/heads/side-tmp", f"side {n}a\n", [(f"side/{n}.txt", "a\n")], parent=prev)
        s2 = commit("refs/heads/side-tmp", f"side {n}b\n", [(f"side/{n}.txt", "a\nb\n")], parent=s1)
        prev = commit("refs/heads/main", f"merge side {n}\n", [], parent=prev, merge=s2)
        trunk.append(prev)
        continue
    prev = commit("refs/heads/main", f"change {n}\n", trunk_change(n), parent=prev)
    trunk.append(prev)
tip = prev


def own_commits(ref, name, base, count=2):
    """Two commits of a branch's own work on `base`; answers the last mark."""
    at = base
    for j in range(count):
        at = commit(ref, f"{name} work {j}\n", [(f"work/{name}/c{j}.txt", f"{name} {j}\n"), (f"work/{name}/notes.txt", f"{name} notes up to {j}\n")], parent=at)
    return at


def fork_point(g):
    return trunk[len(trunk) - 1 - (g * 53) % min(1500, len(trunk))]


if SHAPE == "unlanded":
    for g in range(BRANCHES):
        own_commits(f"refs/heads/b{g:03d}", f"b{g:03d}", fork_point(g))
else:
    made = 0
    g = 0
    while made < BRANCHES:
        names = [f"s{g:03d}-{level}" for level in (1, 2, 3)][: BRANCHES - made]
        at = fork_point(g)
        tips = []
        for name in names:
            at = own_commits(f"refs/heads/{name}", name, at)
            tips.append(at)
        if SHAPE == "rebased" and len(names) == 3:
            # Levels 1 and 2 copied onto the trunk's tip: the same changes, new commits.
            at = tip
            for name in names[:2]:
                at = own_commits(f"refs/heads/{name}", name, at)
        made += len(names)
        g += 1
