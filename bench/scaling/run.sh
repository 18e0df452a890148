#!/usr/bin/env bash
# Runs scaling.st at two sizes (1 MB of text, 1,000,000 integers and 100,000
# table rows, then a tenth of each) next to its python3 twin, so that
# linear (or n log n) growth shows as a factor of about 10 between the columns.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
exe="$here/../../build/morlix-st"
echo "== morlix-st, 1/10 size"; "$exe" run "$here/scaling.st" 104858 10000
echo "== morlix-st, full size"; "$exe" run "$here/scaling.st" 1048576 100000
if command -v python3 >/dev/null; then
  echo "== python3, full size"; python3 "$here/scaling.py" 1048576 100000
else
  echo "python3 not installed: no twin figures"
fi
