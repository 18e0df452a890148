#!/usr/bin/env python3
"""Runs one host-service script test against local servers and a scratch
directory that it makes itself.

    host_test.py MORLIX_ST path/to/NAME.st

Beside NAME.st the driver reads:
  NAME.out      exact expected standard output (required)
  NAME.servers  the servers to start, one per line, in order; each one's
                port is passed to the script as an argument, in that order:
                  http    a Python HTTP server (see HttpHandler)
                  tls     openssl s_server with a self-signed certificate
                          made for this run (the client must refuse it)
                  echo    a Python TCP server (see EchoHandler)
                  client  no server: a free port for the script to listen on;
                          a Python client connects to it, sends a line and
                          records the line it gets back
                  tmpdir  no server: a new empty directory (removed after
                          the run) passed in place of a port; NAME.setup.sql
                          (when present) is run by Python's sqlite3 into
                          setup.db there first
                  sink    accepts connections and closes them at once (one
                          thread, a long backlog: thousands a second)
                  silent  accepts connections, reads, never answers
                  midbody answers a request with a Content-Length of 100,
                          sends 4 bytes of the body and then nothing
                  trickle answers a request with a Content-Length of 10^9
                          and then one body byte every 0.3 s, without end;
                          while a connection to it is open the driver sends
                          the script SIGINT every 0.3 s (the script installs
                          its interrupt handler before it connects)
  NAME.client   the line the client must get back (with "client")
  NAME.files    the names of the files the scratch directory must hold
                after the run, one per line (with "tmpdir")
  NAME.sandbox  the --sandbox mode (optional)
  NAME.env      KEY=VALUE lines added to the script's environment (optional)
  NAME.nofile   the script's limit of open file descriptors (optional; not
                applied to a sanitizer build, whose checks probe memory
                through a pipe and report false errors once no descriptor
                is left)
  NAME.err      exact expected standard error (optional)
  NAME.errpat   lines that must each occur in standard error (optional)
  NAME.code     expected exit status (default 0)
Without NAME.err and NAME.errpat, standard error must be empty.  With
MORLIX_TEST_GC_STRESS=N the script runs with a collection threshold of N
and "[GC] ..." lines are dropped from standard error.  Everything listens
on 127.0.0.1 only; every wait has a timeout; only processes started here
are stopped.  Exit status 77 (skip) when a needed tool is missing.
"""
import http.server
import os
import shutil
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

WAIT = 10.0  # seconds for any single wait on a socket or a server


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, proc=None):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        if proc is not None and proc.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1.0):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def tls_answers(port):
    """True when the server completes a TLS handshake and answers a GET
    (certificate not checked), so that a refusing client shows trust."""
    import ssl
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as raw:
            with ctx.wrap_socket(raw) as s:
                s.sendall(b"GET / HTTP/1.0\r\n\r\n")
                return s.recv(16).startswith(b"HTTP/")
    except OSError:
        return False


