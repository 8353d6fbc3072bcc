#!/usr/bin/env bash
# Blame and file history beside git on a long-lived project: 40 000 commits, about 1 450 merged
# topic branches, a build file changed in about 4 400 commits and a 6 000-line source file
# changed in about 1 800 (bench/long_history_repo.py), first without git's commit-graph file, then
# with it (`git commit-graph write --reachable`, as git gc writes it). Each figure: whole
# processes in turn with git's, medians of RUNS pairs, the ratio pair by pair, peak memory.
#
#   bench/long_history.sh [COMMITS]      (default 40000; the repository is kept in bench/.cache)
#
# ONLY=file_history (or ONLY=blame) measures the one command alone. REPACKED=1 measures a copy
# repacked as git gc leaves it (`git repack -adf --depth=50 --window=10`: blobs and trees stored
# as deltas against their newer versions, as most users' repositories are), kept beside the first.
#
# Needs git, python3 and a release build in build-rel (made here when missing).
set -euo pipefail
cd "$(dirname "$0")/.."

commits=${1:-40000}
runs=${RUNS:-5}
repo=bench/.cache/long-history-$commits.git
call=build-rel/brisel-call

if [ ! -x "$call" ]; then
  cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRISEL_SANITIZE=OFF -DBRISEL_TESTS=OFF \
    -DBRISEL_SHELL=OFF >/dev/null
  cmake --build build-rel -j3 --target brisel-call >/dev/null
fi
if ! git -C "$repo" rev-parse -q --verify main >/dev/null 2>&1; then
  echo "generating $commits commits into $repo (a few minutes)" >&2
  rm -rf "$repo"
  git init -q --bare -b main "$repo"
  python3 bench/long_history_repo.py "$commits" | git -C "$repo" fast-import --quiet
fi
if [ -n "${REPACKED:-}" ]; then
  repacked=bench/.cache/long-history-$commits-repacked.git
  if ! git -C "$repacked" rev-parse -q --verify main >/dev/null 2>&1; then
    echo "repacking a copy into $repacked (a few minutes)" >&2
    rm -rf "$repacked"
    cp -r "$repo" "$repacked"
    git -C "$repacked" repack -q -adf --depth=50 --window=10
  fi
  repo=$repacked
fi
abs_repo=$(cd "$repo" && pwd)
export GIT_CONFIG_NOSYSTEM=1

hot=build/rules.mk
big=src/engine.c
rare=dir07/file0007.txt
echo "repository: $abs_repo: $(git -C "$repo" rev-list --count main) commits," \
  "$(git -C "$repo" rev-list --count --merges main) merges; $hot changed in $(git -C "$repo" rev-list --count main -- $hot)," \
  "$big ($(git -C "$repo" show main:$big | wc -l) lines) in $(git -C "$repo" rev-list --count main -- $big)," \
  "$rare in $(git -C "$repo" rev-list --count main -- $rare)"

pair() {
  python3 bench/pairs.py "$1" "$runs" -- "${@:2}"
}

measure() {
  local graph=$1
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  if [ "${ONLY:-}" != file_history ]; then
    pair "blame $hot ($graph)" "$call" blame "{\"path\":\"$abs_repo\",\"file\":\"$hot\"}" \
      -- git -C "$abs_repo" blame --porcelain main -- "$hot"
    pair "blame $big ($graph)" "$call" blame "{\"path\":\"$abs_repo\",\"file\":\"$big\"}" \
      -- git -C "$abs_repo" blame --porcelain main -- "$big"
  fi
  [ "${ONLY:-}" = blame ] && return
  pair "file_history $hot, 200 ($graph)" "$call" file_history "{\"path\":\"$abs_repo\",\"file\":\"$hot\",\"limit\":200}" \
    -- git -C "$abs_repo" log --topo-order -n 200 --format=%H main -- "$hot"
  # The same work as the answer, which counts each entry's added and deleted lines.
  pair "  (git log with --numstat)" "$call" file_history "{\"path\":\"$abs_repo\",\"file\":\"$hot\",\"limit\":200}" \
    -- git -C "$abs_repo" log --topo-order -n 200 --numstat --format=%H main -- "$hot"
  pair "file_history $rare, 200 ($graph)" "$call" file_history "{\"path\":\"$abs_repo\",\"file\":\"$rare\",\"limit\":200}" \
    -- git -C "$abs_repo" log --topo-order -n 200 --format=%H main -- "$rare"
  pair "  (git log with --numstat)" "$call" file_history "{\"path\":\"$abs_repo\",\"file\":\"$rare\",\"limit\":200}" \
    -- git -C "$abs_repo" log --topo-order -n 200 --numstat --format=%H main -- "$rare"
}

rm -f "$repo/objects/info/commit-graph"
rm -rf "$repo/objects/info/commit-graphs"
measure "no commit-graph file"
git -C "$repo" commit-graph write --reachable
measure "with commit-graph file"
rm -f "$repo/objects/info/commit-graph"
