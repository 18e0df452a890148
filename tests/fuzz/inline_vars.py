"""Families of the random programs that read the variables of blocks
compiled in line after their forms, where a register still holding another
variable's value would show (genprog.py mixes them into the programs after
the families of families.py, from a random stream of their own).  The lines
each section must print come from the frame model (frames.py: Resolution,
FrameEvaluator, over the nodes of minilang.py).

  after       parameters and temporaries of the blocks of ifTrue: and kin,
              and:, or:, ifNil: and kin, to:do:, to:by:do:, timesRepeat:,
              whileTrue:, whileFalse: and the collection loops, read after
              their forms on every path: branches not taken, loops that run
              no time (the outer or the inner one of a nest too), forms in
              forms, Arrays written in the source empty or not, and do:,
              collect:, select:, the quantifiers and withIndexDo: on Arrays,
              OrderedCollections, Intervals, Sets, Dictionaries, Strings,
              Symbols, a Collection of the program and nil, empty or not, in
              variables or answered by a message; names declared by their
              first assignment in those blocks; names of earlier forms
              declared again (plain: Arrays only, each name declared once)
  loopclos    every loop written twice, its body making closures over the
              loop's parameters and temporaries and the same body making
              none: the closures' values and the names after both loops
              (plain: no name of the loop with closures read after it)
  sibling     ifTrue:ifFalse:, ifFalse:ifTrue:, ifNil:ifNotNil: and
              ifNotNil:ifNil: whose two blocks declare the same names, the
              later block's name read after the form; nested, and in loops
              (plain: the two blocks' names differ)
  reglimit    (a program of its own per seed, genprog.py SEED --limit) a
              method, block or main program of 240 to 254 temporaries and a
              form that needs registers of its own: every way of running
              compiles it or none does, with the same error (plain: 230
              temporaries at most)

Each case of a section is a function of p, run one to three times with
other values of p, after a call that leaves Strings in the registers of a
frame at the same depth; inside it, between a form and the reads of its
names, other forms, Strings, calls, collections and collector runs take
registers of their own.
"""

import copy
import random

import frames as M
from families import GUARD

V, L, A = M.Var, M.Lit, M.Asg

INLINE_FAMILIES = ('after', 'loopclos', 'sibling', 'reglimit')

# receivers of the collection loops: kind -> (element kind, R5 selectors it takes)
ALL_R5 = M.R5_SELECTORS
RECEIVERS = {
    'array': ('int', ALL_R5), 'oc': ('int', ALL_R5), 'interval': ('int', ALL_R5), 'set': ('int', ALL_R5),
    'dict': ('int', ALL_R5), 'string': ('char', ALL_R5), 'symbol': ('char', ALL_R5),
    'bag': ('int', ('do:', 'anySatisfy:', 'allSatisfy:', 'noneSatisfy:', 'withIndexDo:')),
    # nil answers these as an empty collection does, and does not understand the others
    'nil': ('int', ('anySatisfy:', 'allSatisfy:', 'noneSatisfy:', 'withIndexDo:')),
}
# the collection loops that make a real block of their literal one for receivers
# that are no Array even on an Array written in the source
SENT = ('anySatisfy:', 'allSatisfy:', 'noneSatisfy:', 'withIndexDo:')
# whether collect:/select: answer a collection the model prints
PRINTED = {'array': '', 'oc': 'asArray', 'interval': 'asArray', 'string': ''}

HELPERS = ('%(h)s class >> groups: g\n'
           '    ^ {g keys. (g at: true ifAbsent: [#()]) asArray. (g at: false ifAbsent: [#()]) asArray}\n!')
BAG = ("Collection subclass: #%(b)s instanceVariableNames: 'items'.\n"
       '%(b)s >> items: a items := a. ^ self !\n%(b)s >> do: aBlock items do: aBlock. ^ self !\n'
       '%(b)s >> size ^ items size !')


def names_in(node):
    """Every name a tree of nodes writes (variables, parameters, temporaries)."""
    out = []
    todo = [node]
    while todo:
        n = todo.pop()
        if isinstance(n, (list, tuple)):
            todo.extend(reversed(n))
        elif isinstance(n, M.Node):
            if isinstance(n, (M.Var, M.Asg)):
                out.append(n.name)
            if isinstance(n, M.Blk):
                out += n.params + n.temps
            todo.extend(v for v in vars(n).values() if isinstance(v, (M.Node, list, tuple)))
    return list(dict.fromkeys(out))


