#!/usr/bin/env bash
# The reads of a long-lived project with many tags and remote branches, beside git's commands for
# the same answers, as whole processes in turn (bench/pairs.py: medians, the pair-by-pair ratio,
# the worst ratio, peak memory); then the warm figures of the reads a running program repeats.
#
# The repository: bench/long_history_repo.py (COMMITS commits with merged topics, 2 000 files, a
# build file changed in one commit of ten, a 6 000-line source file), plus
#   - 1 008 annotated tags spread over the trunk, packed as a clone has them;
#   - a release merge: the trunk merged into a maintenance line 3 000 commits behind it, so its
#     first-parent change touches most files (the worst commit to open), beside a usual commit;
#   - 9 remote branches, as a clone of a busy project has them: the trunk, a maintenance line, a
#     long integration branch of 300 commits, open topics, and one unrelated history;
#   - local branches in a stack of three on the trunk.
#
#   bench/refs_history.sh [COMMITS]     (default 40000; RUNS=5 pairs; GRAPH=1 with git's
#                                        commit-graph file; repositories kept in bench/.cache)
#
# Needs git, python3 and a release build in build/ (brisel-call; CALL=path/to/brisel-call for another).
set -euo pipefail
cd "$(dirname "$0")/.."

commits=${1:-40000}
runs=${RUNS:-5}
call=${CALL:-$PWD/build/brisel-call}
[ -x "$call" ] || { echo "no $call: cmake --build build --target brisel-call first" >&2; exit 2; }
base=bench/.cache/long-history-$commits.git
repo=bench/.cache/refs-history-$commits
export GIT_CONFIG_NOSYSTEM=1 HOME=${TMPDIR:-/tmp}/brisel-bench-home-$$
mkdir -p "$HOME"
trap 'rm -rf "$HOME"' EXIT
git config --global user.name Bench
git config --global user.email bench@example.com

if ! git -C "$base" rev-parse -q --verify main >/dev/null 2>&1; then
  echo "generating $commits commits into $base (a few minutes)" >&2
  rm -rf "$base"
  git init -q --bare -b main "$base"
  python3 bench/long_history_repo.py "$commits" | git -C "$base" fast-import --quiet
fi
if ! git -C "$repo" rev-parse -q --verify refs/heads/release >/dev/null 2>&1; then
  echo "cloning $base into $repo and adding tags, remote branches and a stack" >&2
  rm -rf "$repo"
  git clone -q "$base" "$repo"
  g() { git -C "$repo" "$@"; }
  # 1 008 annotated tags, one every COMMITS/1008 trunk commits, as fast-import writes them.
  trunk=$(g rev-list --first-parent --count main)
  g rev-list --first-parent main | awk -v step=$((trunk / 1008)) 'NR % step == 1' | head -1008 |
    awk '{ printf "tag v%d.%d.%d\nfrom %s\ntagger Rel <rel@example.com> %d +0000\ndata <<EOT\nRelease %d\n\nNotes of this release.\nEOT\n\n", NR / 100, (NR / 10) % 10, NR % 10, $1, 1500000000 + NR * 3600, NR }' |
    g fast-import --quiet
  # The release merge: the trunk into a line 3 000 commits behind.
  release=$(g commit-tree "main^{tree}" -p main~3000 -p main -m "Merge branch 'main' into maint")
  g update-ref refs/heads/release "$release"
  # Remote branches: origin/main and origin/HEAD of the clone; the generator's topic branches go.
  g for-each-ref --format='delete %(refname)' refs/remotes/origin | grep -v -e '/main$' -e '/HEAD$' | g update-ref --stdin
  g update-ref refs/remotes/origin/maint main~400
  side=main~300
  for k in $(seq 1 300); do
    side=$(g commit-tree "main~$((300 - k))^{tree}" -p "$side" -m "integrate $k")
  done
  g update-ref refs/remotes/origin/next "$side"
  for t in 1 2 3 4; do
    tip=main~$((t * 40))
    for k in 1 2 3; do tip=$(g commit-tree "main~$((t * 40 + 5 + k))^{tree}" -p "$tip" -m "topic $t part $k"); done
    g update-ref "refs/remotes/origin/topic-$t" "$tip"
  done
  todo=$(g commit-tree "$(printf '' | g mktree)" -m "todo root")
  g update-ref refs/remotes/origin/todo "$todo"
  # A stack of three local branches on the trunk.
  tip=main~10
  for b in stack-a stack-b stack-c; do
    for k in 1 2; do tip=$(g commit-tree "main~$((20 + k))^{tree}" -p "$tip" -m "$b $k"); done
    g branch -f "$b" "$tip"
  done
  g pack-refs --all
