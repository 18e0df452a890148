#!/usr/bin/env bash
# Runs one end-to-end script test.
#   run_script_test.sh MORLIX_ST path/to/NAME.st
# Beside NAME.st the driver reads:
#   NAME.out     exact expected standard output (required)
#   NAME.err     exact expected standard error (optional)
#   NAME.errpat  lines that must each occur somewhere in standard error (optional)
#   NAME.errnot  lines none of which may occur anywhere in standard error (optional)
#   NAME.code    expected exit status (default 0)
#   NAME.args    script arguments, one per line (optional)
#   NAME.stdin   standard input (default: empty)
#   NAME.env     VAR=value lines added to the environment (optional)
#   NAME.stack   the stack size limit in KiB (`ulimit -s`) to run with (optional)
#   NAME.cmdline morlix-st's whole argument list, one per line, instead of
#                "run NAME.st" and the NAME.args lines (optional); lets a test
#                run `repl`, `run -`, `run --dump` or a missing script.  A
#                test that feeds NAME.st on standard input makes NAME.stdin a
#                symbolic link to it.
# Without NAME.err and NAME.errpat, standard error must be empty.
# The script runs with its own directory as the working directory and is
# named by its file name, so paths in messages are stable.
# With MORLIX_TEST_GC_STRESS=N in the environment the script runs with a
# collection threshold of N; "[GC] ..." lines are then dropped from stderr
# (NAME.errpat is still matched against the whole of it).
# With MORLIX_TEST_JIT_DIFF=1 the script runs twice instead, as is and with
# --no-jit after `run`, and the two runs must agree: same exit status, same
# standard output, same standard error apart from "[JIT] " and "[GC] " lines
# and the IR that --trace-jit writes.
# With MORLIX_TEST_NO_OPT=1 the script runs the plain way (MORLIX_ST_NO_OPT=1:
# compiled without the speed transformations) and must give the expected
# output all the same; what the JIT reports ("[JIT] " lines, the IR, and
# NAME.errpat lines about it) is left out of the comparison, since plain
# code gives the JIT other methods.
set -u
exe="$1"
script="$2"
dir="$(dirname "$script")"
name="$(basename "$script" .st)"
base="$dir/$name"

[ -f "$base.out" ] || { echo "missing $base.out"; exit 1; }

args=()
if [ -f "$base.cmdline" ]; then
  while IFS= read -r line || [ -n "$line" ]; do args+=("$line"); done < "$base.cmdline"
else
  args=(run "$name.st")
  if [ -f "$base.args" ]; then
    while IFS= read -r line || [ -n "$line" ]; do args+=("$line"); done < "$base.args"
  fi
fi
envs=()
if [ -f "$base.env" ]; then
  while IFS= read -r line || [ -n "$line" ]; do
    line="${line//@DIR@/$(cd "$dir" && pwd)}"
    [ -n "$line" ] && envs+=("$line")
  done < "$base.env"
fi
if [ -n "${MORLIX_TEST_GC_STRESS:-}" ]; then
  envs+=("MORLIX_ST_GC_THRESHOLD=$MORLIX_TEST_GC_STRESS")
fi
no_opt="${MORLIX_TEST_NO_OPT:-}"
if [ -n "$no_opt" ]; then
  envs+=("MORLIX_ST_NO_OPT=1")
fi
# Standard error without what the JIT reports (plain runs only).
jit_free() {
  if [ -n "$no_opt" ]; then
    sed -e '/^=== .* IR for method [0-9]* ===$/,/^=== End IR ===$/d' "$1" | grep -v -e '^\[JIT\] '
  else
    cat "$1"
  fi
}
stack_limit=unlimited
[ -f "$base.stack" ] && stack_limit="$(tr -d '[:space:]' < "$base.stack")"
# Runs morlix-st in the script's directory with the test's environment and
# stack limit (a hard limit below the wanted one leaves the limit as it is).
run_exe() {
  (cd "$dir" && { [ "$stack_limit" = unlimited ] || ulimit -s "$stack_limit" 2>/dev/null || true; } &&
     env "${envs[@]}" "$exe" "$@")
}
stdin_file=/dev/null
[ -f "$base.stdin" ] && stdin_file="$(cd "$dir" && pwd)/$name.stdin"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

