#!/usr/bin/env python3
"""Writes a git fast-import stream of a long-lived project to standard output.

The shape that makes blame and file history hard: COMMITS commits, about a third of them on
topic branches merged back with merge commits (several topics open at once), FILES small files
in 50 folders, a build file (build/rules.mk, about 1 500 lines) changed in about one commit of
ten, on the trunk and on topics alike, and a 6 000-line source file (src/engine.c) changed in
about one commit of twenty-five. A topic's edits are replayed onto the trunk when it is merged,
so each merge holds both sides' lines, as a clean merge would. A fixed seed: every run builds
the same repository.

    long_history_repo.py [COMMITS]      (default 40000)
"""
import random
import sys

COMMITS = int(sys.argv[1]) if len(sys.argv) > 1 else 40000
FILES = 2000
HOT = "build/rules.mk"
BIG = "src/engine.c"

rng = random.Random(20261217)
out = sys.stdout.buffer
next_line_id = 0


def new_lines(prefix, count):
    global next_line_id
    lines = []
    for k in range(count):
        lines.append([next_line_id, f"{prefix} {k}\n"])
        next_line_id += 1
    return lines


class Tracked:
    """A file as (line id, text) pairs, so a topic's edits can be replayed onto the trunk."""

    def __init__(self, lines):
        self.lines = lines

    def copy(self):
        return Tracked([list(line) for line in self.lines])

    def edit(self, n, log):
        global next_line_id
        for _ in range(rng.randint(1, 4)):
            k = rng.randrange(len(self.lines))
            text = f"edit {n} {rng.randrange(10**6)}\n"
            self.lines[k][1] = text
            log.append(("set", self.lines[k][0], text))
        if rng.random() < 0.3:
            k = rng.randrange(len(self.lines))
            line = [next_line_id, f"added {n}\n"]
            next_line_id += 1
            log.append(("insert", self.lines[k][0], line[0], line[1]))
            self.lines.insert(k + 1, line)
        if rng.random() < 0.1 and len(self.lines) > 100:
            k = rng.randrange(len(self.lines))
            log.append(("delete", self.lines[k][0]))
            del self.lines[k]

    def replay(self, log):
        for op in log:
            where = {line[0]: i for i, line in enumerate(self.lines)}
            if op[0] == "set" and op[1] in where:
                self.lines[where[op[1]]][1] = op[2]
            elif op[0] == "insert" and op[1] in where:
                self.lines.insert(where[op[1]] + 1, [op[2], op[3]])
            elif op[0] == "delete" and op[1] in where:
                del self.lines[where[op[1]]]

    def data(self):
        return "".join(text for _, text in self.lines).encode()


def blob(path, data):
    out.write(b"M 100644 inline " + path.encode() + b"\ndata " + str(len(data)).encode() + b"\n" + data + b"\n")


mark = 0


def commit(ref, n, message, parents, changes):
    global mark
    mark += 1
    when = 1500000000 + n * 97
    who = ["Ada", "Bo", "Cy", "Di", "Ed"][n % 5]
    out.write(f"commit {ref}\nmark :{mark}\n".encode())
    out.write(f"author {who} <{who.lower()}@example.com> {when} +0000\n".encode())
    out.write(f"committer {who} <{who.lower()}@example.com> {when} +0000\n".encode())
    data = message.encode()
    out.write(b"data " + str(len(data)).encode() + b"\n" + data)
    if parents:
        out.write(f"from :{parents[0]}\n".encode())
        for p in parents[1:]:
            out.write(f"merge :{p}\n".encode())
    for path, data in changes:
        blob(path, data)
    out.write(b"\n")
    return mark


names = [f"dir{i % 50:02d}/file{i:04d}.txt" for i in range(FILES)]
small = {name: f"{name} 0\n" for name in names}
trunk_hot = Tracked(new_lines("rule", 1500))
trunk_big = Tracked(new_lines("code", 6000))
changes = [(name, small[name].encode()) for name in names]
changes += [(HOT, trunk_hot.data()), (BIG, trunk_big.data())]
trunk = commit("refs/heads/main", 0, "start\n", [], changes)

topics = []  # open topics: [ref, last mark, hot copy, big copy, hot log, big log]
topic_count = 0
n = 1
while n < COMMITS:
    if len(topics) < 6 and rng.random() < 0.04:
        topic_count += 1
        topics.append([f"refs/heads/topic/{topic_count}", trunk, trunk_hot.copy(), trunk_big.copy(), [], []])
    on_topic = topics and rng.random() < 0.35
    if on_topic:
        t = rng.choice(topics)
        ref, parent, hot, big, hot_log, big_log = t
    else:
        ref, parent, hot, big, hot_log, big_log = "refs/heads/main", trunk, trunk_hot, trunk_big, [], []
    changes = []
    for name in rng.sample(names, 3):
        small[name] = f"{name} {n}\n"
        changes.append((name, small[name].encode()))
    if rng.random() < 0.1:
        hot.edit(n, hot_log)
        changes.append((HOT, hot.data()))
    if rng.random() < 0.04:
        big.edit(n, big_log)
        changes.append((BIG, big.data()))
    made = commit(ref, n, f"change {n}\n", [parent], changes)
    n += 1
    if on_topic:
        t[1] = made
        if rng.random() < 0.15 and n < COMMITS:
            # Merge the topic: the trunk takes its edits.
            topics.remove(t)
            trunk_hot.replay(hot_log)
            trunk_big.replay(big_log)
            merged = [(HOT, trunk_hot.data()), (BIG, trunk_big.data())]
            trunk = commit("refs/heads/main", n, f"Merge {ref}\n", [trunk, made], merged)
            n += 1
    else:
        trunk = made
