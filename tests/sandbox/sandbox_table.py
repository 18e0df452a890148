#!/usr/bin/env python3
"""The sandbox table: every guarded operation under each --sandbox mode.

    sandbox_table.py MORLIX_ST

Each row is one statement; for each mode it either works (the printed answer
is given, standard error stays empty unless the row names what it holds) or
is refused (the exact denial line, the unhandled-exception line, status 1,
and nothing printed after it).  Rows with an effect on the file system also
check that a refused operation left the scratch directory untouched.  Every
run gets a fresh scratch directory as its working directory, so resources are
reported exactly as written.  The servers a row talks to are only a free
port on 127.0.0.1 with nothing listening; every run has a timeout.  With
MORLIX_TEST_GC_STRESS=N every run collects at a threshold of N objects.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile

TIMEOUT = 20.0
MODES = ("permissive", "read-only", "restrictive")
MESSAGES = {
    "file_read": "file read access denied by sandbox policy",
    "file_write": "file write access denied by sandbox policy",
    "network_request": "network access denied by sandbox policy",
    "process_exec": "process execution denied by sandbox policy",
}


class Works:
    """The statement runs; `out` is what its value prints; `err` is the exact
    standard error (empty by default)."""

    def __init__(self, out, err=""):
        self.out = out
        self.err = err


class Denied:
    def __init__(self, operation, resource):
        self.operation = operation
        self.resource = resource


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


PORT = free_port()
DNU = "Message not understood: "

# Shorthands for the three modes.
def all_work(out, err=""):
    return {m: Works(out, err) for m in MODES}


def reads(out, resource):
    """A read of an existing path: works unless restrictive."""
    return {"permissive": Works(out), "read-only": Works(out), "restrictive": Denied("file_read", resource)}


def writes(out, resource, operation="file_write"):
    """A write: works only in permissive mode."""
    return {"permissive": Works(out), "read-only": Denied(operation, resource),
            "restrictive": Denied(operation, resource)}


def strict_reads(out, resource):
    """A read of a missing path: refused wherever the check is strict."""
    return {"permissive": Works(out), "read-only": Denied("file_read", resource),
            "restrictive": Denied("file_read", resource)}


def guarded(out, operation, resource, err=""):
    """Processes and the network: permissive only."""
    return {"permissive": Works(out, err), "read-only": Denied(operation, resource),
            "restrictive": Denied(operation, resource)}


def caught(text):
    return "[" + text + "] on: Exception do: [:e | e messageText]"


HANDLE_DENIED = "Sandbox: file read not allowed: "

# (statement, expectations by mode, effect) -- effect: a path and what the
# operation does to it when it works: "created", "removed", or "never" (it
# must not exist after any run); checked after each run.
ROWS = [
    # Reads.
    ("File read: 'exist.txt'", reads("data", "exist.txt"), None),
    ("File read: 'missing.txt'", strict_reads("nil", "missing.txt"), None),
    ("File read: 'exist.txt' encoding: 'latin1'", reads("data", "exist.txt"), None),
    ("File size: 'exist.txt'", reads("4", "exist.txt"), None),
    ("(File readBinary: 'exist.txt') size", reads("4", "exist.txt"), None),
    ("File glob: 'sub/*.txt'", reads("#(sub/a.txt)", "sub"), None),
    ("File glob: './sub/*.txt'", reads("#(./sub/a.txt)", "./sub"), None),
    ("File glob: '*.txt'", strict_reads("#(exist.txt victim.txt)", ""), None),
    ("File glob: ''", reads("#()", "."), None),
    ("Lines open: 'exist.txt'", reads("<MmapLineStream offset:0>", "exist.txt"), None),
    ("Lines open: 'missing.txt'", strict_reads("nil", "missing.txt"), None),
    ("Lines openPairs: 'exist.txt'", reads("<MmapLineStream offset:4>", "exist.txt"), None),
    ("Lines openPairs: 'missing.txt'", strict_reads("nil", "missing.txt"), None),
    # Opening a file handle: a refusal is an exception the script handles.
    (caught("Lines openHandle: 'exist.txt'"),
     {"permissive": Works("<FileHandle>"), "read-only": Works("<FileHandle>"),
      "restrictive": Works(HANDLE_DENIED + "exist.txt")}, None),
    (caught("Lines openHandle: 'missing.txt'"),
     {"permissive": Works("Cannot open file 'missing.txt': No such file or directory (os error 2)"),
      "read-only": Works(HANDLE_DENIED + "missing.txt"),
      "restrictive": Works(HANDLE_DENIED + "missing.txt")}, None),
    # Writes.
    ("File write: 'new.txt' content: 'x'", writes("true", "new.txt"), ("new.txt", "created")),
    ("File write: 'exist.txt' content: 'x'", writes("true", "exist.txt"), None),
    (caught("File write: 'new.txt' content: 42"),
     {"permissive": Works(DNU + "write:content:"), "read-only": Denied("file_write", "new.txt"),
      "restrictive": Denied("file_write", "new.txt")}, ("new.txt", "never")),
    ("File appendTo: 'new.txt' content: 'x'", writes("true", "new.txt"), ("new.txt", "created")),
    (caught("File appendTo: 'new.txt' content: 42"), all_work(DNU + "appendTo:content:"), None),
    ("File delete: 'victim.txt'", writes("true", "victim.txt"), ("victim.txt", "removed")),
    ("File mkdir: 'made/deep'", writes("true", "made/deep"), ("made", "created")),
    ("File writeBinary: 'new.bin' content: (ByteArray new: 2)", writes("true", "new.bin"), ("new.bin", "created")),
    (caught("File writeBinary: 'new.bin' content: 'text'"), all_work(DNU + "writeBinary:content:"), None),
    ("File copy: 'exist.txt' to: 'copy.txt'",
     {"permissive": Works("true"), "read-only": Denied("file_write", "copy.txt"),
      "restrictive": Denied("file_read", "exist.txt")}, ("copy.txt", "created")),
    ("File copy: 'missing.txt' to: 'copy.txt'", strict_reads("false", "missing.txt"), ("copy.txt", "never")),
    ("File move: 'victim.txt' to: 'moved.txt'", writes("true", "victim.txt"), ("moved.txt", "created")),
    # Processes.
    ("Process run: 'true' args: #()", guarded("0", "process_exec", "true"), None),
    ("Process run: '  true  now' args: #()", guarded("-1", "process_exec", "  true  now"), None),
    ("Process output: 'echo' args: #('hi' 'there')", guarded("hi there\n", "process_exec", "echo"), None),
    ("(ChildProcess spawn: 'sh' args: #('-c' 'exit 3')) exitCode", guarded("3", "process_exec", "sh"), None),
    ("Process run: 'touch' args: #('touched')", guarded("0", "process_exec", "touch"), ("touched", "created")),
    (caught("Process run: 42 args: #()"), all_work(DNU + "run:args:"), None),
    (caught("Process run: 'true' args: 'no array'"),
     guarded(DNU + "run:args:", "process_exec", "true"), None),
    (caught("Process output: 'true' args: 'no array'"), all_work(DNU + "output:args:"), None),
    (caught("ChildProcess spawn: 'true' args: nil"), all_work(DNU + "spawn:args:"), None),
    # The network.
    ("Http get: 'http://127.0.0.1:%d/path?q=1'" % PORT, guarded("nil", "network_request", "127.0.0.1"), None),
    ("Tcp connect: '127.0.0.1' port: %d" % PORT, guarded("nil", "network_request", "127.0.0.1"), None),
    ("Tcp connect: 'localhost' port: %d timeout: 1000" % PORT,
     guarded("nil", "network_request", "localhost"), None),
    # SQLite: read-only opens existing files read-only and never creates;
    # restrictive refuses files like a read, but not ":memory:".
    ("Sqlite open: 'fresh.db'",
     {"permissive": Works("<Sqlite>"), "read-only": Works("nil"),
      "restrictive": Denied("file_read", "fresh.db")}, ("fresh.db", "created")),
    ("(Sqlite open: 'exist.db') execute: 'CREATE TABLE t (x)'",
     {"permissive": Works("<Sqlite>"), "read-only": Works("nil"),
      "restrictive": Denied("file_read", "exist.db")}, None),
    ("Sqlite open: ':memory:'", all_work("<Sqlite>"), None),
    # Plug-ins: a refusal prints its line and answers nil; the run goes on.
    ("Plugin load: 'no_such_plugin'",
     {"permissive": Works("nil", None),
      "read-only": Works("nil", "sandbox: plugin_load on 'no_such_plugin': plugin loading denied by sandbox policy\n"),
      "restrictive": Works("nil", "sandbox: plugin_load on 'no_such_plugin': plugin loading denied by sandbox policy\n")},
     None),
    # Never checked.
    ("File exists: 'missing.txt'", all_work("false"), None),
    ("Path exists: 'exist.txt'", all_work("true"), None),
    ("File isDirectory: 'sub'", all_work("true"), None),
    ("Path isDirectory: 'missing'", all_work("false"), None),
    ("(Directory entries: 'sub') size", all_work("1"), None),
    ("Env at: 'MORLIX_SANDBOX_TABLE' put: 'v'", all_work("nil"), None),
    ("Path absolute: 'missing.txt'", all_work("nil"), None),
]

# In restrictive mode opening a TCP listener asks the network check; in the
# other modes listening is not checked (a listener binds every interface, so
# those modes are left to the listener tests, which use their own port).
LISTENER = ("TcpListener listen: 0", {"restrictive": Denied("network_request", "0.0.0.0")}, None)

PRELUDE = """Object subclass: #Lines instanceVariableNames: ''.
Lines class >> open: path <primitive: 80> ^'declined' !
Lines class >> openPairs: path <primitive: 83> ^'declined' !
Lines class >> openHandle: path <primitive: 85> ^'declined' !
"""


def make_scratch():
    d = tempfile.mkdtemp(prefix="morlix-sandbox-")
    with open(os.path.join(d, "exist.txt"), "w") as f:
        f.write("data")
    with open(os.path.join(d, "victim.txt"), "w") as f:
        f.write("v")
    os.mkdir(os.path.join(d, "sub"))
    with open(os.path.join(d, "sub", "a.txt"), "w") as f:
        f.write("a")
    import sqlite3
    con = sqlite3.connect(os.path.join(d, "exist.db"))
    con.execute("CREATE TABLE present (x)")
    con.commit()
    con.close()
    return d


def run_case(exe, statement, mode, expect, effect):
    scratch = make_scratch()
    try:
        script = PRELUDE + "'before' printNl.\n(" + statement + ") printNl.\n'after' printNl.\n"
        with open(os.path.join(scratch, "case.st"), "w") as f:
            f.write(script)
        env = dict(os.environ)
        env.pop("MORLIX_ST_PLUGIN_PATH", None)
        if os.environ.get("MORLIX_TEST_GC_STRESS"):
            env["MORLIX_ST_GC_THRESHOLD"] = os.environ["MORLIX_TEST_GC_STRESS"]
        try:
            p = subprocess.run([exe, "run", "case.st", "--sandbox", mode], cwd=scratch, env=env,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            return ["timed out"]
        out = p.stdout.decode("utf-8", "replace")
        err = p.stderr.decode("utf-8", "replace")
        if "MORLIX_ST_GC_THRESHOLD" in env:
            err = "".join(l for l in err.splitlines(True) if not l.startswith("[GC] "))
        problems = []
        if isinstance(expect, Works):
            want = "before\n" + expect.out + "\nafter\n"
            if p.returncode != 0:
                problems.append("status %d, expected 0" % p.returncode)
            if out != want:
                problems.append("stdout %r, expected %r" % (out, want))
            if expect.err is not None and err != expect.err:
                problems.append("stderr %r, expected %r" % (err, expect.err))
        else:
            line = "sandbox: %s on '%s': %s" % (expect.operation, expect.resource, MESSAGES[expect.operation])
            lines = err.splitlines()
            if p.returncode != 1:
                problems.append("status %d, expected 1" % p.returncode)
            if out != "before\n":
                problems.append("stdout %r, expected only the line before" % out)
            if lines[:2] != [line, "unhandled exception: " + line]:
                problems.append("stderr %r, expected to start with %r" % (err, line))
        if effect is not None:
            path, creates = effect
            present = os.path.exists(os.path.join(scratch, path))
            took_effect = isinstance(expect, Works) and not expect.out.startswith(DNU) \
                and expect.out not in ("false", "nil")
            wanted = {"created": took_effect, "removed": not took_effect, "never": False}[creates]
            if present != wanted:
                problems.append("%s %s after the run" % (path, "exists" if present else "is missing"))
        return problems
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    exe = os.path.abspath(sys.argv[1])
    failures = 0
    rows = ROWS + [LISTENER]
    count = 0
    for statement, expects, effect in rows:
        for mode in MODES:
            if mode not in expects:
                continue
            count += 1
            problems = run_case(exe, statement, mode, expects[mode], effect)
            if problems:
                failures += 1
                print("FAIL %-12s %s" % (mode, statement))
                for pr in problems:
                    print("     " + pr)
    print("%d cases, %d failed" % (count, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