def rewrite(node, rename):
    """NODE with the names RENAME maps renamed, and every block a log
    statement adds (r add: [e]) replaced by its value in the other log
    (q add: e)."""
    if isinstance(node, list):
        return [rewrite(n, rename) for n in node]
    if not isinstance(node, M.Node):
        return node
    if isinstance(node, M.OCAdd) and isinstance(node.oc, M.Var) and node.oc.name == 'r' and \
            isinstance(node.e, M.Blk) and not node.e.params and not node.e.temps and len(node.e.body) == 1:
        node.e = node.e.body[0]
        node.oc = V('q')
    if isinstance(node, (M.Var, M.Asg)):
        node.name = rename.get(node.name, node.name)
    if isinstance(node, M.Blk):
        node.params = [rename.get(n, n) for n in node.params]
        node.temps = [rename.get(n, n) for n in node.temps]
        node.undeclared = frozenset(rename.get(n, n) for n in node.undeclared)
    for k, v in vars(node).items():
        if isinstance(v, (M.Node, list)):
            setattr(node, k, rewrite(v, rename))
    return node


def groups_value(g):
    def part(key):
        for k, items in zip(g.keys, g.groups):
            if k is key:
                return tuple(items)
        return ()
    return (tuple(g.keys), part(True), part(False))


