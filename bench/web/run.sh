#!/usr/bin/env bash
# Requests per second of the Http.Server module for a small JSON answer,
# next to Python's http.server serving the same answer (/usr/bin/python3),
# both driven by the same sequential load client on 127.0.0.1.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
exe="$here/../../build/morlix-st"
py=/usr/bin/python3
n="${1:-3000}"
free_port() { "$py" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 100); do
    "$py" -c "import socket,sys; socket.create_connection(('127.0.0.1',$1),timeout=1).close()" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
for server in morlix python; do
  port="$(free_port)"
  if [ "$server" = morlix ]; then
    "$exe" run "$here/json_server.st" "$port" >/dev/null 2>&1 &
  else
    "$py" "$here/json_server.py" "$port" >/dev/null 2>&1 &
  fi
  pid=$!
  wait_port "$port" || { echo "$server did not start"; kill "$pid"; continue; }
  echo "-- $server"
  timeout 300 "$py" "$here/load.py" "$port" "$n"
  kill "$pid"
  wait "$pid" 2>/dev/null
done
