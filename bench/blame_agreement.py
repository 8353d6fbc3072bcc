#!/usr/bin/env python3
"""Compares the blame command's answer with `git blame --porcelain` line by line.

    blame_agreement.py BRISEL_CALL REPOSITORY FILE

Prints how many of the file's lines (at HEAD) name the same commit in both, and the same text.
"""
import json
import subprocess
import sys

call, repo, path = sys.argv[1:4]
ours = json.loads(subprocess.run([call, "blame", json.dumps({"path": repo, "file": path})],
                                 check=True, capture_output=True).stdout)
porcelain = subprocess.run(["git", "-C", repo, "blame", "--porcelain", "HEAD", "--", path],
                           check=True, capture_output=True).stdout.split(b"\n")
theirs, texts, expect_header = {}, {}, True
for line in porcelain:
    if expect_header:
        if not line:
            continue
        fields = line.split(b" ")
        commit, number = fields[0].decode(), int(fields[2])
        expect_header = False
    elif line.startswith(b"\t"):
        theirs[number] = commit
        texts[number] = line[1:].decode("utf-8", "replace").removesuffix("\r")
        expect_header = True
same_commit = same_text = total = 0
for chunk in ours:
    for offset, n in enumerate(range(chunk["start"], chunk["end"] + 1)):
        total += 1
        same_commit += theirs.get(n) == chunk["commit"]
        same_text += texts.get(n) == chunk["lines"][offset]
print(f"{path}: {total} lines (git {len(theirs)}); same commit {same_commit} ({100.0 * same_commit / max(total, 1):.2f} %),"
      f" same text {same_text}")
