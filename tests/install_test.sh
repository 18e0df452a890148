#!/usr/bin/env bash
# Installs the build into a fresh prefix and runs the installed executable
# away from the source tree: the install holds bin/morlix-st and nothing
# else, a script started by its `#!/usr/bin/env -S morlix-st run` line gets
# its arguments, and the embedded library modules import from nowhere on disk.
#   install_test.sh CMAKE BUILD_DIR
# Exits 77 (skipped) when env has no -S option.
set -u
cmake="$1"
build="$2"
env -S true 2>/dev/null || { echo "env -S not supported: skipped"; exit 77; }

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "$*"; exit 1; }

timeout 60 "$cmake" --install "$build" --prefix "$tmp/prefix" > "$tmp/install.log" 2>&1 \
  || { cat "$tmp/install.log"; fail "cmake --install failed"; }
installed="$(cd "$tmp/prefix" && find . -type f -o -type l | sort)"
[ "$installed" = "./bin/morlix-st" ] || fail "installed files: $installed"

mkdir "$tmp/work"
cat > "$tmp/work/tool" <<'ST'
#!/usr/bin/env -S morlix-st run
Module import: 'CLI'.
Module import: 'Text'.
| parser result table |
parser := CLI.ArgParser new.
parser flag: 'loud' short: 'l' description: 'Shout'; positional: 'who' description: 'Whom'.
result := parser parse: System args.
table := Text.TablePrinter new headers: #('who' 'loud').
table addRow: {result positional: 'who'. result flag: 'loud'}.
table printTable.
ST
chmod +x "$tmp/work/tool"
out="$(cd "$tmp/work" && PATH="$tmp/prefix/bin:/usr/bin:/bin" MORLIX_ST_LIB_PATH= timeout 30 ./tool -l world 2>&1)"
code=$?
want="who    loud  
-------------
world  true  "
[ "$code" = 0 ] || fail "script exit status $code: $out"
[ "$out" = "$want" ] || fail "script output differs:
$out"
echo "ok"
