#!/usr/bin/env python3
"""Runs random programs three ways and checks that they agree.

    fuzz.py MORLIX_ST COUNT FIRST_SEED [--jobs N] [--keep DIR] [--timeout S]
            [--plain-only all|FAMILY,...] [--verifier MORLIX_VERIFY]

For each seed from FIRST_SEED on, genprog.py writes a program, and morlix-st
runs it in a scratch directory
  jit     as shipped:                      morlix-st run prog.st
  nojit   without the JIT:                 morlix-st run --no-jit prog.st
  noopt   compiled without the speed transformations, without the JIT:
                                           MORLIX_ST_NO_OPT=1 morlix-st run --no-jit prog.st
The three must give the same exit status, standard output and standard
error (lines starting "[JIT] " or "[GC] " aside), and every section of the
program whose output genprog.py computed itself must print just that.
Each run must also take the course genprog.py plans: every section header
printed, in order, then `== end` and exit status 0; or, when the plan has
a section end the run with an unhandled error, that section's header last,
exit status 1 and standard error reporting that error (the first line
starting "unhandled exception:").  A run
that takes longer than the timeout (20 s) fails too.

Each seed also has a program near the register limit (genprog.py SEED
--limit): the three ways must run it alike, and either print the lines the
model gives it and 'done' (exit status 0) or each stop before anything runs
on the same report of the register limit (exit status 1); such failures
count as the family `reglimit`.

A compile error of the whole program that names a variable of a section
(`'tZ12'`) is blamed on that section as well.

With --verifier, the test-only verifier of compiled functions
(tests/verify, morlix-verify) also checks every function the compiler makes
of the program (and of the one near the register limit), compiled both ways
(optimised and plain): a finding fails the seed, and the report gives the findings with the functions' listings.

A section header names its family when it has one (`== s4 uloop`): the
report ends with the failing seeds of each family (`base` for the
sections without a family name), counting a section that prints other
lines, the section where a run leaves its planned course (for a run that
ends too early, the last section it reached), and the section where the
ways of running first differ.

For each seed that fails the report gives the seed, what differs (a diff
between the ways, or between a section and what it must print) and the
whole program; --keep DIR also writes it to DIR/seed-N.st with the three
outputs beside it.  The last line counts the programs that passed and
failed; the exit status is 1 when any failed.
"""

import argparse
import difflib
import os
import re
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


