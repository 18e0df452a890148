#!/usr/bin/env python3
"""Runs one web-module scenario: a Morlix script serving HTTP, FastCGI or a
Lambda runtime, driven by real clients on 127.0.0.1.

    web_test.py MORLIX_ST path/to/NAME.py

NAME.py defines scenario(t); the Tester t starts Morlix scripts of this
folder with a free port (start), speaks to them (http, raw, fcgi, curl),
starts mock servers (serve), and writes a transcript with t.out().  The
transcript (with each stopped script's standard output and exit status
appended) must equal NAME.out.  Every wait has a timeout; only processes
started here are stopped, by process id.  Exit status 77 (skip) when a
needed tool is missing.  With MORLIX_TEST_GC_STRESS=N the scripts run with
a collection threshold of N.
"""
import http.server
import importlib.util
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

WAIT = 15.0  # seconds for any single wait


class Skip(Exception):
    pass


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class QuietServer(http.server.ThreadingHTTPServer):
    """A mock server that does not report clients that went away."""

    daemon_threads = True

    def handle_error(self, request, client_address):
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


class Tester:
    def __init__(self, exe, folder):
        self.exe = exe
        self.folder = folder
        self.lines = []
        self.procs = []
        self.servers = []
        self.ports = []

    def out(self, text):
        self.lines.extend(str(text).split("\n"))

    # -- Morlix scripts ---------------------------------------------------
    def start(self, script, args=(), env=None, port=None, wait_port=True, port_arg=True):
        """Start `morlix-st run script PORT args...` (without PORT when
        port_arg is false); answer the port once it accepts connections (or
        at once when wait_port is false)."""
        port = port or free_port()
        full_env = dict(os.environ)
        full_env.pop("MORLIX_ST_GC_THRESHOLD", None)
        stress = os.environ.get("MORLIX_TEST_GC_STRESS")
        if stress:
            full_env["MORLIX_ST_GC_THRESHOLD"] = stress
        full_env.update(env or {})
        for k, v in (env or {}).items():
            if v is None:
                full_env.pop(k, None)
        # Output goes to files, not pipes: a script that writes much (the
        # collector's lines under GC stress) must never block on a full pipe.
        stdout = tempfile.TemporaryFile()
        stderr = tempfile.TemporaryFile()
        first = [str(port)] if port_arg else []
        proc = subprocess.Popen([self.exe, "run", os.path.join(self.folder, script), *first, *args],
                                stdout=stdout, stderr=stderr, env=full_env, cwd=self.folder)
        proc.outputs = (stdout, stderr)
        self.procs.append(proc)
        self.ports.append(port)
        if wait_port:
            deadline = time.monotonic() + WAIT
            while time.monotonic() < deadline:
                if proc.poll() is not None:
                    proc.outputs[1].seek(0)
                    raise AssertionError("server ended early: " + proc.outputs[1].read().decode())
                try:
                    with socket.create_connection(("127.0.0.1", port), timeout=1.0) as s:
                        # A probe connection that sends nothing: the server
                        # sees an empty receive and closes it.
                        s.shutdown(socket.SHUT_WR)
                        s.settimeout(WAIT)
                        s.recv(1)
                    break
                except OSError:
                    time.sleep(0.05)
            else:
                raise AssertionError("server did not listen")
        return port

    def finish(self, proc=None, kill=True):
        """Stop a started script (the last one by default), append its
        standard output and exit status to the transcript."""
        proc = proc or self.procs[-1]
        if kill and proc.poll() is None:
            proc.kill()
        try:
            proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        self.procs.remove(proc)
        stdout, stderr = (self.read_all(f) for f in proc.outputs)
        self.out("-- script output")
        for line in stdout.decode("utf-8", "replace").splitlines():
            self.out(self.mask(line))
        if not kill:
            self.out("-- exit status %d" % proc.returncode)
        errors = [l for l in stderr.decode("utf-8", "replace").splitlines() if not l.startswith("[GC]")]
        for line in errors:
            self.out("stderr: " + self.mask(line))

    @staticmethod
    def read_all(f):
        f.seek(0)
        data = f.read()
        f.close()
        return data

    def mask(self, line):
        """Port numbers vary from run to run: they read as PORT."""
        for port in self.ports:
            line = line.replace(str(port), "PORT")
        return line

    # -- clients ----------------------------------------------------------
    def raw(self, port, data, pieces=1, pause=0.05):
        """Send bytes (in several pieces with pauses) and answer all bytes
        received until the server closes."""
        with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as s:
            step = max(1, (len(data) + pieces - 1) // pieces)
            for i in range(0, len(data), step):
                s.sendall(data[i:i + step])
                if pieces > 1:
                    time.sleep(pause)
            return self.read_to_end(s)

    @staticmethod
    def read_to_end(s):
        """All bytes received on a socket until the peer closes it."""
        chunks = []
        while True:
            b = s.recv(65536)
            if not b:
                break
            chunks.append(b)
        return b"".join(chunks)

    def http(self, port, method, target, body=b"", headers=(), pieces=1):
        """One HTTP/1.1 request; answers (status line, header dict, body bytes)."""
        if isinstance(body, str):
            body = body.encode()
        lines = [f"{method} {target} HTTP/1.1", "Host: 127.0.0.1"]
        lines += [f"{k}: {v}" for k, v in headers]
        if body:
            lines.append(f"Content-Length: {len(body)}")
        data = ("\r\n".join(lines) + "\r\n\r\n").encode() + body
        reply = self.raw(port, data, pieces)
        head, _, rest = reply.partition(b"\r\n\r\n")
        head_lines = head.decode("utf-8", "replace").split("\r\n")
        hdrs = {}
        for line in head_lines[1:]:
            k, _, v = line.partition(":")
            hdrs[k.strip().lower()] = v.strip()
        return head_lines[0], hdrs, rest

    def curl(self, args, stdin=None):
        """curl's output; `stdin` (bytes) is what it reads for "-T -"."""
        if not shutil.which("curl"):
            raise Skip("curl is not installed")
        r = subprocess.run(["curl", "-s", "-S", "--max-time", str(int(WAIT)), *args],
                           input=stdin, capture_output=True, timeout=WAIT + 5)
        return r.stdout.decode("utf-8", "replace")

    # -- mock servers -----------------------------------------------------
    def serve(self, handler_class):
        """Start a Python HTTP server with the handler class on a free port."""
        server = QuietServer(("127.0.0.1", 0), handler_class)
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        self.servers.append(server)
        return server

    def cleanup(self):
        for proc in list(self.procs):
            if proc.poll() is None:
                proc.kill()
            proc.wait()
        for server in self.servers:
            server.shutdown()


def main():
    exe, scenario_path = sys.argv[1], sys.argv[2]
    folder = os.path.dirname(os.path.abspath(scenario_path))
    name = os.path.splitext(os.path.basename(scenario_path))[0]
    spec = importlib.util.spec_from_file_location(name, scenario_path)
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    t = Tester(os.path.abspath(exe), folder)
    try:
        mod.scenario(t)
    except Skip as e:
        print("skip:", e)
        return 77
    finally:
        t.cleanup()
    expected_path = os.path.join(folder, name + ".out")
    got = "\n".join(t.lines) + "\n"
    with open(expected_path, encoding="utf-8") as f:
        expected = f.read()
    if got != expected:
        sys.stdout.write(got)
        print("---- transcript differs from", expected_path)
        import difflib
        sys.stdout.writelines(difflib.unified_diff(expected.splitlines(True), got.splitlines(True),
                                                   "expected", "got"))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
