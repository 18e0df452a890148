"""The uptime monitor of examples/uptime.st against local peers: a web
server with a good page, a missing one and one cut short, a peer that
accepts and never answers (given up after the lowered stall timeout), a
TCP service and a closed port, and commands that succeed and fail; every
check lands in the SQLite file.  Then Ctrl-C, once during a check of the
silent peer (no timeout is lowered: only the interrupt can end it) and
once while the monitor rests between rounds: the summary still comes at
once and the database is closed."""
import http.server
import os
import re
import signal
import socket
import sqlite3
import tempfile
import threading
import time

from web_test import WAIT, free_port

SCRIPT = "../../examples/uptime.st"


class Site(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/":
            body = b"all well"
            self.send_response(200)
        elif self.path == "/cut":
            # Promises 100 bytes, sends 4 and hangs up.
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"half")
            self.wfile.flush()
            self.close_connection = True
            return
        else:
            body = b"no such page"
            self.send_response(404)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Silent:
    """Accepts connections and keeps them open without a byte."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.accepted = []
        self.stopping = False
        threading.Thread(target=self.loop, daemon=True).start()

    def loop(self):
        while not self.stopping:
            try:
                conn, _ = self.sock.accept()
                self.accepted.append(conn)
            except OSError:
                pass

    def close(self):
        self.stopping = True
        for c in self.accepted:
            c.close()
        self.sock.close()


def masked(t, lines):
    """Ports read as PORT and durations as N ms; the summary lines (ordered
    by target text, which holds the ports) are sorted after masking."""
    lines = [re.sub(r"\b\d+ ms\b", "N ms", t.mask(l)) for l in lines]
    summary = sorted(l for l in lines if re.search(r": \d+/\d+ up, ", l))
    return [l for l in lines if l not in summary] + summary


def wait_for(condition):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return False


def stdout_so_far(proc):
    return os.pread(proc.outputs[0].fileno(), 1 << 20, 0).decode("utf-8", "replace")


def finish_masked(t):
    before = len(t.lines)
    t.finish(kill=False)
    t.lines[before:] = masked(t, t.lines[before:])


def interrupt(t, proc, label):
    started = time.monotonic()
    proc.send_signal(signal.SIGINT)
    try:
        proc.wait(timeout=WAIT)
        t.out("%s: ended after Ctrl-C" % label)
    except Exception:
        t.out("%s: still running %.0f s after Ctrl-C" % (label, time.monotonic() - started))


def scenario(t):
    site = t.serve(Site).server_port
    silent = Silent()
    closed = free_port()
    t.ports += [site, silent.port, closed]
    scratch = tempfile.mkdtemp()
    db = os.path.join(scratch, "checks.db")
    try:
        base = "http://127.0.0.1:%d" % site
        targets = [base + "/", base + "/missing", base + "/cut", "http://127.0.0.1:%d/" % silent.port,
                   "tcp:127.0.0.1:%d" % site, "tcp:127.0.0.1:%d" % closed, "cmd:true", "cmd:exit 3"]
        t.out("== two rounds")
        t.start(SCRIPT, ["--rounds", "2", "--pause", "0", "--db", db, *targets], wait_port=False,
                port_arg=False, env={"MORLIX_ST_IO_TIMEOUT_MS": "500"})
        t.procs[-1].wait(timeout=60)
        finish_masked(t)
        con = sqlite3.connect(db)
        rows = con.execute("SELECT target, count(*), sum(up), group_concat(DISTINCT detail) FROM checks GROUP BY target")
        t.out("-- database")
        for line in sorted(t.mask("%s: %d checks, %d up, details '%s'" % r) for r in rows):
            t.out(line)
        con.close()

        t.out("== Ctrl-C during a check of a silent peer")
        seen = len(silent.accepted)
        t.start(SCRIPT, ["--rounds", "0", "--db", db, "http://127.0.0.1:%d/" % silent.port],
                wait_port=False, port_arg=False, env={"MORLIX_ST_IO_TIMEOUT_MS": None})
        proc = t.procs[-1]
        if not wait_for(lambda: len(silent.accepted) > seen):
            t.out("the monitor never connected")
        time.sleep(0.3)
        interrupt(t, proc, "silent check")
        finish_masked(t)

        t.out("== Ctrl-C while resting between rounds")
        t.start(SCRIPT, ["--rounds", "0", "--pause", "60", "cmd:true"], wait_port=False, port_arg=False)
        proc = t.procs[-1]
        if not wait_for(lambda: "cmd:true" in stdout_so_far(proc)):
            t.out("the first round never ended")
        time.sleep(0.3)
        interrupt(t, proc, "rest")
        finish_masked(t)
    finally:
        silent.close()
        for f in os.listdir(scratch):
            os.remove(os.path.join(scratch, f))
        os.rmdir(scratch)
