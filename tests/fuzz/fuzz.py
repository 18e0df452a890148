#!/usr/bin/env python3
"""Runs random programs three ways and checks that they agree.

    fuzz.py MORLIX_ST COUNT FIRST_SEED [--jobs N] [--keep DIR] [--timeout S]

For each seed from FIRST_SEED on, genprog.py writes a program, and morlix-st
runs it in a scratch directory
  jit     as shipped:                      morlix-st run prog.st
  nojit   without the JIT:                 morlix-st run --no-jit prog.st
  noopt   compiled without the speed transformations, without the JIT:
                                           MORLIX_ST_NO_OPT=1 morlix-st run --no-jit prog.st
The three must give the same exit status, standard output and standard
error (lines starting "[JIT] " or "[GC] " aside), and every section of the
program whose output genprog.py computed itself must print just that.  A
run that takes longer than the timeout (20 s) fails too.

For each seed that fails the report gives the seed, what differs (a diff
between the ways, or between a section and what it must print) and the
whole program; --keep DIR also writes it to DIR/seed-N.st with the three
outputs beside it.  The last line counts the programs that passed and
failed; the exit status is 1 when any failed.
"""

import argparse
import difflib
import os
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import genprog  # noqa: E402

MODES = [
    ('jit', [], {}),
    ('nojit', ['--no-jit'], {}),
    ('noopt', ['--no-jit'], {'MORLIX_ST_NO_OPT': '1'}),
]


def clean_stderr(text):
    return ''.join(line for line in text.splitlines(True)
                   if not line.startswith('[JIT] ') and not line.startswith('[GC] '))


def run_mode(exe, workdir, flags, env_extra, timeout):
    env = dict(os.environ)
    env.pop('MORLIX_ST_NO_OPT', None)
    env.update(env_extra)
    start = time.monotonic()
    try:
        p = subprocess.run([exe, 'run'] + flags + ['prog.st'], cwd=workdir, env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        code = p.returncode
        out = p.stdout.decode('utf-8', 'replace')
        err = clean_stderr(p.stderr.decode('utf-8', 'replace'))
    except subprocess.TimeoutExpired as e:
        code = 'timeout after %ss' % timeout
        out = (e.stdout or b'').decode('utf-8', 'replace')
        err = clean_stderr((e.stderr or b'').decode('utf-8', 'replace'))
    return {'code': code, 'out': out, 'err': err, 'seconds': time.monotonic() - start}


def sections(out):
    """Section header -> the lines printed after it, up to the next header."""
    result = {}
    current = None
    for line in out.splitlines():
        if line.startswith('== s') or line == '== end':
            current = line
            result[current] = []
        elif current is not None:
            result[current].append(line)
    return result


def diff(a, b, name_a, name_b):
    return ''.join(difflib.unified_diff(a.splitlines(True), b.splitlines(True), name_a, name_b))


def check_seed(exe, seed, timeout):
    """(seed, report text or None, seconds of the slowest run)."""
    text, expect = genprog.generate(seed)
    workdir = tempfile.mkdtemp(prefix='morlix-fuzz-')
    try:
        with open(os.path.join(workdir, 'prog.st'), 'w') as f:
            f.write(text)
        runs = {name: run_mode(exe, workdir, flags, env, timeout) for name, flags, env in MODES}
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    problems = []
    base = runs['nojit']
    for name in ('jit', 'noopt'):
        other = runs[name]
        if other['code'] != base['code']:
            problems.append('exit status: %s with nojit, %s with %s\n' % (base['code'], other['code'], name))
        for stream in ('out', 'err'):
            d = diff(base[stream], other[stream], 'nojit.std' + stream, name + '.std' + stream)
            if d:
                problems.append('std%s differs between nojit and %s:\n%s' % (stream, name, d))
    for name, run in runs.items():
        if isinstance(run['code'], str):
            problems.append('%s: %s\n' % (name, run['code']))
    for name, run in runs.items():
        got = sections(run['out'])
        for header, want in sorted(expect.items()):
            if header not in got:
                continue  # not reached: an earlier section ended the program
            if got[header] != want:
                problems.append('%s: section %s prints other lines than it must:\n%s' % (
                    name, header, ''.join(difflib.unified_diff(
                        [w + '\n' for w in want], [g + '\n' for g in got[header]], 'must print', name))))
    slowest = max(r['seconds'] for r in runs.values())
    if not problems:
        return seed, None, slowest, None
    report = ['=== seed %d: the ways of running disagree\n' % seed] + problems
    report.append('--- program (tests/fuzz/genprog.py %d):\n%s' % (seed, text))
    return seed, ''.join(report), slowest, (text, runs)


def main(argv):
    ap = argparse.ArgumentParser(description='Runs random programs three ways and compares them.')
    ap.add_argument('morlix_st')
    ap.add_argument('count', type=int)
    ap.add_argument('first_seed', type=int)
    ap.add_argument('--jobs', type=int, default=os.cpu_count() or 1)
    ap.add_argument('--keep', metavar='DIR')
    ap.add_argument('--timeout', type=float, default=20.0)
    args = ap.parse_args(argv[1:])
    exe = os.path.abspath(args.morlix_st)
    if not os.access(exe, os.X_OK):
        sys.stderr.write('fuzz.py: %s is not an executable\n' % exe)
        return 2
    seeds = range(args.first_seed, args.first_seed + args.count)
    failed = []
    slowest = (0.0, None)
    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for seed, report, seconds, kept in pool.map(lambda s: check_seed(exe, s, args.timeout), seeds):
            if seconds > slowest[0]:
                slowest = (seconds, seed)
            if report is None:
                continue
            failed.append(seed)
            sys.stdout.write(report)
            sys.stdout.flush()
            if args.keep:
                os.makedirs(args.keep, exist_ok=True)
                text, runs = kept
                with open(os.path.join(args.keep, 'seed-%d.st' % seed), 'w') as f:
                    f.write(text)
                for name, run in runs.items():
                    for stream in ('out', 'err'):
                        with open(os.path.join(args.keep, 'seed-%d.%s.%s' % (seed, name, stream)), 'w') as f:
                            f.write(run[stream])
    last = seeds[-1] if len(seeds) else args.first_seed
    if failed:
        print('fuzz: failing seeds: %s' % ' '.join(str(s) for s in failed))
    print('fuzz: seeds %d to %d, slowest run %.2f s (seed %s)' % (args.first_seed, last, slowest[0], slowest[1]))
    print('fuzz: %d passed, %d failed' % (len(seeds) - len(failed), len(failed)))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
