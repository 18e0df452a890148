# Twin of tcp_roundtrip.st with Python's socket module (run with
# /usr/bin/python3): the same 20,000 line round trips.
import socket
import sys
import time

c = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=30)
f = c.makefile("rb")
n = 20000
t0 = time.monotonic()
for i in range(1, n + 1):
    c.sendall(b"ping %d\n" % i)
    line = f.readline()
t1 = time.monotonic()
print(line.decode().rstrip("\n"))
print("round trips per second: %d" % (n / (t1 - t0)))
c.close()
