#!/usr/bin/env python3
"""Scripted JSON-RPC client for `morlix-st lsp`.

Usage: lsp_client.py MORLIX_ST SCENARIO.json

A scenario is a JSON object:
  "workspace": {relative path: text, or {"hex": "..."} for raw bytes}
               files made in a fresh temporary directory (the root);
               {"symlink": target} makes a symbolic link.
  "steps": a list of steps, run in order:
    {"request": METHOD, "id": N, "params": P}    send a request
    {"notify": METHOD, "params": P}               send a notification
    {"raw": TEXT}                                 send TEXT as one framed body
    {"unframed": TEXT, "times": N}                send TEXT as it is (headers and all), N
                                                  times over (once without "times")
    {"response": N, "result": R}                  the response to N has exactly R
    {"response": N, "result_match": R}            ... R's members (lists: same length, items matched)
    {"response": N, "result_has": [R, ...]}       ... a list holding items that match each R
    {"response": N, "result_sorted": [R, ...]}    ... a list of exactly these items, in any order
    {"response": N, "labels": [L, ...]}           ... a list whose items' labels are exactly L
    {"response": N, "error": CODE}                the response to N is an error with CODE
    {"notification": METHOD, "params": P}         the next notification of METHOD has exactly P
    {"quiet": SECONDS}                            nothing arrives for SECONDS
    {"write": PATH, "text": T}                    (re)write a workspace file
    {"sleep": SECONDS}
    {"comment": TEXT}                             nothing
    {"close_stdin": true}
    {"exit_status": CODE}                         the server ends with CODE
    {"stderr": [LINE, ...]}                       after the server ended: its standard
                                                  error holds exactly these lines
Strings may hold $ROOT (the workspace path) and $ROOT_URI (its file URI).
Every read waits at most TIMEOUT seconds.
"""
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

TIMEOUT = 10.0


def substitute(value, root):
    if isinstance(value, str):
        uri = "file://" + urllib.parse.quote(root)
        return value.replace("$ROOT_URI", uri).replace("$ROOT", root)
    if isinstance(value, list):
        return [substitute(v, root) for v in value]
    if isinstance(value, dict):
        return {substitute(k, root): substitute(v, root) for k, v in value.items()}
    return value


def matches(actual, expected):
    if isinstance(expected, dict):
        return isinstance(actual, dict) and all(k in actual and matches(actual[k], v) for k, v in expected.items())
    if isinstance(expected, list):
        return isinstance(actual, list) and len(actual) == len(expected) and all(
            matches(a, e) for a, e in zip(actual, expected))
    return actual == expected and type(actual) is type(expected)


