#!/usr/bin/env bash
# merge (stopping on conflicts), conflicts, resolve_conflict and abort_operation on a work tree of
# 100 000 files, beside the git commands that do the same on a twin repository in the same run:
# git merge, git ls-files -u, git checkout --theirs + git add, git merge --abort; then
# cherry_pick of the other side (stopping on the same conflicts) and its abort_operation, revert of
# the last commit (clean) and reset_to the commit before it (hard): git cherry-pick,
# git cherry-pick --abort, git revert --no-edit, git reset --hard.
# Two shapes: one conflicted file (the usual one) and 1 000 conflicted files (the worst: the
# listing is long and every resolution rewrites a large index under its lock).
#
#   bench/conflicts.sh [RUNS] [BUILD]   (default 3 timed runs of each step; BUILD default build)
#
# Needs a release build: cmake -S . -B build -G Ninja -DBRISEL_TESTS=OFF && cmake --build build
source "$(dirname "$0")/lib.sh"
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
call=$PWD/${2:-build}/brisel-call
[ -x "$call" ] || { echo "no $call: build the release tree first" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/brisel-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME=$work GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=Bench GIT_AUTHOR_EMAIL=bench@example.com \
  GIT_COMMITTER_NAME=Bench GIT_COMMITTER_EMAIL=bench@example.com
git config --global user.name Bench
git config --global user.email bench@example.com

# make REPO CONFLICTS: 100 000 files; topic and main both change line 10 of the first CONFLICTS
# files, and topic changes 500 more files that main leaves alone.
make_repo() {
  local repo=$1 conflicts=$2
  mkdir -p "$repo"
  git -C "$repo" init -q -b main
  write_wide_tree "$repo"
  git -C "$repo" add -A && git -C "$repo" commit -q -m base
  git -C "$repo" checkout -q -b topic
  python3 - "$repo" "$conflicts" theirs 500 <<'PY'
import os, sys
root, conflicts, side, extra = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
for n in range(conflicts + extra):
    path = os.path.join(root, "dir%04d" % (n // 100), "file%03d.txt" % (n % 100))
    lines = open(path).read().splitlines(True)
    lines[10] = "%s %d\n" % (side, n)
    open(path, "w").write("".join(lines))
PY
  git -C "$repo" commit -q -am topic
  git -C "$repo" checkout -q main
  python3 - "$repo" "$conflicts" ours 0 <<'PY'
import os, sys
root, conflicts, side, extra = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
for n in range(conflicts + extra):
    path = os.path.join(root, "dir%04d" % (n // 100), "file%03d.txt" % (n % 100))
    lines = open(path).read().splitlines(True)
    lines[10] = "%s %d\n" % (side, n)
    open(path, "w").write("".join(lines))
PY
  git -C "$repo" commit -q -am main
  sleep 1
  git -C "$repo" status --porcelain=v2 >/dev/null
}

now() { date +%s.%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

for conflicts in 1 1000; do
  ours=$work/ours-$conflicts theirs=$work/git-$conflicts
  echo "building two repositories of 100 000 files with $conflicts conflicted ..."
  make_repo "$ours" "$conflicts"
  make_repo "$theirs" "$conflicts"
  declare -A t=()
  for run in $(seq "$runs"); do
    for side in ours git; do
      repo=$ours; [ $side = git ] && repo=$theirs
      git -C "$repo" reset -q --hard main
      s=$(now)
      if [ $side = ours ]; then "$call" merge "{\"path\":\"$repo\",\"branch\":\"topic\"}" >/dev/null; else git -C "$repo" merge -q topic >/dev/null 2>&1 || true; fi
      e=$(now); t[$side-merge]+="$(echo "$e - $s" | bc) "
      s=$(now)
      if [ $side = ours ]; then "$call" conflicts "{\"path\":\"$repo\"}" >/dev/null; else git -C "$repo" ls-files -u >/dev/null; fi
      e=$(now); t[$side-conflicts]+="$(echo "$e - $s" | bc) "
      s=$(now)
      if [ $side = ours ]; then "$call" resolve_conflict "{\"path\":\"$repo\",\"file\":\"dir0000/file000.txt\",\"side\":\"theirs\"}" >/dev/null
      else git -C "$repo" checkout -q --theirs dir0000/file000.txt && git -C "$repo" add dir0000/file000.txt; fi
      e=$(now); t[$side-resolve]+="$(echo "$e - $s" | bc) "
      s=$(now)
      if [ $side = ours ]; then "$call" abort_operation "{\"path\":\"$repo\"}" >/dev/null; else git -C "$repo" merge --abort; fi
      e=$(now); t[$side-abort]+="$(echo "$e - $s" | bc) "
      s=$(now)
      if [ $side = ours ]; then "$call" cherry_pick "{\"path\":\"$repo\",\"rev\":\"topic\"}" >/dev/null; else git -C "$repo" cherry-pick topic >/dev/null 2>&1 || true; fi
      e=$(now); t[$side-pick]+="$(echo "$e - $s" | bc) "
      s=$(now)
      if [ $side = ours ]; then "$call" abort_operation "{\"path\":\"$repo\"}" >/dev/null; else git -C "$repo" cherry-pick --abort; fi
      e=$(now); t[$side-pickabort]+="$(echo "$e - $s" | bc) "
      before=$(git -C "$repo" rev-parse HEAD)
      s=$(now)
      if [ $side = ours ]; then "$call" revert "{\"path\":\"$repo\",\"rev\":\"HEAD\"}" >/dev/null; else git -C "$repo" revert --no-edit HEAD >/dev/null; fi
      e=$(now); t[$side-revert]+="$(echo "$e - $s" | bc) "
      s=$(now)
      if [ $side = ours ]; then "$call" reset_to "{\"path\":\"$repo\",\"rev\":\"$before\",\"mode\":\"hard\"}" >/dev/null; else git -C "$repo" reset -q --hard "$before"; fi
      e=$(now); t[$side-reset]+="$(echo "$e - $s" | bc) "
    done
  done
  echo "$conflicts conflicted file(s), median of $runs runs (seconds), load average $(cut -d' ' -f1-3 /proc/loadavg):"
  for step in merge conflicts resolve abort pick pickabort revert reset; do
    o=$(echo ${t[ours-$step]} | tr ' ' '\n' | median)
    g=$(echo ${t[git-$step]} | tr ' ' '\n' | median)
    printf '  %-10s brisel %.3f  git %.3f  ratio %.2f\n' "$step" "$o" "$g" "$(echo "$o / $g" | bc -l)"
  done
  unset t
done
