#!/usr/bin/env bash
# Line loop over a generated file: morlix-st's memory-mapped line reader next
# to `wc -l` and a Lua 5.4 io.lines loop, with lines per second and the
# largest resident set of each run.
#   lines.sh [SIZE_MB]    (default 1024; the file is made once per run)
set -u
here="$(cd "$(dirname "$0")" && pwd)"
exe="$here/../../build/morlix-st"
size_mb="${1:-1024}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
file="$tmp/lines.txt"

# CSV-like lines of 20 to 40 bytes.
python3 - "$file" "$size_mb" <<'PY'
import sys
path, size = sys.argv[1], int(sys.argv[2]) << 20
words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"]
block = []
i = 0
with open(path, "w") as f:
    written = 0
    while written < size:
        line = "%d,%s,%s,%d\n" % (i, words[i % 8], words[(i * 7) % 8] * (1 + i % 3), (i * 7919) % 1000003)
        block.append(line)
        written += len(line)
        i += 1
        if len(block) == 100000:
            f.write("".join(block))
            block = []
    f.write("".join(block))
PY
lines=$(wc -l < "$file")
cat "$file" > /dev/null  # warm the page cache for every contender
echo "file: $size_mb MiB, $lines lines"
printf "%-26s %9s %14s %12s\n" contender seconds lines/s "max RSS KiB"
run() {
  local name="$1"; shift
  local best="" rss=""
  for _ in 1 2 3; do
    /usr/bin/time -f "%e %M" -o "$tmp/time" "$@" > "$tmp/out" 2>/dev/null
    read -r t m < "$tmp/time"
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; rss=$m; fi
  done
  local rate="-"
  [ "$(echo "$best > 0" | bc)" = 1 ] && rate=$(echo "$lines / $best" | bc)
  printf "%-26s %9s %14s %12s\n" "$name" "$best" "$rate" "$rss"
}
run "wc -l" wc -l "$file"
run "morlix-st compiled loop" "$exe" run "$here/lines_compiled.st" "$file"
run "morlix-st send per line" "$exe" run --no-jit "$here/lines_loop.st" "$file"
run "morlix-st send, JIT" "$exe" run "$here/lines_loop.st" "$file"
if command -v lua5.4 > /dev/null; then
  run "lua5.4 io.lines" lua5.4 "$here/lines_loop.lua" "$file"
else
  echo "lua5.4 not installed: skipped"
fi
