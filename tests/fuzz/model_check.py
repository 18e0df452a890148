#!/usr/bin/env python3
"""Checks the frame model of frames.py (the variables of blocks compiled
in line, FrameEvaluator) on small programs whose answers are worked out by
hand from the rules written above Resolution.

    model_check.py            runs the table; exit status 1 when a case fails
    model_check.py --text     also prints each case's program

Each case is a function's temporaries and statements and the lines it must
print.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import frames as M  # noqa: E402

V, L, A = M.Var, M.Lit, M.Asg


def blk(params=(), temps=(), body=(), undeclared=()):
    return M.Blk(list(params), list(temps), list(body), undeclared=undeclared)


def show(*names):
    """{a. b. ...} printNl"""
    return M.Print(M.Brace([V(n) for n in names]))


def arr(*items):
    return M.ArrLit(list(items))


def add(oc, e):
    return M.OCAdd(V(oc), e)


def values(oc):
    """(oc collect: [:b | b value]) asArray printNl, with a name of its own."""
    return M.Print(M.AsArray(M.Collect(V(oc), blk(['bq'], [], [M.Val(V('bq'), [])]))))


def cases():
    T, F, N = L(True), L(False), L(None)
    c = []
    # R1: the names stay declared after the form, unless they hide one
    c.append(('a temporary of ifTrue: after it', [], [
        M.If(T, blk([], ['u'], [A('u', L(1))]), None), show('u')], ['#(1)']))
    c.append(('a temporary hiding the function\'s', ['u'], [
        A('u', L(7)), M.If(T, blk([], ['u'], [A('u', L(1))]), None), show('u')], ['#(7)']))
    # ... an earlier form's leftover is replaced, read between the forms or not
    c.append(('a temporary declared again by a later form', [], [
        M.If(T, blk([], ['u'], [A('u', L(1))]), None),
        M.If(T, blk([], ['u'], [A('u', L(2))]), None), show('u')], ['#(2)']))
    c.append(('a temporary read between two forms declaring it', [], [
        M.If(T, blk([], ['u'], [A('u', L(1))]), None), show('u'),
        M.If(T, blk([], ['u'], [A('u', L(2))]), None), show('u')], ['#(1)', '#(2)']))
    c.append(('a loop counter declared again by a later loop', [], [
        M.ToDo(L(1), L(3), None, blk(['i'])), M.ToDo(L(4), L(9), None, blk(['i'])), show('i')], ['#(10)']))
    c.append(('a temporary of a form nested in a later form', [], [
        M.If(T, blk([], ['u'], [A('u', L(1))]), None),
        M.If(T, blk([], [], [M.If(F, blk([], ['u'], [A('u', L(2))]), None), show('u')]), None), show('u')],
        ['#(nil)', '#(nil)']))
    c.append(('forms in forms', [], [
        M.If(T, blk([], [], [M.ToDo(L(1), L(2), None, blk(['i'], ['t'], [A('t', M.Bin('*', V('i'), L(10)))]))]), None),
        show('i', 't')], ['#(3 20)']))
    # R2: a form nested in a loop body keeps its variables' values through
    # the iterations where it does not run
    c.append(('a nested form that ran in an earlier iteration', [], [
        M.ToDo(L(1), L(3), None, blk(['i'], [], [
            M.If(M.Bin('<', V('i'), L(3)),
                 blk([], [], [M.If(M.Bin('=', V('i'), L(2)), blk([], ['u'], [A('u', V('i'))]), None)]), None)])),
        show('u')], ['#(2)']))
    # R2: nil after a form whose block did not run, each run starting nil
    c.append(('a branch not taken', [], [
        M.If(F, blk([], ['u'], [A('u', L(1))]), None), show('u')], ['#(nil)']))
    c.append(('ifFalse:ifTrue: taken the other way', [], [
        M.If(T, blk([], ['u'], [A('u', L(1))]), blk([], ['v'], [A('v', L(2))]), 'ft'), show('u', 'v')], ['#(1 nil)']))
    c.append(('loops that run no time', ['n'], [
        M.ToDo(L(1), L(0), None, blk(['i'], ['t'], [A('t', L(1))])),
        M.ToDo(L(5), L(9), L(-1), blk(['k'], ['s'], [A('s', L(1))])),
        M.Times(L(0), blk([], ['q'], [A('q', L(1))])),
        A('n', L(5)),
        M.While(blk([], [], [M.Bin('<', V('n'), L(3))]), blk([], ['w'], [A('w', V('n'))])),
        M.While(blk([], [], [M.Bin('>', V('n'), L(3))]), blk([], ['x'], [A('x', V('n'))]), True),
        show('i', 't', 'k', 's', 'q', 'w', 'x')], ['#(1 nil 5 nil nil nil nil)']))
    c.append(('forms in a loop that runs no time, or in a block not run', [], [
        M.ToDo(L(1), L(0), None, blk(['i'], [], [M.Times(L(2), blk([], ['t'], [A('t', L(1))]))])),
        M.IfNil(N, None, blk(['v'], [], [M.Times(L(2), blk([], ['s'], [A('s', L(1))]))])),
        M.ToDo(L(0), L(-1), None, blk(['j'], [], [M.AndOr('or', T, blk([], ['q'], [A('q', L(1)), T]))])),
        show('i', 't', 'v', 's', 'j', 'q')], ['#(1 nil nil nil 0 nil)']))
    c.append(('detect:ifNone: finding one: the other block did not run', [], [
        M.Print(M.Idiom('detect:ifNone:', arr(6), blk(['e'], [], [M.Bin('>', V('e'), L(3))]),
                        blk([], ['d'], [A('d', L(1)), V('d')]))),
        show('e', 'd')], ['6', '#(6 nil)']))
    c.append(('a loop body\'s temporary nil at every iteration', [], [
        M.ToDo(L(1), L(3), None, blk(['i'], ['t'], [M.Print(V('t')),
                                                   M.If(M.Bin('=', V('i'), L(2)), blk([], [], [A('t', L(5))]), None)])),
        show('t')], ['nil', 'nil', 'nil', '#(nil)']))
    c.append(('the value at the end of the last run', ['n'], [
        M.Times(L(2), blk([], ['q'], [M.Print(V('q')), A('q', L(1))])),
        A('n', L(0)),
        M.While(blk([], [], [M.Bin('>', V('n'), L(1))]), blk([], ['w'], [A('w', V('n')), A('n', M.Bin('+', V('n'), L(1)))]), True),
        show('q', 'w', 'n')], ['nil', 'nil', '#(1 1 2)']))
    c.append(('ifNotNil: and ifNil:ifNotNil: parameters', [], [
        M.IfNil(N, None, blk(['v'])), M.IfNil(L(3), None, blk(['x'])),
        M.IfNil(N, blk([], ['t'], [A('t', L(4))]), blk(['y'])),
        M.IfNil(L(8), blk([], ['s'], [A('s', L(4))]), blk(['z']), 'rev'),
        show('v', 'x', 't', 'y', 's', 'z')], ['#(nil 3 4 nil nil 8)']))
    c.append(('and: and or:', [], [
        M.Print(M.AndOr('and', F, blk([], ['a'], [A('a', L(1)), T]))),
        M.Print(M.AndOr('or', F, blk([], ['b'], [A('b', L(2)), T]))),
        M.Print(M.AndOr('or', T, blk([], ['d'], [A('d', L(3)), T]))),
        show('a', 'b', 'd')], ['false', 'true', 'true', '#(nil 2 nil)']))
    # R3: the counter after its loop
    c.append(('to:do: and to:by:do: counters', [], [
        M.ToDo(L(1), L(3), None, blk(['i'])), M.ToDo(L(5), L(1), None, blk(['j'])),
        M.ToDo(L(1), L(10), L(3), blk(['k'])), M.ToDo(L(3), L(1), L(-1), blk(['m'])),
        M.ToDo(L(0), L(1), M.Bin('/', L(1), L(2)), blk(['q'])),
        show('i', 'j', 'k', 'm', 'q')], ['#(4 5 13 0 (3/2))']))
    # R4: collection loops on Arrays written in the source
    c.append(('elements after the collection loops', [], [
        M.Do(arr(5, 6), blk(['a'], ['t'], [A('t', M.Bin('*', V('a'), L(2)))])),
        M.Do(arr(), blk(['b'], ['s'], [A('s', L(1))])),
        M.Print(M.Inject(arr(1, 2, 3), L(10), blk(['acc', 'x'], [], [M.Bin('+', V('acc'), V('x'))]))),
        M.Print(M.Inject(arr(), L(10), blk(['acc2', 'x2'], [], [M.Bin('+', V('acc2'), V('x2'))]))),
        show('a', 't', 'b', 's', 'acc', 'x', 'acc2', 'x2')], ['16', '10', '#(6 12 nil nil 16 3 10 nil)']))
    c.append(('where detect: and the quantifiers stop', [], [
        M.Print(M.Idiom('detect:', arr(3, 4, 5), blk(['d'], [], [M.Bin('>', V('d'), L(3))]))),
        M.Print(M.Idiom('detect:ifNone:', arr(1, 2), blk(['f'], [], [M.Bin('>', V('f'), L(5))]),
                        blk([], ['g'], [A('g', L(9)), V('g')]))),
        M.Print(M.Idiom('anySatisfy:', arr(1, 2, 3), blk(['q'], [], [M.Bin('>', V('q'), L(1))]))),
        M.Print(M.Idiom('allSatisfy:', arr(1, 2, 3), blk(['r'], [], [M.Bin('<', V('r'), L(2))]))),
        M.Print(M.Idiom('noneSatisfy:', arr(1, 2, 3), blk(['s'], [], [M.Bin('>', V('s'), L(5))]))),
        show('d', 'f', 'g', 'q', 'r', 's')], ['4', '9', 'true', 'false', 'true', '#(4 2 9 2 2 3)']))
    c.append(('indexes, separators, select:, partition:', [], [
        M.Idiom('doWithIndex:', arr(7, 8, 9), blk(['e', 'i'])),
        M.Idiom('withIndexDo:', M.Brace([]), blk(['e2', 'i2'])),
        M.Idiom('do:separatedBy:', arr(1, 2, 3), blk(['e3']), blk([], ['p'], [M.Print(V('p')), A('p', L(7))])),
        M.Print(M.Idiom('select:', arr(1, 2, 3), blk(['e4'], [], [M.Un('odd', V('e4'))]))),
        M.Print(M.Idiom('partition:', arr(1, 2, 3), blk(['e5'], [], [M.Un('odd', V('e5'))]))),
        show('e', 'i', 'e2', 'i2', 'e3', 'p', 'e4', 'e5')],
        ['nil', 'nil', '#(1 3)', '#(#(1 3) #(2))', '#(9 3 nil nil 3 7 3 3)']))
    # R5: the same messages on other receivers
    bag = 'Bag1'
    recv = [('an Array', M.Brace([L(4), L(5)]), '#(5 5 #(4 5))'),
            ('an OrderedCollection', M.Make('oc', [4, 5]), '#(nil 5 #(4 5))'),
            ('an Interval', M.Interval(L(4), L(5)), '#(nil 5 #(4 5))'),
            ('a Set', M.Make('set', [4, 5, 4]), '#(nil 5 #(4 5))'),
            ('a Dictionary', M.Make('dict', [4, 5]), '#(nil 5 #(4 5))'),
            ('a String', L('ab'), '#(nil b #(a b))'),
            ('a Symbol', L(M.Sym('ab')), '#(nil b #(a b))'),
            ('a Collection of the program', M.Make('bag', [4, 5], bag), '#(nil 5 #(4 5))'),
            ('an empty OrderedCollection', M.Make('oc', []), '#(nil nil #())')]
    c.append(('the quantifiers and withIndexDo: on nil', ['x'], [
        A('x', N),
        M.Print(M.Idiom('anySatisfy:', V('x'), blk(['e'], ['t'], [A('t', L(1)), T]))),
        M.Print(M.Idiom('noneSatisfy:', M.Brace([L(1)]), blk(['f'], [], [T]))),
        M.Idiom('withIndexDo:', V('x'), blk(['g', 'k'], [], [A('w', L(1))])),
        show('e', 't', 'f', 'g', 'k', 'w')], ['false', 'false', '#(nil nil 1 nil nil nil)']))
    for what, coll, want in recv:
        c.append(('do: on %s in a variable' % what, ['x', 'r'], [
            A('x', coll), A('r', M.OCNew()),
            M.Do(V('x'), blk(['e'], ['t'], [A('t', V('e')), A('w', V('t')), add('r', V('e'))], )),
            M.Print(M.Brace([V('e'), V('w'), M.AsArray(V('r'))]))], [want]))
    c.append(('collect: and the quantifiers on an OrderedCollection and an Array', ['o', 'a'], [
        A('o', M.Make('oc', [1, 2])), A('a', M.Brace([L(1), L(2)])),
        M.Print(M.AsArray(M.Collect(V('o'), blk(['e'], [], [M.Bin('*', V('e'), L(3))])))),
        M.Print(M.Collect(V('a'), blk(['f'], [], [M.Bin('*', V('f'), L(3))]))),
        M.Print(M.Idiom('anySatisfy:', V('o'), blk(['g'], [], [M.Bin('>', V('g'), L(0))]))),
        M.Print(M.Idiom('anySatisfy:', V('a'), blk(['h'], [], [M.Bin('>', V('h'), L(0))]))),
        M.Idiom('withIndexDo:', V('o'), blk(['j', 'k'])),
        M.Idiom('withIndexDo:', M.Collect(V('a'), blk(['m'], [], [V('m')])), blk(['n', 'q'])),
        show('e', 'f', 'g', 'h', 'j', 'k', 'm', 'n', 'q')],
        ['#(3 6)', '#(3 6)', 'true', 'true', '#(nil 2 nil 1 nil nil 2 2 2)']))
    # R6: names declared by their first assignment
    c.append(('a name first assigned in loops', ['o'], [
        A('o', M.Make('oc', [1, 2, 3])),
        M.Do(arr(1, 2, 3), blk(['e'], [], [M.If(M.Bin('=', V('e'), L(2)), blk([], [], [A('w', V('e'))]), None)])),
        M.Print(V('w')),
        M.Do(V('o'), blk(['f'], [], [M.If(M.Bin('=', V('f'), L(3)), blk([], [], [A('w', V('f'))]), None),
                                     M.If(M.Bin('=', V('f'), L(1)), blk([], [], [A('z', V('f'))]), None)])),
        M.ToDo(L(1), L(0), None, blk(['i'], [], [A('y', V('i'))])),
        show('w', 'z', 'y')], ['2', '#(3 1 nil)']))
    c.append(('a name first assigned in a loop making a closure', ['r'], [
        A('r', M.OCNew()),
        M.Do(arr(1, 2), blk(['e'], [], [A('w', V('e')), add('r', blk([], [], [V('e')]))])),
        values('r'), show('w', 'e')], ['#(1 2)', '#(2 2)']))
    # R7: closures in loop bodies
    c.append(('closures over the loops\' variables', ['r'], [
        A('r', M.OCNew()),
        M.Do(arr(1, 2), blk(['e'], ['t'], [A('t', M.Bin('*', V('e'), L(10))),
                                           add('r', blk([], [], [M.Bin('+', V('e'), V('t'))]))])),
        add('r', blk([], [], [V('e')])),
        M.ToDo(L(1), L(2), None, blk(['i'], [], [add('r', blk([], [], [V('i')]))])),
        add('r', blk([], [], [V('i')])),
        values('r'), show('e', 't', 'i')], ['#(11 22 2 1 2 3)', '#(2 20 3)']))
    # R8: sibling blocks declaring one name
    for cond, want in ((F, '#(2)'), (T, '#(nil)')):
        c.append(('siblings, the condition %s' % cond.v, [], [
            M.If(cond, blk([], ['u'], [A('u', L(1))]), blk([], ['u'], [A('u', L(2))])), show('u')], [want]))
    c.append(('ifFalse:ifTrue: siblings', [], [
        M.If(T, blk([], ['u'], [A('u', L(1))]), blk([], ['u'], [A('u', L(2))]), 'ft'), show('u')], ['#(1)']))
    c.append(('ifNil:ifNotNil: siblings: a temporary and a parameter', [], [
        M.IfNil(L(6), blk([], ['u'], [A('u', L(1))]), blk(['u'])),
        M.Print(V('u')),
        M.IfNil(L(6), blk([], ['v'], [A('v', L(1))]), blk(['v']), 'rev'),
        M.Print(V('v'))], ['6', 'nil']))
    return c


def main(argv):
    failed = 0
    for name, temps, stmts, want in cases():
        got, res = M.frame_run([], temps, stmts)
        if '--text' in argv:
            print('"%s"\n| %s |\n%s\n' % (name, ' '.join(temps), '\n'.join(s.text(lambda b: b) + '.' for s in stmts)))
        if got != want:
            failed += 1
            print('model_check: %s: the model prints %s, the rules give %s' % (name, got, want))
    total = len(cases())
    print('%d passed, %d failed' % (total - failed, failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
