#!/usr/bin/env bash
# Runs tests/net/host_test.py (see its header), or skips when python3 is missing.
#   run_net_test.sh MORLIX_ST path/to/NAME.st
here="$(cd "$(dirname "$0")" && pwd)"
if ! command -v python3 >/dev/null 2>&1; then
  echo "skip: python3 is not installed"
  exit 77
fi
exec python3 "$here/host_test.py" "$@"