def run_mode(exe, workdir, flags, env_extra, timeout, name='prog.st'):
    env = dict(os.environ)
    env.pop('MORLIX_ST_NO_OPT', None)
    env.update(env_extra)
    start = time.monotonic()
    try:
        p = subprocess.run([exe, 'run'] + flags + [name], cwd=workdir, env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        code = p.returncode
        out = p.stdout.decode('utf-8', 'replace')
        err = clean_stderr(p.stderr.decode('utf-8', 'replace'))
    except subprocess.TimeoutExpired as e:
        code = 'timeout after %ss' % timeout
        out = (e.stdout or b'').decode('utf-8', 'replace')
        err = clean_stderr((e.stderr or b'').decode('utf-8', 'replace'))
    return {'code': code, 'out': out, 'err': err, 'seconds': time.monotonic() - start}


def is_header(line):
    return line.startswith('== s') or line == '== end'


def sections(out):
    """Section header -> the lines printed after it, up to the next header."""
    result = {}
    current = None
    for line in out.splitlines():
        if is_header(line):
            current = line
            result[current] = []
        elif current is not None:
            result[current].append(line)
    return result


def headers(out):
    return [line for line in out.splitlines() if is_header(line)]


def family(header):
    """The family a section header names, 'base' without one."""
    parts = header.split()
    return parts[2] if len(parts) > 2 else 'base'


ERROR_LINE = re.compile(r'^[A-Z][A-Za-z0-9]*: ')
# a compile error of the whole program naming a variable of a section (its
# names end in Z and the section's number)
COMPILE_ERROR = re.compile(r"^Compile error: .*'[A-Za-z0-9]*Z(\d+)'")
LIMIT_ERROR = re.compile(r'^Compiler error: register limit exceeded \((max 256|requested \d+ consecutive, '
                         r'current \d+)\)\. Split this method/script into smaller pieces\.$')


def lines_match(want, got):
    """Whether the printed lines GOT are those WANT asks for (strings, or
    genprog's markers of lines that must equal another one or be a caught
    error)."""
    if len(want) != len(got):
        return False
    for w, g in zip(want, got):
        if isinstance(w, str):
            if w != g:
                return False
        elif isinstance(w, genprog.M.Same):
            if g != got[w.index]:
                return False
        elif not ERROR_LINE.match(g):
            return False
    return True


def section_of_line(out, n):
    """The header of the section that printed line N of OUT (0-based)."""
    current = '== (before the first section)'
    for i, line in enumerate(out.splitlines()):
        if i > n:
            break
        if is_header(line):
            current = line
    return current


class NamedBlame:
    """A set of blamed headers that takes NAMED instead of any header, when
    there are such."""

    def __init__(self, blame, named):
        self.blame, self.named = blame, named

    def add(self, header):
        if self.named:
            self.blame.update(self.named)
        else:
            self.blame.add(header)


def course_problems(name, run, plan, blame):
    """How a run leaves the course the plan gives it (see the module text)."""
    problems = []
    want = list(plan.order)
    # a compile error naming a section's variable: that section, not the
    # first one, stops the run
    named = [h for line in run['err'].splitlines() for m in [COMPILE_ERROR.match(line)] if m
             for h in want if h.split()[1] == 's' + m.group(1)]
    blame = NamedBlame(blame, named)
    if plan.ends is None:
        want.append('== end')
        code, line = 0, None
    else:
        want = want[:want.index(plan.ends[0]) + 1]
        code, line = 1, plan.ends[1]
    got = headers(run['out'])
    # a run that ended early ended in the last section it reached
    early = len(got) < len(want) and got == want[:len(got)]
    stopped = got[-1] if got else want[0]
    if got != want:
        n = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
        if n < len(want):
            where = want[n]
            what = ('ends before section %s' % where if n >= len(got)
                    else 'prints %s where %s must come' % (got[n], where))
            blame.add(stopped if early else where)
        else:
            where = want[-1]
            what = 'goes on after %s, where it must end' % where
            blame.add(where)
        errs = run['err'].splitlines()
        first = next((e for e in errs if e.startswith('Compile error')), errs[0] if errs else '')
        problems.append('%s: the run %s (headers printed: %s)%s\n' % (
            name, what, ' '.join(h[3:] for h in got) or 'none', '; standard error: %s' % first if first else ''))
    if run['code'] != code:
        blame.add(stopped if early or not plan.ends else plan.ends[0])
        problems.append('%s: exit status %s, the plan says %s\n' % (name, run['code'], code))
    unhandled = [e for e in run['err'].splitlines() if e.startswith('unhandled exception:')]
    if line is not None and unhandled[:1] != [line]:
        blame.add(stopped if early else plan.ends[0])
        problems.append('%s: standard error must report %r, it reports %r\n' % (
            name, line, unhandled[0] if unhandled else 'no unhandled exception'))
    return problems


def diff(a, b, name_a, name_b):
    return ''.join(difflib.unified_diff(a.splitlines(True), b.splitlines(True), name_a, name_b))


def disagreements(runs, what=''):
    """(how the runs with the JIT and without the speed transformations
    differ from the one without the JIT, each line starting WHAT; the
    indexes of the first stdout lines where they differ)."""
    problems, firsts = [], []
    base = runs['nojit']
    for name in ('jit', 'noopt'):
        other = runs[name]
        if other['code'] != base['code']:
            problems.append('%sexit status: %s with nojit, %s with %s\n' % (what, base['code'], other['code'], name))
        for stream in ('out', 'err'):
            d = diff(base[stream], other[stream], 'nojit.std' + stream, name + '.std' + stream)
            if d:
                problems.append('%sstd%s differs between nojit and %s:\n%s' % (what, stream, name, d))
                if stream == 'out':
                    a, b = base['out'].splitlines(), other['out'].splitlines()
                    firsts.append(next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b))))
    return problems, firsts


