"""Runs the examples of README.md as a reader would, so that they never go stale.

    readme_test.py MORLIX_ST SOURCE_DIR

- The program shown under "The language at a glance" is examples/glance.st
  word for word (the script test examples/glance runs that file).
- Every `./dev run ...` command line in a code block runs (as MORLIX_ST run
  ..., in a scratch directory, paths taken from SOURCE_DIR) with status 0;
  a monitor given `--rounds 0` runs one round (status 1 when a check was
  down); one that ends in `&` starts a server, which is reached with the
  README's own curl lines (port 8080 replaced by a free one) and then stopped.
- The `#!` script and its `./hello a b` run print what they say.
- The plug-in section: the C code compiles with the README's cc line, and
  each statement of the Smalltalk block prints what its comment says.
Parts whose tool is missing (cc, curl) are skipped with a line saying so.
Exit status 0 when every part passes, 1 otherwise.
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "host"))
from host_test import free_port, wait_listening  # noqa: E402

MORLIX = os.path.abspath(sys.argv[1])
SOURCE = os.path.abspath(sys.argv[2])
README = open(os.path.join(SOURCE, "README.md"), encoding="utf-8").read()
failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what)


def blocks(text):
    """(language, body) of every fenced code block, in order."""
    return [(m.group(1), m.group(2)) for m in re.finditer(r"^```(\w*)\n(.*?)^```$", text, re.S | re.M)]


def section(title):
    start = README.index("\n## " + title + "\n")
    end = README.find("\n## ", start + 1)
    return README[start:end if end >= 0 else len(README)]


def run(args, cwd, timeout=60, env=None):
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=timeout,
                          env=dict(os.environ, **(env or {})))


def morlix_args(line):
    """`./dev run X ARGS` -> MORLIX run X' ARGS' (paths into SOURCE_DIR)."""
    words = shlex.split(line)[2:]
    if "--rounds" in words:
        # A monitor that runs until Ctrl-C (rounds 0) is run for one round.
        words[words.index("--rounds") + 1] = "1"
    return [MORLIX, "run"] + [os.path.join(SOURCE, w) if os.path.exists(os.path.join(SOURCE, w)) else w
                              for w in words]


def check_glance():
    glance = [body for lang, body in blocks(section("The language at a glance")) if lang == "smalltalk"]
    with open(os.path.join(SOURCE, "examples", "glance.st"), encoding="utf-8") as f:
        if not glance or glance[0] != f.read():
            fail("the program under 'The language at a glance' is not examples/glance.st")


def check_dev_run_lines(scratch):
    lines = [l.strip() for _, body in blocks(README) for l in body.splitlines() if l.startswith("./dev run ")]
    if not lines:
        fail("no ./dev run lines found")
    for line in lines:
        if line.endswith("&"):
            check_server(line[:-1].strip(), scratch)
            continue
        r = run(morlix_args(line), scratch)
        statuses = (0, 1) if "--rounds" in line else (0,)
        if r.returncode not in statuses or not r.stdout.strip() or ("todo.st list" in line and "buy milk" not in r.stdout):
            fail("%s: status %d, output %r, errors %r" % (line, r.returncode, r.stdout[:200], r.stderr[:200]))
        else:
            print("ok: " + line)


def check_server(line, scratch):
    curls = [l.strip() for _, body in blocks(README) for l in body.splitlines()
             if l.startswith("curl ") and "127.0.0.1:8080" in l]
    if shutil.which("curl") is None:
        print("skipped: %s (curl is not installed)" % line)
        return
    port = free_port()
    args = morlix_args(line)
    args[-1] = str(port)
    proc = subprocess.Popen(args, cwd=scratch, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        if not wait_listening(port, proc):
            fail("%s: the server did not listen" % line)
            return
        for c in curls:
            argv = ["curl", "-s", "-m", "10", "-w", "\n%{http_code}"] + \
                   [w.strip("'") for w in re.findall(r"'[^']*'|\S+", c)[1:]]
            argv = [w.replace("127.0.0.1:8080", "127.0.0.1:%d" % port) for w in argv]
            r = run(argv, scratch, timeout=20)
            status = r.stdout.rsplit("\n", 1)[-1]
            if r.returncode != 0 or not status.startswith("2"):
                fail("%s: status %s, %r" % (c, status, r.stdout[:200]))
            else:
                print("ok: " + c)
        if "buy milk" not in r.stdout:
            fail("the notes listed do not hold the one added: %r" % r.stdout[:200])
    finally:
        proc.kill()
        proc.wait(timeout=10)


def check_hashbang(scratch):
    body = next(b for _, b in blocks(README) if b.startswith("#!/usr/bin/env -S morlix-st run\n"))
    path = os.path.join(scratch, "hello")
    with open(path, "w", encoding="utf-8") as f:
        f.write(body)
    r = run([MORLIX, "run", path, "a", "b"], scratch)
    if r.returncode != 0 or r.stdout != "Hello from a script\n#(a b)\n":
        fail("the #! script: status %d, output %r" % (r.returncode, r.stdout))
    else:
        print("ok: the #! script")


def check_plugin(scratch):
    part = section("Writing a plug-in")
    code = {lang: body for lang, body in blocks(part)}
    cc_line = next(l for _, b in blocks(part) for l in b.splitlines() if l.startswith("cc "))
    if shutil.which("cc") is None:
        print("skipped: the plug-in example (cc is not installed)")
        return
    with open(os.path.join(scratch, "geo.c"), "w", encoding="utf-8") as f:
        f.write(code["c"])
    os.makedirs(os.path.join(scratch, "plugins"), exist_ok=True)
    argv = [w.replace("-Isrc/plugin", "-I" + os.path.join(SOURCE, "src", "plugin")) for w in cc_line.split()]
    r = run(argv, scratch, timeout=120)
    if r.returncode != 0:
        fail("%s: %s" % (cc_line, r.stderr[:400]))
        return
    statements = [l for l in code["smalltalk"].splitlines() if l.strip()]
    wanted = [re.search(r'"([^"]*)"\s*$', l).group(1).split(" (")[0] for l in statements]
    with open(os.path.join(scratch, "geo.st"), "w", encoding="utf-8") as f:
        f.write(code["smalltalk"])
    r = run([MORLIX, "run", "geo.st"], scratch, env={"MORLIX_ST_PLUGIN_PATH": ""})
    got = r.stdout.splitlines()
    if r.returncode != 0 or got != wanted:
        fail("the plug-in example: status %d, printed %r, the comments say %r" % (r.returncode, got, wanted))
    else:
        print("ok: the plug-in example")


def main():
    scratch = tempfile.mkdtemp(prefix="readme-")
    try:
        check_glance()
        check_dev_run_lines(scratch)
        check_hashbang(scratch)
        check_plugin(scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
