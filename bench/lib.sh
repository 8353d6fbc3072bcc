# Helpers the benchmark scripts share; sourced, never run.

# Median wall time in milliseconds of running "$@" $runs times, output discarded.
median_ms() {
  local times=() start end
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    times+=($(((end - start) / 1000000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

# 1 000 folders of 100 files of 20 lines each under $1, written straight to disk.
write_wide_tree() {
  python3 - "$1" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(1000):
    folder = os.path.join(root, "dir%04d" % d)
    os.mkdir(folder)
    for f in range(100):
        with open(os.path.join(folder, "file%03d.txt" % f), "w") as out:
            out.write("".join("dir %d file %d line %d\n" % (d, f, i) for i in range(20)))
PY
}
