# Sequential load client: N GET requests, one connection each (the servers
# serve one connection at a time); prints requests per second.
import socket
import sys
import time

port, n = int(sys.argv[1]), int(sys.argv[2])
request = b"GET /data HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
start = time.monotonic()
for _ in range(n):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(request)
        reply = b""
        while True:
            b = s.recv(65536)
            if not b:
                break
            reply += b
    assert reply.startswith(b"HTTP/1.") and b"morlix" in reply, reply[:80]
print("requests per second: %d" % (n / (time.monotonic() - start)))
