#!/usr/bin/env bash
# Runs tests/web/web_test.py (see its header), or skips when python3 is missing.
#   run_web_test.sh MORLIX_ST path/to/NAME.py
here="$(cd "$(dirname "$0")" && pwd)"
if ! command -v python3 >/dev/null 2>&1; then
  echo "skip: python3 is not installed"
  exit 77
fi
exec python3 "$here/web_test.py" "$@"
