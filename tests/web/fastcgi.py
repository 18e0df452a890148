"""A FastCGI responder driven by a Python FastCGI client: parameters,
STDIN split over records and over a UTF-8 character, records arriving in
small pieces, a 100 KB response split over several STDOUT records, a
handler error (500) and an answer that is not text (no response, the
server goes on), connections that send nothing, stop halfway or drip
(closed at their deadline, three seconds here, and the next request is
served), then a request that stops the server."""
import select
import socket
import struct
import time

WAIT = 15.0


def record(rtype, req_id, content=b""):
    pad = (8 - len(content) % 8) % 8
    return struct.pack(">BBHHBB", 1, rtype, req_id, len(content), pad, 0) + content + b"\0" * pad


def pair(name, value):
    def length(n):
        return bytes([n]) if n < 128 else struct.pack(">I", n | 0x80000000)
    name, value = name.encode(), value.encode()
    return length(len(name)) + length(len(value)) + name + value


def request(port, params, stdin_pieces, req_id=1, pieces=1):
    data = record(1, req_id, struct.pack(">HB5x", 1, 0))
    body = b"".join(pair(k, v) for k, v in params.items())
    data += record(4, req_id, body[:7]) + record(4, req_id, body[7:]) + record(4, req_id)
    for piece in stdin_pieces:
        data += record(5, req_id, piece)
    data += record(5, req_id)
    with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as s:
        step = max(1, len(data) // pieces)
        for i in range(0, len(data), step):
            s.sendall(data[i:i + step])
            if pieces > 1:
                time.sleep(0.02)
        reply = b""
        while True:
            b = s.recv(65536)
            if not b:
                break
            reply += b
    records, stdout, pos = [], b"", 0
    while pos + 8 <= len(reply):
        _, rtype, rid, clen, plen, _ = struct.unpack(">BBHHBB", reply[pos:pos + 8])
        content = reply[pos + 8:pos + 8 + clen]
        records.append((rtype, rid, clen))
        if rtype == 6:
            stdout += content
        pos += 8 + clen + plen
    return records, stdout


def scenario(t):
    port = t.start("fcgi_app.st", ["3000"])
    text = "caf\u00e9 \u2713".encode()
    records, out = request(port, {"SCRIPT_NAME": "/app", "REQUEST_METHOD": "POST",
                                  "QUERY_STRING": "b=2&a=1&flag", "LONG": "v" * 300},
                           [text[:4], text[4:8], text[8:]], req_id=5, pieces=9)
    t.out(repr(records))
    t.out(out.decode().replace("\r\n", "|"))
    records, out = request(port, {"SCRIPT_NAME": "/big"}, [])
    t.out("stdout records: %r" % [r for r in records if r[0] == 6])
    t.out("end records: %r" % [r for r in records if r[0] == 3])
    t.out("body ok: %s" % (out.split(b"\r\n\r\n", 1)[1] == b"0123456789" * 10000))
    records, out = request(port, {"SCRIPT_NAME": "/fail"}, [])
    t.out(out.decode().replace("\r\n", "|"))
    records, out = request(port, {"SCRIPT_NAME": "/number"}, [])
    t.out("records for an answer that is not text: %r" % records)
    records, out = request(port, {"SCRIPT_NAME": "/app"}, [])
    t.out(out.decode().replace("\r\n", "|"))
    for name, data in (("idle", b""), ("stalled", record(1, 9, struct.pack(">HB5x", 1, 0)))):
        with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as slow:
            slow.sendall(data)
            records, out = request(port, {"SCRIPT_NAME": "/after"}, [])
            t.out("after the %s connection: %s" % (name, out.decode().split("\r\n\r\n")[1][:24]))
            t.out("the %s connection was closed with %r" % (name, t.read_to_end(slow)))
    # A connection that drips its records one byte every 0.3 s is closed at
    # its deadline, not kept for as long as bytes keep coming.
    data = record(1, 1, struct.pack(">HB5x", 1, 0)) + record(4, 1, pair("SCRIPT_NAME", "/drip") * 4) + record(4, 1)
    closed = False
    with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as slow:
        for byte in data:
            try:
                slow.sendall(bytes([byte]))
                if select.select([slow], [], [], 0.3)[0] and slow.recv(65536) == b"":
                    closed = True
                    break
            except OSError:
                closed = True
                break
    t.out("the dripping connection was closed before it had sent its request: %s" % closed)
    records, out = request(port, {"SCRIPT_NAME": "/after"}, [])
    t.out("after the dripping connection: %s" % out.decode().split("\r\n\r\n")[1][:24])
    request(port, {"SCRIPT_NAME": "/stop"}, [])
    t.finish(kill=False)
