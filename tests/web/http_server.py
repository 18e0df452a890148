"""An HTTP application (WebApp over HttpServer) hit by curl and by raw
sockets: query strings, route parameters, JSON in and out, a body over
64 KB arriving in pieces, 404, line breaks refused in headers, handler
errors and answers that are not text (500, the server goes on), a route
that stops the server."""
import http.client
import json
import socket


def scenario(t):
    port = t.start("http_app.st")
    base = "http://127.0.0.1:%d" % port
    t.out(t.curl([base + "/hello"]))
    t.out(t.curl([base + "/hello?name=Bob&x"]))
    t.out(t.curl([base + "/users/42"]))
    t.out(t.curl(["-i", base + "/nowhere"]).replace("\r", ""))
    t.out(t.curl(["-X", "POST", "-H", "Content-Type: application/json",
                  "--data-binary", '{"name": "Zoë", "n": [1, 2.5, true, null]}', base + "/echo"]))
    status, headers, body = t.http(port, "GET", "/redirect")
    t.out("%s | location=%s | length=%s | middleware=%s | %r" % (
        status, headers.get("location"), headers.get("content-length"), headers.get("x-middleware"), body))
    # A body over 64 KB, sent in eight pieces with pauses in between.
    big = ("é" * 40000).encode()
    status, headers, body = t.http(port, "POST", "/size", big, [("Content-Type", "text/plain")], pieces=8)
    t.out("%s | %s" % (status, body.decode()))
    # The header value comes from the query: a carriage return in it is
    # refused; a bare line feed ends the request line, which is then invalid.
    status, headers, body = t.http(port, "GET", "/header?v=ok")
    t.out("%s | x-value=%s" % (status, headers.get("x-value")))
    for brk in (b"\r", b"\n"):
        reply = t.raw(port, b"GET /header?v=a" + brk + b"Injected:yes HTTP/1.1\r\nHost: x\r\n\r\n")
        t.out(reply.split(b"\r\n")[0].decode() + " | injected header present: %s" % (brk + b"Injected" in reply))
    # A text answer is the body of a 200 response.
    for path in ("/number", "/fail", "/text"):
        status, headers, body = t.http(port, "GET", path)
        t.out("%s | %s" % (status, body.decode()))
    reply = t.raw(port, b"GARBAGE\r\n\r\n")
    t.out(reply.split(b"\r\n")[0].decode() + " | " + reply.split(b"\r\n\r\n")[1].decode())
    # A client that sends Expect: 100-continue waits for the interim answer
    # before it sends its body (bounded here by a timeout).
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(b"POST /size HTTP/1.1\r\nContent-Type: text/x\r\nContent-Length: 5\r\n"
                  b"Expect: 100-Continue\r\n\r\n")
        try:
            interim = s.recv(65536)
        except socket.timeout:
            interim = b"<no interim answer>"
        s.sendall(b"hello")
        reply = t.read_to_end(s)
    t.out(interim.decode().replace("\r\n", " | ") + reply.split(b"\r\n")[0].decode() +
          " | " + reply.split(b"\r\n\r\n")[1].decode())
    t.out(t.curl([base + "/hello?name=again"]))
    # An HTTP/1.1 client that keeps its connection: told that the server
    # closes it, it sends the second request on a new one.
    client = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    seen = []
    for name in ("one", "two"):
        client.request("GET", "/hello?name=" + name)
        r = client.getresponse()
        seen.append("%d %s %s" % (r.status, r.read().decode(), r.getheader("Connection")))
    client.close()
    t.out("kept-alive client: " + " | ".join(seen))
    t.raw(port, b"GET /stop HTTP/1.1\r\n\r\n")
    t.finish(kill=False)