class CaseGen:
    """One case: a function of p (temporaries and statements) whose forms
    declare names read after them.  RISKY writes the forms the plain family
    leaves out; FAMILY picks the forms ('after', 'loopclos', 'sibling')."""

    def __init__(self, r, family, risky, helper, bag):
        self.r = r
        self.family = family
        self.risky = risky
        self.helper, self.bag = helper, bag
        self.n = 0
        self.temps = ['r']
        self.readable = []   # names a read after the statements so far may name
        self.closures = False  # whether the forms being written log through closures
        self.sending = False   # whether they are in the block of a collection loop that may be sent
        self.blocks = 0        # forms written so far that may make a real block of a literal one

    def fresh(self, base):
        self.n += 1
        return '%s%d' % (base, self.n)

    def temp(self, base):
        t = self.fresh(base)
        self.temps.append(t)
        return t

    def visible(self):
        """The names a block may hide: all but the logs."""
        return self.readable + [t for t in self.temps if t not in ('r', 'q')]

    def name(self, base, pool):
        """A name for a block's parameter or temporary: now and then one
        visible already (it hides that one in the block), else a new one."""
        if self.risky and pool and self.r.random() < 0.12:
            return self.r.choice(pool)
        return self.fresh(base)

    # -- small pieces ------------------------------------------------------------

    def cond(self, x=None):
        r = self.r
        x = x or V('p')
        if r.random() < 0.15:
            return L(r.random() < 0.5)
        return M.Bin(r.choice(['<', '>', '=', '<=', '>=']), x, L(r.randint(0, 3)))

    def bound(self):
        r = self.r
        return r.choice([L(r.randint(-1, 3)), V('p'), M.Bin('-', V('p'), L(r.randint(1, 2))),
                         M.Bin('+', V('p'), L(1))])

    def noise(self):
        """Work between a form and the reads of its names: other registers
        written with Strings, calls, collections, collector runs."""
        r = self.r
        out = []
        for _ in range(r.choice([0, 1, 1, 2])):
            kind = r.choice(['str', 'str', 'form', 'fill', 'gc', 'big', 'churn'])
            if kind == 'str':
                out.append(A(self.temp('s'), L(r.choice(['noise', 'pad', 'xyz', '']) + str(r.randint(0, 99)))))
            elif kind == 'form':
                s = self.fresh('n')
                out.append(M.If(M.Bin('>=', V('p'), L(0)), M.Blk([], [s], [A(s, L('str%d' % r.randint(0, 9))),
                                                                            A(self.temp('s'), V(s))]), None))
            elif kind == 'fill':
                out.append(M.Raw('%s fill: %d' % (self.helper, r.randint(1, 9))))
            elif kind == 'gc':
                out.append(M.Raw('System gc'))
            elif kind == 'big':
                out.append(A(self.temp('s'), M.Raw('Array new: %d' % r.choice([1000, 50000, 200000]))))
                out.append(A(self.temps[-1], L(None)))
            else:
                out.append(M.Raw('%s churn: %d' % (self.helper, r.choice([300, 700]))))
        return out

    def reads(self, names):
        """Reads of NAMES (a group in a Brace, one by one, through a block,
        isNil), now and then after a store to a temporary among them."""
        r = self.r
        names = [n for n in names]
        if not names:
            return []
        r.shuffle(names)
        names = names[:r.randint(1, len(names))] if r.random() < 0.3 else names
        how = r.choice(['brace', 'brace', 'brace', 'each', 'block', 'isnil'])
        if how == 'brace':
            return [M.Print(M.Brace([V(n) for n in names]))]
        if how == 'each':
            return [M.Print(V(n)) for n in names]
        if how == 'block':
            return [M.Print(M.Val(M.Blk([], [], [M.Brace([V(n) for n in names])]), []))]
        return [M.Print(M.Brace([M.Un('isNil', V(n)) for n in names]))]

    # -- bodies of blocks ----------------------------------------------------------

    def value(self, xs, kind='int'):
        """An expression of the variables XS (numbers, or any values)."""
        r = self.r
        if not xs:
            return L(r.randint(0, 9))
        x = V(r.choice(xs))
        if kind != 'int' or r.random() < 0.3:
            return x
        return M.Bin(r.choice(['+', '*', '-']), x, L(r.randint(1, 10)))

    def body(self, params, kind, depth, last=None, loop=False, closures=False):
        """A block's temporaries and statements over PARAMS (values of KIND);
        LAST the node of its last statement (its value) or None; LOOP whether
        it is a loop body (its nested forms' own names alone stay readable
        after the loop); CLOSURES whether it makes closures over its
        variables.  Answers (temps, statements, names readable after the form
        around, names readable inside)."""
        r = self.r
        visible = self.visible()
        temps = []
        for _ in range(r.choice([0, 1, 1, 2])):
            t = self.name('t', visible)
            if t not in temps and t not in params:
                temps.append(t)
        stmts = []
        inside = list(params)
        for t in temps:
            if r.random() < 0.3:
                stmts.append(M.Print(M.Un('isNil', V(t))))  # every run starts nil
            stmts.append(A(t, self.value(inside, kind)))
            inside.append(t)
        after = list(params + temps)
        if r.random() < 0.3 and self.family == 'after':
            # a name declared by its first assignment: the function's
            w = self.fresh('w')
            stmts.append(M.If(self.cond(V(inside[0]) if inside and kind == 'int' else None),
                              M.Blk([], [], [A(w, self.value(inside, kind))]), None))
            after.append(w)
        saved = self.readable
        self.readable = saved + inside
        if depth > 0 and r.random() < 0.5:
            own, sub, deep = self.form(depth - 1, kind, inside)
            stmts += sub
            if self.risky:
                after += own if loop else deep
                self.readable += deep
            else:
                # (the names of forms in forms read after the outer form,
                # where the inner one may not have run, meet open faults:
                # the plain family reads them on the inner form's path only,
                # and not after a loop making closures)
                self.readable += own if not (self.closures or self.sending) else []
        if closures or r.random() < 0.6:
            # a log of the values; with CLOSURES through blocks made in the body
            log = [V(x) for x in r.sample(self.readable[-4:], min(len(self.readable), r.randint(1, 2)))] \
                if self.readable else [L(0)]
            e = M.Brace(log) if len(log) > 1 else log[0]
            stmts.append(M.OCAdd(V('r'), M.Blk([], [], [e]) if closures or self.closures else e))
        readable_inside = self.readable
        self.readable = saved
        if last is not None:
            stmts.append(last(inside))
        return temps, stmts, after, readable_inside

    # -- forms -----------------------------------------------------------------------

    def form(self, depth, kind='int', xs=()):
        """One form of the family: (its own names, its statements, all the
        names readable after it)."""
        r = self.r
        if self.family == 'sibling':
            choice = r.choice(['sib', 'sib', 'sib', 'loop'] if depth > 0 else ['sib'])
        else:
            choice = r.choice(['cond', 'cond', 'loop', 'loop', 'coll', 'coll'])
        if choice == 'sib':
            return self.sibling_form(depth, kind, xs)
        if choice == 'cond':
            return self.cond_form(depth, kind, xs)
        if choice == 'loop':
            return self.loop_form(depth, kind, xs)
        return self.coll_form(depth)

    def cond_form(self, depth, kind, xs):
        r = self.r
        c = self.cond(V(r.choice(xs)) if xs and kind == 'int' and r.random() < 0.5 else None)
        sel = r.choice(['ifTrue:', 'ifFalse:', 'ifTrue:ifFalse:', 'ifFalse:ifTrue:', 'and:', 'or:',
                        'ifNil:', 'ifNotNil:', 'ifNil:ifNotNil:', 'ifNotNil:ifNil:'])
        own, deep = [], []

        def blk(params=(), last=None):
            temps, stmts, after, _ = self.body(list(params), 'any' if params else kind, depth, last)
            own.extend(list(params) + temps)
            deep.extend(after)
            return M.Blk(list(params), temps, stmts)

        visible = self.visible()
        if sel in ('and:', 'or:'):
            form = M.AndOr(sel[:-1], c, blk(last=lambda ins: self.cond(V(ins[0]) if ins and kind == 'int' else None)))
        elif sel.startswith('ifTrue') or sel.startswith('ifFalse'):
            val = (lambda ins: self.value(ins, kind)) if r.random() < 0.5 else None
            if sel == 'ifTrue:':
                form = M.If(c, blk(last=val), None)
            elif sel == 'ifFalse:':
                form = M.If(c, None, blk(last=val))
            else:
                a = blk(last=val)
                b = blk(last=val)
                form = M.If(c, a, b, 'tf' if sel == 'ifTrue:ifFalse:' else 'ft')
                if sel == 'ifFalse:ifTrue:':
                    form = M.If(c, b, a, 'ft')
            if val is not None and r.random() < 0.5:
                form = M.Print(form)
        else:
            x = M.If(c, M.Blk([], [], [L(None)]), M.Blk([], [], [self.value(list(xs) or ['p'], kind)]))
            v = self.name('v', visible)
            if sel == 'ifNil:':
                form = M.IfNil(x, blk())
            elif sel == 'ifNotNil:':
                form = M.IfNil(x, None, blk([v]))
            else:
                a = blk()
                b = blk([v])
                form = M.IfNil(x, a, b, 'nn' if sel == 'ifNil:ifNotNil:' else 'rev')
        return self.own_names(own), [form], self.own_names(own + deep)

    def own_names(self, names):
        """The names of a form that stay declared after it: those that hide
        none visible before it (the frame model tells the rest)."""
        seen = set(self.readable + self.temps)
        out = []
        for n in names:
            if n not in seen and n not in out:
                out.append(n)
        return out

    def loop_form(self, depth, kind, xs, closures=False):
        r = self.r
        # (a loop whose body makes a real block over its names: reading them,
        # or the names its body declares by their first assignment, after
        # the loop meets an open fault, left out of the plain family)
        blocks = self.blocks
        visible = self.visible()
        how = r.choice(['todo', 'todo', 'toby', 'times', 'while', 'whilefalse'])
        pre = []
        if how in ('todo', 'toby'):
            i = self.name('i', visible)
            temps, stmts, after, _ = self.body([i], 'int', depth, loop=True, closures=closures)
            step = None if how == 'todo' else L(r.choice([2, -1, -2, 3]))
            frm, to = self.bound(), self.bound()
            if step is not None and step.v < 0 and r.random() < 0.7:
                frm, to = M.Bin('+', frm, L(2)), to
            form = M.ToDo(frm, to, step, M.Blk([i], temps, stmts))
            own = [i] + temps
        elif how == 'times':
            temps, stmts, after, _ = self.body([], kind, depth, loop=True, closures=closures)
            form = M.Times(r.choice([L(r.randint(0, 2)), V('p'), M.Bin('-', V('p'), L(r.randint(1, 2)))]),
                           M.Blk([], temps, stmts))
            own = temps
        else:
            c = self.temp('c')
            pre = [A(c, self.bound())]
            temps, stmts, after, _ = self.body([c], 'int', depth, loop=True, closures=closures)
            stmts.append(A(c, M.Bin('+', V(c), L(1))))
            lim = L(r.randint(0, 3))
            neg = how == 'whilefalse'
            test = M.Bin('>=' if neg else '<', V(c), lim)
            form = M.While(M.Blk([], [], [test]), M.Blk([], temps, stmts), neg)
            own = temps
        names = self.own_names(own + [a for a in after if a not in own])
        if not self.risky and self.blocks > blocks:
            names = []
        return names, pre + [form], names

    def elements(self, kind, n):
        r = self.r
        if kind == 'char':
            return [r.choice('abcx') for _ in range(n)]
        return [r.randint(-2, 9) for _ in range(n)]

    def receiver(self, rkind, items):
        """The node of a receiver of kind RKIND holding ITEMS, and its value
        kind: written in the source ('lit', R4), in a variable or answered by
        a message (R5)."""
        if rkind == 'array':
            return M.Helper('(Array withAll: %s)', [M.ArrLit(items)], lambda a: tuple(a)) \
                if self.r.random() < 0.3 else M.Brace([L(x) for x in items])
        if rkind in ('oc', 'set', 'dict', 'bag'):
            return M.Make(rkind, items, self.bag)
        if rkind == 'nil':
            return L(None)
        if rkind == 'interval':
            lo = self.r.randint(-1, 3)
            return M.Interval(L(lo), L(lo + len(items) - 1))
        text = ''.join(items)
        return L(text) if rkind == 'string' else L(M.Sym(text or 'x'))

    def coll_form(self, depth, closures=False):
        """A collection loop: R4 on an Array written in the source, or (R5) a
        message of R5_SELECTORS on a receiver in a variable or answered by a
        message."""
        r = self.r
        pre = []
        r5 = r.random() < 0.5
        if r5:
            kinds = sorted(RECEIVERS) if self.risky else ['array']
            rkind = r.choice(kinds)
            ekind, sels = RECEIVERS[rkind]
            sel = r.choice(sels)
            items = self.elements(ekind, r.choice([0, 1, 2, 3]))
            if rkind == 'symbol' and not items:
                items = ['x']
            if rkind == 'interval':
                ekind = 'int'
            recv = self.receiver(rkind, items)
            if r.random() < 0.6:
                x = self.temp('x')
                pre.append(A(x, recv))
                recv = V(x)
        else:
            rkind, ekind = 'lit', 'int'
            sel = r.choice(sorted(M.R4_ARITY))
            items = self.elements('int', r.choice([0, 1, 2, 3, 4]))
            recv = M.ArrLit(items) if r.random() < 0.6 else M.Brace([L(x) for x in items])
        visible = self.visible()
        e = self.name('e', visible)
        params = [e]
        if sel in ('doWithIndex:', 'withIndexDo:'):
            params.append(self.fresh('k'))
        if sel == 'inject:into:':
            params.insert(0, self.fresh('acc'))

        def last(ins):
            if sel in ('select:', 'reject:', 'detect:', 'detect:ifNone:', 'anySatisfy:', 'allSatisfy:',
                       'noneSatisfy:', 'partition:', 'groupBy:'):
                if ekind == 'char':
                    return M.Bin(r.choice(['=', '~=']), V(e), L(M.Char(r.choice('abx'))))
                return M.Bin(r.choice(['<', '>', '=', '>=']), V(e), L(r.randint(0, 6)))
            if sel == 'collect:':
                return self.value([e], ekind) if ekind == 'int' else V(e)
            if sel == 'inject:into:':
                return M.Bin('+', V(params[0]), self.value(ins, 'int'))
            return self.value(ins, ekind)

        sending = self.sending
        self.sending = sending or rkind != 'lit' or sel in SENT
        blocks = self.blocks
        temps, stmts, after, _ = self.body(params, ekind if sel != 'inject:into:' else 'int', depth,
                                           last=last, loop=True, closures=closures)
        self.sending = sending
        blk = M.Blk(params, temps, stmts)
        other = None
        if sel == 'detect:ifNone:':
            s = self.fresh('d')
            other = M.Blk([], [s], [A(s, L(r.randint(10, 19))), V(s)])
            if self.risky:
                after.append(s)  # (nil when the loop finds one: an open fault)
        elif sel == 'do:separatedBy:':
            s = self.fresh('d')
            other = M.Blk([], [s], [M.Print(M.Un('isNil', V(s))), A(s, L(r.randint(10, 19)))])
            if self.risky:
                after.append(s)  # (nil after one element or none: an open fault)
        elif sel == 'inject:into:':
            other = L(r.randint(0, 5))
        form = M.Do(recv, blk) if sel == 'do:' else M.Idiom(sel, recv, blk, other)
        if sel in ('collect:', 'select:', 'reject:'):
            if rkind == 'lit' or rkind in PRINTED:
                suffix = PRINTED.get(rkind, '')
                form = M.Print(M.AsArray(form) if suffix else form)
        elif sel in ('detect:', 'detect:ifNone:', 'inject:into:', 'anySatisfy:', 'allSatisfy:', 'noneSatisfy:',
                     'partition:'):
            form = M.Print(form)
        elif sel == 'groupBy:':
            form = M.Print(M.Helper('(%s groups: %%s)' % self.helper, [form], groups_value))
        own = params + temps
        if not self.risky and self.blocks > blocks:
            after, own = [], []
        if rkind != 'lit' or sel in SENT:
            self.blocks += 1
        if not self.risky and sel in SENT:
            # (these compile as the messages on other receivers do: their
            # names after them meet an open fault, left out of the plain family)
            after = [a for a in after if a.startswith('w')]
            own = []
        if rkind != 'lit':
            # a real block on the send path: the names of its forms are its
            # own (the plain family reads none of the block's names after it)
            after = [a for a in after if (a in own and self.risky) or a.startswith('w')]
            own = [a for a in own if self.risky]
        names = self.own_names(own + [a for a in after if a not in own])
        return names, pre + [form], names

    def sibling_form(self, depth, kind, xs):
        """Two sibling blocks declaring the same names (plain: other names)."""
        r = self.r
        sel = r.choice(['ifTrue:ifFalse:', 'ifFalse:ifTrue:', 'ifNil:ifNotNil:', 'ifNotNil:ifNil:'])
        visible = self.visible()
        shared = [self.name('u', visible) for _ in range(r.randint(1, 2))]
        shared = list(dict.fromkeys(shared))
        c = self.cond(V(r.choice(xs)) if xs and kind == 'int' and r.random() < 0.5 else None)
        own, deep = [], []

        def blk(param=None):
            names = [self.fresh('u') for _ in shared] if not self.risky else list(shared)
            params = []
            if param is not None:
                params = [names[0] if r.random() < 0.6 else self.fresh('v')]
                if params[0] == names[0]:
                    names = names[1:]
            saved = self.readable
            self.readable = saved + params
            temps, stmts, after, _ = self.body(params, 'any' if params else kind,
                                               depth if r.random() < 0.5 else 0)
            self.readable = saved
            # the shared names come first, each assigned a value of this block
            temps = [t for t in names if t not in temps] + temps
            stmts = [A(t, L(r.randint(10, 99))) for t in names if r.random() < 0.8] + stmts
            own.extend(params + temps)
            deep.extend(after)
            return M.Blk(params, temps, stmts)

        if sel.startswith('ifTrue') or sel.startswith('ifFalse'):
            a, b = blk(), blk()
            form = M.If(c, a, b, 'tf') if sel == 'ifTrue:ifFalse:' else M.If(c, b, a, 'ft')
        else:
            x = M.If(c, M.Blk([], [], [L(None)]), M.Blk([], [], [self.value(list(xs) or ['p'], kind)]))
            if sel == 'ifNil:ifNotNil:':
                a = blk()
                form = M.IfNil(x, a, blk(param=True), 'nn')
            else:
                b = blk(param=True)
                form = M.IfNil(x, blk(), b, 'rev')
        names = self.own_names(own + deep)
        return names, [form], self.own_names(own + deep)

    # -- units -----------------------------------------------------------------------

    def unit(self):
        """A form, work that takes other registers, then reads of its names."""
        r = self.r
        if self.family == 'loopclos':
            return self.twice()
        own, stmts, deep = self.form(r.choice([0, 1, 1, 2]))
        if r.random() < 0.3 and self.family == 'after':
            # a loop around the form: its own names stay readable after
            wrap_own, wrapped = self.around(stmts, own)
            stmts = wrapped
            deep = wrap_own
        out = stmts + self.noise()
        out += self.reads(deep)
        if r.random() < 0.3:
            out += self.noise() + self.reads(deep)
        self.readable += deep
        return out

    def around(self, stmts, own):
        """STMTS as the body of a loop (counting or over an Array written in
        the source) that may run no time: the form's own names and the loop's
        stay readable after it."""
        r = self.r
        i = self.fresh('i')
        body = list(stmts)
        if r.random() < 0.5:
            loop = M.ToDo(self.bound(), self.bound(), None, M.Blk([i], [], body))
        else:
            loop = M.Do(M.ArrLit(self.elements('int', r.choice([0, 1, 2]))), M.Blk([i], [], body))
        names = [i] + (own if self.risky else [])
        return self.own_names(names), [loop]

    def twice(self):
        """loopclos: a loop whose body makes closures over its variables (the
        log gets blocks), then the same loop under other names making none
        (the log gets the values), each followed by reads of its names."""
        r = self.r
        before = set(self.temps) | set(self.readable) | {'p', 'r', 'q'}
        ntemps = len(self.temps)
        self.closures = True
        if r.random() < 0.5:
            own, stmts, deep = self.loop_form(1, 'int', (), closures=True)
        else:
            own, stmts, deep = self.coll_form(1, closures=True)
        self.closures = False
        rename = {}
        for n in names_in(stmts):
            if n not in before:
                rename[n] = self.fresh(n.rstrip('0123456789'))
        plain = [rewrite(copy.deepcopy(s), rename) for s in stmts]
        self.temps += [rename[t] for t in self.temps[ntemps:]]
        out = stmts + self.noise()
        if self.risky:
            out += self.reads(deep)
            if deep:
                # a closure after the loop over its names
                out.append(M.OCAdd(V('r'), M.Blk([], [], [M.Brace([V(x) for x in deep[:2]])])))
            self.readable += deep
        deep2 = [rename.get(n, n) for n in deep]
        out += plain + self.noise() + self.reads(deep2)
        self.readable += deep2
        return out

    def case(self):
        """(temporaries, statements) of the case."""
        stmts = [A('r', M.OCNew())]
        if self.family == 'loopclos':
            self.temps.append('q')
            stmts.append(A('q', M.OCNew()))
        for _ in range(self.r.randint(1, 3)):
            stmts += self.unit()
        if self.family != 'loopclos':
            stmts.append(M.Print(M.AsArray(V('r'))))
        else:
            # the log of blocks answering the values, and the values logged
            # by the loops making no closures
            stmts.append(M.Print(M.AsArray(M.Collect(V('r'), M.Blk(['b'], [], [M.Val(V('b'), [])])))))
            stmts.append(M.Print(M.AsArray(V('q'))))
        return self.temps, stmts