def verify(verifier, workdir, timeout, name='prog.st'):
    """The verifier's report on NAME in WORKDIR, or None when it has no
    findings."""
    try:
        p = subprocess.run([verifier, '--both', name], cwd=workdir, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return 'the verifier took longer than %ss\n' % timeout
    if p.returncode == 0:
        return None
    return 'the verifier of compiled functions (exit status %d):\n%s' % (
        p.returncode, p.stdout.decode('utf-8', 'replace'))


def check_seed(exe, seed, timeout, plain_only=(), verifier=None):
    """(seed, report text or None, seconds of the slowest run, what to keep,
    the headers of the sections to blame)."""
    plan = genprog.Plan(seed, plain_only)
    text, expect = plan.text, plan.expect
    blame = set()
    found = None
    workdir = tempfile.mkdtemp(prefix='morlix-fuzz-')
    try:
        with open(os.path.join(workdir, 'prog.st'), 'w') as f:
            f.write(text)
        if verifier:
            found = verify(verifier, workdir, timeout)
            if found:
                blame.add('== - verifier')  # counted as the family "verifier"
        runs = {name: run_mode(exe, workdir, flags, env, timeout) for name, flags, env in MODES}
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    problems = [found] if found else []
    differ, firsts = disagreements(runs)
    problems += differ
    for n in firsts:
        blame.add(section_of_line(runs['nojit']['out'], n))
    for name, run in runs.items():
        if isinstance(run['code'], str):
            problems.append('%s: %s\n' % (name, run['code']))
    for name, run in runs.items():
        if isinstance(run['code'], str):
            continue
        problems += course_problems(name, run, plan, blame)
        got = sections(run['out'])
        for header in plan.order:
            want = expect.get(header)
            if want is None or header not in got:
                continue  # compared between the ways only; a missing one is a course problem
            if not lines_match(want, got[header]):
                blame.add(header)
                problems.append('%s: section %s prints other lines than it must:\n%s' % (
                    name, header, ''.join(difflib.unified_diff(
                        ['%s\n' % (w,) for w in want], [g + '\n' for g in got[header]], 'must print', name))))
    lproblems, lslowest, limit_text = check_limit(exe, seed, timeout, plain_only, verifier)
    if lproblems:
        blame.add('== - reglimit')
        problems += lproblems
    slowest = max([r['seconds'] for r in runs.values()] + [lslowest])
    if not problems:
        return seed, None, slowest, None, blame
    report = ['=== seed %d: the ways of running disagree\n' % seed] + problems
    report.append('--- program (tests/fuzz/genprog.py %d):\n%s' % (seed, text))
    if lproblems:
        report.append('--- program near the register limit (tests/fuzz/genprog.py %d --limit):\n%s' % (seed, limit_text))
    return seed, ''.join(report), slowest, (text, runs), blame or {'== (unknown)'}


def check_limit(exe, seed, timeout, plain_only=(), verifier=None):
    """(problems, seconds of the slowest run, text) of the seed's program near
    the register limit: the three ways run it alike; when it runs it prints
    the lines of the model and 'done', else each stops before anything runs
    on the same report of the limit."""
    plan = genprog.LimitPlan(seed, plain_only)
    workdir = tempfile.mkdtemp(prefix='morlix-fuzz-')
    problems = []
    try:
        with open(os.path.join(workdir, 'limit.st'), 'w') as f:
            f.write(plan.text)
        if verifier:
            found = verify(verifier, workdir, timeout, 'limit.st')
            if found:
                problems.append('limit program: ' + found)
        runs = {name: run_mode(exe, workdir, flags, env, timeout, 'limit.st') for name, flags, env in MODES}
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    problems += disagreements(runs, 'limit program: ')[0]
    for name, run in runs.items():
        if run['code'] == 0:
            if plan.expect is not None and run['out'].splitlines() != plan.expect:
                problems.append('limit program: %s prints other lines than it must:\n%s' % (name, ''.join(
                    difflib.unified_diff(['%s\n' % w for w in plan.expect], run['out'].splitlines(True),
                                         'must print', name))))
        else:
            first = (run['err'].splitlines() or [''])[0]
            if run['code'] != 1 or run['out'] or not LIMIT_ERROR.match(first):
                problems.append('limit program: %s neither runs nor stops on the register limit (exit status %s, '
                                'standard error %r, %d lines printed)\n' % (name, run['code'], first,
                                                                          len(run['out'].splitlines())))
    return problems, max(r['seconds'] for r in runs.values()), plan.text


def main(argv):
    ap = argparse.ArgumentParser(description='Runs random programs three ways and compares them.')
    ap.add_argument('morlix_st')
    ap.add_argument('count', type=int)
    ap.add_argument('first_seed', type=int)
    ap.add_argument('--jobs', type=int, default=os.cpu_count() or 1)
    ap.add_argument('--keep', metavar='DIR')
    ap.add_argument('--timeout', type=float, default=20.0)
    ap.add_argument('--plain-only', metavar='all|FAMILY,...', default='',
                    help='families that write only their plain forms (see families.py)')
    ap.add_argument('--verifier', metavar='MORLIX_VERIFY',
                    help='verify every compiled function of each program with this tool first')
    args = ap.parse_args(argv[1:])
    exe = os.path.abspath(args.morlix_st)
    verifier = os.path.abspath(args.verifier) if args.verifier else None
    for tool in [exe] + ([verifier] if verifier else []):
        if not os.access(tool, os.X_OK):
            sys.stderr.write('fuzz.py: %s is not an executable\n' % tool)
            return 2
    plain_only = genprog.parse_families(args.plain_only)
    seeds = range(args.first_seed, args.first_seed + args.count)
    failed = []
    by_family = {}
    slowest = (0.0, None)
    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for seed, report, seconds, kept, blame in pool.map(lambda s: check_seed(exe, s, args.timeout, plain_only, verifier), seeds):
            if seconds > slowest[0]:
                slowest = (seconds, seed)
            if report is None:
                continue
            failed.append(seed)
            for fam in sorted({family(h) for h in blame}):
                by_family.setdefault(fam, []).append(seed)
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
        for fam in sorted(by_family):
            print('fuzz: family %s fails in %d: %s' % (fam, len(by_family[fam]), ' '.join(str(s) for s in by_family[fam])))
    print('fuzz: seeds %d to %d, slowest run %.2f s (seed %s)' % (args.first_seed, last, slowest[0], slowest[1]))
    print('fuzz: %d passed, %d failed' % (len(seeds) - len(failed), len(failed)))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