if [ -n "${MORLIX_TEST_JIT_DIFF:-}" ]; then
  nojit=()
  injected=0
  for a in "${args[@]}"; do
    nojit+=("$a")
    if [ $injected -eq 0 ] && [ "$a" = run ]; then nojit+=(--no-jit); injected=1; fi
  done
  run_exe "${args[@]}" <"$stdin_file" >"$tmp/out1" 2>"$tmp/err1"
  code1=$?
  run_exe "${nojit[@]}" <"$stdin_file" >"$tmp/out2" 2>"$tmp/err2"
  code2=$?
  # (--trace-jit also writes each compiled method's IR, header to "=== End IR ===")
  for k in 1 2; do
    sed -e '/^=== .* IR for method [0-9]* ===$/,/^=== End IR ===$/d' "$tmp/err$k" |
      grep -v -e '^\[JIT\] ' -e '^\[GC\] ' > "$tmp/err${k}f"
  done
  fail=0
  if [ "$code1" != "$code2" ]; then echo "exit status: $code1 with the JIT, $code2 without"; fail=1; fi
  if ! diff -u "$tmp/out2" "$tmp/out1"; then echo "stdout differs (- without the JIT, + with it)"; fail=1; fi
  if ! diff -u "$tmp/err2f" "$tmp/err1f"; then echo "stderr differs (- without the JIT, + with it)"; fail=1; fi
  exit $fail
fi
run_exe "${args[@]}" <"$stdin_file" >"$tmp/out" 2>"$tmp/err"
code=$?
cp "$tmp/err" "$tmp/err_raw"
if [ -n "${MORLIX_TEST_GC_STRESS:-}" ]; then
  grep -v '^\[GC\] ' "$tmp/err" > "$tmp/err2"; mv "$tmp/err2" "$tmp/err"
fi

fail=0
want_code=0
[ -f "$base.code" ] && want_code="$(tr -d '[:space:]' < "$base.code")"
if [ "$code" != "$want_code" ]; then
  echo "exit status: expected $want_code, got $code"; fail=1
fi
if ! diff -u "$base.out" "$tmp/out" > "$tmp/diff"; then
  echo "stdout differs:"; cat "$tmp/diff"; fail=1
fi
if [ -f "$base.err" ]; then
  jit_free "$base.err" > "$tmp/want_err"
  jit_free "$tmp/err" > "$tmp/got_err"
  if ! diff -u "$tmp/want_err" "$tmp/got_err" > "$tmp/diff"; then
    echo "stderr differs:"; cat "$tmp/diff"; fail=1
  fi
fi
if [ -f "$base.errpat" ]; then
  while IFS= read -r pat || [ -n "$pat" ]; do
    [ -z "$pat" ] && continue
    case "$pat" in "[JIT] "*|"=== "*) [ -n "$no_opt" ] && continue ;; esac
    if ! grep -qF -- "$pat" "$tmp/err_raw"; then
      echo "stderr lacks: $pat"; fail=1
    fi
  done < "$base.errpat"
fi
if [ -f "$base.errnot" ]; then
  while IFS= read -r pat || [ -n "$pat" ]; do
    [ -z "$pat" ] && continue
    if grep -qF -- "$pat" "$tmp/err_raw"; then
      echo "stderr holds: $pat"; fail=1
    fi
  done < "$base.errnot"
fi
if [ ! -f "$base.err" ] && [ ! -f "$base.errpat" ] && [ -s "$tmp/err" ]; then
  echo "unexpected stderr:"; cat "$tmp/err"; fail=1
fi
if [ $fail -ne 0 ]; then
  echo "--- stderr was:"; head -c 4000 "$tmp/err"
fi
exit $fail
