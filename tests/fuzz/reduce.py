#!/usr/bin/env python3
"""Cuts a failing case of the families of inline_vars.py down to a small
program that still fails, for a report of the fault.

    reduce.py MORLIX_ST SEED SECTION [--case N] [--verifier MORLIX_VERIFY]
              [--plain-only all|FAMILY,...] [--main]

SECTION is the section's number (`== s12 after` is 12).  The case runs as a
class-side method of a class of its own (with --main: in the main program),
after the call that fills a frame with Strings, once for each value of p.
It fails when a way of running prints other lines than the frame model
gives (or, with --verifier, when the verifier has findings in it).  The
reduction drops values of p, statements, elements of Arrays built with
{..} and the temporaries nothing names any more, as long as the case still
fails and the model still tells its lines; it prints the program, the lines
the model gives and what each way prints.
"""

import argparse
import copy
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import genprog  # noqa: E402
import frames as M  # noqa: E402
from families import Families  # noqa: E402
from inline_vars import BAG, HELPERS, names_in  # noqa: E402

MODES = [('jit', [], {}), ('nojit', ['--no-jit'], {}), ('noopt', ['--no-jit'], {'MORLIX_ST_NO_OPT': '1'})]


def program(temps, stmts, runs, main, sfx):
    h, b = 'Ih' + sfx, 'Ib' + sfx
    parts = ["Object subclass: #%s instanceVariableNames: ''." % h, Families.FILL % h, Families.CHURN % h,
             HELPERS % {'h': h}] + (BAG % {'b': b}).split('\n')
    text = '\n'.join('    %s.' % s.text(lambda n: n) for s in stmts)
    if main:
        parts += ['| %s |' % ' '.join(['p'] + temps), 'p := %d.' % runs[0], text.replace('\n    ', '\n')]
    else:
        parts += ["Object subclass: #Rc instanceVariableNames: ''.",
                  'Rc class >> case: p\n    | %s |\n%s\n    ^ 0\n!' % (' '.join(temps), text)]
        parts += ['%s fill: 5. Rc case: %d.' % (h, x) for x in runs]
    return '\n'.join(parts) + '\n'


def model(temps, stmts, runs):
    want = []
    for x in runs:
        try:
            out, _ = M.frame_run(['p'], temps, stmts, {'p': x})
        except (M.Unresolved, AttributeError, TypeError, KeyError):
            return None  # a cut the model cannot run (a name gone, nil where a collection was)
        if out is None:
            return None
        want += out
    return want


def run_all(exe, verifier, text):
    d = tempfile.mkdtemp(prefix='morlix-reduce-')
    path = os.path.join(d, 'case.st')
    with open(path, 'w') as f:
        f.write(text)
    got = {}
    for name, flags, env in MODES:
        e = dict(os.environ)
        e.pop('MORLIX_ST_NO_OPT', None)
        e.update(env)
        try:
            p = subprocess.run([exe, 'run'] + flags + ['case.st'], cwd=d, env=e, capture_output=True, text=True,
                               timeout=10)
            got[name] = (p.stdout.splitlines(), p.stderr)
        except subprocess.TimeoutExpired:
            got[name] = (['<no end in 10 s>'], '')
    found = None
    if verifier:
        p = subprocess.run([verifier, '--both', 'case.st'], cwd=d, capture_output=True, text=True, timeout=60)
        found = p.stdout if p.returncode else None
    os.unlink(path)
    os.rmdir(d)
    return got, found


def containers(node, out):
    """Every list of statements or Array elements under NODE, in a fixed order."""
    if isinstance(node, list):
        out.append(node)
        for n in node:
            containers(n, out)
    elif isinstance(node, M.Node):
        for k, v in sorted(vars(node).items()):
            if isinstance(v, list) and k in ('body', 'items') and all(isinstance(x, M.Node) for x in v):
                containers(v, out)
            elif isinstance(v, M.Node):
                containers(v, out)
    return out


def reduce_case(exe, verifier, temps, stmts, runs, main, sfx):
    compiles = [True]

    def fails(t, s, rs):
        want = model(t, s, rs)
        if want is None:
            return False
        got, found = run_all(exe, verifier, program(t, s, rs, main, sfx))
        # a cut that no longer compiles fails otherwise, unless the case did
        if compiles[0] and any('Compile error' in err for _, err in got.values()):
            return False
        return found is not None or any(out != want for out, _ in got.values())

    compiles[0] = False
    if not fails(temps, stmts, runs):
        return None
    got, _ = run_all(exe, None, program(temps, stmts, runs, main, sfx))
    compiles[0] = not any('Compile error' in err for _, err in got.values())
    changed = True
    while changed:
        changed = False
        for i in range(len(runs)):
            if len(runs) > 1 and fails(temps, stmts, runs[:i] + runs[i + 1:]):
                runs = runs[:i] + runs[i + 1:]
                changed = True
                break
        k = 0
        while True:
            lists = containers(stmts, [])
            if k >= len(lists):
                break
            n = len(lists[k])
            done = False
            for j in range(n - 1, -1, -1):
                trial = copy.deepcopy(stmts)
                del containers(trial, [])[k][j]
                if fails(temps, trial, runs):
                    stmts = trial
                    changed = done = True
                    break
            if not done:
                k += 1
        used = set(names_in(stmts))
        slim = [t for t in temps if t in used]
        if slim != temps and fails(slim, stmts, runs):
            temps = slim
            changed = True
    return temps, stmts, runs


def main(argv):
    ap = argparse.ArgumentParser(description='Cuts a failing case down.')
    ap.add_argument('morlix_st')
    ap.add_argument('seed', type=int)
    ap.add_argument('section', type=int)
    ap.add_argument('--case', type=int)
    ap.add_argument('--verifier')
    ap.add_argument('--plain-only', default='')
    ap.add_argument('--main', action='store_true')
    args = ap.parse_args(argv[1:])
    prog = genprog.Program(args.seed, genprog.parse_families(args.plain_only))
    prog.build()
    sec = next((h for h in prog.inline_cases if h.split()[1] == 's%d' % args.section), None)
    if sec is None:
        sys.stderr.write('reduce.py: section %d of seed %d is no section of inline_vars.py\n' % (args.section, args.seed))
        return 2
    cases = prog.inline_cases[sec]
    picked = [args.case] if args.case is not None else range(len(cases))
    for ci in picked:
        temps, stmts, runs = cases[ci]
        sfx = sec.split()[1][1:]
        got = reduce_case(os.path.abspath(args.morlix_st), args.verifier and os.path.abspath(args.verifier),
                          list(temps), list(stmts), list(runs), args.main, sfx)
        if got is None:
            print('case %d of %s: passes on its own' % (ci, sec))
            continue
        temps, stmts, runs = got
        text = program(temps, stmts, runs, args.main, sfx)
        print('=== case %d of %s, cut down:\n%s' % (ci, sec, text))
        print('--- the model: %s' % model(temps, stmts, runs))
        out, found = run_all(os.path.abspath(args.morlix_st), args.verifier and os.path.abspath(args.verifier), text)
        for name, (lines, err) in out.items():
            print('--- %s: %s %s' % (name, lines, err.strip()[:300]))
        if found:
            print('--- the verifier:\n%s' % found)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
