#!/usr/bin/env bash
# The stack view beside git: `stacks` on repositories with 20, 100 and 300 local branches over a
# 10 000-commit trunk with merges, in three shapes (plain stacks; every parent rebased by hand;
# every branch on the trunk and unlanded), against `git cherry <parent> <branch>` run for every
# branch (the parent as the stack view finds it, else main). Prints the medians (RUNS runs), their
# ratio and the number of change diffs one read makes, and the warm figure: the median of the later
# calls when one process answers RUNS + 1 times (brisel-call --repeat), no tip having moved.
#
#   bench/stacks.sh [TRUNK]      (default 10000; repositories are cached under bench/.cache)
#
# Needs a release build in build/ (built here when missing), git, python3 and a C++ compiler.
source "$(dirname "$0")/lib.sh"
set -euo pipefail
cd "$(dirname "$0")/.."

trunk=${1:-10000}
runs=${RUNS:-5}
call=build/brisel-call
count=build/bench/stacks-count

if [ ! -x "$call" ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRISEL_SHELL=OFF -DBRISEL_TESTS=OFF >/dev/null
  cmake --build build -j4 --target brisel-call >/dev/null
fi
cmake --build build -j4 --target stacks-count >/dev/null


# git cherry for every branch of the list file (lines "parent branch").
cherry_loop() {
  local repo=$1 list=$2 parent branch
  while read -r parent branch; do
    git -C "$repo" cherry "refs/heads/$parent" "refs/heads/$branch" >/dev/null
  done <"$list"
}

printf '%-9s %9s %12s %14s %8s %12s %9s\n' shape branches "stacks ms" "git cherry ms" ratio "tree diffs" "warm ms"
for shape in plain rebased unlanded; do
  for branches in 20 100 300; do
    repo=bench/.cache/stacks-$shape-$branches-$trunk.git
    if ! git -C "$repo" rev-parse -q --verify refs/heads/main >/dev/null 2>&1; then
      echo "generating $repo" >&2
      rm -rf "$repo"
      git init -q --bare -b main "$repo"
      python3 bench/stacks_repo.py "$branches" "$shape" "$trunk" | git -C "$repo" fast-import --quiet
      git -C "$repo" update-ref -d refs/heads/side-tmp
      git -C "$repo" commit-graph write --reachable
    fi
    abs_repo=$(cd "$repo" && pwd)
    list=$(mktemp)
    "$call" stacks "{\"path\":\"$abs_repo\",\"trunk\":null}" |
      python3 -c 'import json,sys
d=json.load(sys.stdin)
for b in d["branches"]:
    if not b["isTrunk"]: print(b["parent"] or d["trunk"], b["name"])' >"$list"
    ours=$(median_ms "$call" stacks "{\"path\":\"$abs_repo\",\"trunk\":null}")
    theirs=$(median_ms cherry_loop "$abs_repo" "$list")
    diffs=$("$count" "$abs_repo")
    warm=$("$call" --repeat "$((runs + 1))" stacks "{\"path\":\"$abs_repo\",\"trunk\":null}" 2>&1 >/dev/null |
      awk '/^took / { print $2 }' | tail -n +2 | sort -n | awk '{ t[++n] = $1 } END { print t[int((n + 1) / 2)] }')
    rm -f "$list"
    awk -v s="$shape" -v n="$branches" -v a="$ours" -v b="$theirs" -v d="$diffs" -v w="$warm" \
      'BEGIN { printf "%-9s %9d %12d %14d %8.2f %12d %9.1f\n", s, n, a, b, (b > 0 ? a / b : 0), d, w }'
  done
done