class InlineFamilies:
    """Mixed into genprog.Program beside families.Families."""

    def inline_section(self, family):
        risky = self.r.random() < 0.75 and self.risky(family)
        sec, sfx = self.fheader(family if risky else family + '-plain')
        r = self.r
        helper, bag = 'Ih' + sfx, 'Ib' + sfx
        self.defs.append("Object subclass: #%s instanceVariableNames: ''." % helper)
        self.defs.append(self.FILL % helper)
        self.defs.append(self.CHURN % helper)
        self.defs.append(HELPERS % {'h': helper})
        self.defs += (BAG % {'b': bag}).split('\n')

        def nm(b):
            return b + 'Z' + sfx

        place = r.choice(['main', 'block', 'imethod', 'cmethod', 'imethod', 'cmethod'])
        if place == 'main' and self.main_inline >= 1:
            place = 'block'
        cases = []
        for ci in range(1 if place == 'main' else r.randint(1, 3)):
            runs = [r.randint(0, 3) for _ in range(1 if place == 'main' else r.randint(1, 3))]
            for attempt in range(30):
                gen = CaseGen(r, family, risky, helper, bag)
                temps, stmts = gen.case()
                want = []
                for x in runs:
                    out, res = M.frame_run(['p'], temps, stmts, {'p': x})
                    if out is None:
                        break
                    want += out
                if out is not None and res.most <= 12 and len(want) <= 200:
                    break
            else:
                continue
            cases.append((temps, stmts, runs, want, res))
        self.inline_cases['== ' + sec] = [(c[0], c[1], c[2]) for c in cases]
        # The compiler's cells of the main program may outnumber the model's
        # count by a few (a variable a closure captures by its value still
        # counts, as it has a cell of its own in the plain compilation): keep
        # a margin, since a main program past the frame's sixteen compiles
        # its capturing loops another way.
        if place == 'main' and cases and self.main_cells + sum(c[4].outer for c in cases) > 12:
            place = 'block'
        lines, exp = [], []
        cls = 'Ic' + sfx
        side = ' class' if place == 'cmethod' else ''
        if place in ('imethod', 'cmethod'):
            self.defs.append("Object subclass: #%s instanceVariableNames: ''." % cls)
        for ci, (temps, stmts, runs, want, res) in enumerate(cases):
            exp += want
            body = '\n'.join('    %s.' % s.text(nm) for s in stmts)
            if place == 'main':
                self.main_inline += 1
                self.main_cells += res.outer
                lines += ['| %s |' % ' '.join(nm(t) for t in ['p'] + temps), '%s := %d.' % (nm('p'), runs[0])]
                lines += ['%s.' % s.text(nm) for s in stmts]
            elif place == 'block':
                calls = ' '.join(self.inline_call(helper, 'b value: %d.' % x) for x in runs)
                lines.append(GUARD % ('| b |\nb := [:%s | | %s |\n%s].\n%s' % (
                    nm('p'), ' '.join(nm(t) for t in temps), body, calls)))
            else:
                sel = 'case%d: %s' % (ci, nm('p'))
                self.defs.append('%s%s >> %s\n    | %s |\n%s\n    ^ 0\n!' % (
                    cls, side, sel, ' '.join(nm(t) for t in temps), body))
                recv = cls if side else cls + ' new'
                lines += [GUARD % self.inline_call(helper, '%s case%d: %d' % (recv, ci, x)) for x in runs]
        self.emit(sec, lines)
        self.expect['== ' + sec] = exp

    def inline_call(self, helper, call):
        """A call of a case, mostly right after another frame at the same
        depth filled with Strings."""
        if self.r.random() < 0.8:
            return '%s fill: %d. %s' % (helper, self.r.randint(1, 9), call)
        return call

    def after_section(self):
        self.inline_section('after')

    def loopclos_section(self):
        self.inline_section('loopclos')

    def sibling_section(self):
        self.inline_section('sibling')


