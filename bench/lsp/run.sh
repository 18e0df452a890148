#!/bin/sh
# Times the language server on 2,000 generated files (about 20 MB), a 1 MB
# open document and a 1 MB document of one line.  Usage: bench/lsp/run.sh [MORLIX_ST] [FILES] [KB_PER_FILE]
here="$(cd "$(dirname "$0")" && pwd)"
exe="${1:-$here/../../build/morlix-st}"
[ $# -gt 0 ] && shift
exec python3 "$here/bench_lsp.py" "$exe" "$@"
