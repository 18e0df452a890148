#!/usr/bin/env python3
"""Times `morlix-st lsp` on a generated workspace.

Usage: bench_lsp.py MORLIX_ST [FILES] [KB_PER_FILE]

Generates FILES (default 2000) .st files of about KB_PER_FILE (default 10) KB
each in a scratch directory, starts the server with that root, and prints the
time of: the first workspace symbol request (walk, read and index), a later
one, a references request for a selector used in every file, go-to-definition
and hover, and completion in a 1 MB open document (before and after an edit),
then semantic tokens and references in a 1 MB document of a single line.
"""
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

TIMEOUT = 120.0


def method_text(cls, i):
    return (
        f"{cls} >> step{i}: aValue with: other\n"
        f"    | total count |\n"
        f"    total := aValue + other.\n"
        f"    count := 0.\n"
        f"    1 to: total do: [:k | count := count + (k \\\\ 7)].\n"
        f"    self process: count with: 'step {i} of {cls}'.\n"
        f"    ^ count printString size!\n\n")


def file_text(n, size):
    cls = f"Class{n}"
    parts = [f"Object subclass: #{cls} instanceVariableNames: 'a b c' classVariableNames: '' package: 'Bench'.\n\n"]
    i = 0
    while sum(map(len, parts)) < size:
        parts.append(method_text(cls, i))
        i += 1
    return "".join(parts)