# -- the program near the register limit ----------------------------------------------

LIMIT_HELPER = 'Lh'
LIMIT_CLASS = 'Lm'


def limit_program(seed, risky):
    """(text, the lines it prints when it runs) of the seed's program whose
    one function (the main program, a block of it, an instance-side or a
    class-side method) has 240 to 254 temporaries (200 to 230 without
    RISKY) and forms that need registers of their own: temporaries of
    blocks compiled in line, loop counters, a send's arguments side by side,
    a deep sum, an Array built of many values, a closure."""
    r = random.Random('limit %d' % seed)
    n = r.randint(240, 254) if risky else r.randint(200, 230)
    temps = ['t%d' % i for i in range(n)]
    known = r.sample(temps, 10)
    stmts = [A(t, L(r.randint(1, 9))) for t in known]
    counter = iter(range(100))

    def fresh(base):
        return '%s%d' % (base, next(counter))

    def some(k):
        return [V(t) for t in r.sample(known, k)]

    def total(vals):
        return sum(vals)

    for _ in range(r.randint(1, 4)):
        kind = r.choice(['and', 'if', 'do', 'todo', 'send', 'deep', 'deep', 'brace', 'closure', 'closure', 'cascade',
                         'arrvar'])
        a, b = r.sample(known, 2)
        if kind == 'and':
            stmts.append(M.Print(M.AndOr(r.choice(['and', 'or']), M.Bin('>', V(a), L(r.randint(0, 9))),
                                         M.Blk([], [], [M.Bin('<', V(b), L(r.randint(0, 9)))]))))
        elif kind == 'if':
            u = fresh('u')
            stmts.append(M.If(M.Bin('>', V(a), L(r.randint(0, 9))),
                              M.Blk([], [u], [A(u, M.Bin('+', V(a), V(b))), M.Print(V(u))]),
                              M.Blk([], [], [M.Print(V(b))])))
            if risky:
                stmts.append(M.Print(V(u)))
        elif kind == 'do':
            e, s = fresh('e'), fresh('s')
            stmts.append(M.Do(M.ArrLit([r.randint(1, 5) for _ in range(r.randint(0, 3))]),
                              M.Blk([e], [s], [A(s, M.Bin('*', V(e), V(a))), A(b, M.Bin('+', V(b), V(s)))])))
            stmts.append(M.Print(M.Brace([V(b)] + ([V(e), V(s)] if risky else []))))
        elif kind == 'todo':
            i = fresh('i')
            stmts.append(M.ToDo(L(1), L(r.randint(0, 3)), None, M.Blk([i], [], [A(a, M.Bin('+', V(a), V(i)))])))
            stmts.append(M.Print(M.Brace([V(a)] + ([V(i)] if risky else []))))
        elif kind == 'send':
            args = some(4)
            stmts.append(M.Print(M.Helper('(%s sum: %%s with: %%s with: %%s with: %%s)' % LIMIT_HELPER, args,
                                          lambda *v: total(v))))
        elif kind == 'deep':
            args = some(r.randint(4, 8))
            e = args[-1]
            for x in reversed(args[:-1]):
                e = M.Bin('+', x, e)
            w = fresh('w') if risky else a
            stmts.append(M.If(M.Bin('>', V(a), L(0)), M.Blk([], [], [A(w, e)]), None))
            stmts.append(M.Print(V(w)))
        elif kind == 'brace':
            stmts.append(M.Print(M.Brace(some(r.randint(4, 8)))))
        elif kind == 'closure':
            stmts.append(M.Print(M.Val(M.Blk([], [], [M.Bin('+', V(a), V(b))]), [])))
        elif kind == 'cascade':
            stmts.append(M.Print(M.AsArray(M.OCNew(some(3)))))
        else:
            x = r.choice([t for t in temps if t not in known])
            e = fresh('e')
            stmts.append(A(x, M.Brace(some(3))))
            stmts.append(M.Print(M.Collect(V(x), M.Blk([e], [], [M.Bin('*', V(e), L(2))]))))
    out, res = M.frame_run([], temps, stmts)
    expect = None if out is None else out + ['done']
    nm = (lambda b: b)
    decl = '| %s |' % ' '.join(temps)
    body = '\n'.join('    %s.' % s.text(nm) for s in stmts)
    parts = ['"The program near the register limit of seed %d (tests/fuzz/genprog.py %d --limit)."' % (seed, seed),
             "Object subclass: #%s instanceVariableNames: ''." % LIMIT_HELPER,
             '%s class >> sum: a with: b with: c with: d ^ a + b + c + d !' % LIMIT_HELPER]
    place = r.choice(['main', 'block', 'imethod', 'cmethod'])
    if place == 'main':
        parts += [decl, body]
    elif place == 'block':
        parts.append('[%s\n%s] value.' % (decl, body))
    else:
        side = ' class' if place == 'cmethod' else ''
        parts.append("Object subclass: #%s instanceVariableNames: ''." % LIMIT_CLASS)
        parts.append('%s%s >> run\n    %s\n%s\n    ^ 0\n!' % (LIMIT_CLASS, side, decl, body))
        parts.append('%s run.' % (LIMIT_CLASS if side else LIMIT_CLASS + ' new'))
    parts.append("'done' printNl.")
    return '\n'.join(parts) + '\n', expect
