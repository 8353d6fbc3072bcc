#!/usr/bin/env python3
"""Times two commands as whole processes, in turn (A B A B ...), after one warm-up run of each.

    pairs.py NAME RUNS -- COMMAND_A ... -- COMMAND_B ...

Prints one line: the median wall time of each, the median of the pair-by-pair ratios A/B (so a
drift of the machine's speed cancels out), the worst ratio, and the peak memory of each (largest
resident set of the process). Output of the commands is read and thrown away.
"""
import os
import statistics
import subprocess
import sys
import time


def run(argv):
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    while proc.stdout.read(1 << 20):
        pass
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    wall = time.monotonic() - start
    if proc.returncode != 0:
        sys.exit(f"{argv[0]} exited with {proc.returncode}")
    return wall, usage.ru_maxrss / 1024.0


def main():
    name, runs = sys.argv[1], int(sys.argv[2])
    rest = sys.argv[3:]
    if not rest or rest[0] != "--" or "--" not in rest[1:]:
        sys.exit(__doc__)
    split = rest.index("--", 1)
    a, b = rest[1:split], rest[split + 1:]
    run(a)
    run(b)
    ta, tb, ma, mb = [], [], [], []
    for _ in range(runs):
        wall, mem = run(a)
        ta.append(wall)
        ma.append(mem)
        wall, mem = run(b)
        tb.append(wall)
        mb.append(mem)
    ratios = [x / y for x, y in zip(ta, tb)]
    print(f"{name:44s} brisel {statistics.median(ta):7.3f} s  git {statistics.median(tb):7.3f} s  "
          f"ratio {statistics.median(ratios):5.2f} (worst {max(ratios):5.2f})  "
          f"peak {max(ma):6.1f} / {max(mb):6.1f} MiB")


if __name__ == "__main__":
    main()
