#!/usr/bin/env bash
# Drives `morlix-st repl` in a real terminal (a tmux pane): prompts, a
# continuation line, history recall with the up arrow, Ctrl-C dropping a
# partial input or a running input, Ctrl-D ending the session with status 0.
#   repl_terminal_test.sh MORLIX_ST
# Exits 77 (skipped) when tmux is not installed.
set -u
exe="$1"
command -v tmux >/dev/null 2>&1 || { echo "tmux not installed: skipped"; exit 77; }

sock="morlix-repl-test-$$"
t() { tmux -L "$sock" "$@"; }
cleanup() { t kill-server >/dev/null 2>&1; }
trap cleanup EXIT

pane() { t capture-pane -p -t repl; }
# Waits until the pane shows `text` `count` times (default once).
wait_for() {
  local text="$1" count="${2:-1}"
  for _ in $(seq 1 100); do
    if [ "$(pane | grep -cF -- "$text")" -ge "$count" ]; then return 0; fi
    sleep 0.1
  done
  echo "timed out waiting for [$text] x$count; pane was:"; pane; exit 1
}
keys() { t send-keys -t repl "$@"; }

t new-session -d -s repl -x 100 -y 40 "TERM=xterm $exe repl; echo \"EXIT=\$?\"; sleep 30"
wait_for ">>"

keys "3 + 4" Enter
wait_for "=> 7"
pane | grep -qF ">> 3 + 4" || { echo "no prompt before the input"; pane; exit 1; }

# An unfinished parenthesis asks for a continuation line.
keys "(1 + 2" Enter
wait_for ".." 1
keys ")" Enter
wait_for "=> 3"

# History: the up arrow recalls the last line entered.
keys "10 * 10" Enter
wait_for "=> 100"
keys Up
wait_for ">> 10 * 10" 2
keys Enter
wait_for "=> 100" 2

# Ctrl-C drops a partial input; the next prompt is a fresh one.
keys "(5 + 6" Enter
wait_for ".." 2
keys C-c
# Type on only once the fresh prompt is up: keys sent sooner can reach the
# line being dropped.
wait_for ">>" 6
keys "2 * 21" Enter
wait_for "=> 42"
pane | grep -qF ">> 2 * 21" || { echo "no fresh prompt after Ctrl-C"; pane; exit 1; }
pane | grep -qF "=> 11" && { echo "the dropped input was evaluated"; pane; exit 1; }

# Ctrl-C while an input runs stops that input only.
keys "[true] whileTrue: [nil]" Enter
sleep 0.3
keys C-c
wait_for "execution paused"
keys "1 + 1" Enter
wait_for "=> 2"

# Ctrl-D ends the loop with status 0.
keys C-d
wait_for "EXIT=0"
pane
exit 0
