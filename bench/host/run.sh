#!/usr/bin/env bash
# Host-service benchmarks next to their Python twins (/usr/bin/python3):
# SQLite inserts and queries (in memory and on a temporary file) and TCP
# round trips on loopback against a Python echo server.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
exe="$here/../../build/morlix-st"
py=/usr/bin/python3
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

echo "== SQLite, :memory:"
echo "-- morlix-st"; "$exe" run "$here/sqlite_insert.st"
echo "-- python3";   "$py" "$here/sqlite_insert.py"
echo "== SQLite, file"
echo "-- morlix-st"; "$exe" run "$here/sqlite_insert.st" "$tmp/m.db"
echo "-- python3";   "$py" "$here/sqlite_insert.py" "$tmp/p.db"

echo "== TCP round trips"
for client in morlix python; do
  "$py" "$here/tcp_echo_server.py" > "$tmp/port" &
  server=$!
  for _ in $(seq 100); do [ -s "$tmp/port" ] && break; sleep 0.1; done
  port="$(cat "$tmp/port")"
  echo "-- $client"
  if [ "$client" = morlix ]; then
    timeout 120 "$exe" run "$here/tcp_roundtrip.st" "$port"
  else
    timeout 120 "$py" "$here/tcp_roundtrip.py" "$port"
  fi
  wait "$server"
  : > "$tmp/port"
done
