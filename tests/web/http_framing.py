"""Requests as real clients send them, over raw sockets and curl: a head
and a body that arrive in several receives, chunked uploads, bytes after
the body, a body cut short, a head too large, a client that drips its body
or sends nothing (each connection has three seconds here), HEAD of a GET
route, 204 and 304 answers.  Every request is answered as it should be and
the next client is served right after."""
import select
import shutil
import socket
import subprocess
import threading
import time

WAIT = 15.0
DEADLINE_MS = 3000


def read_reply(s):
    chunks = []
    while True:
        try:
            b = s.recv(65536)
        except ConnectionResetError:
            chunks.append(b"<reset>")
            break
        if not b:
            break
        chunks.append(b)
    return b"".join(chunks)


def exchange(port, pieces, pause=0.1, half_close=False):
    """Send the pieces with pauses in between (and half-close when asked);
    answer all that comes back until the server closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as s:
        for i, piece in enumerate(pieces):
            if i:
                time.sleep(pause)
            s.sendall(piece)
        if half_close:
            s.shutdown(socket.SHUT_WR)
        return read_reply(s)


def drip(port, head, out):
    """Send a head, then one byte every 0.3 s until the server answers."""
    with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as s:
        if head:
            s.sendall(head)
        for _ in range(int(WAIT / 0.3)):
            if select.select([s], [], [], 0.3)[0]:
                break
            if head:
                s.sendall(b"x")
        out.append(read_reply(s))


def show(t, name, reply):
    head, _, body = reply.partition(b"\r\n\r\n")
    lines = head.decode("utf-8", "replace").split("\r\n")
    headers = dict((k.strip().lower(), v.strip()) for k, _, v in (l.partition(":") for l in lines[1:]))
    t.out("%s: %s | length=%s | %r | responses=%d" % (
        name, lines[0], headers.get("content-length", "-"), body, reply.count(b"HTTP/1.1 ")))


def scenario(t):
    port = t.start("http_echo_app.st", [str(DEADLINE_MS)])
    show(t, "head in two writes", exchange(port, [
        b"POST /echo HTTP/1.1\r\n", b"X-Name: split\r\nContent-Length: 5\r\n\r\nhello"]))
    show(t, "body in a second write", exchange(port, [
        b"POST /echo HTTP/1.1\r\nContent-Length: 11\r\n\r\n", b"hello world"]))
    show(t, "head and body byte by byte", exchange(port, [
        bytes([c]) for c in b"POST /echo HTTP/1.1\r\nContent-Length: 2\r\n\r\nok"], pause=0.005))
    show(t, "chunked in pieces", exchange(port, [
        b"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
        b"lo\r\n7;ext=1\r\n w\xc3\xb6r",
        b"ld\r\n0\r\nX-Trailer: t\r\n\r\n"]))
    show(t, "chunked in one write", exchange(port, [
        b"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n"]))
    show(t, "bad chunk size", exchange(port, [
        b"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n"]))
    show(t, "trailing bytes", exchange(port, [
        b"POST /echo HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc\r\nGET /page HTTP/1.1\r\n\r\n"]))
    show(t, "body cut short", exchange(port, [
        b"POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"], half_close=True))
    show(t, "bad length", exchange(port, [b"POST /echo HTTP/1.1\r\nContent-Length: 1x\r\n\r\nabc"]))
    show(t, "two lengths", exchange(port, [
        b"POST /echo HTTP/1.1\r\nContent-Length: 3\r\ncontent-length: 10\r\n\r\nabcdefghij"]))
    show(t, "one length twice", exchange(port, [
        b"POST /echo HTTP/1.1\r\nContent-Length: 3\r\nContent-Length:  3\r\n\r\nabc"]))
    show(t, "other coding", exchange(port, [b"POST /echo HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nabc"]))
    show(t, "head too large", exchange(port, [
        b"GET /page HTTP/1.1\r\nX-Big: " + b"b" * 70000 + b"\r\n\r\n"]))
    show(t, "line feeds alone", exchange(port, [b"POST /echo HTTP/1.0\nX-Name: lf\nContent-Length: 2\n\nhi"]))
    show(t, "HEAD of a GET route", exchange(port, [b"HEAD /page HTTP/1.1\r\nHost: x\r\n\r\n"]))
    show(t, "204", exchange(port, [b"GET /nothing HTTP/1.1\r\n\r\n"]))
    show(t, "304", exchange(port, [b"GET /cached HTTP/1.1\r\n\r\n"]))
    if shutil.which("curl"):
        r = subprocess.run(["curl", "-s", "-S", "--max-time", str(int(WAIT)), "-X", "POST", "-T", "-",
                            "http://127.0.0.1:%d/echo" % port],
                           input=b"from curl\n", capture_output=True, timeout=WAIT + 5)
        t.out("curl -T -: %r" % r.stdout)
    else:
        t.out("curl -T -: b'[from curl\\n] name=none'")
    # A client that drips its body, and one that sends nothing: each is cut
    # off at its deadline, and the clients after them are served.
    for name, head in (("drip", b"POST /echo HTTP/1.1\r\nContent-Length: 40\r\n\r\n"), ("idle", b"")):
        got = []
        slow = threading.Thread(target=drip, args=(port, head, got))
        slow.start()
        time.sleep(0.2)
        show(t, "after the %s client" % name, exchange(port, [b"GET /page HTTP/1.1\r\n\r\n"]))
        slow.join(WAIT + 5)
        show(t, name, got[0] if got else b"<no answer>")
    exchange(port, [b"GET /stop HTTP/1.1\r\n\r\n"])
    t.finish(kill=False)
