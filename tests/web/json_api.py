"""examples/json_api.st served on a free port and driven by raw HTTP:
notes are added, listed, fetched and deleted; bodies that are no JSON
object (malformed JSON, an array, a string, an object without text) get
400, unknown ids 404, and the server goes on."""


def scenario(t):
    port = t.start("../../examples/json_api.st")
    steps = [("GET", "/notes", b""),
             ("POST", "/notes", '{"text": "buy milk ✓"}'.encode()),
             ("POST", "/notes", b'{"text": '),
             ("POST", "/notes", b"[1, 2]"),
             ("POST", "/notes", b'"text"'),
             ("POST", "/notes", b'{"note": "x"}'),
             ("GET", "/notes/1", b""),
             ("GET", "/notes/abc", b""),
             ("DELETE", "/notes/1", b""),
             ("DELETE", "/notes/1", b""),
             ("GET", "/notes", b"")]
    for method, path, body in steps:
        status, headers, reply = t.http(port, method, path, body)
        t.out("%s %s -> %s | %s" % (method, path, status, reply.decode()))
    t.finish()
