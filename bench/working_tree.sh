#!/usr/bin/env bash
# working_tree on a work tree of 100 000 files with 1 000 changed (900 modified, 50 deleted,
# 50 new), beside `git status --porcelain=v2` on the same repository in the same run.
#
#   bench/working_tree.sh [RUNS]       (default 5 timed runs each, after one warm-up run)
#
# Needs a release build: cmake -S . -B build -G Ninja -DBRISEL_TESTS=OFF && cmake --build build
# Prints the median wall time of each and the ratio working_tree / git status. For context it also
# times git with core.preloadIndex off: git then checks the files on one thread, as libgit2 does.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
call=$PWD/build/brisel-call
[ -x "$call" ] || { echo "no $call: build the release tree first" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/brisel-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
repo=$work/repo
export HOME=$work GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=Bench GIT_AUTHOR_EMAIL=bench@example.com \
  GIT_COMMITTER_NAME=Bench GIT_COMMITTER_EMAIL=bench@example.com

echo "building 100 000 files in $repo ..."
mkdir -p "$repo"
git -C "$repo" init -q -b main
python3 - "$repo" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(1000):
    folder = os.path.join(root, "dir%04d" % d)
    os.mkdir(folder)
    for f in range(100):
        with open(os.path.join(folder, "file%03d.txt" % f), "w") as out:
            out.write("".join("dir %d file %d line %d\n" % (d, f, i) for i in range(20)))
PY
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

ours=$("$call" working_tree "{\"path\":\"$repo\"}" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')
theirs=$(git -C "$repo" status --porcelain=v2 --untracked-files=all | wc -l)
echo "entries: working_tree $ours, git status $theirs"

# Median wall time of RUNS runs of a command, in milliseconds.
median_ms() {
  local times=()
  "$@" >/dev/null  # warm-up
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    times+=($(((end - start) / 1000000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

brisel_ms=$(median_ms "$call" working_tree "{\"path\":\"$repo\"}")
git_ms=$(median_ms git -C "$repo" --no-optional-locks status --porcelain=v2 --untracked-files=all)
git_serial_ms=$(median_ms git -C "$repo" -c core.preloadIndex=false --no-optional-locks status --porcelain=v2 \
  --untracked-files=all)
echo "working_tree:                          ${brisel_ms} ms (median of $runs)"
echo "git status --porcelain=v2:             ${git_ms} ms"
echo "git status, core.preloadIndex=false:   ${git_serial_ms} ms"
python3 -c "print('ratio working_tree / git status: %.2f' % ($brisel_ms / max($git_ms, 1)))"
python3 -c "print('ratio working_tree / git status without preload: %.2f' % ($brisel_ms / max($git_serial_ms, 1)))"
