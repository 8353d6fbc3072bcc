#!/usr/bin/env bash
# working_tree on a work tree of 100 000 files with 1 000 changed (900 modified, 50 deleted,
# 50 new), beside `git status --porcelain=v2 -z --untracked-files=all` on the same repository in
# the same run.
#
#   bench/working_tree.sh [RUNS]       (default 7 pairs, after one warm-up run of each)
#
# Needs a release build in build-rel (made here when missing). Prints, for a first read (one
# process a call), the medians of whole-process pairs, the ratio pair by pair and peak memory; for
# a refresh (a second read in the same process, the index kept loaded), the median in-process
# time of the second read beside git's whole process. For context it also times git with
# core.preloadIndex off: git then checks the files on one thread. Then the same on the worst
# shape (described below), made on top of the usual one.
source "$(dirname "$0")/lib.sh"
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}
src=$PWD
call=$PWD/build-rel/brisel-call
twice=$PWD/build-rel/bench/working-tree-twice
if [ ! -x "$call" ]; then
  cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRISEL_SANITIZE=OFF -DBRISEL_TESTS=OFF \
    -DBRISEL_SHELL=OFF >/dev/null
  cmake --build build-rel -j3 --target brisel-call >/dev/null
fi
cmake --build build-rel -j3 --target working-tree-twice >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/brisel-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
repo=$work/repo
export HOME=$work GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=Bench GIT_AUTHOR_EMAIL=bench@example.com \
  GIT_COMMITTER_NAME=Bench GIT_COMMITTER_EMAIL=bench@example.com

echo "building 100 000 files in $repo ..."
mkdir -p "$repo"
git -C "$repo" init -q -b main
write_wide_tree "$repo"
# Past the second boundary, so no entry is racily clean and neither side has to rehash files.
sleep 1
git -C "$repo" add -A
git -C "$repo" commit -q -m base
sleep 1
git -C "$repo" status --porcelain=v2 >/dev/null   # settles the index's cached file data

python3 - "$repo" <<'PY'
import os, sys
root = sys.argv[1]
for n in range(1000):
    d, f = n, (n * 37) % 100
    path = os.path.join(root, "dir%04d" % d, "file%03d.txt" % f)
    if n < 900:
        with open(path, "a") as out:
            out.write("changed\n")
    elif n < 950:
        os.remove(path)
    else:
        with open(os.path.join(root, "dir%04d" % d, "new%03d.txt" % f), "w") as out:
            out.write("new file %d\n" % n)
PY

# One shape measured: the entry counts of both sides, then the first read (whole processes, pair by
# pair) and the refresh (the second read of a process beside git's whole process, in turn).
measure() {
  local shape=$1
  ours=$("$call" working_tree "{\"path\":\"$repo\"}" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')
  theirs=$(git -C "$repo" status --porcelain=v2 --untracked-files=all | wc -l)
  echo "$shape: entries: working_tree $ours, git status $theirs;" \
    "answer beside one libgit2 read of the whole tree: $("$twice" --compare "$repo" || true)"

  python3 "$src/bench/pairs.py" "working_tree, first read ($shape)" "$runs" -- "$call" working_tree "{\"path\":\"$repo\"}" \
    -- git -C "$repo" --no-optional-locks status --porcelain=v2 -z --untracked-files=all
  python3 "$src/bench/pairs.py" "  (git without preloadIndex)" "$runs" -- "$call" working_tree "{\"path\":\"$repo\"}" \
    -- git -C "$repo" -c core.preloadIndex=false --no-optional-locks status --porcelain=v2 -z --untracked-files=all

  python3 - "$runs" "$twice" "$repo" "$shape" <<'PY'
import statistics, subprocess, sys, time
runs, twice, repo, shape = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
git = ["git", "-C", repo, "--no-optional-locks", "status", "--porcelain=v2", "-z", "--untracked-files=all"]
ours, theirs, firsts = [], [], []
for i in range(runs + 1):
    first, second, _ = subprocess.run([twice, repo], check=True, capture_output=True, text=True).stdout.split()
    start = time.monotonic()
    subprocess.run(git, check=True, capture_output=True)
    wall = (time.monotonic() - start) * 1000
    if i == 0:
        continue  # warm-up
    ours.append(float(second)); firsts.append(float(first)); theirs.append(wall)
ratios = [a / b for a, b in zip(ours, theirs)]
print(f"{'working_tree, refresh (' + shape + ')':44s} brisel {statistics.median(ours) / 1000:7.3f} s  "
      f"git {statistics.median(theirs) / 1000:7.3f} s  ratio {statistics.median(ratios):5.2f} "
      f"(worst {max(ratios):5.2f})  first read in process {statistics.median(firsts) / 1000:.3f} s")
PY
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
measure usual

# The worst shape a user meets daily, on top of the usual one: a build or a branch switch left
# 10 000 files with new file data but the same content (each must be read to tell), object files
# beside the sources that only the ignore rules keep out (10 000), and 2 000 new files.
python3 - "$repo" <<'PY'
import os, sys, time
root = sys.argv[1]
later = time.time() + 5
for n in range(10000):
    path = os.path.join(root, "dir%04d" % (n % 1000), "file%03d.txt" % (50 + n // 1000))
    if os.path.exists(path):  # a few were deleted above
        os.utime(path, (later, later))
for n in range(10000):
    with open(os.path.join(root, "dir%04d" % (n % 1000), "obj%03d.o" % (n // 1000)), "w") as out:
        out.write("object %d\n" % n)
for n in range(2000):
    with open(os.path.join(root, "dir%04d" % (n % 1000), "untracked%03d.txt" % (n // 1000)), "w") as out:
        out.write("untracked %d\n" % n)
PY
echo '*.o' >>"$repo/.git/info/exclude"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
measure worst

# The same tree in an index of version 4 (paths compressed against the one before).
git -C "$repo" update-index --index-version 4
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
measure "worst, index v4"
