#!/usr/bin/env bash
# Times each bench/*.st program with `morlix-st run --no-jit` (and with the JIT)
# next to its Lua twin under Lua 5.4 and LuaJIT when they are installed.  Best
# of 3 wall-clock runs.  The jit_*.st programs are shaped for the method JIT
# (hot code in methods and blocks without sends).
set -u
here="$(cd "$(dirname "$0")" && pwd)"
exe="$here/../build/morlix-st"
best() {
  local b=""
  for _ in 1 2 3; do
    local s e t
    s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; fi
  done
  printf "%.3f" "$b"
}
ratio() {  # a b -> a/b, or - when b is no number
  case "$2" in ''|*[!0-9.]*) echo "-"; return ;; esac
  awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'
}
printf "%-14s %10s %10s %10s %10s %14s\n" program no-jit jit lua5.4 luajit no-jit/lua5.4
for st in "$here"/*.st; do
  name="$(basename "$st" .st)"
  nojit=$(best "$exe" run "$st" --no-jit)
  jit=$(best "$exe" run "$st")
  lua="-"
  luajit="-"
  if command -v lua5.4 >/dev/null && [ -f "$here/$name.lua" ]; then lua=$(best lua5.4 "$here/$name.lua"); fi
  if command -v luajit >/dev/null && [ -f "$here/$name.lua" ]; then luajit=$(best luajit "$here/$name.lua"); fi
  printf "%-14s %10s %10s %10s %10s %14s\n" "$name" "$nojit" "$jit" "$lua" "$luajit" "$(ratio "$nojit" "$lua")"
done