class HttpHandler(http.server.BaseHTTPRequestHandler):
    """GET /hello, /empty, /large/N, /badutf8, /status/N, /redirect,
    /redirect-away; any method on /echo answers the method, the path, the
    x-*, content-type, authorization and expect headers and the body."""

    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def echo(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        lines = [f"{self.command} {self.path}"]
        for k, v in self.headers.items():
            lk = k.lower()
            if lk.startswith("x-") or lk in ("content-type", "authorization", "expect"):
                lines.append(f"{lk}: {v}")
        text = "\n".join(lines) + "\nbody: " + body.decode("utf-8", "replace")
        self.send_body(200, text.encode())

    def do_GET(self):
        p = self.path
        if p == "/hello":
            self.send_body(200, b"hello", [("Content-Type", "text/plain"), ("X-Test", "yes"), ("X-Test", "again")])
        elif p == "/empty":
            self.send_body(200, b"")
        elif p.startswith("/large/"):
            self.send_body(200, b"a" * int(p[7:]))
        elif p == "/badutf8":
            self.send_body(200, b"ok\xff!")
        elif p.startswith("/status/"):
            self.send_body(int(p[8:]), b"error body")
        elif p == "/redirect":
            self.send_body(302, b"moved", [("Location", "/hello")])
        elif p == "/redirect-away":
            self.send_body(302, b"moved", [("Location", "http://localhost:%d/hello" % self.server.server_port)])
        elif p.startswith("/echo"):
            self.echo()
        else:
            self.send_body(404, b"no such path")

    def do_POST(self):
        self.echo()

    def do_PUT(self):
        self.echo()

    def do_DELETE(self):
        self.echo()


class EchoHandler(socketserver.BaseRequestHandler):
    """Line commands: "say TEXT" sends TEXT (Python escapes such as \\r \\n
    \\xff allowed), "sayclose TEXT" sends TEXT and closes, "quit" closes;
    any other line is echoed back with its line feed."""

    def handle(self):
        conn = self.request
        conn.settimeout(WAIT)
        buf = b""
        try:
            while True:
                while b"\n" not in buf:
                    chunk = conn.recv(65536)
                    if not chunk:
                        return
                    buf += chunk
                line, buf = buf.split(b"\n", 1)
                if line.startswith(b"say ") or line.startswith(b"sayclose "):
                    cmd, text = line.split(b" ", 1)
                    conn.sendall(text.decode("unicode_escape").encode("latin-1"))
                    if cmd == b"sayclose":
                        return
                elif line == b"quit":
                    return
                else:
                    conn.sendall(line + b"\n")
        except OSError:
            return


class ThreadingTcp(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


class ThreadingHttp(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that stops reading (a refused large body) is expected


class LocalPeer:
    """A server on a free port of 127.0.0.1 whose one thread accepts
    connections and hands each to take(); stopped by shutdown()."""

    def __init__(self, backlog):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(backlog)
        self.sock.settimeout(0.2)  # the loop sees a stop within 0.2 s
        self.port = self.sock.getsockname()[1]
        self.stopping = threading.Event()
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def accept_loop(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self.sock.accept()
            except OSError:
                continue
            self.take(conn)

    def shutdown(self):
        self.stopping.set()

    def server_close(self):
        self.sock.close()


class Sink(LocalPeer):
    """Accepts connections and closes them at once."""

    def __init__(self):
        super().__init__(1024)

    def take(self, conn):
        conn.close()


class SlowPeer(LocalPeer):
    """The servers that never finish an answer: "silent", "midbody" and
    "trickle" (see the header).  Every connection stays open until the
    client closes it or the peer is stopped."""

    def __init__(self, kind):
        self.kind = kind
        self.open = 0
        self.lock = threading.Lock()
        super().__init__(64)

    def take(self, conn):
        with self.lock:
            self.open += 1
        threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        try:
            conn.settimeout(0.3)
            request = b""
            while b"\r\n\r\n" not in request and not self.stopping.is_set():
                try:
                    chunk = conn.recv(65536)
                except socket.timeout:
                    continue
                if not chunk:
                    return
                request += chunk
            if self.kind == "midbody":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf")
            elif self.kind == "trickle":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n")
            while not self.stopping.is_set():
                if self.kind == "trickle":
                    conn.sendall(b"x")
                try:
                    if not conn.recv(65536):
                        return  # the client closed
                except socket.timeout:
                    pass
        except OSError:
            pass
        finally:
            conn.close()
            with self.lock:
                self.open -= 1

    def connections(self):
        with self.lock:
            return self.open


def interrupt_while_connected(proc, peers, done):
    """Sends the script SIGINT every 0.3 s while one of `peers` holds an
    open connection, until the script ends."""
    import signal
    while not done.is_set() and proc.poll() is None:
        if any(p.connections() for p in peers):
            try:
                os.kill(proc.pid, signal.SIGINT)
            except OSError:
                return
        done.wait(0.3)


def run_client(port, result):
    """Connects to the script's listener, sends a line, records the reply."""
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as s:
                s.sendall(b"hello from python\n")
                data = b""
                while not data.endswith(b"\n"):
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    data += chunk
                result.append(data.decode("utf-8", "replace").rstrip("\n"))
                return
        except OSError:
            time.sleep(0.05)
    result.append("<no connection>")


def sanitizer_build(exe):
    """Whether the executable links the AddressSanitizer runtime."""
    try:
        libs = subprocess.run(["ldd", exe], capture_output=True, timeout=WAIT).stdout
    except (OSError, subprocess.TimeoutExpired):
        return False
    return b"libasan" in libs


def read_opt(path):
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            return f.read()
    return None


def main():
    exe, script = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    base = script[:-3]
    name = os.path.basename(base)
    servers = (read_opt(base + ".servers") or "").split()
    stops = []
    procs = []
    client_result = []
    client_thread = None
    scratch = None
    tmp = tempfile.mkdtemp()
    try:
        ports = []
        for kind in servers:
            if kind == "http":
                srv = ThreadingHttp(("127.0.0.1", 0), HttpHandler)
                threading.Thread(target=srv.serve_forever, daemon=True).start()
                stops.append(srv)
                ports.append(srv.server_port)
            elif kind == "echo":
                srv = ThreadingTcp(("127.0.0.1", 0), EchoHandler)
                threading.Thread(target=srv.serve_forever, daemon=True).start()
                stops.append(srv)
                ports.append(srv.server_address[1])
            elif kind == "tls":
                if shutil.which("openssl") is None:
                    print("skip: openssl is not installed")
                    return 77
                key, cert = os.path.join(tmp, "key.pem"), os.path.join(tmp, "cert.pem")
                subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                                "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1"],
                               check=True, capture_output=True, timeout=60)
                port = free_port()
                proc = subprocess.Popen(["openssl", "s_server", "-accept", f"127.0.0.1:{port}", "-cert", cert,
                                         "-key", key, "-www", "-quiet"],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
                procs.append(proc)
                if not wait_listening(port, proc) or not tls_answers(port):
                    print("openssl s_server did not start")
                    return 1
                ports.append(port)
            elif kind == "tmpdir":
                scratch = tempfile.mkdtemp(dir=tmp)
                setup = read_opt(base + ".setup.sql")
                if setup is not None:
                    import sqlite3
                    con = sqlite3.connect(os.path.join(scratch, "setup.db"))
                    con.executescript(setup)
                    con.close()
                ports.append(scratch)
            elif kind == "sink":
                srv = Sink()
                stops.append(srv)
                ports.append(srv.port)
            elif kind in ("silent", "midbody", "trickle"):
                srv = SlowPeer(kind)
                stops.append(srv)
                ports.append(srv.port)
            elif kind == "client":
                port = free_port()
                client_thread = threading.Thread(target=run_client, args=(port, client_result), daemon=True)
                client_thread.start()
                ports.append(port)
            else:
                print(f"unknown server kind {kind}")
                return 1

        args = [exe, "run", name + ".st"]
        mode = read_opt(base + ".sandbox")
        if mode:
            args += ["--sandbox", mode.strip()]
        args += [str(p) for p in ports]
        env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
        stress = os.environ.get("MORLIX_TEST_GC_STRESS")
        if stress:
            env["MORLIX_ST_GC_THRESHOLD"] = stress
        for line in (read_opt(base + ".env") or "").splitlines():
            if "=" in line:
                k, v = line.split("=", 1)
                env[k.strip()] = v.strip()
        nofile = read_opt(base + ".nofile")
        if nofile and sanitizer_build(exe):
            nofile = None

        def limit_descriptors():
            if nofile:
                import resource
                n = int(nofile)
                resource.setrlimit(resource.RLIMIT_NOFILE, (n, n))

        proc = subprocess.Popen(args, cwd=os.path.dirname(script), env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=limit_descriptors)
        done = threading.Event()
        tricklers = [s for s in stops if isinstance(s, SlowPeer) and s.kind == "trickle"]
        if tricklers:
            threading.Thread(target=interrupt_while_connected, args=(proc, tricklers, done), daemon=True).start()
        try:
            stdout, stderr = proc.communicate(timeout=90)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            print("script timed out")
            return 1
        finally:
            done.set()
        r = subprocess.CompletedProcess(args, proc.returncode, stdout, stderr)
        out = r.stdout.decode("utf-8", "replace")
        err_raw = r.stderr.decode("utf-8", "replace")
        err = err_raw
        if stress:
            err = "".join(l for l in err_raw.splitlines(keepends=True) if not l.startswith("[GC] "))

        fail = False
        want_code = int((read_opt(base + ".code") or "0").strip())
        if r.returncode != want_code:
            print(f"exit status: expected {want_code}, got {r.returncode}")
            fail = True
        want_out = read_opt(base + ".out")
        if out != want_out:
            print("stdout differs:\n--- expected\n" + (want_out or "") + "--- got\n" + out)
            fail = True
        want_err = read_opt(base + ".err")
        pats = read_opt(base + ".errpat")
        if want_err is not None and err != want_err:
            print("stderr differs:\n--- expected\n" + want_err + "--- got\n" + err)
            fail = True
        if pats is not None:
            for p in pats.splitlines():
                if p and p not in err_raw:
                    print("stderr lacks: " + p)
                    fail = True
        if want_err is None and pats is None and err:
            print("unexpected stderr:\n" + err)
            fail = True
        if client_thread is not None:
            client_thread.join(WAIT)
            want_client = (read_opt(base + ".client") or "").rstrip("\n")
            got = client_result[0] if client_result else "<no reply>"
            if got != want_client:
                print(f"client got {got!r}, expected {want_client!r}")
                fail = True
        want_files = read_opt(base + ".files")
        if want_files is not None:
            got_files = sorted(os.listdir(scratch))
            if got_files != sorted(want_files.split()):
                print(f"scratch directory holds {got_files}, expected {sorted(want_files.split())}")
                fail = True
        if fail:
            print("--- stderr was:\n" + err_raw[:4000])
        return 1 if fail else 0
    finally:
        for srv in stops:
            srv.shutdown()
            srv.server_close()
        for proc in procs:
            proc.terminate()
            try:
                proc.wait(timeout=WAIT)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait(timeout=WAIT)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
