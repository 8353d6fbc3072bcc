#!/usr/bin/env bash
# The line counts of file_history alone: the blob pairs of the 200 newest changes of the hot files
# of bench/long_history.sh (a 2 300-line build file changed in 4 400 commits, and a 6 000-line
# source file changed in 1 800), loaded through our pack reader and counted on one thread, on the
# repository as fast-import wrote it (whole blobs) and on a repacked copy (chains of deltas).
#
#   bench/line_counts.sh [ROUNDS]      (default 9)
#
# Needs the repository of bench/long_history.sh (run it once) and a release build in build-rel.
# The repacked copy is made in bench/.cache the first time (a clone repacked by git gc, as most users have it).
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-9}
repo=bench/.cache/long-history-40000.git
packed=bench/.cache/long-history-40000-gc.git
hot_files=(build/rules.mk src/engine.c)
driver=build-rel/bench/line-counts
export GIT_CONFIG_NOSYSTEM=1

if [ ! -d "$repo" ]; then
  echo "run bench/long_history.sh first: it generates $repo" >&2
  exit 2
fi
if [ ! -d "$packed" ]; then
  echo "repacking a copy into $packed" >&2
  git clone -q --bare --no-local "$repo" "$packed"
  git -C "$packed" gc -q
fi
if [ ! -f build-rel/build.ninja ]; then
  cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRISEL_SANITIZE=OFF -DBRISEL_TESTS=OFF \
    -DBRISEL_SHELL=OFF >/dev/null
fi
cmake --build build-rel -j3 --target line-counts >/dev/null

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for hot in "${hot_files[@]}"; do
  for r in "$repo" "$packed"; do
    echo "$hot in $r:"
    pairs=$(git -C "$r" log --topo-order -n 200 --raw --no-abbrev --format= main -- "$hot" | awk '{print $3, $4}')
    echo " one thread, newest first:"
    "$driver" "$r/objects" "$rounds" <<<"$pairs"
    echo " as eight threads take them (runs of eight in turn):"
    "$driver" "$r/objects" "$rounds" 8 <<<"$pairs"
  done
done
