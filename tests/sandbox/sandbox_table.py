#!/usr/bin/env python3
"""The sandbox table: every guarded operation under each --sandbox mode.

    sandbox_table.py MORLIX_ST

Each row is one statement; for each mode it either works (the printed answer
is given, standard error stays empty unless the row names what it holds) or
is refused (the exact denial line, the unhandled-exception line, status 1,
and nothing printed after it).  Rows with an effect on the file system also
check that a refused operation left the scratch directory untouched.  Every
run gets a fresh scratch directory as its working directory, so resources are
reported exactly as written, and a fresh temporary directory (TMPDIR and
SQLITE_TMPDIR).  In the read-only and restrictive modes every run must leave
both as they were: the same names, file sizes and directory times; and no
run may leave the JIT's profiler map /tmp/perf-PID.map unless its row says
so.  The servers a row talks to are only a free port on 127.0.0.1 with
nothing listening; every run has a timeout.  With MORLIX_TEST_GC_STRESS=N
every run collects at a threshold of N objects.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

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

# The roads that reach files without a guarded primitive: loading source at
# compile time, SQLite's own files, the JIT's profiler map.  Rows carry a
# fourth element: fixture files ("files"), environment for the run ("env")
# and the modes in which the profiler map is made ("perf_map").
SECRET = {"private/token.st": "'api-key-123'\n", "private/notes.txt": "secret words here\n",
          "private/Evil.st": "Object subclass: #Evil instanceVariableNames: ''.\n'evil ran' printNl.\n",
          "lib/Secret/Secret.st": "'secret module ran' printNl.\n",
          "private/Other/Other.st": "'library path module ran' printNl.\n"}
# A prelude on disk that differs from the embedded one by one method.
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
with open(os.path.join(REPO, "lib", "Collections.st"), encoding="utf-8") as f:
    DISK_PRELUDE = {"lib/Collections.st": f.read() + "\nObject >> secretMarker\n    ^'prelude from disk'\n!\n"}
TEMP_WORK = ("execute: 'PRAGMA cache_size = 10'; "
             "execute: 'CREATE TEMP TABLE big AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
             "FROM c WHERE x < 20000) SELECT x, randomblob(100) AS b FROM c'; "
             "queryScalar: 'SELECT count(*) FROM (SELECT x FROM big ORDER BY b)'")


def not_found(kind, name):
    line = {"fileIn": "fileIn: cannot find %s\n" % name,
            "import": "Module import: cannot find module '%s'\n" % name}[kind]
    return Works("nil", line)


LOADING_ROWS = [
    # Restrictive mode reads no source file: only the embedded library.  In
    # the other modes the file is read (no "cannot find" line) and, as for
    # every file-in and import, its top-level statements never run.
    ("Smalltalk fileIn: 'private/token.st'",
     {"permissive": Works("nil"), "read-only": Works("nil"),
      "restrictive": not_found("fileIn", "private/token.st")}, None, {"files": SECRET}),
    ("Smalltalk fileIn: 'private/notes.txt'",
     {"restrictive": not_found("fileIn", "private/notes.txt")}, None, {"files": SECRET}),
    ("Module import: 'private/Evil'",
     {"permissive": Works("nil"), "read-only": Works("nil"),
      "restrictive": not_found("import", "private/Evil")}, None, {"files": SECRET}),
    ("Module import: 'Secret'",
     {"permissive": Works("nil"), "read-only": Works("nil"),
      "restrictive": not_found("import", "Secret")}, None, {"files": SECRET}),
    ("Module import: 'Other'", {"restrictive": not_found("import", "Other")}, None,
     {"files": SECRET, "env": {"MORLIX_ST_LIB_PATH": "private"}}),
    # An embedded module still resolves, and the prelude is the embedded one.
    ("Module import: 'Maybe'", {"restrictive": Works("nil")}, None, {"files": {"lib/Maybe/Maybe.st": "junk !\n"}}),
    ("[3 secretMarker] on: MessageNotUnderstood do: [:e | 'embedded prelude']",
     {"permissive": Works("prelude from disk"), "read-only": Works("prelude from disk"),
      "restrictive": Works("embedded prelude")}, None, {"files": DISK_PRELUDE}),
    # SQLite where files may not be written: nothing created, changed or
    # removed (a WAL database included), no URI that changes file handling,
    # temporary storage in memory whatever the script or TMPDIR ask.
    ("(Sqlite open: 'wal.db') queryScalar: 'SELECT count(*) FROM t'",
     {"permissive": Works("2"), "read-only": Works("2"), "restrictive": Denied("file_read", "wal.db")}, None, {}),
    ("Sqlite open: 'walonly.db'",
     {"permissive": Works("<Sqlite>"), "read-only": Works("nil"), "restrictive": Denied("file_read", "walonly.db")},
     None, {}),
    ("(Sqlite open: 'file:exist.db?vfs=unix-dotfile') ifNotNil: [:d | d queryScalar: 'SELECT count(*) FROM present']",
     {"permissive": Works("0"), "read-only": Works("nil"),
      "restrictive": Denied("file_read", "file:exist.db?vfs=unix-dotfile")}, None, {}),
    ("(Sqlite open: 'file:exist.db?mode=ro') queryScalar: 'SELECT count(*) FROM present'",
     {"permissive": Works("0"), "read-only": Works("0"),
      "restrictive": Denied("file_read", "file:exist.db?mode=ro")}, None, {}),
    ("(Sqlite open: ':memory:') execute: 'PRAGMA temp_store_directory = ''sub'''; "
     "execute: 'PRAGMA temp_store = FILE'; " + TEMP_WORK, all_work("<Sqlite>"), None, {}),
    ("(Sqlite open: ':memory:') " + TEMP_WORK, all_work("<Sqlite>"), None, {}),
    ("(Sqlite open: ':memory:') queryScalar: 'PRAGMA temp_store'",
     {"permissive": Works("0"), "read-only": Works("2"), "restrictive": Works("2")}, None, {}),
    # The profiler map: asked for only at start-up, made only where files may
    # be written.
    ("Lines spin: 1000", all_work("500500"), None, {"env": {"PERF_BUILDID_DIR": "x"}, "perf_map": ["permissive"]}),
    ("{Env at: 'PERF_BUILDID_DIR' put: 'x'. Lines spin: 1000}", all_work("#(nil 500500)"), None, {}),
]

# In restrictive mode opening a TCP listener asks the network check; in the
# other modes listening is not checked (a listener binds every interface, so
# those modes are left to the listener tests, which use their own port).
LISTENER = ("TcpListener listen: 0", {"restrictive": Denied("network_request", "0.0.0.0")}, None)

PRELUDE = """Object subclass: #Lines instanceVariableNames: ''.
Lines class >> open: path <primitive: 80> ^'declined' !
Lines class >> openPairs: path <primitive: 83> ^'declined' !
Lines class >> openHandle: path <primitive: 85> ^'declined' !
Lines class >> spin: n | s | s := 0. 1 to: n do: [:i | s := s + i]. ^s !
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
    # A WAL database that nothing has open (no -wal, no -shm file), and a
    # copy of it with a -wal file but no -shm file.
    con = sqlite3.connect(os.path.join(d, "wal.db"))
    con.execute("PRAGMA journal_mode = WAL")
    con.execute("CREATE TABLE t (x)")
    con.execute("INSERT INTO t VALUES (1), (2)")
    con.commit()
    con.close()
    shutil.copy(os.path.join(d, "wal.db"), os.path.join(d, "walonly.db"))
    open(os.path.join(d, "walonly.db-wal"), "wb").close()
    return d