class Client:
    def __init__(self, exe, cwd):
        # Standard error goes to a file (read once the server has ended): a
        # pipe that nobody reads could fill up and stall the server.
        self.stderr = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([exe, "lsp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.stderr, cwd=cwd)
        self.buf = b""
        self.pending = []

    def send_body(self, body):
        data = body.encode()
        self.send_bytes(b"Content-Length: %d\r\n\r\n" % len(data) + data)

    def send_bytes(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def send(self, msg):
        msg = dict(msg)
        msg["jsonrpc"] = "2.0"
        self.send_body(json.dumps(msg))

    def _fill(self, deadline):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return False
        ready, _, _ = select.select([self.proc.stdout], [], [], remaining)
        if not ready:
            return False
        chunk = os.read(self.proc.stdout.fileno(), 65536)
        if not chunk:
            raise AssertionError("the server closed its output")
        self.buf += chunk
        return True

    def read_message(self, timeout):
        deadline = time.monotonic() + timeout
        while True:
            head_end = self.buf.find(b"\r\n\r\n")
            if head_end >= 0:
                headers = self.buf[:head_end].decode().split("\r\n")
                length = None
                for h in headers:
                    name, _, value = h.partition(":")
                    if name.strip().lower() == "content-length":
                        length = int(value.strip())
                if length is None:
                    raise AssertionError("frame without Content-Length: %r" % headers)
                if len(self.buf) >= head_end + 4 + length:
                    body = self.buf[head_end + 4:head_end + 4 + length]
                    self.buf = self.buf[head_end + 4 + length:]
                    return json.loads(body)
            if not self._fill(deadline):
                return None

    def take(self, pred, what):
        for i, m in enumerate(self.pending):
            if pred(m):
                return self.pending.pop(i)
        deadline = time.monotonic() + TIMEOUT
        while True:
            m = self.read_message(max(0.0, deadline - time.monotonic()))
            if m is None:
                raise AssertionError("timed out waiting for %s; unclaimed: %s" % (what, self.pending))
            if pred(m):
                return m
            self.pending.append(m)


def fail(step, message):
    raise AssertionError("step %s: %s" % (json.dumps(step)[:300], message))


def run(exe, scenario_path):
    with open(scenario_path, encoding="utf-8") as f:
        scenario = json.load(f)
    root = tempfile.mkdtemp(prefix="morlix-lsp-")
    client = None
    try:
        for rel, content in scenario.get("workspace", {}).items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if isinstance(content, dict) and "symlink" in content:
                os.symlink(substitute(content["symlink"], root), path)
            elif isinstance(content, dict):
                with open(path, "wb") as f:
                    f.write(bytes.fromhex(content["hex"]))
            else:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(content)
        client = Client(os.path.abspath(exe), root)
        for step in scenario["steps"]:
            step = substitute(step, root)
            if "comment" in step:
                continue
            if "request" in step:
                client.send({"id": step["id"], "method": step["request"], "params": step.get("params", {})})
            elif "notify" in step:
                msg = {"method": step["notify"]}
                if "params" in step:
                    msg["params"] = step["params"]
                client.send(msg)
            elif "raw" in step:
                client.send_body(step["raw"])
            elif "unframed" in step:
                client.send_bytes(step["unframed"].encode() * step.get("times", 1))
            elif "response" in step:
                want = step["response"]
                m = client.take(lambda m: "method" not in m and m.get("id") == want, "response %r" % want)
                if "error" in step:
                    if "error" not in m or m["error"].get("code") != step["error"]:
                        fail(step, "got %s" % json.dumps(m))
                    continue
                if "result" not in m:
                    fail(step, "no result: %s" % json.dumps(m))
                r = m["result"]
                if "result" in step and r != step["result"]:
                    fail(step, "got %s" % json.dumps(r))
                if "result_match" in step and not matches(r, step["result_match"]):
                    fail(step, "got %s" % json.dumps(r))
                if "result_has" in step:
                    for want_item in step["result_has"]:
                        if not isinstance(r, list) or not any(matches(x, want_item) for x in r):
                            fail(step, "no item like %s in %s" % (json.dumps(want_item), json.dumps(r)[:2000]))
                if "result_sorted" in step:
                    key = lambda x: json.dumps(x, sort_keys=True)
                    if not isinstance(r, list) or sorted(r, key=key) != sorted(step["result_sorted"], key=key):
                        fail(step, "got %s" % json.dumps(r))
                if "labels" in step and [x.get("label") for x in r] != step["labels"]:
                    fail(step, "got labels %s" % [x.get("label") for x in r])
            elif "notification" in step:
                method = step["notification"]
                m = client.take(lambda m: m.get("method") == method and "id" not in m, "notification " + method)
                if "params" in step and m.get("params") != step["params"]:
                    fail(step, "got %s" % json.dumps(m.get("params")))
            elif "quiet" in step:
                m = client.read_message(step["quiet"])
                if m is not None:
                    fail(step, "unexpected message %s" % json.dumps(m))
            elif "write" in step:
                with open(os.path.join(root, step["write"]), "w", encoding="utf-8") as f:
                    f.write(step["text"])
            elif "sleep" in step:
                time.sleep(step["sleep"])
            elif "close_stdin" in step:
                client.proc.stdin.close()
            elif "exit_status" in step:
                try:
                    code = client.proc.wait(timeout=TIMEOUT)
                except subprocess.TimeoutExpired:
                    fail(step, "the server did not end")
                if code != step["exit_status"]:
                    fail(step, "exit status %s" % code)
            elif "stderr" in step:
                if client.proc.poll() is None:
                    fail(step, "the server is still running")
                client.stderr.seek(0)
                lines = client.stderr.read().decode("utf-8", "replace").splitlines()
                if lines != step["stderr"]:
                    fail(step, "standard error was %s" % json.dumps(lines))
            else:
                fail(step, "unknown step")
        if client.pending:
            raise AssertionError("unclaimed messages: %s" % json.dumps(client.pending)[:2000])
    except AssertionError:
        if client is not None:
            client.stderr.seek(0)
            sys.stderr.write(client.stderr.read().decode("utf-8", "replace"))
        raise
    finally:
        if client is not None and client.proc.poll() is None:
            client.proc.kill()
            client.proc.wait()
        shutil.rmtree(root, ignore_errors=True)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        run(sys.argv[1], sys.argv[2])
    except AssertionError as e:
        print("FAIL %s: %s" % (os.path.basename(sys.argv[2]), e), file=sys.stderr)
        return 1
    print("ok %s" % os.path.basename(sys.argv[2]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
