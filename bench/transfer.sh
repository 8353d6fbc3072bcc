#!/usr/bin/env bash
# A first fetch and a clone beside git's, over file:// and over git:// (a `git daemon` on
# 127.0.0.1), on one generated repository. Prints the median wall time of each (RUNS runs), the
# ratio to git's, and the peak memory of the last run of each side.
#
#   bench/transfer.sh [COMMITS]      (default 10000; the repository is cached under bench/.cache)
#
# Needs a release build (built here when missing), git, python3 and /usr/bin/time.
set -euo pipefail
cd "$(dirname "$0")/.."

commits=${1:-10000}
runs=${RUNS:-3}
repo=bench/.cache/history-$commits.git
call=build/brisel-call

if [ ! -x "$call" ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRISEL_TESTS=OFF >/dev/null
  cmake --build build -j4 --target brisel-call >/dev/null
fi
if ! git -C "$repo" rev-parse -q --verify main >/dev/null 2>&1; then
  echo "generating $commits commits into $repo" >&2
  rm -rf "$repo"
  git init -q --bare -b main "$repo"
  python3 bench/history_repo.py "$commits" | git -C "$repo" fast-import --quiet
  git -C "$repo" repack -adq
fi
abs_repo=$(cd "$repo" && pwd)
work=$(mktemp -d)
trap 'kill "${daemon_pid:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
git daemon --reuseaddr --listen=127.0.0.1 --port="$port" --base-path="$(dirname "$abs_repo")" --export-all \
  "$(dirname "$abs_repo")" >/dev/null 2>&1 &
daemon_pid=$!
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done

# Runs "$@" in a fresh empty target; $target is set for the command. Answers milliseconds; the
# peak memory of the run (KiB) goes to $work/rss.
run_once() {
  rm -rf "$work/t" && mkdir -p "$work/t" && git init -q -b main "$work/t/repo"
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
median() { sort -n | sed -n "$(((runs + 1) / 2))p"; }

report() {
  local name=$1 ours=$2 ours_rss=$3 theirs=$4 theirs_rss=$5
  awk -v n="$name" -v a="$ours" -v b="$theirs" -v ra="$ours_rss" -v rb="$theirs_rss" \
    'BEGIN { printf "%-22s brisel %6d ms %7d KiB   git %6d ms %7d KiB   ratio %.2f\n", n, a, ra, b, rb, (b > 0 ? a / b : 0) }'
}

bench() {
  local name=$1 url=$2 ours theirs ours_rss theirs_rss
  # First fetch: an empty repository with one remote.
  ours=$(for ((i = 0; i < runs; i++)); do
    run_once sh -c "git -C $work/t/repo remote add origin '$url' && $call fetch '{\"path\":\"$work/t/repo\",\"remote\":null}'"
  done | median)
  ours_rss=$(cat "$work/rss")
  theirs=$(for ((i = 0; i < runs; i++)); do
    run_once sh -c "git -C $work/t/repo remote add origin '$url' && git -C $work/t/repo fetch -q origin"
  done | median)
  theirs_rss=$(cat "$work/rss")
  report "fetch $name" "$ours" "$ours_rss" "$theirs" "$theirs_rss"

  ours=$(for ((i = 0; i < runs; i++)); do
    run_once "$call" clone_repository "{\"url\":\"$url\",\"into\":\"$work/t/clone\"}"
  done | median)
  ours_rss=$(cat "$work/rss")
  theirs=$(for ((i = 0; i < runs; i++)); do run_once git clone -q "$url" "$work/t/clone"; done | median)
  theirs_rss=$(cat "$work/rss")
  report "clone $name" "$ours" "$ours_rss" "$theirs" "$theirs_rss"
}

echo "repository: $abs_repo ($(git -C "$repo" rev-list --count main) commits, $(git -C "$repo" ls-tree -r main | wc -l) files)"
bench file:// "file://$abs_repo"
bench git:// "git://127.0.0.1:$port/$(basename "$abs_repo")"
