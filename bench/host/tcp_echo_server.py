# A line echo server for tcp_roundtrip: listens on a free port of
# 127.0.0.1, prints the port, echoes lines until the client closes, exits.
import socket
import sys

srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", 0))
srv.listen(1)
srv.settimeout(30)
print(srv.getsockname()[1], flush=True)
conn, _ = srv.accept()
conn.settimeout(30)
conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
f = conn.makefile("rb")
for line in f:
    conn.sendall(line)
conn.close()
sys.exit(0)
