#!/usr/bin/env bash
# Requests per second of the Http.Server module for a small JSON answer, from
# an empty application and from one that keeps 30,000 objects, next to
# Python's http.server serving the same answer (/usr/bin/python3), all
# driven by the same sequential load client on 127.0.0.1.  Each server first
# answers 2000 requests unmeasured, so that its heap and allocator have
# reached their steady size.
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
for server in morlix morlix-30000 python; do
  port="$(free_port)"
  case "$server" in
    morlix) "$exe" run "$here/json_server.st" "$port" >/dev/null 2>&1 & ;;
    morlix-30000) "$exe" run "$here/json_server.st" "$port" 30000 >/dev/null 2>&1 & ;;
    python) "$py" "$here/json_server.py" "$port" >/dev/null 2>&1 & ;;
  esac
  pid=$!
  wait_port "$port" || { echo "$server did not start"; kill "$pid"; continue; }
  echo "-- $server"
  timeout 300 "$py" "$here/load.py" "$port" 2000 >/dev/null
  timeout 300 "$py" "$here/load.py" "$port" "$n"
  kill "$pid"
  wait "$pid" 2>/dev/null
done