def add_files(root, files):
    for rel, text in (files or {}).items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


def tree(root):
    """Names, file sizes and directory times under `root`."""
    out = {".": ("dir", os.stat(root).st_mtime_ns)}
    for dirpath, dirnames, filenames in os.walk(root):
        for n in dirnames:
            p = os.path.join(dirpath, n)
            out[os.path.relpath(p, root)] = ("dir", os.stat(p).st_mtime_ns)
        for n in filenames:
            p = os.path.join(dirpath, n)
            out[os.path.relpath(p, root)] = ("file", os.lstat(p).st_size)
    return out


def tree_changes(before, after):
    changes = []
    for name in sorted(set(before) | set(after)):
        if name not in after:
            changes.append(name + " removed")
        elif name not in before:
            changes.append(name + " created")
        elif before[name] != after[name]:
            changes.append(name + (" changed" if before[name][0] == "dir" else " resized"))
    return changes


def run_case(exe, statement, mode, expect, effect, options):
    scratch = make_scratch()
    tmp = tempfile.mkdtemp(prefix="morlix-sandbox-tmp-")
    try:
        add_files(scratch, options.get("files"))
        script = PRELUDE + "'before' printNl.\n(" + statement + ") printNl.\n'after' printNl.\n"
        with open(os.path.join(scratch, "case.st"), "w") as f:
            f.write(script)
        env = dict(os.environ)
        for name in ("MORLIX_ST_PLUGIN_PATH", "MORLIX_ST_LIB_PATH", "PERF_BUILDID_DIR"):
            env.pop(name, None)
        env["TMPDIR"] = env["SQLITE_TMPDIR"] = tmp
        env.update(options.get("env", {}))
        if os.environ.get("MORLIX_TEST_GC_STRESS"):
            env["MORLIX_ST_GC_THRESHOLD"] = os.environ["MORLIX_TEST_GC_STRESS"]
        before = (tree(scratch), tree(tmp))
        started = time.time()
        proc = subprocess.Popen([exe, "run", "case.st", "--sandbox", mode], cwd=scratch, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        perf_map = "/tmp/perf-%d.map" % proc.pid
        try:
            stdout, stderr = proc.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            return ["timed out"]
        p = subprocess.CompletedProcess(proc.args, proc.returncode, stdout, stderr)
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
        if mode != "permissive":
            for where, old, new in (("", before[0], tree(scratch)), ("TMPDIR/", before[1], tree(tmp))):
                problems += [where + c for c in tree_changes(old, new)]
        # A map left by an earlier process of the same pid is older than
        # the run.
        made_map = os.path.lexists(perf_map) and os.lstat(perf_map).st_mtime >= started - 1
        if made_map != (mode in options.get("perf_map", ())):
            problems.append("%s %s" % (perf_map, "made" if made_map else "not made"))
        if made_map:
            os.unlink(perf_map)
        return problems
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    exe = os.path.abspath(sys.argv[1])
    failures = 0
    rows = [row + ({},) for row in ROWS + [LISTENER]] + LOADING_ROWS
    count = 0
    for statement, expects, effect, options in rows:
        for mode in MODES:
            if mode not in expects:
                continue
            count += 1
            problems = run_case(exe, statement, mode, expects[mode], effect, options)
            if problems:
                failures += 1
                print("FAIL %-12s %s" % (mode, statement))
                for pr in problems:
                    print("     " + pr)
    print("%d cases, %d failed" % (count, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
