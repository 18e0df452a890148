#!/bin/sh
# Runs one scripted language-server session: run_lsp_test.sh MORLIX_ST SCENARIO.json
# Skips (status 77) when python3 is missing.
if ! command -v python3 >/dev/null 2>&1; then
  echo "SKIP: python3 not found"
  exit 77
fi
exec python3 "$(dirname "$0")/lsp_client.py" "$1" "$2"