class Client:
    def __init__(self, exe, cwd):
        self.proc = subprocess.Popen([exe, "lsp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=cwd)
        self.buf = bytearray()
        self.next_id = 1

    def send(self, msg):
        msg["jsonrpc"] = "2.0"
        data = json.dumps(msg).encode()
        self.proc.stdin.write(b"Content-Length: %d\r\n\r\n" % len(data) + data)
        self.proc.stdin.flush()

    def read(self):
        return json.loads(self.read_raw())

    def read_raw(self):
        deadline = time.monotonic() + TIMEOUT
        end = length = None
        while True:
            if end is None:
                end = self.buf.find(b"\r\n\r\n")
                if end < 0:
                    end = None
                else:
                    length = int(self.buf[:end].split(b":")[1])
            if end is not None and len(self.buf) >= end + 4 + length:
                body = bytes(self.buf[end + 4:end + 4 + length])
                del self.buf[:end + 4 + length]
                return body
            ready, _, _ = select.select([self.proc.stdout], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                raise SystemExit("timed out")
            chunk = os.read(self.proc.stdout.fileno(), 1 << 20)
            if not chunk:
                raise SystemExit("server ended")
            self.buf += chunk

    def request(self, method, params):
        rid = self.next_id
        self.next_id += 1
        start = time.perf_counter()
        self.send({"id": rid, "method": method, "params": params})
        while True:
            raw = self.read_raw()
            # The server's time: until the whole answer has arrived, without
            # the decoding here (several megabytes of JSON for the large
            # answers take this client longer than the server).
            ms = (time.perf_counter() - start) * 1000
            m = json.loads(raw)
            if m.get("id") == rid:
                return m.get("result"), ms

    def median(self, method, params, times=5):
        """The result and the median time of `times` identical requests."""
        runs = [self.request(method, params) for _ in range(times)]
        ms = sorted(t for _, t in runs)[times // 2]
        return runs[-1][0], ms

    def notify(self, method, params):
        self.send({"method": method, "params": params})


def main():
    exe = os.path.abspath(sys.argv[1])
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    kb = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    root = tempfile.mkdtemp(prefix="morlix-lsp-bench-")
    try:
        total = 0
        for n in range(files):
            text = file_text(n, kb * 1024)
            total += len(text)
            sub = os.path.join(root, f"pkg{n % 20}")
            os.makedirs(sub, exist_ok=True)
            with open(os.path.join(sub, f"class{n}.st"), "w") as f:
                f.write(text)
        big = file_text(99999, 1 << 20) + "x := Class5 new.\nx pro"
        print(f"workspace: {files} files, {total / 1e6:.1f} MB; open document {len(big) / 1e6:.1f} MB")
        c = Client(exe, root)
        c.request("initialize", {"rootUri": "file://" + root})
        c.notify("initialized", {})
        uri = "file://" + root + "/open.st"

        def row(name, ms, note=""):
            print(f"  {name:<44} {ms:8.1f} ms  {note}")

        res, ms = c.request("workspace/symbol", {"query": "Class1234 >> step3:"})
        row("first workspace/symbol (walk+read+index)", ms, f"{len(res)} symbols")
        res, ms = c.median("workspace/symbol", {"query": "Class1234 >> step3:"})
        row("workspace/symbol again (median of 5)", ms, f"{len(res)} symbols")
        res, ms = c.request("workspace/symbol", {"query": ""})
        row("workspace/symbol, every method", ms, f"{len(res)} symbols")

        c.notify("textDocument/didOpen", {"textDocument": {"uri": uri, "languageId": "smalltalk", "version": 1, "text": big}})
        lines = big.split("\n")
        last = len(lines) - 1
        send_line = next(i for i, l in enumerate(lines) if "self process:" in l)
        pos = {"line": send_line, "character": 10}
        res, ms = c.request("textDocument/references", {"textDocument": {"uri": uri}, "position": pos, "context": {"includeDeclaration": True}})
        row("references process:with: (first)", ms, f"{len(res)} locations")
        res, ms = c.request("textDocument/references", {"textDocument": {"uri": uri}, "position": pos, "context": {"includeDeclaration": True}})
        row("references process:with: (again)", ms, f"{len(res)} locations")
        step_line = next(i for i, l in enumerate(lines) if l.startswith("Class99999 >> step7:"))
        step_pos = {"line": step_line, "character": len("Class99999 >> st")}
        res, ms = c.median("textDocument/references", {"textDocument": {"uri": uri}, "position": step_pos, "context": {"includeDeclaration": True}})
        row("references step7:with: (median of 5)", ms, f"{len(res)} locations")
        def_pos = {"line": 2, "character": len("Class99999 >> st")}
        res, ms = c.median("textDocument/definition", {"textDocument": {"uri": uri}, "position": def_pos})
        row("definition (median of 5)", ms)
        res, ms = c.median("textDocument/hover", {"textDocument": {"uri": uri}, "position": pos})
        row("hover (median of 5)", ms)
        small_uri = "file://" + root + "/small.st"
        c.notify("textDocument/didOpen", {"textDocument": {"uri": small_uri, "languageId": "smalltalk", "version": 1,
                                                           "text": "x := Class5 new.\nx step7: 1 with: 2.\n"}})
        res, ms = c.median("textDocument/hover", {"textDocument": {"uri": small_uri},
                                                  "position": {"line": 1, "character": 4}})
        row("hover in a small document (median of 5)", ms, "found" if res else "nothing")
        end = {"line": last, "character": len(lines[last])}
        res, ms = c.request("textDocument/completion", {"textDocument": {"uri": uri}, "position": end})
        row("completion in the 1 MB document (first)", ms, f"{len(res)} items")
        res, ms = c.median("textDocument/completion", {"textDocument": {"uri": uri}, "position": end})
        row("completion in the 1 MB document (median of 5)", ms, f"{len(res)} items")
        c.notify("textDocument/didChange", {"textDocument": {"uri": uri, "version": 2}, "contentChanges": [
            {"range": {"start": end, "end": end}, "text": "c"}]})
        end2 = {"line": last, "character": end["character"] + 1}
        res, ms = c.request("textDocument/completion", {"textDocument": {"uri": uri}, "position": end2})
        row("completion after an edit", ms, f"{len(res)} items")
        res, ms = c.request("textDocument/semanticTokens/full", {"textDocument": {"uri": uri}})
        row("semantic tokens of the 1 MB document", ms, f"{len(res['data']) // 5} tokens")
        # A document of one 1 MB line: every position lies on it.
        one_line = "x := self at: 1 put: 'caf\u00e9 \U0001F600'. y foo: x bar: 2. " * 20000
        line_uri = "file://" + root + "/oneline.st"
        c.notify("textDocument/didOpen", {"textDocument": {"uri": line_uri, "languageId": "smalltalk", "version": 1,
                                                           "text": one_line}})
        res, ms = c.request("textDocument/semanticTokens/full", {"textDocument": {"uri": line_uri}})
        row(f"semantic tokens of one {len(one_line.encode()) / 1e6:.1f} MB line", ms, f"{len(res['data']) // 5} tokens")
        far = {"line": 0, "character": len(one_line) - 20}
        res, ms = c.request("textDocument/references", {"textDocument": {"uri": line_uri}, "position": far,
                                                        "context": {"includeDeclaration": True}})
        row("references on that line (first)", ms, f"{len(res)} locations")
        res, ms = c.median("textDocument/references", {"textDocument": {"uri": line_uri}, "position": far,
                                                       "context": {"includeDeclaration": True}})
        row("references on that line (median of 5)", ms, f"{len(res)} locations")
        res, ms = c.median("textDocument/hover", {"textDocument": {"uri": line_uri}, "position": far})
        row("hover on that line (median of 5)", ms)
        c.request("shutdown", None)
        c.notify("exit", None)
        c.proc.wait(timeout=TIMEOUT)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
