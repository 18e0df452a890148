"""examples/paste_service.st driven by curl: an upload with Content-Length
(PUT) and a chunked one from a pipe, a read back whose entity tag makes a
second read a 304 without a body, HEAD with the headers of GET and no body,
one line of a paste, the listing, a delete (204, then 404) and an empty
upload (400)."""
import os
import tempfile


def heads(text):
    """The lines of curl -i output, joined."""
    return " | ".join(l for l in text.replace("\r", "").split("\n") if l)


def scenario(t):
    port = t.start("../../examples/paste_service.st")
    base = "http://127.0.0.1:%d/pastes" % port
    with tempfile.NamedTemporaryFile("w", encoding="utf-8", suffix=".txt", delete=False) as f:
        f.write("first line\nsecond l\u00efne\nthird\n")
    try:
        t.out(t.curl(["-T", f.name, base]))
    finally:
        os.unlink(f.name)
    t.out(t.curl(["-X", "POST", "-T", "-", base], stdin="from a pipe\n".encode()))
    got = t.curl(["-i", base + "/1"]).replace("\r", "")
    t.out(got)
    tag = [l.split(":", 1)[1].strip() for l in got.split("\n") if l.startswith("ETag:")][0]
    t.out(heads(t.curl(["-i", "-H", "If-None-Match: W/" + tag, base + "/1"])))
    t.out(heads(t.curl(["-I", base + "/1"])))
    t.out(t.curl([base + "/1/lines/2"]))
    t.out(t.curl([base]))
    t.out(heads(t.curl(["-i", "-X", "DELETE", base + "/1"])))
    t.out(t.curl(["-o", "/dev/null", "-w", "%{http_code}", base + "/1"]))
    t.out(t.curl(["-o", "/dev/null", "-w", "%{http_code}", "-X", "POST", base]))
    t.finish()
