#!/usr/bin/env bash
# History reads beside git on one generated repository: blame of a file with a long history and
# file history of a rarely changed file. Prints the median wall time of each (RUNS runs) and the
# ratio to git's.
#
#   bench/history.sh [COMMITS]      (default 30000; the repository is cached under bench/.cache)
#
# Needs a release build (built here when missing), git and python3.
source "$(dirname "$0")/lib.sh"
set -euo pipefail
cd "$(dirname "$0")/.."

commits=${1:-30000}
runs=${RUNS:-5}
repo=bench/.cache/history-$commits.git
call=build/brisel-call

if [ ! -x "$call" ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRISEL_TESTS=OFF >/dev/null
  cmake --build build -j4 --target brisel-call >/dev/null
fi
if [ ! -f "$repo/refs/heads/main" ] && ! git -C "$repo" rev-parse -q --verify main >/dev/null 2>&1; then
  echo "generating $commits commits into $repo" >&2
  rm -rf "$repo"
  git init -q --bare -b main "$repo"
  python3 bench/history_repo.py "$commits" | git -C "$repo" fast-import --quiet
fi
abs_repo=$(cd "$repo" && pwd)


report() {
  local name=$1 ours=$2 theirs=$3
  awk -v n="$name" -v a="$ours" -v b="$theirs" \
    'BEGIN { printf "%-34s brisel %6d ms   git %6d ms   ratio %.2f\n", n, a, b, (b > 0 ? a / b : 0) }'
}

long=hot/long.txt
rare=docs/rare.txt
echo "repository: $abs_repo ($(git -C "$repo" rev-list --count main) commits; $long changed in" \
  "$(git -C "$repo" rev-list --count main -- "$long"), $rare in $(git -C "$repo" rev-list --count main -- "$rare"))"

ours=$(median_ms "$call" blame "{\"path\":\"$abs_repo\",\"file\":\"$long\"}")
theirs=$(median_ms git -C "$repo" blame --porcelain HEAD -- "$long")
report "blame $long" "$ours" "$theirs"

ours=$(median_ms "$call" file_history "{\"path\":\"$abs_repo\",\"file\":\"$rare\",\"limit\":null}")
theirs=$(median_ms git -C "$repo" log --format=%H HEAD -- "$rare")
report "file_history $rare" "$ours" "$theirs"
theirs_stat=$(median_ms git -C "$repo" log --topo-order --numstat --format=%H HEAD -- "$rare")
report "  (git log --topo-order --numstat)" "$ours" "$theirs_stat"