fi
abs=$(cd "$repo" && pwd)
rm -f "$abs/.git/objects/info/commit-graph"
rm -rf "$abs/.git/objects/info/commit-graphs"
[ -n "${GRAPH:-}" ] && git -C "$abs" commit-graph write --reachable

usual=$(git -C "$abs" rev-parse main~7)
release=$(git -C "$abs" rev-parse release)
echo "repository: $abs: $(git -C "$abs" rev-list --count main) commits, $(git -C "$abs" tag | wc -l) tags," \
  "$(git -C "$abs" branch -r | wc -l) remote branches; release merge changes" \
  "$(git -C "$abs" diff --name-only release^ release | wc -l) files; commit-graph file: ${GRAPH:-no}"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

pair() { python3 bench/pairs.py "$1" "$runs" -- "${@:2}"; }
j() { printf '{"path":"%s"%s}' "$abs" "$1"; }

show_format='--format=%H%n%an%n%ae%n%at%n%P%n%B'
pair "commit_detail, usual commit" "$call" commit_detail "$(j ",\"id\":\"$usual\"")" \
  -- git -C "$abs" show --numstat "$show_format" "$usual"
pair "commit_detail, release merge (worst)" "$call" commit_detail "$(j ",\"id\":\"$release\"")" \
  -- git -C "$abs" show --numstat --first-parent "$show_format" "$release"
pair "compare main~10..main" "$call" compare "$(j ',"from":"main~10","to":"main"')" \
  -- git -C "$abs" diff --numstat main~10 main
pair "compare main~3000..main (worst)" "$call" compare "$(j ',"from":"main~3000","to":"main"')" \
  -- git -C "$abs" diff --numstat main~3000 main
pair "tags (1 008 annotated)" "$call" tags "$(j '')" \
  -- git -C "$abs" for-each-ref --sort=-refname '--format=%(refname)%00%(objectname)%00%(*objectname)%00%(contents:subject)' refs/tags
pair "remote_branches (fresh process)" "$call" remote_branches "$(j '')" \
  -- git -C "$abs" branch -r --merged main
pair "stacks (fresh process)" "$call" stacks "$(j ',"trunk":null')" \
  -- git -C "$abs" for-each-ref --format='%(refname) %(objectname)' refs/heads

# Warm: one process answers the call again and again; the first call is the cold one.
warm() {
  local name=$1 times first
  shift
  times=$("$call" --repeat "$((runs + 1))" "$@" 2>&1 >/dev/null | awk '/^took / { print $2 }')
  first=$(echo "$times" | head -1)
  echo "$times" | tail -n +2 | sort -n | awk -v name="$name" -v first="$first" '{ t[++n] = $1 }
    END { printf "%-44s first call %7.1f ms, later calls median %6.1f ms (max %6.1f)\n", name, first, t[int((n + 1) / 2)], t[n] }'
}
if "$call" --repeat 1 tags "$(j '')" >/dev/null 2>&1; then
  warm "remote_branches, tips unmoved" remote_branches "$(j '')"
  warm "stacks, tips unmoved" stacks "$(j ',"trunk":null')"
fi
