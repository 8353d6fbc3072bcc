#!/usr/bin/env python3
"""Writes a git fast-import stream for the history benchmark to standard output.

The history: COMMITS commits on main, each changing a few of FILES small files. hot/long.txt
(LONG_LINES lines) changes in every HOT_EVERY-th commit, one to three lines at a time, now and
then gaining a line; docs/rare.txt changes in RARE_CHANGES commits spread over the history.
Everything is derived from a fixed seed, so every run builds the same repository.
"""
import random
import sys

COMMITS = int(sys.argv[1]) if len(sys.argv) > 1 else 30000
FILES = 1000
HOT_EVERY = 20
LONG_LINES = 400
RARE_CHANGES = 6

rng = random.Random(20240611)
out = sys.stdout.buffer
files = {f"dir{i % 50:02d}/file{i:04d}.txt": [f"{i} line {k}\n" for k in range(20)] for i in range(FILES)}
long_lines = [f"long line {k}\n" for k in range(LONG_LINES)]
rare = ["rare\n"]
rare_at = {COMMITS * (k + 1) // (RARE_CHANGES + 1) for k in range(RARE_CHANGES)} | {0}
names = sorted(files)


def blob(path, lines):
    data = "".join(lines).encode()
    out.write(b"M 100644 inline " + path.encode() + b"\ndata " + str(len(data)).encode() + b"\n" + data + b"\n")


for n in range(COMMITS):
    when = 1600000000 + n * 60
    who = ["Ada", "Bo", "Cy", "Di"][n % 4]
    message = f"change {n}\n".encode()
    out.write(b"commit refs/heads/main\n")
    out.write(f"author {who} <{who.lower()}@example.com> {when} +0000\n".encode())
    out.write(f"committer {who} <{who.lower()}@example.com> {when} +0000\n".encode())
    out.write(b"data " + str(len(message)).encode() + b"\n" + message)
    if n == 0:
        for path in names:
            blob(path, files[path])
        blob("hot/long.txt", long_lines)
        blob("docs/rare.txt", rare)
        continue
    for path in rng.sample(names, 3):
        lines = files[path]
        lines[rng.randrange(len(lines))] = f"edit {n}\n"
        blob(path, lines)
    if n % HOT_EVERY == 0:
        for _ in range(rng.randint(1, 3)):
            long_lines[rng.randrange(len(long_lines))] = f"long edit {n}\n"
        if rng.random() < 0.2:
            long_lines.insert(rng.randrange(len(long_lines)), f"long insert {n}\n")
        blob("hot/long.txt", long_lines)
    if n in rare_at:
        rare.append(f"rare {n}\n")
        blob("docs/rare.txt", rare)
    out.write(b"\n")
