#!/usr/bin/env python3
"""Writes one random Smalltalk program for a seed, the same one for the same
seed on every machine.

    genprog.py SEED            the program on standard output
    genprog.py SEED --expect   the sections in order and the lines the
                               checked ones must print
    genprog.py SEED --limit    the seed's program near the register limit
                               (with --expect: the lines it prints when it runs)
    ... --plain-only all|FAMILY,...   those families write their plain forms only

The program is a run of sections.  Each prints a header line `== sN` (with
the name of its family, `== sN uloop`, for the kinds of families.py) and
then its values; a section runs in the main program, in a block of it, in
an instance-side or in a class-side method of a class of its own.  Sections
built from the model in minilang.py come with the lines they must print,
computed here without morlix-st (a line may also have to equal another line
of the section, M.Same, or be a caught error, M.ANY_ERROR); the other
sections (classes with their own operators, non-local returns through
handlers and ensure blocks, sorts with comparators that raise, ...) are
only compared between the ways of running.  Every section but the one the
plan names as the end (an unhandled error, now and then) must let the run
go on: one whose course the generator cannot tell runs guarded.
Every program ends in well under a second: loops have small literal bounds
and recursion a small depth.  Nothing printed depends on identity, heap
positions, time or the host.
"""

import random
import sys
from fractions import Fraction

import minilang as M
from families import FAMILIES, Families
from inline_vars import INLINE_FAMILIES, InlineFamilies, limit_program

BIG = [1073741823, 1073741824, 2147483647, 4611686018427387903, 4611686018427387904,
       9223372036854775807, -9223372036854775808, 140737488355327, 2 ** 70 + 3]


class Scope:
    def __init__(self, parent):
        self.parent = parent
        self.kinds = {}

    def lookup(self, name):
        s = self
        while s is not None:
            if name in s.kinds:
                return s.kinds[name]
            s = s.parent
        return None

    def visible(self):
        seen = {}
        chain = []
        s = self
        while s is not None:
            chain.append(s)
            s = s.parent
        for s in reversed(chain):
            seen.update(s.kinds)
        return seen


class MiniGen:
    """Random statements of the model language.  Kinds of names:
    n   a number (Integer or Fraction), assignable
    i   an Integer, assignable
    p   a loop or block parameter holding an Integer (read only)
    q   a parameter holding any number (read only)
    b1  a one-argument block answering a number, calling no block
    b0  a block of no arguments answering a number, calling no block
    bp  a block of no arguments answering a Boolean
    oc  an OrderedCollection of b0 blocks
    on  an OrderedCollection of numbers
    w   a loop counter (read only outside its loop)
    r   owned by a recursion pattern: no other statement touches it
    st  a String (or Symbol), assignable
    sp  a loop parameter holding a String (read only)
    arr an Array of numbers, assigned once
    """

    FLOATS = [0.5, 0.25, 1.5, 2.5, -0.5, 0.1, 3.0, -1.25, 0.75]
    STRINGS = ['ab', 'abc', 'x', '', 'ab ', "it's"]
    DIVISORS = [1, 2, 3, 4, 5, 6, 7, -2, -3, -5]

    NUMS = ['a', 'b', 'c', 'x', 'y']
    TEMPS = ['t', 'u', 'a', 'x', 'v']
    PARAMS = ['i', 'j', 'k', 'i', 'a', 'm']

    def __init__(self, rng, allow_return=False):
        self.r = rng
        self.counter = 0
        self.allow_return = allow_return

    def fresh(self, base):
        self.counter += 1
        return '%s%s' % (base, 'abcdefghjkmnpqrstuvwxyz'[self.counter % 23] * (1 + self.counter // 23))

    # -- expressions -----------------------------------------------------

    def names(self, sc, *kinds):
        return sorted(n for n, k in sc.visible().items() if k in kinds)

    def int_lit(self):
        r = self.r.random()
        if r < 0.08:
            return M.Lit(self.r.choice(BIG))
        return M.Lit(self.r.randint(-4, 12))

    def int_expr(self, sc, d):
        """An expression that answers an Integer."""
        opts = ['lit', 'lit']
        ints = self.names(sc, 'i', 'p', 'w')
        if ints:
            opts += ['var'] * 3
        if d > 0:
            opts += ['bin', 'bin', 'mod', 'un', 'if']
        o = self.r.choice(opts)
        if o == 'lit':
            return self.int_lit()
        if o == 'var':
            return M.Var(self.r.choice(ints))
        if o == 'bin':
            return M.Bin(self.r.choice(['+', '-', '*', '+', 'max:', 'min:']), self.int_expr(sc, d - 1), self.int_expr(sc, d - 1))
        if o == 'mod':
            return M.Bin(self.r.choice(['//', '\\\\']), self.int_expr(sc, d - 1), M.Lit(self.r.choice(self.DIVISORS)))
        if o == 'un':
            return M.Un(self.r.choice(['abs', 'negated']), self.int_expr(sc, d - 1))
        return M.If(self.bool_expr(sc, d - 1), M.Blk([], [], [self.int_expr(sc, d - 1)]),
                    M.Blk([], [], [self.int_expr(sc, d - 1)]), self.r.choice(['tf', 'ft']))

    def num_expr(self, sc, d, calls=True):
        """An expression that answers an Integer or a Fraction."""
        opts = ['int', 'int']
        nums = self.names(sc, 'n', 'q')
        if nums:
            opts += ['var'] * 4
        if d > 0:
            opts += ['bin', 'bin', 'frac', 'if', 'ifv', 'perf']
            if calls and self.names(sc, 'b1', 'b0'):
                opts += ['call', 'call']
            if self.names(sc, 'on'):
                opts.append('inject')
        if self.r.random() < 0.12:
            # literal Floats: loop constants, Fractions meeting Floats
            opts.append('flt')
        if d > 0 and self.names(sc, 'arr', 'on') and self.r.random() < 0.3:
            opts.append('idiom')
        o = self.r.choice(opts)
        if o == 'int':
            return self.int_expr(sc, d)
        if o == 'flt':
            return M.Lit(self.r.choice(self.FLOATS))
        if o == 'idiom':
            return self.number_idiom(sc, d)
        if o == 'var':
            return M.Var(self.r.choice(nums))
        if o == 'bin':
            return M.Bin(self.r.choice(['+', '-', '*']), self.num_expr(sc, d - 1, calls), self.num_expr(sc, d - 1, calls))
        if o == 'frac':
            return M.Bin(self.r.choice(['/', '//', '\\\\']), self.num_expr(sc, d - 1, calls), M.Lit(self.r.choice(self.DIVISORS)))
        if o == 'if':
            return M.If(self.bool_expr(sc, d - 1), M.Blk([], [], [self.num_expr(sc, d - 1, calls)]),
                        M.Blk([], [], [self.num_expr(sc, d - 1, calls)]), self.r.choice(['tf', 'ft']))
        if o == 'ifv':
            # ifTrue:ifFalse: with arguments that are not literal blocks
            return M.If(self.bool_expr(sc, d - 1), self.value_arg(sc, calls), self.value_arg(sc, calls),
                        self.r.choice(['tf', 'ft']))
        if o == 'perf':
            op = self.r.choice(['+', '-', '*', 'max:', 'min:', '/', '//', '\\\\'])
            b = M.Lit(self.r.choice(self.DIVISORS)) if op in ('/', '//', '\\\\') else self.num_expr(sc, d - 1, calls)
            return M.Perform(op, self.num_expr(sc, d - 1, calls), b)
        if o == 'inject':
            acc, el = self.fresh('acc'), self.fresh('el')
            inner = Scope(sc)
            inner.kinds[acc] = 'q'
            inner.kinds[el] = 'q'
            body = M.Bin(self.r.choice(['+', '-', 'max:']), M.Var(acc),
                         M.Bin('*', M.Var(el), self.num_expr(inner, 0, False)))
            return M.Inject(M.Var(self.r.choice(self.names(sc, 'on'))), self.num_expr(sc, 0, False),
                            M.Blk([acc, el], [], [body]))
        f = self.r.choice(self.names(sc, 'b1', 'b0'))
        if sc.lookup(f) == 'b0':
            return M.Val(M.Var(f), [])
        return M.Val(M.Var(f), [self.num_expr(sc, d - 1, False)])

    def value_arg(self, sc, calls=True, kind='b0'):
        """An argument of ifTrue:, ifNil: and kin that is no literal block:
        a number, or a variable holding a block (its value is the answer)."""
        blocks = self.names(sc, kind) if calls else []
        if blocks and self.r.random() < 0.4:
            return M.Var(self.r.choice(blocks))
        return self.num_expr(sc, 0, False)

    def bool_expr(self, sc, d):
        opts = ['cmp', 'cmp', 'lit']
        if d > 0:
            opts += ['andor', 'odd', 'between', 'not', 'perf']
        if self.names(sc, 'bp'):
            opts.append('pred')
        if self.names(sc, 'st', 'sp'):
            opts += ['str', 'str']
        if d > 0 and self.names(sc, 'arr', 'on') and self.r.random() < 0.3:
            opts.append('quant')
        o = self.r.choice(opts)
        if o == 'str':
            # a String compared with a literal: String literals are =,
            # Symbols never equal Strings
            other = M.Lit(self.r.choice(self.STRINGS)) if self.r.random() < 0.8 else M.Lit(M.Sym('ab'))
            mine = M.Var(self.r.choice(self.names(sc, 'st', 'sp')))
            if self.r.random() < 0.2:
                mine = self.repeat(sc)
            return M.Bin(self.r.choice(['=', '=', '~=']), mine, other)
        if o == 'quant':
            return self.quantifier(sc, d)
        if o == 'perf':
            return M.Perform(self.r.choice(['<', '<=', '>', '>=', '=', '~=']), self.num_expr(sc, d - 1, False),
                             self.num_expr(sc, d - 1, False))
        if o == 'cmp':
            return M.Bin(self.r.choice(['<', '<=', '>', '>=', '=', '~=']), self.num_expr(sc, max(d - 1, 0), False),
                         self.num_expr(sc, max(d - 1, 0), False))
        if o == 'lit':
            return M.Lit(self.r.choice([True, False]))
        if o == 'odd':
            return M.Un(self.r.choice(['odd', 'even']), self.int_expr(sc, d - 1))
        if o == 'between':
            return M.Between(self.num_expr(sc, d - 1, False), self.int_expr(sc, 0), self.int_expr(sc, 0))
        if o == 'not':
            return M.Un('not', self.bool_expr(sc, d - 1))
        if o == 'pred':
            return M.Val(M.Var(self.r.choice(self.names(sc, 'bp'))), [])
        return self.andor(sc, d - 1)

    def repeat(self, sc):
        """A Symbol or a String repeated: a String."""
        if self.names(sc, 'st', 'sp') and self.r.random() < 0.4:
            s = M.Var(self.r.choice(self.names(sc, 'st', 'sp')))
        else:
            s = M.Lit(M.Sym(self.r.choice(['ab', 'x', 'abc'])))
        counts = [M.Lit(self.r.randint(-1, 3))] + [M.Var(p) for p in self.names(sc, 'p')]
        return M.Repeat(s, self.r.choice(counts))

    def andor(self, sc, d):
        """and:/or: with a literal block, a variable holding a block or any
        other expression (the answer when it is taken)."""
        a = self.bool_expr(sc, d)
        preds = self.names(sc, 'bp')
        r = self.r.random()
        if preds and r < 0.4:
            b = M.Var(self.r.choice(preds))
        elif r < 0.6:
            b = self.bool_expr(sc, 0)
        else:
            b = M.Blk([], [], [self.bool_expr(sc, d)])
        return M.AndOr(self.r.choice(['and', 'or']), a, b)

    # -- collection messages the compiler may open-code -----------------------

    def coll_expr(self, sc, numbers_only=False):
        """A receiver: a literal Array, an Array or OrderedCollection in a
        variable, or an Interval."""
        opts = ['lit', 'lit', 'interval'] + ['var'] * (2 * len(self.names(sc, 'arr', 'on')))
        o = self.r.choice(opts)
        if o == 'lit':
            return M.ArrLit([self.r.randint(-3, 9) for _ in range(self.r.randint(0, 5))])
        if o == 'interval':
            return M.Interval(M.Lit(self.r.randint(-1, 2)), self.r.choice([M.Lit(self.r.randint(0, 5))] + [
                M.Var(v) for v in self.names(sc, 'p')]))
        return M.Var(self.r.choice(self.names(sc, 'arr', 'on')))

    def elem_block(self, sc, nparams, body_kind):
        """A literal block over elements: a predicate, a number, or statements."""
        params = [self.fresh('e') for _ in range(nparams)]
        inner = Scope(sc)
        for q in params:
            inner.kinds[q] = 'q'
        if body_kind == 'bool':
            body = [self.bool_expr(inner, 1)]
        elif body_kind == 'num':
            body = [self.num_expr(inner, 1, False)]
        else:
            blk, inner2 = self.block_body(sc, params, 'q', 0, self.r.randint(1, 2))
            if self.names(inner2, 'oc') and self.r.random() < 0.5:
                blk.body += self.closure_store(inner2)
            return blk
        if self.allow_return and self.r.random() < 0.15:
            # a non-local return from inside the open-coded loop
            body.insert(0, M.If(self.bool_expr(inner, 0), M.Blk([], [], [M.Ret(self.num_expr(inner, 0, False))]), None))
        return M.Blk(params, [], body)

    def number_idiom(self, sc, d):
        coll = self.coll_expr(sc)
        o = self.r.choice(['inject', 'detect', 'detect'])
        if o == 'inject':
            acc = self.fresh('acc')
            blk = self.elem_block(sc, 1, 'num')
            blk.params.insert(0, acc)
            blk.body[-1] = M.Bin(self.r.choice(['+', '-', 'max:']), M.Var(acc), blk.body[-1])
            return M.Idiom('inject:into:', coll, blk, self.num_expr(sc, 0, False))
        return M.Idiom('detect:ifNone:', coll, self.elem_block(sc, 1, 'bool'),
                       M.Blk([], [], [self.num_expr(sc, 0, False)]))

    def quantifier(self, sc, d):
        sel = self.r.choice(['anySatisfy:', 'allSatisfy:', 'noneSatisfy:'])
        return M.Idiom(sel, self.coll_expr(sc), self.elem_block(sc, 1, 'bool'))

    def idiom_stmt(self, sc, d):
        coll = self.coll_expr(sc)
        sel = self.r.choice(['select:', 'reject:', 'collect:', 'detect:', 'partition:', 'chunks:',
                             'doWithIndex:', 'withIndexDo:', 'do:separatedBy:'])
        if sel in ('select:', 'reject:'):
            return [M.Print(M.AsArray(M.Idiom(sel, coll, self.elem_block(sc, 1, 'bool'))))]
        if sel == 'collect:':
            return [M.Print(M.AsArray(M.Idiom(sel, coll, self.elem_block(sc, 1, 'num'))))]
        if sel == 'detect:':
            return [M.Print(M.Idiom(sel, coll, self.elem_block(sc, 1, 'bool')))]
        if sel == 'partition:':
            if not isinstance(coll, M.ArrLit) and not (isinstance(coll, M.Var) and sc.lookup(coll.name) == 'arr'):
                coll = M.ArrLit([self.r.randint(-3, 9) for _ in range(self.r.randint(0, 5))])
            return [M.Print(M.Idiom(sel, coll, self.elem_block(sc, 1, 'bool')))]
        if sel == 'chunks:':
            if not isinstance(coll, M.ArrLit) and not (isinstance(coll, M.Var) and sc.lookup(coll.name) == 'arr'):
                coll = M.ArrLit([self.r.randint(-3, 9) for _ in range(self.r.randint(0, 5))])
            return [M.Print(M.Idiom(sel, coll, None, M.Lit(self.r.randint(1, 3))))]
        blk = self.elem_block(sc, 2 if 'Index' in sel else 1, 'stmts')
        arg = None
        if sel == 'do:separatedBy:':
            arg = M.Blk([], [], [M.Print(M.Lit(M.Sym('sep')))])
        return [M.Idiom(sel, coll, blk, arg)]

    # -- statements --------------------------------------------------------

    def block_body(self, sc, params, pkind, d, n, temps_pool=None):
        """A loop body or block: params, temps (which may hide outer names,
        read before their first assignment) and statements."""
        inner = Scope(sc)
        for p in params:
            inner.kinds[p] = pkind
        temps = []
        stmts = []
        for _ in range(self.r.choice([0, 0, 1, 1, 2])):
            t = self.r.choice(temps_pool or self.TEMPS)
            if t in temps or t in params:
                continue
            temps.append(t)
            if self.r.random() < 0.3:
                # a fresh variable of each activation reads nil
                stmts.append(M.Print(M.Un('isNil', M.Var(t))))
            inner.kinds[t] = 'r'
            init = self.num_expr(inner, 1)
            inner.kinds[t] = 'n'
            stmts.append(M.Asg(t, init))
        stmts += self.stmts(inner, d, n, temps)
        return M.Blk(params, temps, stmts), inner

    def loop(self, sc, d, temps):
        kind = self.r.choice(['todo', 'todo', 'toby', 'times', 'while', 'do', 'doc', 'collect', 'inject', 'sdo'])
        param = self.r.choice(self.PARAMS)
        n = self.r.randint(1, 3)
        if kind == 'sdo':
            # Strings compared with literals inside a loop
            items = [self.r.choice(self.STRINGS) for _ in range(self.r.randint(1, 4))]
            inner = Scope(sc)
            p = self.fresh('s')
            body, _ = self.block_body(sc, [p], 'sp', d - 1, n)
            if self.names(sc, 'st') and self.r.random() < 0.5:
                body.body.append(M.Asg(self.r.choice(self.names(sc, 'st')), M.Var(p)))
            return [M.Do(M.ArrLit(items), body)]
        if kind == 'todo':
            frm = M.Lit(self.r.randint(-1, 2))
            if self.r.random() < 0.3 and self.names(sc, 'p'):
                to = M.Bin('\\\\', M.Var(self.r.choice(self.names(sc, 'p'))), M.Lit(4))
            else:
                to = M.Lit(self.r.randint(0, 4))
            body, _ = self.block_body(sc, [param], 'p', d - 1, n)
            return [M.ToDo(frm, to, None, body)]
        if kind == 'toby':
            return self.step_loop(sc, d, param, n, temps)
        if kind == 'times':
            body, _ = self.block_body(sc, [], 'p', d - 1, n)
            return [M.Times(M.Lit(self.r.randint(0, 3)), body)]
        if kind == 'while':
            w = self.fresh('w')
            temps.append(w)
            sc.kinds[w] = 'w'
            limit = self.r.randint(0, 3)
            body, _ = self.block_body(sc, [], 'p', d - 1, n)
            body.body.insert(0, M.Asg(w, M.Bin('+', M.Var(w), M.Lit(1))))
            neg = self.r.random() < 0.3
            test = M.Bin('>=' if neg else '<', M.Var(w), M.Lit(limit))
            if self.r.random() < 0.4:
                # and:/or: chains in the loop condition
                extra = self.bool_expr(sc, 1)
                if neg:
                    test = M.AndOr('or', test, M.Blk([], [], [extra]))
                else:
                    test = M.AndOr('and', test, M.Blk([], [], [extra if self.r.random() < 0.5 else
                                                               M.AndOr('or', extra, M.Blk([], [], [self.bool_expr(sc, 0)]))]))
            cond = M.Blk([], [], [test])
            return [M.Asg(w, M.Lit(0)), M.While(cond, body, neg)]
        if kind == 'do':
            items = [self.r.randint(-3, 9) for _ in range(self.r.randint(0, 4))]
            body, _ = self.block_body(sc, [param], 'p', d - 1, n)
            return [M.Do(M.ArrLit(items), body)]
        if kind == 'doc':
            ocs = self.names(sc, 'on')
            if not ocs:
                return self.loop(sc, d, temps)
            body, _ = self.block_body(sc, [param], 'q', d - 1, n)
            return [M.Do(M.Var(self.r.choice(ocs)), body)]
        if kind == 'collect':
            items = [self.r.randint(-3, 9) for _ in range(self.r.randint(0, 4))]
            body, inner = self.block_body(sc, [param], 'p', d - 1, n)
            body.body.append(self.num_expr(inner, 1))
            return [M.Print(M.Collect(M.ArrLit(items), body))]
        items = [self.r.randint(-3, 9) for _ in range(self.r.randint(0, 4))]
        acc = self.fresh('acc')
        body, inner = self.block_body(sc, [acc, param], 'q', d - 1, n)
        body.body.append(M.Bin('+', M.Var(acc), self.num_expr(inner, 1)))
        return [M.Print(M.Inject(M.ArrLit(items), self.int_expr(sc, 0), body))]

    def step_loop(self, sc, d, param, n, temps):
        """to:by:do: with a literal, computed, negative or fractional step; the
        loop counts its iterations and signals past 20, so that a wrong end
        test cannot hang the program."""
        style = self.r.choice(['lit', 'lit', 'neg', 'comp', 'frac', 'zero'])
        frm = M.Lit(self.r.randint(-3, 6))
        body, _ = self.block_body(sc, [param], 'q' if style == 'frac' else 'p', d - 1, n)
        pre = []
        if style == 'lit':
            s = self.r.choice([1, 2, 3, -1, -2])
            to = M.Lit(frm.v + s * self.r.randint(-1, 4))
            step = M.Lit(s)
        elif style == 'neg':
            s = self.fresh('st')
            temps.append(s)
            sc.kinds[s] = 'r'
            val = self.r.randint(1, 3)
            to = M.Lit(frm.v - val * self.r.randint(-1, 4))
            # a step computed at run time, negative
            pre = [M.Asg(s, M.Bin('-', M.Lit(0), M.Lit(val)))]
            step = M.Var(s)
        elif style == 'comp':
            val = self.r.choice([1, 2, -1, -2, 3])
            k = self.r.randint(1, 5)
            to = M.Lit(frm.v + val * self.r.randint(-1, 3))
            step = M.Bin('-', M.Lit(val + k), M.Lit(k))
        elif style == 'frac':
            den = self.r.choice([2, 3, 4])
            num = self.r.choice([1, 1, -1, 3])
            to = M.Lit(frm.v + (1 if num > 0 else -1) * self.r.randint(0, 2))
            step = M.Bin('/', M.Lit(num), M.Lit(den))
        else:
            # a step computed to zero: an Error
            k = self.r.randint(1, 4)
            to = M.Lit(frm.v + self.r.randint(-1, 3))
            step = M.Bin('-', M.Lit(k), M.Lit(k))
        g = self.fresh('guard')
        temps.append(g)
        sc.kinds[g] = 'r'
        body.body.insert(0, M.Asg(g, M.Bin('+', M.Var(g), M.Lit(1))))
        body.body.insert(1, M.If(M.Bin('>', M.Var(g), M.Lit(20)), M.Blk([], [], [M.Signal('runaway loop')]), None))
        loop = M.ToDo(frm, to, step, body)
        return pre + [M.Asg(g, M.Lit(0)),
                      M.Try(M.Blk([], [], [loop]), 'Error', 'loop stopped', M.Lit(0), True),
                      M.Print(M.Var(g))]

    def closure_store(self, sc):
        ocs = self.names(sc, 'oc')
        oc = self.r.choice(ocs)
        r = self.r.random()
        assignable = self.names(sc, 'n')
        if r < 0.3 and assignable:
            # a closure that assigns a captured variable
            v = self.r.choice(assignable)
            body = [M.Asg(v, M.Bin('+', M.Var(v), self.num_expr(sc, 1, False)))]
        else:
            body = [self.num_expr(sc, 2, False)]
        return [M.OCAdd(M.Var(oc), M.Blk([], [], body))]

    def shadow(self, sc, d):
        """A real block captures an outer name; a block compiled in line
        inside it declares a temporary of that name and closures made there
        read the temporary."""
        outer = self.names(sc, 'n')
        ocs = self.names(sc, 'oc')
        if not outer or not ocs:
            return []
        name = self.r.choice(outer)
        oc = self.r.choice(ocs)
        inner = Scope(sc)
        inner.kinds[name] = 'r'
        hidden = M.Blk([], [name], [M.Asg(name, self.num_expr(inner, 1, False)),
                                    M.OCAdd(M.Var(oc), M.Blk([], [], [M.Bin('+', M.Var(name), M.Lit(self.r.randint(0, 9)))])),
                                    M.Print(M.Var(name))])
        form = self.r.choice(['if', 'loop'])
        if form == 'if':
            inl = M.If(self.bool_expr(sc, 0), hidden, M.Blk([], [], [M.Print(M.Var(name))]))
        else:
            p = self.r.choice(['i', 'j'])
            hidden.params = [p]
            inl = M.ToDo(M.Lit(1), M.Lit(self.r.randint(1, 3)), None, hidden)
        blk = M.Blk([], [], [M.Print(M.Var(name)), inl, M.Var(name)])
        return [M.Print(M.Val(blk, []))]

    def recursion(self, sc, temps):
        """A block calling itself through a variable; the variable bound
        again later, to another block, to a memoising wrapper around the old
        block, or inside the recursion itself; calls counted."""
        f, calls, old = self.fresh('f'), self.fresh('calls'), self.fresh('old')
        for v in (f, calls, old):
            temps.append(v)
            sc.kinds[v] = 'r'
        n = self.fresh('n')
        base = self.r.randint(0, 3)
        shape = self.r.choice(['sum', 'fib', 'mul'])
        rec1 = M.Val(M.Var(f), [M.Bin('-', M.Var(n), M.Lit(1))])
        if shape == 'sum':
            step = M.Bin('+', M.Var(n), rec1)
        elif shape == 'mul':
            step = M.Bin('*', M.Var(n), rec1)
        else:
            step = M.Bin('+', rec1, M.Val(M.Var(f), [M.Bin('-', M.Var(n), M.Lit(2))]))
        count = M.Asg(calls, M.Bin('+', M.Var(calls), M.Lit(1)))
        body = [count, M.If(M.Bin('<=', M.Var(n), M.Lit(1)), M.Blk([], [], [M.Lit(base)]), M.Blk([], [], [step]))]
        rebind = self.r.choice(['other', 'memo', 'inside', 'none', 'other'])
        if rebind == 'inside':
            k = self.r.randint(1, 4)
            body.insert(1, M.If(M.Bin('=', M.Var(n), M.Lit(k)),
                                M.Blk([], [], [M.Asg(f, M.Blk([n + 'r'], [], [M.Bin('*', M.Var(n + 'r'), M.Lit(10))]))]), None))
        out = [M.Asg(calls, M.Lit(0)), M.Asg(f, M.Blk([n], [], body))]
        arg = self.r.randint(0, 7)
        out.append(M.Print(M.Val(M.Var(f), [M.Lit(arg)])))
        out.append(M.Print(M.Var(calls)))
        if rebind == 'other':
            out.append(M.Asg(old, M.Var(f)))
            out.append(M.Asg(f, M.Blk([n + 'x'], [], [M.Bin('+', M.Var(n + 'x'), M.Lit(1000))])))
            out.append(M.Print(M.Val(M.Var(old), [M.Lit(self.r.randint(2, 6))])))
            out.append(M.Print(M.Var(calls)))
        elif rebind == 'memo':
            memo = self.fresh('memo')
            temps.append(memo)
            sc.kinds[memo] = 'r'
            v = self.fresh('val')
            k = n + 'm'
            wrapper = M.Blk([k], [], [M.DictAtIfAbsent(M.Var(memo), M.Var(k), M.Blk([], [v], [
                M.Asg(v, M.Val(M.Var(old), [M.Var(k)])),
                M.DictAtPut(M.Var(memo), M.Var(k), M.Var(v)),
                M.Var(v)]))])
            out += [M.Asg(memo, M.DictNew()), M.Asg(old, M.Var(f)), M.Asg(f, wrapper), M.Asg(calls, M.Lit(0)),
                    M.Print(M.Val(M.Var(f), [M.Lit(self.r.randint(3, 9))])), M.Print(M.Var(calls)),
                    M.Print(M.Val(M.Var(f), [M.Lit(self.r.randint(3, 9))])), M.Print(M.Var(calls))]
        return out

    def try_stmt(self, sc, d, temps):
        """A division by a computed value that may be zero, or an Error
        signalled under a condition, inside on:do:."""
        btemps = []
        body = self.stmts(Scope(sc), max(d - 1, 0), self.r.randint(1, 2), btemps)
        if self.r.random() < 0.5:
            risky = M.Print(M.Bin(self.r.choice(['/', '//', '\\\\']), self.num_expr(sc, 1, False),
                                  M.Bin('-', self.int_expr(sc, 1), self.int_expr(sc, 0))))
            cls = self.r.choice(['ZeroDivide', 'Error'])
        else:
            risky = M.If(self.bool_expr(sc, 1), M.Blk([], [], [M.Signal('boom%d' % self.r.randint(1, 9))]), None)
            cls = 'Error'
        body.insert(self.r.randint(0, len(body)), risky)
        body.append(self.num_expr(sc, 1, False))
        return [M.Print(M.Try(M.Blk([], btemps, body), cls, 'caught', self.num_expr(sc, 0, False), self.r.random() < 0.7))]

    def stmts(self, sc, d, n, temps):
        out = []
        for _ in range(n):
            out += self.stmt(sc, d, temps)
        return out

    def stmt(self, sc, d, temps):
        opts = ['assign', 'assign', 'print', 'print', 'printb']
        if d > 0:
            opts += ['loop'] * 4 + ['if', 'try']
        if self.names(sc, 'oc'):
            opts += ['store'] * 3
            if d > 0:
                opts.append('shadow')
        if self.names(sc, 'n') and d > 0:
            opts.append('ifnil')
        if d > 0:
            opts += ['idiom', 'idiom']
        if self.names(sc, 'st'):
            opts.append('sassign')
        if self.allow_return and d > 0 and self.r.random() < 0.1:
            opts.append('ret')
        if self.names(sc, 'arr', 'on'):
            opts.append('at')
        if self.names(sc, 'on'):
            opts.append('atput')
        opts.append('rep')
        o = self.r.choice(opts)
        if o == 'at':
            # at: and its perform: form: the element, nil out of range
            coll = M.Var(self.r.choice(self.names(sc, 'arr', 'on')))
            return [M.Print(M.At(coll, self.index(sc), self.r.random() < 0.5))]
        if o == 'atput':
            # at:put: and its perform: form answer the receiver
            coll = M.Var(self.r.choice(self.names(sc, 'on')))
            return [M.Print(M.AsArray(M.AtPut(coll, self.index(sc), self.num_expr(sc, 1, False), self.r.random() < 0.5)))]
        if o == 'rep':
            return [M.Print(self.repeat(sc))]
        if o == 'idiom':
            return self.idiom_stmt(sc, d)
        if o == 'sassign':
            return [M.Asg(self.r.choice(self.names(sc, 'st')), M.Lit(self.r.choice(self.STRINGS)))]
        if o == 'ret':
            return [M.If(self.bool_expr(sc, 1), M.Blk([], [], [M.Ret(self.num_expr(sc, 1, False))]), None)]
        if o == 'assign':
            targets = self.names(sc, 'n', 'i')
            if not targets:
                return [M.Print(self.num_expr(sc, 2))]
            t = self.r.choice(targets)
            e = self.int_expr(sc, 2) if sc.lookup(t) == 'i' else self.num_expr(sc, 2)
            return [M.Asg(t, e)]
        if o == 'print':
            return [M.Print(self.num_expr(sc, 2))]
        if o == 'printb':
            return [M.Print(self.bool_expr(sc, 2))]
        if o == 'loop':
            return self.loop(sc, d, temps)
        if o == 'if' and self.r.random() < 0.2:
            # one branch, no literal block: nil when not taken
            return [M.Print(M.If(self.bool_expr(sc, 1), self.value_arg(sc), None, 'tf') if self.r.random() < 0.5 else
                            M.If(self.bool_expr(sc, 1), None, self.value_arg(sc), 'tf'))]
        if o == 'if':
            tb, _ = self.block_body(sc, [], 'p', d - 1, self.r.randint(1, 2))
            fb = None
            if self.r.random() < 0.6:
                fb, _ = self.block_body(sc, [], 'p', d - 1, self.r.randint(1, 2))
            return [M.If(self.bool_expr(sc, 1), tb, fb, self.r.choice(['tf', 'ft']))]
        if o == 'try':
            return self.try_stmt(sc, d, temps)
        if o == 'store':
            return self.closure_store(sc)
        if o == 'shadow':
            return self.shadow(sc, d)
        # ifNil: families with block and non-block arguments
        v = self.r.choice(self.names(sc, 'n'))
        mb = self.fresh('mb')
        temps.append(mb)
        sc.kinds[mb] = 'r'
        if self.r.random() < 0.5:
            alt = M.Blk([], [], [self.num_expr(sc, 0, False)])
        else:
            alt = self.value_arg(sc)
        nn = None
        r = self.r.random()
        if r < 0.4:
            p = self.fresh('nn')
            inner = Scope(sc)
            inner.kinds[p] = 'q'
            nn = M.Blk([p], [], [M.Bin('+', M.Var(p), self.num_expr(inner, 0, False))])
        elif r < 0.6:
            # a number, or a variable holding a block of one argument
            nn = self.value_arg(sc, kind='b1')
        val = M.If(self.bool_expr(sc, 0), M.Blk([], [], [M.Lit(None)]), M.Blk([], [], [M.Var(v)]))
        return [M.Asg(mb, val), M.Print(M.IfNil(M.Var(mb), alt, nn, self.r.choice(['nn', 'rev'])))]

    def index(self, sc):
        return self.r.choice([M.Lit(self.r.randint(-1, 5))] * 3 + [M.Var(p) for p in self.names(sc, 'p')])

    def fragment(self, depth=2, params=()):
        """A whole section: its temporaries and statements.  PARAMS are the
        method's parameters (numbers, read only)."""
        sc = Scope(None)
        for q in params:
            sc.kinds[q] = 'q'
        temps = []
        out = []
        for name in self.r.sample(self.NUMS, self.r.randint(2, 4)):
            temps.append(name)
            sc.kinds[name] = 'n'
            out.append(M.Asg(name, self.int_lit()))
        bs = 'bs'
        temps.append(bs)
        sc.kinds[bs] = 'oc'
        out.append(M.Asg(bs, M.OCNew()))
        if self.r.random() < 0.5:
            on = 'ns'
            temps.append(on)
            sc.kinds[on] = 'on'
            out.append(M.Asg(on, M.OCNew([self.int_lit() for _ in range(self.r.randint(0, 3))])))
        if self.r.random() < 0.5:
            f = self.fresh('g')
            temps.append(f)
            p = self.fresh('p')
            inner = Scope(sc)
            inner.kinds[p] = 'q'
            out.append(M.Asg(f, M.Blk([p], [], [self.num_expr(inner, 2, False)])))
            sc.kinds[f] = 'b1'
        if self.r.random() < 0.4:
            h = self.fresh('h')
            temps.append(h)
            out.append(M.Asg(h, M.Blk([], [], [self.num_expr(sc, 1, False)])))
            sc.kinds[h] = 'b0'
        if self.r.random() < 0.4:
            sv = 'sv'
            temps.append(sv)
            sc.kinds[sv] = 'st'
            out.append(M.Asg(sv, M.Lit(self.r.choice(self.STRINGS))))
        if self.r.random() < 0.4:
            arr = 'arr'
            temps.append(arr)
            items = [self.r.randint(-3, 9) for _ in range(self.r.randint(0, 5))]
            out.append(M.Asg(arr, M.ArrLit(items) if self.r.random() < 0.5 else M.Brace([self.num_expr(sc, 1, False) for _ in items])))
            sc.kinds[arr] = 'arr'
        if self.r.random() < 0.4:
            pr = self.fresh('pr')
            temps.append(pr)
            out.append(M.Asg(pr, M.Blk([], [], [self.bool_expr(sc, 1)])))
            sc.kinds[pr] = 'bp'
        nloops = 0
        for _ in range(self.r.randint(4, 9)):
            s = self.stmt(sc, depth, temps)
            out += s
        # several loops in one method, each making closures
        while nloops < self.r.randint(2, 4):
            nloops += 1
            param = self.r.choice(['i', 'i', 'j', 'k'])
            body, inner = self.block_body(sc, [param], 'p', 0, 0)
            body.body += self.closure_store(inner)
            out.append(M.ToDo(M.Lit(1), M.Lit(self.r.randint(1, 3)), None, body))
        if self.r.random() < 0.5:
            out += self.recursion(sc, temps)
        if self.r.random() < 0.3 and self.names(sc, 'n'):
            v = self.r.choice(self.names(sc, 'n'))
            out.append(M.Asg(v, M.Bin('+', M.Var(v), M.Lit(100))))
        cl = self.fresh('cl')
        out.append(M.Do(M.Var(bs), M.Blk([cl], [], [M.Print(M.Val(M.Var(cl), []))])))
        out.append(M.Print(M.Brace([M.Var(n) for n in temps if sc.kinds.get(n) == 'n'])))
        return temps, out


def expected(temps, stmts, args=None, answer=False):
    """What the statements print, or None when the model cannot tell.  ARGS
    binds the method's parameters; with ANSWER the method's answer (0 when
    it ends without a ^ on the way) is printed last."""
    ev = M.Evaluator()
    sc = M.Scope(M.Scope(None, list(args or {})), temps)
    sc.hoisted.update(M.hoisted_names(stmts))
    for k, v in (args or {}).items():
        sc.parent.vars[k] = v
    result = 0
    try:
        ev.run(stmts, sc)
    except M.OutOfBudget:
        return None
    except M.StError as e:
        return ev.out + ['<error %s>' % e.text]
    except M.Return as r:
        result = r.value
    if answer:
        return ev.out + [M.st_print(result)]
    return ev.out


# ---------------------------------------------------------------------------
# Sections outside the model: compared between the ways of running only,
# apart from the lines they prove themselves.

class Program(Families, InlineFamilies):
    def __init__(self, seed, plain_only=()):
        self.seed = seed
        self.plain_only = frozenset(plain_only)  # families that write their plain forms only
        self.r = random.Random(seed)
        self.defs = []       # class definitions and methods
        self.main = []       # statements of the main program
        self.expect = {}     # section header -> expected lines
        self.order = []      # the section headers, in the order they must print
        self.ends = None     # (header, first line of stderr) of a section that ends the run
        self.nsec = 0
        self.main_cells = 0  # cells of the main program's own variables (see M.CellCount)
        self.main_inline = 0  # sections of inline_vars.py in the main program
        self.inline_cases = {}  # their headers -> [(temps, statements, values of p)] (reduce.py)

    def header(self):
        self.nsec += 1
        return 's%d' % self.nsec

    def fheader(self, family):
        """(header naming the family, suffix of the section's names)."""
        self.nsec += 1
        return 's%d %s' % (self.nsec, family), str(self.nsec)

    def emit(self, sec, lines, main_call=None):
        """Adds the section's main-program lines (the header first).  Unless
        the section is the one that self.ends names, the run must go on
        after it: a section whose course the generator cannot tell runs
        guarded (see wrap)."""
        self.main.append("'== %s' printNl." % sec)
        self.main += lines
        self.order.append('== ' + sec)

    def wrap(self, stmt, safe=False):
        """A section's run, guarded so that one error does not end the
        program; SAFE (the generator knows it raises nothing) leaves it
        unguarded now and then."""
        if safe and self.r.random() < 0.05:
            return [stmt + '.']
        return ['[%s] on: Error do: [:e | \'unhandled in section\' printNl. e messageText printNl].' % stmt]

    # -- sections of the model ---------------------------------------------

    def model_section(self):
        sec = self.header()
        place = self.r.choice(['main', 'block', 'imethod', 'cmethod', 'imethod'])
        in_method = place in ('imethod', 'cmethod')
        g = MiniGen(self.r, allow_return=in_method)
        params = {}
        if in_method and self.r.random() < 0.6:
            # parameters captured by the closures of the section
            for q in ['pa', 'pb'][:self.r.randint(1, 2)]:
                params[q] = M.norm(self.r.choice([self.r.randint(-3, 9), self.r.randint(-3, 9), Fraction(self.r.randint(1, 5), 3),
                                           self.r.choice(MiniGen.FLOATS)]))
        depth = self.r.choice([1, 2, 2])
        for attempt in range(100):
            # closures capturing more than 16 variables of one method or
            # block: no compilation (the limits section asks for that)
            temps, stmts = g.fragment(depth=depth if attempt < 5 else 1, params=list(params))
            cells = M.CellCount(list(params), temps, stmts)
            if cells.most <= 16:
                break
        exp = expected(temps, stmts, params, answer=in_method)
        if exp is None or any(line.startswith('<error') for line in exp) or len(exp) > 300:
            # too long or ending in an error the model tells differently:
            # run it for the comparison only, guarded
            exp = None
            if place == 'main':
                place = 'block'
        if place == 'main':
            if self.main_cells + cells.outer > 16:
                place = 'block'
            else:
                self.main_cells += cells.outer
        sfx = sec[1:]

        def nm(base):
            return base + 'Z' + sfx

        body = ['    %s.' % s.text(nm) for s in stmts]
        decl = '| %s |' % ' '.join(nm(t) for t in temps)
        cls = 'Sec' + sfx
        if place == 'main':
            self.emit(sec, [decl] + [b.strip() for b in body])
        elif place == 'block':
            self.emit(sec, self.wrap('[%s\n%s] value' % (decl, '\n'.join(body)), safe=exp is not None))
        else:
            ivars = ''
            if place == 'imethod' and self.r.random() < 0.5:
                # some of the outer names are instance variables
                moved = [t for t in temps if self.r.random() < 0.5]
                ivars = ' '.join(nm(t) for t in moved)
                decl = '| %s |' % ' '.join(nm(t) for t in temps if t not in moved)
            self.defs.append("Object subclass: #%s instanceVariableNames: '%s'." % (cls, ivars))
            side = ' class' if place == 'cmethod' else ''
            sel = ' '.join('%s: %s' % (k, nm(q)) for k, q in zip(['runWith', 'and'], params)) or 'run'
            self.defs.append('%s%s >> %s\n    %s\n%s\n    ^ 0\n!' % (cls, side, sel, decl, '\n'.join(body)))
            recv = cls if place == 'cmethod' else cls + ' new'
            call = ' '.join('%s: %s' % (k, '(%d/%d)' % (v.numerator, v.denominator) if isinstance(v, Fraction) else M.Lit(v).text(nm))
                            for k, v in zip(['runWith', 'and'], params.values())) or 'run'
            self.emit(sec, self.wrap('(%s %s) printNl' % (recv, call), safe=exp is not None))
        if exp is not None:
            self.expect['== ' + sec] = exp

    # -- accessors, constants, overrides, value, collections of one's own -----

    def objects_section(self):
        """Classes whose methods answer an instance variable, set one, answer
        self or a constant (on both sides), redefined in a subclass; a class
        defining value; a Collection of the program's own defining do: and
        size; a recursive method whose closures capture its parameters.  The
        driver mixes their sends in loops, closures and handlers, replacing
        the objects on the way; the lines are computed here."""
        sec = self.header()
        sfx = sec[1:]
        r = self.r
        B, S, V, C, R = ('Base' + sfx, 'Sub' + sfx, 'Val' + sfx, 'Bag' + sfx, 'Rec' + sfx)
        kb, kbc, ks, ksc = r.randint(1, 9), r.randint(10, 19), r.randint(20, 29), r.randint(30, 39)
        mult = r.choice([2, 3, 10])
        d = self.defs
        # x: answers its argument (the value of its last statement)
        d += ('''Object subclass: #B instanceVariableNames: 'x y'.
B subclass: #S instanceVariableNames: 'z'.
B >> x ^ x !
B >> x: v x := v !
B >> setY: v y := v. ^ self !
B >> y ^ y !
B >> me ^ self !
B >> k ^ KB !
B class >> k ^ KBC !
B class >> on: v ^ self new x: v; setY: 0; yourself !
B >> sum ^ self x + self k !
B >> raw ^ x !
B >> take: other | t | t := x. x := other x. other x: t. ^ x + other raw !
S >> x ^ x * MULT !
S >> k ^ KS !
S class >> k ^ KSC !
Object subclass: #V instanceVariableNames: 'n'.
V >> n: v n := v. ^ self !
V >> value ^ n * 2 !
Collection subclass: #C instanceVariableNames: 'items'.
C >> items: a items := a. ^ self !
C >> do: aBlock items do: aBlock. ^ #done !
C >> size ^ items size !'''.replace('KBC', str(kbc)).replace('KB', str(kb)).replace('KSC', str(ksc)).replace('KS', str(ks))
              .replace('MULT', str(mult)).replace('#B', '#' + B).replace('#S', '#' + S).replace('#V', '#' + V)
              .replace('#C', '#' + C).replace('B >>', B + ' >>').replace('S >>', S + ' >>').replace('V >>', V + ' >>')
              .replace('C >>', C + ' >>').replace('B class', B + ' class').replace('S class', S + ' class')
              .replace('B subclass', B + ' subclass').split('\n'))
        d.append("Object subclass: #%s instanceVariableNames: ''." % R)
        d.append('%s >> walk: n into: oc\n    | t b |\n    t := n * 2.\n    b := [n + t].\n    oc add: b.\n'
                 '    n > 0 ifTrue: [self walk: n - 1 into: oc].\n    t := t + 100.\n    oc add: [n * 1000 + t].\n'
                 '    #(1 2 3) do: [:e | e = n ifTrue: [^ b value + e]].\n    ^ b value\n!' % R)

        def cls_of(name):
            return {'B': B, 'S': S}[name]

        objs = {}      # variable -> [class letter, x, y]

        def getx(o):
            return o[1] * mult if o[0] == 'S' else o[1]

        def kconst(o):
            return ks if o[0] == 'S' else kb

        o1, o2, bs, vv, cc, i = 'o1Z' + sfx, 'o2Z' + sfx, 'bsZ' + sfx, 'vZ' + sfx, 'cZ' + sfx, 'iZ' + sfx
        lines = ['| %s %s %s %s %s |' % (o1, o2, bs, vv, cc), '%s := OrderedCollection new.' % bs]
        exp = []
        closures = []  # (text is in bs, function of state -> value)
        captured = set()  # the variables closures capture (cells)
        for v in (o1, o2):
            c = r.choice('BS')
            x = r.randint(-3, 9)
            lines.append('%s := %s on: %d.' % (v, cls_of(c), x))
            objs[v] = [c, x, 0]
        for _ in range(r.randint(6, 14)):
            op = r.choice(['get', 'set', 'me', 'k', 'ck', 'sum', 'loopset', 'replace', 'take', 'closure',
                           'value', 'bag', 'rec', 'setreturn', 'loopreplace'])
            v = r.choice((o1, o2))
            o = objs[v]
            if op == 'get':
                lines.append('%s x printNl.' % v)
                exp.append(str(getx(o)))
            elif op == 'set':
                x = r.randint(-5, 9)
                lines.append('(%s x: %d) printNl.' % (v, x))
                o[1] = x
                exp.append(str(x))
            elif op == 'setreturn':
                y = r.randint(0, 9)
                lines.append('((%s setY: %d) == %s) printNl. %s y printNl.' % (v, y, v, v))
                o[2] = y
                exp += ['true', str(y)]
            elif op == 'me':
                lines.append('(%s me == %s) printNl. (%s me x = %s x) printNl.' % (v, v, v, v))
                exp += ['true', 'true']
            elif op == 'k':
                lines.append('%s k printNl.' % v)
                exp.append(str(kconst(o)))
            elif op == 'ck':
                which = r.choice('BS')
                lines.append('%s k printNl. %s class k printNl.' % (cls_of(which), v))
                exp += [str(ksc if which == 'S' else kbc), str(ksc if o[0] == 'S' else kbc)]
            elif op == 'sum':
                lines.append('%s sum printNl.' % v)
                exp.append(str(getx(o) + kconst(o)))
            elif op == 'loopset':
                n = r.randint(1, 3)
                lines.append('1 to: %d do: [:%s | %s x: %s x + %s. %s x printNl].' % (n, i, v, v, i, v))
                for k in range(1, n + 1):
                    o[1] = getx(o) + k
                    exp.append(str(getx(o)))
            elif op == 'replace':
                c = r.choice('BS')
                x = r.randint(-3, 9)
                lines.append('%s := %s on: %d. %s x printNl.' % (v, cls_of(c), x, v))
                objs[v] = o = [c, x, 0]
                exp.append(str(getx(o)))
            elif op == 'loopreplace':
                # the variable holds another object in each iteration: sends
                # inside the loop must not keep the first one's class or fields
                n = r.randint(2, 4)
                lines.append('1 to: %d do: [:%s | %s := (%s odd ifTrue: [%s] ifFalse: [%s]) on: %s. %s sum printNl. %s x printNl].'
                             % (n, i, v, i, B, S, i, v, v))
                for k in range(1, n + 1):
                    objs[v] = o = ['B' if k % 2 else 'S', k, 0]
                    exp += [str(getx(o) + kconst(o)), str(getx(o))]
            elif op == 'take':
                other = o2 if v == o1 else o1
                if r.random() < 0.3:
                    other = v
                p = objs[other]
                lines.append('(%s take: %s) printNl.' % (v, other))
                t = o[1]
                o[1] = getx(p)
                p[1] = t
                exp.append(str(o[1] + p[1]))
            elif op == 'closure':
                lines.append('%s add: [%s x].' % (bs, v))
                closures.append(v)
                captured.add(v)
            elif op == 'value':
                n = r.randint(-3, 9)
                lines.append('%s := %s new n: %d. %s value printNl. (%s perform: #value) printNl.' % (vv, V, n, vv, vv))
                exp += [str(2 * n), str(2 * n)]
                lines.append('(#(1 2) collect: [:e | %s value + e]) printNl.' % vv)
                captured.add(vv)
                exp.append('#(%d %d)' % (2 * n + 1, 2 * n + 2))
            elif op == 'bag':
                items = [r.randint(-3, 9) for _ in range(r.randint(2, 5))]
                lines.append('%s := %s new items: #(%s).' % (cc, C, ' '.join(str(e) for e in items)))
                lines.append('(%s do: [:e | e printNl]) printNl.' % cc)
                exp += [str(e) for e in items] + ['#done']
                lines.append('%s size printNl.' % cc)
                exp.append(str(len(items)))
                library = r.random() < 0.4
                if library:
                    # what Collection gives a subclass defining do: and size
                    lines.append('%s asArray printNl. %s second printNl. (Array withAll: %s) printNl.' % (cc, cc, cc))
                    exp += [M.st_print(tuple(items)), str(items[1]), M.st_print(tuple(items))]
                if len(items) >= 3 and library:
                    lines.append('%s third printNl.' % cc)
                    exp.append(str(items[2]))
                lines.append('(%s inject: 0 into: [:a :e | a + e]) printNl.' % cc)
                exp.append(str(sum(items)))
                lines.append('(%s detect: [:e | e > 5] ifNone: [#none]) printNl.' % cc)
                exp.append(next((str(e) for e in items if e > 5), '#none'))
            elif op == 'rec':
                n = r.randint(0, 4)
                lines.append('%s := OrderedCollection new. (%s new walk: %d into: %s) printNl. (%s collect: [:b | b value]) asArray printNl.'
                             % (cc, R, n, cc, cc))
                # each level adds [n + t] (t becoming t + 100 after the recursion), recurses, then adds [n*1000 + t];
                # a level with n in 1..3 returns from inside do: before nothing else
                order = []
                def walk(k):
                    t = k * 2
                    cell = {'t': t}
                    order.append(('b', k, cell))
                    if k > 0:
                        walk(k - 1)
                    cell['t'] = t + 100
                    order.append(('c', k, cell))
                    if k in (1, 2, 3):
                        return k + cell['t'] + k
                    return k + cell['t']
                res = walk(n)
                exp.append(str(res))
                vals = [k + c['t'] if kind == 'b' else k * 1000 + c['t'] for kind, k, c in order]
                exp.append(M.st_print(tuple(vals)))
        if closures:
            lines.append('%s do: [:b | b value printNl].' % bs)
            exp += [str(getx(objs[v])) for v in closures]
        place = r.choice(['main', 'imethod', 'cmethod'])
        if place == 'main' and self.main_cells + len(captured) > 16:
            place = 'imethod'
        if place == 'main':
            self.main_cells += len(captured)
            self.emit(sec, lines)
        else:
            host = 'Drv' + sfx
            d.append("Object subclass: #%s instanceVariableNames: ''." % host)
            side = ' class' if place == 'cmethod' else ''
            d.append('%s%s >> drive\n%s\n    ^ 0\n!' % (host, side, '\n'.join('    ' + l for l in lines)))
            self.emit(sec, self.wrap('%s drive' % (host if side else host + ' new'), safe=True))
        self.expect['== ' + sec] = exp

    # -- classes with their own operators ------------------------------------

    def operators_section(self):
        sec = self.header()
        sfx = sec[1:]
        cls = 'Op' + sfx
        eq_answer = self.r.choice(['cmp', 'cmp', 'true', 'sym'])
        d = self.defs
        d.append("Object subclass: #%s instanceVariableNames: 'v'." % cls)
        d.append('%s class >> v: x ^ self new setV: x !' % cls)
        d.append('%s >> setV: x v := x. ^ self !' % cls)
        d.append('%s >> v ^ v !' % cls)
        eq = {'cmp': "^ (other isKindOf: %s) and: [v = other v]" % cls, 'true': '^ true', 'sym': '^ #eqAnswer'}[eq_answer]
        d.append("%s >> = other '%s=' printNl. %s !" % (cls, cls, eq))
        d.append("%s >> hash '%s hash' printNl. ^ v hash !" % (cls, cls))
        d.append("%s >> < other '%s<' printNl. ^ v < other v !" % (cls, cls))
        d.append("%s >> + other '%s+' printNl. ^ %s v: v + other v !" % (cls, cls, cls))
        d.append("%s >> value '%s value' printNl. ^ v !" % (cls, cls))
        d.append("%s >> at: i '%s at:' printNl. ^ v + i !" % (cls, cls))
        d.append("%s >> at: i put: x '%s at:put:' printNl. v := x. ^ #stored !" % (cls, cls))
        d.append("%s >> do: aBlock '%s do:' printNl. aBlock value: v. aBlock value: v + 1 !" % (cls, cls))
        d.append("%s >> size '%s size' printNl. ^ 2 !" % (cls, cls))
        d.append("%s class >> = other '%s class=' printNl. ^ other == %s !" % (cls, cls, cls))

        def eq_result(other_is_same_class, other_v=None, v=None):
            if eq_answer == 'true':
                return 'true'
            if eq_answer == 'sym':
                return '#eqAnswer'
            return 'true' if other_is_same_class and other_v == v else 'false'

        lines = []
        exp = []
        vn, nn, tn, fn, on = 'xZ' + sfx, 'nZ' + sfx, 'tZ' + sfx, 'fZ' + sfx, 'oZ' + sfx
        lines.append('| %s %s %s %s %s |' % (vn, nn, tn, fn, on))
        v = self.r.randint(1, 5)
        lines.append('%s := %s v: %d. %s := nil. %s := true. %s := false. %s := %s v: %d.'
                     % (vn, cls, v, nn, tn, fn, on, cls, v))
        others = [('nil', None), ('true', None), ('false', None), (nn, None), (tn, None), (fn, None),
                  ('#v', None), ("'v'", None), ('3', None), ('Object', None), (cls, None),
                  (on, v), ('(%s v: %d)' % (cls, v + 1), v + 1)]
        for other, ov in self.r.sample(others, self.r.randint(4, len(others))):
            op = self.r.choice(['=', '~=', 'perform'])
            same = ov is not None
            res = eq_result(same, ov, v)
            if op == '=':
                lines.append('(%s = %s) printNl.' % (vn, other))
                exp += ['%s=' % cls, res]
            elif op == '~=':
                lines.append('(%s ~= %s) printNl.' % (vn, other))
                if res in ('true', 'false'):
                    exp += ['%s=' % cls, 'false' if res == 'true' else 'true']
                else:
                    exp = None
                    break
            else:
                lines.append("(%s perform: #'=' with: %s) printNl." % (vn, other))
                exp += ['%s=' % cls, res]
            if self.r.random() < 0.3:
                # the other way round: the receiver's own =
                lines.append('(%s = %s) printNl.' % (other, vn))
                exp = None
                break
        lines.append("(%s = %s) printNl." % (cls, self.r.choice(['nil', cls, 'Object', nn])))
        more = []
        more.append(('%s value printNl.' % vn, ['%s value' % cls, str(v)]))
        more.append(("(%s perform: #value) printNl." % vn, ['%s value' % cls, str(v)]))
        more.append(('(%s at: 2) printNl.' % vn, ['%s at:' % cls, str(v + 2)]))
        more.append(("(%s perform: #'at:' with: 3) printNl." % vn, ['%s at:' % cls, str(v + 3)]))
        more.append(('(%s < (%s v: 9)) printNl.' % (vn, cls), ['%s<' % cls, 'true' if v < 9 else 'false']))
        more.append(("(%s perform: #'<' with: (%s v: 0)) printNl." % (vn, cls), ['%s<' % cls, 'false']))
        more.append(('(%s + (%s v: 10)) v printNl.' % (vn, cls), ['%s+' % cls, str(v + 10)]))
        more.append(('%s size printNl.' % vn, ['%s size' % cls, '2']))
        more.append(("(%s perform: #size) printNl." % vn, ['%s size' % cls, '2']))
        more.append(('%s do: [:each | each printNl].' % vn, ['%s do:' % cls, str(v), str(v + 1)]))
        more.append(('(%s at: 1 put: %d) printNl. %s v printNl.' % (on, v, on), None))
        more.append(("(%s perform: #'at:put:' with: 1 with: %d) printNl. %s v printNl." % (on, v, on), None))
        self.r.shuffle(more)
        post = []
        for text, e in more[:self.r.randint(3, len(more))]:
            post.append(text)
            if exp is not None:
                if e is None:
                    exp += ['%s at:put:' % cls, '#stored', str(v)]
                else:
                    exp += e
        lines.insert(len(lines), '')
        # instances compared inside collections
        post.append('(#(1 2) includes: %s) printNl.' % vn)
        post.append('({%s. %s} indexOf: %s) printNl.' % (on, vn, vn))
        post.append('({%s. 3. %s} occurrencesOf: %s) printNl.' % (on, vn, vn))
        lines = [l for l in lines if l] + post
        place = self.r.choice(['main', 'method'])
        if place == 'main' and eq_answer != 'sym':
            self.emit(sec, lines)
        else:
            self.defs.append('%s class >> check\n%s\n    ^ 0\n!' % (cls, '\n'.join('    ' + l for l in lines)))
            self.emit(sec, self.wrap('%s check' % cls))

    # -- non-local returns through handlers and ensure blocks ------------------

    def nlr_section(self):
        sec = self.header()
        sfx = sec[1:]
        cls = 'Ret' + sfx
        self.defs.append("Object subclass: #%s instanceVariableNames: 'log'." % cls)
        self.defs.append("%s >> fail: k k odd ifTrue: [^ Error signal: 'odd ' , k asString]. ^ 1 / (k - 4) !" % cls)
        methods = []
        for mi in range(self.r.randint(2, 4)):
            name = 'm%d:' % mi
            methods.append(name)
            body = self.protected(3, mi)
            self.defs.append("%s >> %s k\n    | acc |\n    acc := 0.\n    %s.\n    ^ 'fell through' , acc asString\n!"
                             % (cls, name, body))
        lines = []
        for name in methods:
            for k in self.r.sample(range(0, 7), 3):
                lines.append("((%s new %s %d) printNl)." % (cls, name, k))
        self.emit(sec, self.wrap('[%s] value' % ' '.join(lines)))

    def protected(self, depth, tag):
        """Nested on:do:, ensure:, loops and blocks around ^, Errors and ZeroDivides."""
        r = self.r
        if depth == 0:
            return r.choice([
                "k = %d ifTrue: [^ 'returned at %d']" % (r.randint(0, 6), tag),
                "acc := acc + (self fail: k)",
                "acc := acc + 1",
                "#(1 2 3) do: [:i | i = k ifTrue: [^ i * 100]. acc := acc + i]",
                "k > %d ifTrue: [Error signal: 'deep %d']" % (r.randint(0, 6), tag),
                "acc := acc + (10 // (k - %d))" % r.randint(0, 6),
                "[:x | x = k ifTrue: [^ 'block ' , x asString]] value: %d" % r.randint(0, 6),
            ])
        inner = '. '.join(self.protected(depth - 1, tag) for _ in range(r.randint(1, 2)))
        form = r.choice(['ensure', 'on', 'on', 'ifcurtailed', 'loop', 'block'])
        label = "'%s%d.%d'" % (form, tag, depth)
        if form == 'ensure':
            return '[%s] ensure: [%s printNl]' % (inner, label)
        if form == 'on':
            cls = r.choice(['Error', 'ZeroDivide', 'Exception'])
            action = r.choice(['e messageText printNl', "^ 'handled ' , e messageText",
                               "%s printNl. acc := acc + 1000" % label, 'e messageText printNl. ^ acc'])
            return '[%s] on: %s do: [:e | %s]' % (inner, cls, action)
        if form == 'ifcurtailed':
            return '[%s] ensure: [acc := acc + 7. %s printNl]' % (inner, label)
        if form == 'loop':
            return '1 to: 2 do: [:j | %s]' % inner
        return '[%s] value' % inner

    # -- sorts ---------------------------------------------------------------

    def sort_section(self):
        sec = self.header()
        sfx = sec[1:]
        r = self.r
        a = 'aZ' + sfx
        n = r.choice([0, 1, 2, 5, 9, 16, 17, 23, 40])
        items = [r.randint(-20, 20) for _ in range(n)]
        lines = ['| %s cnt%s |' % (a, sfx)]
        exp = []
        for round_ in range(r.randint(2, 4)):
            form = r.choice(['inplace', 'inplace', 'sort', 'sortBy', 'ocsort', 'ocsortBy', 'raise'])
            lines.append('%s := #(%s) copy.' % (a, ' '.join(str(x) for x in items)))
            up = r.random() < 0.5
            cmp = '[:p :q | p <= q]' if up else '[:p :q | p >= q]'
            want = sorted(items, reverse=not up)
            if form == 'inplace':
                lines.append('(%s sortInPlaceBy: %s) printNl.' % (a, cmp))
                lines.append('%s printNl.' % a)
                exp += [M.st_print(tuple(want))] * 2
            elif form == 'sort':
                lines.append('%s sort printNl. %s printNl.' % (a, a))
                exp += [M.st_print(tuple(sorted(items))), M.st_print(tuple(items))]
            elif form == 'sortBy':
                lines.append('(%s sortBy: %s) printNl.' % (a, cmp))
                exp.append(M.st_print(tuple(want)))
            elif form == 'ocsort':
                lines.append('%s asOrderedCollection sort asArray printNl.' % a)
                exp.append(M.st_print(tuple(sorted(items))))
            elif form == 'ocsortBy':
                lines.append('(%s asOrderedCollection sortBy: %s) asArray printNl.' % (a, cmp))
                exp.append(M.st_print(tuple(want)))
            else:
                # a comparator that raises after some comparisons: the array
                # still holds the same elements afterwards
                limit = r.randint(0, 3 * max(n, 1))
                lines.append('cnt%s := 0.' % sfx)
                lines.append("[%s sortInPlaceBy: [:p :q | cnt%s := cnt%s + 1. cnt%s > %d ifTrue: [Error signal: 'enough']. p <= q]] on: Error do: [:e | e messageText printNl]."
                             % (a, sfx, sfx, sfx, limit))
                lines.append('%s printNl.' % a)
                lines.append('%s sort printNl.' % a)
                exp = None
                items2 = sorted(items)
                lines.append("(%s sort = #(%s)) printNl." % (a, ' '.join(str(x) for x in items2)))
            if exp is None:
                break
        if 'cnt%s := 0.' % sfx not in lines:
            self.emit(sec, lines)
        elif self.main_cells + 2 <= 16:
            # the comparator captures the counter, the protected block the Array
            self.main_cells += 2
            self.emit(sec, lines)
        else:
            self.emit(sec, ['[%s] value.' % '\n'.join(lines)])

    # -- collections as keys ----------------------------------------------------

    KEYS = [
        ('#(1 2)', '(Array with: 1 with: 2)', True),
        ("#(#a 'b')", "(Array with: #a with: 'b')", True),
        ('(OrderedCollection new add: 1; add: 2; yourself)', '(OrderedCollection new add: 1; add: 2; yourself)', True),
        ('(Set new add: 3; yourself)', '(Set new add: 3; yourself)', True),
        ('(Dictionary new at: 1 put: 2; yourself)', '(Dictionary new at: 1 put: 2; yourself)', True),
        ('(3 @ 4)', '(1 + 2 @ 4)', True),
        ("'key'", "('ke' , 'y')", True),
        ('#key', '#(#key) first', True),
        ("'key'", '#key', False),
        ('1', '1.0', False),
        ('(1/2)', '(2/4)', True),
        ('(2 raisedTo: 70)', '(2 raisedTo: 70)', True),
        ('(1 bitShift: 70)', '(2 bitShift: 69)', True),
        ('$a', "('a' at: 1)", True),
        ('#(#(1) 2)', '(Array with: (Array with: 1) with: 2)', True),
    ]

    def keys_section(self):
        sec = self.header()
        sfx = sec[1:]
        r = self.r
        d, s, arr = 'dZ' + sfx, 'sZ' + sfx, 'arrZ' + sfx
        lines = ['| %s %s %s |' % (d, s, arr),
                 '%s := Dictionary new. %s := Set new.' % (d, s)]
        chosen = r.sample(self.KEYS, r.randint(3, 7))
        exp = []
        stored = []
        for i, (k, other, equal) in enumerate(chosen):
            lines.append('%s at: %s put: %d. %s add: %s.' % (d, k, i, s, k))
            stored.append((k, i))
        lines.append('%s size printNl. %s size printNl.' % (d, s))
        lines.append('%s := {%s}.' % (arr, '. '.join(k for k, _, _ in chosen)))
        # the expected sizes need the equality of the stored keys among themselves
        exp = None
        for i, (k, other, equal) in enumerate(chosen):
            lines.append('(%s at: %s ifAbsent: [#absent]) printNl.' % (d, other))
            lines.append('(%s includes: %s) printNl.' % (s, other))
            lines.append('(%s includes: %s) printNl.' % (arr, other))
            lines.append('(%s indexOf: %s) printNl.' % (arr, other))
            lines.append('(%s occurrencesOf: %s) printNl.' % (arr, other))
            lines.append('(%s includesKey: %s) printNl.' % (d, other))
        lines.append('(%s removeKey: %s) printNl. %s size printNl.' % (d, chosen[0][1], d))
        self.emit(sec, lines)

    # -- numeric methods warmed on Integers, then sent other numbers ------------

    def numeric_section(self):
        sec = self.header()
        sfx = sec[1:]
        cls = 'Num' + sfx
        g = MiniGen(self.r)
        params = ['a', 'b'][:self.r.randint(1, 2)]
        sc = Scope(None)
        for p in params:
            sc.kinds[p] = 'q'
        temps = ['t']
        sc.kinds['t'] = 'n'
        body = [M.Asg('t', g.num_expr(sc, 2, False))]
        if self.r.random() < 0.7:
            inner = Scope(sc)
            inner.kinds['k'] = 'p'
            lb = M.Blk(['k'], [], [M.Asg('t', M.Bin(self.r.choice(['+', '-', '*']), M.Var('t'),
                                                       g.num_expr(inner, 1, False)))])
            body.append(M.ToDo(M.Lit(1), M.Lit(self.r.randint(1, 4)), None, lb))
        body.append(M.If(g.bool_expr(sc, 1), M.Blk([], [], [M.Asg('t', g.num_expr(sc, 1, False))]), None))
        ret = g.num_expr(sc, 1, False)
        ret = M.Bin('+', M.Var('t'), ret)

        def nm(x):
            return x

        sel = ' '.join('%s: %s' % ('with' if i else 'at', p) for i, p in enumerate(params))
        text = '\n'.join('    %s.' % s.text(nm) for s in body)
        self.defs.append("Object subclass: #%s instanceVariableNames: ''." % cls)
        side = self.r.choice(['', ' class'])
        self.defs.append('%s%s >> %s\n    | t |\n%s\n    ^ %s\n!' % (cls, side, sel, text, ret.text(nm)))
        recv = cls if side else cls + ' new'
        args_sets = []
        for rep in range(12):
            args_sets.append([M.Lit(self.r.randint(-6, 30)) for _ in params])
        # then numbers of other kinds
        for _ in range(self.r.randint(2, 6)):
            args_sets.append([M.Lit(self.r.choice(BIG)) if self.r.random() < 0.6 else M.Lit(self.r.randint(-3, 3))
                              for _ in params])
        exotic = ['(1/3)', '(-7/2)', '2.5', '-0.75', 'nil', "'str'", '(2 raisedTo: 80)']
        for _ in range(self.r.randint(1, 3)):
            args_sets.append(['X' + self.r.choice(exotic) for _ in params])
        lines = []
        exp = []
        blk = M.Blk(params, temps, body + [ret])
        for args in args_sets:
            texts = [a[1:] if isinstance(a, str) else a.text(nm) for a in args]
            call = '%s %s' % (recv, ' '.join('%s: %s' % ('with' if i else 'at', t) for i, t in enumerate(texts)))
            lines.append("([%s] on: Error do: [:e | 'error' printNl. e messageText]) printNl." % call)
            if exp is not None:
                if any(isinstance(a, str) for a in args):
                    exp = None
                    continue
                ev = M.Evaluator()
                try:
                    v = ev.call(M.Closure(blk, M.Scope(None)), [a.v for a in args])
                    exp += ev.out + [M.st_print(v)]
                except M.StError as e:
                    if not e.zero_divide:
                        exp = None
                        continue
                    exp += ev.out + ['error', 'Division by zero']
                except M.OutOfBudget:
                    exp = None
        self.emit(sec, lines)
        if exp is not None:
            self.expect['== ' + sec] = exp

    # -- the limit of captured variables ----------------------------------------

    def limits_section(self):
        """A method whose closures capture around sixteen of its variables
        (temporaries, parameters, loop parameters, temporaries of blocks
        compiled in line; changed after the capture or not; from one closure
        or many, or through a block inside a block): up to sixteen compile, one
        more is a compile error (the method is missing) in every mode alike."""
        sec = self.header()
        sfx = sec[1:]
        r = self.r
        cls = 'Cap' + sfx
        want = r.choice([14, 15, 16, 16, 17, 17, 18])
        params = ['pa', 'pb'][:r.randint(0, 2)]
        temps = ['bs']
        stmts = [M.Asg('bs', M.OCNew())]
        pending = []  # names captured by the next closure
        later = []    # assignments after the captures

        def close():
            if not pending:
                return
            body = M.Var(pending[0])
            for v in pending[1:]:
                body = M.Bin('+', body, M.Var(v))
            blk = M.Blk([], [], [body])
            if r.random() < 0.2:
                blk = M.Blk([], [], [M.Val(blk, [])])  # a block inside a block
            stmts.append(M.OCAdd(M.Var('bs'), blk))
            del pending[:]

        for n in range(want):
            kind = r.choice(['temp', 'temp', 'temp', 'loop', 'inl', 'param'])
            if kind == 'param' and n < len(params):
                name = params[n]
            elif kind == 'loop':
                close()
                name = 'i%d' % n
                stmts.append(M.ToDo(M.Lit(n), M.Lit(n), None, M.Blk([name], [], [
                    M.OCAdd(M.Var('bs'), M.Blk([], [], [M.Var(name)]))])))
                continue
            elif kind == 'inl':
                close()
                name = 't%d' % n
                stmts.append(M.If(M.Lit(True), M.Blk([], [name], [
                    M.Asg(name, M.Lit(n)),
                    M.OCAdd(M.Var('bs'), M.Blk([], [], [M.Var(name)]))]), None))
                continue
            else:
                name = 'v%d' % n
                temps.append(name)
                stmts.append(M.Asg(name, M.Lit(n)))
            pending.append(name)
            if r.random() < 0.4:
                close()
            if r.random() < 0.3:
                later.append(M.Asg(name, M.Bin('+', M.Var(name), M.Lit(100))))
        close()
        stmts += later
        stmts.append(M.Ret(M.Inject(M.Var('bs'), M.Lit(0), M.Blk(['a', 'b'], [], [
            M.Bin('+', M.Var('a'), M.Val(M.Var('b'), []))]))))
        cells = M.CellCount(params, temps, stmts)
        args = {p: r.randint(-5, 50) for p in params}
        side = r.choice(['', ' class'])
        sel = ' '.join('%s: %s' % (k, p) for k, p in zip(['runWith', 'and'], params)) or 'run'
        selector = ''.join('%s:' % k for k, _ in zip(['runWith', 'and'], params)) or 'run'
        call = ' '.join('%s: %d' % (k, args[p]) for k, p in zip(['runWith', 'and'], params)) or 'run'
        self.defs.append("Object subclass: #%s instanceVariableNames: ''." % cls)
        self.defs.append('%s%s >> %s\n    | %s |\n%s\n!' % (cls, side, sel, ' '.join(temps),
                                                      '\n'.join('    %s.' % st.text(lambda b: b) for st in stmts)))
        recv = cls if side else cls + ' new'
        self.emit(sec, ['[(%s %s) printNl] on: Error do: [:e | e messageText printNl].' % (recv, call)])
        if cells.most > 16:
            self.expect['== ' + sec] = ['Message not understood: ' + selector]
        else:
            exp = expected(temps, stmts, args, answer=True)
            if exp is not None:
                self.expect['== ' + sec] = exp

    # -- numbers: overflow into LargeIntegers, Fractions, Floats -------------------

    def numbers_section(self):
        sec = self.header()
        sfx = sec[1:]
        r = self.r
        x = 'xZ' + sfx
        lines = ['| %s |' % x]
        start = r.choice([1, 3, 7, 1073741823, 4611686018427387903, -9223372036854775807])
        mult = r.randint(2, 9)
        add = r.randint(-5, 5)
        steps = r.randint(3, 12)
        lines.append('%s := %d.' % (x, start))
        lines.append('1 to: %d do: [:i | %s := %s * %d + i - %d. %s printNl].' % (steps, x, x, mult, -add if add < 0 else add, x))
        exp = []
        v = start
        for i in range(1, steps + 1):
            v = v * mult + i - (-add if add < 0 else add)
            exp.append(str(v))
        lines.append('[%s > 1] whileTrue: [%s := %s // %d]. %s printNl.' % (x, x, x, mult, x))
        while v > 1:
            v = v // mult
        exp.append(str(v))
        fr = Fraction(r.randint(1, 9), r.randint(2, 9))
        lines.append('%s := %d / %d.' % (x, fr.numerator, fr.denominator))
        lines.append('1 to: 4 do: [:i | %s := %s * %s + (1 / i). %s printNl].' % (x, x, x, x))
        for i in range(1, 5):
            fr = fr * fr + Fraction(1, i)
            exp.append(M.st_print(M.norm(fr)))
        # Floats: compared between the ways of running only
        lines.append('(%d / %d) asFloat printNl.' % (r.randint(1, 99), r.randint(1, 99)))
        lines.append('(%s / 3.0) printNl. (2 raisedTo: %d) printNl. (0.1 + 0.2 * %d) printNl.' % (r.randint(1, 9), r.randint(1, 80), r.randint(1, 9)))
        lines.append('(%d.5 + (1/3)) printNl. (1.0e%d * 3) printNl.' % (r.randint(0, 9), r.randint(1, 30)))
        self.emit(sec, lines)

    # -- the whole program ----------------------------------------------------------

    def build(self):
        kinds = [(self.model_section, 10), (self.objects_section, 3), (self.operators_section, 2), (self.nlr_section, 2),
                 (self.sort_section, 2), (self.keys_section, 2), (self.numeric_section, 3), (self.numbers_section, 1),
                 (self.limits_section, 1),
                 (self.uloop_section, 2), (self.hoist_section, 3), (self.coll_section, 2), (self.newarr_section, 1),
                 (self.owneq_section, 1), (self.supercasc_section, 1), (self.evenodd_section, 1)]
        funcs = [f for f, w in kinds for _ in range(w)]
        for _ in range(self.r.randint(4, 8)):
            self.r.choice(funcs)()
        # The families added after those above draw from a stream of their
        # own and come after their sections, so that every seed keeps the
        # sections it had before them.
        later = [(self.assigned_section, 3), (self.arity_section, 2), (self.classmsg_section, 1),
                 (self.perform_section, 1)]
        funcs = [f for f, w in later for _ in range(w)]
        main_stream, self.r = self.r, random.Random('later %d' % self.seed)
        for _ in range(self.r.randint(1, 3)):
            self.r.choice(funcs)()
        # and those of inline_vars.py from a third stream, after those
        third = [(self.after_section, 3), (self.loopclos_section, 2), (self.sibling_section, 2)]
        funcs = [f for f, w in third for _ in range(w)]
        self.r = random.Random('third %d' % self.seed)
        for _ in range(self.r.randint(1, 2)):
            self.r.choice(funcs)()
        self.r = main_stream
        if self.r.random() < 0.05:
            # the last section ends the run with an unhandled error
            self.newarr_section(ending=True)
        parts = ['"Generated from seed %d by tests/fuzz/genprog.py."' % self.seed]
        parts += self.defs
        parts += self.main
        if self.ends is None:
            parts.append("'== end' printNl.")
        return '\n'.join(parts) + '\n'


class Plan:
    """A program and what running it must give: TEXT; EXPECT, header ->
    the lines the section must print (strings, M.Same or M.ANY_ERROR);
    ORDER, the headers in the order they must print; ENDS, None when the
    run must print '== end' last and exit with status 0, else (header,
    line) when that section ends the run: it is the last header printed,
    the exit status is 1 and the first line of standard error that starts
    "unhandled exception:" is LINE."""

    def __init__(self, seed, plain_only=()):
        p = Program(seed, plain_only)
        self.text = p.build()
        self.expect = p.expect
        self.order = p.order
        self.ends = p.ends


def generate(seed):
    """(program text, {section header: expected lines})."""
    p = Plan(seed)
    return p.text, p.expect


class LimitPlan:
    """The seed's program near the register limit (inline_vars.py): TEXT;
    EXPECT, the lines it must print when it runs (None: not checked)."""

    def __init__(self, seed, plain_only=()):
        self.text, self.expect = limit_program(seed, 'reglimit' not in plain_only)


def parse_families(text):
    """'all', '' or a comma-separated list of family names."""
    every = FAMILIES + INLINE_FAMILIES
    if text == 'all':
        return list(every)
    names = [n for n in text.split(',') if n]
    for n in names:
        if n not in every:
            raise SystemExit('no family %r (the families: %s)' % (n, ', '.join(every)))
    return names


def main(argv):
    if len(argv) < 2:
        sys.stderr.write('usage: genprog.py SEED [--expect] [--plain-only all|FAMILY,...]\n')
        return 2
    plain = []
    if '--plain-only' in argv:
        plain = parse_families(argv[argv.index('--plain-only') + 1])
    if '--limit' in argv[2:]:
        lp = LimitPlan(int(argv[1]), plain)
        if '--expect' in argv[2:]:
            for line in lp.expect if lp.expect is not None else ['(compared between the ways of running only)']:
                sys.stdout.write('%s\n' % (line,))
        else:
            sys.stdout.write(lp.text)
        return 0
    p = Plan(int(argv[1]), plain)
    if '--expect' in argv[2:]:
        for k in p.order:
            sys.stdout.write(k + ('  (ends the run: %s)' % p.ends[1] if p.ends and p.ends[0] == k else '') + '\n')
            for line in p.expect.get(k, ['(compared between the ways of running only)']):
                sys.stdout.write('    %s\n' % (line,))
        if not p.ends:
            sys.stdout.write('== end\n')
    else:
        sys.stdout.write(p.text)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
