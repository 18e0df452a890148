"""Section kinds of the random programs that each try one family of forms
(genprog.py mixes them into the programs).  Every section's header names
its family (`== s4 uloop`), so that a failing run says which forms went
wrong; a family whose name ends in `-plain` writes the same shapes without
the risky part (no closure over the variables in question, integer sizes,
...), as a check of the model itself.

  uloop       [..] whileTrue / whileFalse / repeat whose receiver block holds
              blocks compiled in line that declare temporaries or parameters
              captured by closures, assigned again after the capture, in
              successive loops of the same shape under other names
  hoist       parameters and temporaries of ifTrue:, ifNotNil:, and: and kin,
              captured inside the form and assigned after it (they stay
              declared there), in loops and out
  coll        collection loops on literal and brace receivers beside the same
              Array in a variable, with arguments that are no block, blocks
              of the wrong arity and sizes that are no positive Integer
  newarr      Array new: with sizes of every kind of number, in methods the
              JIT compiles
  owneq       instances of a class with its own = inside Arrays and
              OrderedCollections (=, includes:, indexOf:, remove:), Sets and
              Dictionaries (by identity)
  supercasc   cascades to super
  evenodd     even and odd of Integers, Floats and Fractions
"""

import math
from fractions import Fraction

import minilang as M

GUARD = "[%s] on: Error do: [:e | 'unhandled in section' printNl. e messageText printNl]."
# one line for a value or a caught error
SHOW = "[(%s) printNl] on: Error do: [:e | (e class asString , ': ' , e messageText) printNl]."


def method_text(cls, side, sel, temps, stmts, nm):
    decl = '    | %s |\n' % ' '.join(nm(t) for t in temps) if temps else ''
    body = '\n'.join('    %s.' % s.text(nm) for s in stmts)
    return '%s%s >> %s\n%s%s\n!' % (cls, side, sel, decl, body)


def results(bs, closures=True):
    """(bs collect: [:b | b value]) asArray, or bs asArray when it holds no
    closures."""
    if not closures:
        return M.AsArray(M.Var(bs))
    return M.AsArray(M.Collect(M.Var(bs), M.Blk(['b'], [], [M.Val(M.Var('b'), [])])))


def run_model(temps, stmts, answer):
    """The lines the statements print (and the answer when ANSWER), or None
    when the model cannot tell or they end in an error."""
    ev = M.Evaluator()
    sc = M.Scope(M.Scope(None), temps)
    sc.hoisted.update(M.hoisted_names(stmts))
    result = None
    try:
        ev.run(stmts, sc)
    except (M.OutOfBudget, M.StError):
        return None
    except M.Return as r:
        result = r.value
    if len(ev.out) > 200:
        return None
    return ev.out + ([M.st_print(result)] if answer else [])


def even_of(x):
    """Whether x \\\\ 2 equals zero, by value."""
    if isinstance(x, float):
        return math.fmod(x, 2.0) == 0.0 if math.isfinite(x) else False
    if isinstance(x, Fraction):
        return (x / 2).denominator == 1
    return x % 2 == 0


FAMILIES = ('uloop', 'hoist', 'coll', 'newarr', 'owneq', 'supercasc', 'evenodd')


class Families:
    """Mixed into genprog.Program: self.r, self.defs, self.fheader(),
    self.emit(), self.expect, self.main_cells, self.plain_only."""

    def risky(self, family):
        """Whether the family may write more than its plain forms."""
        return family not in self.plain_only

    # -- unary loops ------------------------------------------------------------

    def uloop_section(self):
        capture = self.r.random() < 0.75 and self.risky('uloop')
        sec, sfx = self.fheader('uloop' if capture else 'uloop-plain')
        r = self.r
        cls = 'Ul' + sfx
        side = r.choice(['', ' class'])
        self.defs.append("Object subclass: #%s instanceVariableNames: ''." % cls)
        recv = cls if side else cls + ' new'
        lines, exp = [], []
        for mi in range(r.randint(1, 3)):
            for attempt in range(20):
                temps, stmts = self.uloop_method(capture)
                want = run_model(temps, stmts, True)
                cells = M.CellCount([], temps, stmts)
                if want is not None and cells.most <= 16:
                    break
            else:
                continue
            sel = 'loop%d' % mi
            self.defs.append(method_text(cls, side, sel, temps, stmts, lambda b: b))
            calls = r.choice([1, 1, 2])
            for _ in range(calls):
                lines.append(GUARD % ('(%s %s) printNl' % (recv, sel)))
                exp += want
        self.emit(sec, lines)
        self.expect['== ' + sec] = exp

    def uloop_method(self, capture):
        """A method: bs := OrderedCollection new, one to three unary loops,
        the values of the closures in bs as the answer."""
        r = self.r
        temps = ['bs', 'k']
        stmts = [M.Asg('bs', M.OCNew())]
        names = iter(['t%d' % i for i in range(40)])
        loops = []
        nloops = r.randint(1, 3)
        for li in range(nloops):
            if loops and r.random() < 0.5:
                shape = loops[-1]  # the same shape again under other names
            else:
                shape = self.uloop_shape(capture)
            loops.append(shape)
            sel = shape['sel']
            last = li == nloops - 1
            if sel == 'repeat' and not last:
                shape = dict(shape, sel=r.choice(['whileTrue', 'whileFalse']))
            body = [M.Asg('k', M.Bin('+', M.Var('k'), M.Lit(1)))]
            for form in shape['forms']:
                body += self.uloop_form(form, names, capture)
            n = shape['n']
            if shape['sel'] == 'whileTrue':
                body.append(M.Bin('<', M.Var('k'), M.Lit(n)))
            elif shape['sel'] == 'whileFalse':
                body.append(M.Bin('>=', M.Var('k'), M.Lit(n)))
            else:
                body.append(M.If(M.Bin('>=', M.Var('k'), M.Lit(n)), M.Blk([], [], [M.Ret(results('bs', capture))]), None))
            loop = M.ULoop(M.Blk([], [], body), shape['sel'])
            stmts.append(M.Asg('k', M.Lit(shape['k0'])))
            if shape['sel'] == 'repeat' and shape['nlr']:
                # the loop inside a real block: ^ returns from the method
                stmts.append(M.Val(M.Blk([], [], [loop]), []))
            else:
                stmts.append(loop)
        stmts.append(M.Ret(results('bs', capture)))  # after a repeat: never reached
        return temps, stmts

    def uloop_shape(self, capture):
        r = self.r
        forms = []
        for _ in range(r.randint(1, 3)):
            forms.append({
                'kind': r.choice(['if', 'if', 'ifelse', 'nn', 'nilnn', 'and', 'or', 'nest']),
                'sel': r.choice(['ifTrue:', 'ifFalse:']),
                'm': r.randint(0, 3), 'c': r.choice([1, 2, 10, 100]),
                'again': r.random() < 0.5, 'd': r.randint(1, 5),
                'plus_k': r.random() < 0.3,
            })
        return {'sel': r.choice(['whileTrue', 'whileTrue', 'whileFalse', 'repeat']),
                'n': r.randint(1, 4), 'k0': r.choice([0, 0, 1]), 'forms': forms, 'nlr': r.random() < 0.5}

    def uloop_form(self, f, names, capture):
        """One form compiled in line inside the loop's block, declaring a
        temporary or parameter that a closure captures (or, without CAPTURE,
        whose value is stored)."""
        k = M.Var('k')

        def store(name):
            e = M.Var(name)
            if f['plus_k']:
                e = M.Bin('+', e, M.Bin('*', k, M.Lit(1000)))
            return M.OCAdd(M.Var('bs'), M.Blk([], [], [e]) if capture else e)

        def temp_block():
            t = next(names)
            body = [M.Asg(t, M.Bin('*', k, M.Lit(f['c']))), store(t)]
            if f['again']:
                body.append(M.Asg(t, M.Bin('+', M.Var(t), M.Lit(f['d']))))
            return M.Blk([], [t], body)

        def param_block():
            v = next(names)
            body = [store(v)]
            if f['again']:
                body.append(M.Asg(v, M.Bin('+', M.Var(v), M.Lit(f['d']))))
            return M.Blk([v], [], body)

        cond = M.Bin('<=', k, M.Lit(f['m']))
        kind = f['kind']
        if kind == 'if':
            b = temp_block()
            return [M.If(cond, b, None) if f['sel'] == 'ifTrue:' else M.If(cond, None, b)]
        if kind == 'ifelse':
            return [M.If(cond, temp_block(), temp_block(), 'tf' if f['sel'] == 'ifTrue:' else 'ft')]
        maybe = M.If(cond, M.Blk([], [], [M.Bin('*', k, M.Lit(f['c']))]), M.Blk([], [], [M.Lit(None)]))
        if kind == 'nn':
            return [M.IfNil(maybe, None, param_block())]
        if kind == 'nilnn':
            alt = M.Blk([], [], [M.OCAdd(M.Var('bs'), M.Blk([], [], [M.Lit(-1)]) if capture else M.Lit(-1))])
            return [M.IfNil(maybe, alt, param_block(), self.r.choice(['nn', 'rev']))]
        if kind in ('and', 'or'):
            b = temp_block()
            b.body.append(M.Lit(kind == 'or'))
            return [M.AndOr(kind, M.Bin('>', k, M.Lit(f['m'])) if kind == 'or' else cond, b)]
        # a block compiled in line inside another one
        outer = param_block()
        inner = temp_block()
        inner.body[0] = M.Asg(inner.temps[0], M.Bin('+', M.Var(outer.params[0]), M.Lit(f['c'])))
        outer.body.insert(0, M.If(M.Bin('>', M.Var(outer.params[0]), M.Lit(0)), inner, None))
        return [M.IfNil(maybe, None, outer)]

    # -- names of forms compiled in line, used after the form --------------------

    def hoist_section(self):
        capture = self.r.random() < 0.75 and self.risky('hoist')
        sec, sfx = self.fheader('hoist' if capture else 'hoist-plain')
        r = self.r

        def nm(b):
            return b + 'Z' + sfx

        for attempt in range(30):
            temps, stmts = self.hoist_body(capture)
            want = run_model(temps, stmts, False)
            cells = M.CellCount([], temps, stmts)
            if want is not None and cells.most <= 16:
                break
        else:
            temps, stmts, want, cells = ['bs'], [M.Asg('bs', M.OCNew())], [], M.CellCount([], ['bs'], [])
        place = r.choice(['main', 'block', 'imethod', 'cmethod'])
        if place == 'main' and self.main_cells + cells.outer + len(M.hoisted_names(stmts)) > 16:
            place = 'block'
        if place == 'main':
            self.main_cells += cells.outer + len(M.hoisted_names(stmts))
            self.emit(sec, ['| %s |' % ' '.join(nm(t) for t in temps)] + ['%s.' % s.text(nm) for s in stmts])
        elif place == 'block':
            self.emit(sec, [GUARD % ('[| %s |\n%s] value' % (' '.join(nm(t) for t in temps),
                                                         '\n'.join('    %s.' % s.text(nm) for s in stmts)))])
        else:
            cls = 'Hs' + sfx
            side = ' class' if place == 'cmethod' else ''
            self.defs.append("Object subclass: #%s instanceVariableNames: ''." % cls)
            self.defs.append(method_text(cls, side, 'run', temps, stmts + [M.Ret(M.Lit(0))], nm))
            self.emit(sec, [GUARD % ('%s run' % (cls if side else cls + ' new'))])
        self.expect['== ' + sec] = want

    def hoist_body(self, capture):
        r = self.r
        temps = ['bs']
        stmts = [M.Asg('bs', M.OCNew())]
        counter = iter(range(100))

        def fresh(base):
            return '%s%d' % (base, next(counter))

        for _ in range(r.randint(2, 4)):
            where = r.choice(['out', 'todo', 'todo', 'while', 'times', 'do', 'inject'])
            loopvar = fresh('i')
            # the value the form binds: from the loop parameter or a constant
            src = M.Var(loopvar) if where in ('todo', 'do', 'inject') else M.Lit(r.randint(1, 9))
            if where == 'while':
                w = fresh('w')
                temps.append(w)
                src = M.Var(w)
            if where == 'times':
                w = fresh('n')
                temps.append(w)
                src = M.Var(w)
            body = self.hoist_unit(src, fresh, capture)
            if where == 'out':
                stmts += body
                continue
            if where == 'todo':
                stmts.append(M.ToDo(M.Lit(1), M.Lit(r.randint(1, 3)), None, M.Blk([loopvar], [], body)))
            elif where == 'do':
                items = [r.randint(-2, 9) for _ in range(r.randint(1, 3))]
                stmts.append(M.Do(M.ArrLit(items), M.Blk([loopvar], [], body)))
            elif where == 'inject':
                acc = fresh('acc')
                items = [r.randint(-2, 9) for _ in range(r.randint(1, 3))]
                stmts.append(M.Print(M.Inject(M.ArrLit(items), M.Lit(0),
                                              M.Blk([acc, loopvar], [], body + [M.Bin('+', M.Var(acc), M.Var(loopvar))]))))
            elif where == 'while':
                stmts.append(M.Asg(w, M.Lit(0)))
                stmts.append(M.While(M.Blk([], [], [M.Bin('<', M.Var(w), M.Lit(r.randint(1, 3)))]),
                                     M.Blk([], [], [M.Asg(w, M.Bin('+', M.Var(w), M.Lit(1)))] + body)))
            else:
                stmts.append(M.Asg(w, M.Lit(0)))
                stmts.append(M.Times(M.Lit(r.randint(1, 3)),
                                     M.Blk([], [], [M.Asg(w, M.Bin('+', M.Var(w), M.Lit(1)))] + body)))
        stmts.append(M.Print(results('bs', capture)))
        return temps, stmts

    def hoist_unit(self, src, fresh, capture):
        """A form declaring a name, a closure over it inside the form, then
        statements after the form that assign and read the name."""
        r = self.r
        kind = r.choice(['nn', 'nilnn', 'if', 'iff', 'ifelse', 'and', 'or'])
        names = []

        def store(name):
            return M.OCAdd(M.Var('bs'), M.Blk([], [], [M.Var(name)]) if capture else M.Var(name))

        def temp_block(extra=()):
            t = fresh('t')
            names.append(t)
            return M.Blk([], [t], [M.Asg(t, M.Bin('*', src, M.Lit(r.choice([1, 10])))), store(t)] + list(extra),
                         hoist=True)

        def param_block():
            v = fresh('v')
            names.append(v)
            return M.Blk([v], [], [store(v)], hoist=True)

        taken = M.Bin(r.choice(['>', '<=', '>=']), src, M.Lit(r.randint(-1, 4)))
        if kind == 'nn':
            form = M.IfNil(M.If(taken, M.Blk([], [], [src]), M.Blk([], [], [M.Lit(None)])) if r.random() < 0.5 else src,
                           None, param_block())
        elif kind == 'nilnn':
            form = M.IfNil(M.If(taken, M.Blk([], [], [src]), M.Blk([], [], [M.Lit(None)])), M.Blk([], [], [M.Lit(0)]),
                           param_block(), r.choice(['nn', 'rev']))
        elif kind == 'if':
            form = M.If(taken, temp_block(), None)
        elif kind == 'iff':
            form = M.If(taken, None, temp_block())
        elif kind == 'ifelse':
            form = M.If(taken, temp_block(), temp_block(), r.choice(['tf', 'ft']))
        else:
            b = temp_block([M.Lit(kind == 'or')])
            form = M.AndOr(kind, taken if kind == 'and' else M.Un('not', taken), b)
        out = [form]
        for n in names:
            # (reading the name after a form that did not run trips a fault
            # of its own, even without closures: left out of the plain-only
            # programs)
            how = r.choice(['lit', 'lit', 'scale', 'closure'] if self.risky('hoist') else ['lit', 'lit', 'closure'])
            if how == 'scale':
                # reads the name: nil when the form did not run in this binding
                q = fresh('q')
                out.append(M.IfNil(M.Var(n), None, M.Blk([q], [], [M.Asg(n, M.Bin('*', M.Var(q), M.Lit(100)))])))
            else:
                out.append(M.Asg(n, M.Lit(r.randint(50, 99))))
            if how == 'closure' and capture:
                out.append(M.OCAdd(M.Var('bs'), M.Blk([], [], [M.Var(n)])))
                out.append(M.Asg(n, M.Lit(r.randint(200, 299))))
        return out

    # -- collection loops with odd arguments ------------------------------------

    def coll_section(self):
        odd = self.r.random() < 0.75 and self.risky('coll')
        sec, sfx = self.fheader('coll' if odd else 'coll-plain')
        r = self.r
        a = 'aZ' + sfx
        lines = []
        exp = []
        items = r.choice([[3, 1, 2], [3, 1, 2], [], [5], [4, 9, 2, 7, 1], [2, 2]])
        lit = '#(%s)' % ' '.join(str(x) for x in items)
        brace = '{%s}' % '. '.join(str(x) for x in items)
        lines.append('%s := %s.' % (a, r.choice([lit, brace])))
        for _ in range(r.randint(3, 7)):
            text, value = self.coll_case(items, odd)
            var_index = len(exp)
            lines.append(SHOW % text(a))
            exp.append(M.st_print(value) if value is not NotImplemented else M.ANY_ERROR)
            for recv in (lit, brace):
                lines.append(SHOW % text(recv))
                exp.append(M.st_print(value) if value is not NotImplemented else M.Same(var_index))
        place = r.choice(['main', 'block', 'method'])
        # the guarded blocks capture the Array's variable: one cell
        if place == 'main' and self.main_cells + 1 > 16:
            place = 'block'
        if place == 'main':
            self.main_cells += 1
            self.emit(sec, ['| %s |' % a] + lines)
        elif place == 'block':
            self.emit(sec, [GUARD % ('[| %s |\n%s] value' % (a, '\n'.join(lines)))])
        else:
            cls = 'Co' + sfx
            self.defs.append("Object subclass: #%s instanceVariableNames: ''." % cls)
            self.defs.append('%s >> run\n    | %s |\n%s\n    ^ 0\n!' % (cls, a, '\n'.join('    ' + l for l in lines)))
            self.emit(sec, [GUARD % ('%s new run' % cls)])
        self.expect['== ' + sec] = exp

    def coll_case(self, items, odd):
        """(text of the expression for a receiver, its value or
        NotImplemented when it is an error that the model leaves to the
        comparison of the receivers)."""
        r = self.r
        err = NotImplemented
        t = tuple(items)
        sel = r.choice(['chunks', 'detect', 'inject', 'collect', 'select', 'do', 'det1'])
        if sel == 'chunks':
            if odd:
                # (nil on an empty Array: what nil < 1 answers decides)
                size = r.choice(['2.5', 'nil', '0', '-1', '(5/2)', '2.0', '1', '2'] if t else
                                ['2.5', '0', '-1', '(5/2)', '2.0', '1'])
            else:
                size = r.choice(['1', '2', '3', '4'])
            if size.lstrip('-').isdigit() and int(size) >= 1:
                n = int(size)
                value = tuple(t[i:i + n] for i in range(0, len(t), n))
            elif not t and size not in ('0', '-1'):
                value = ()  # a size of at least 1 that is no Integer: nothing to cut
            else:
                value = err
            return (lambda c: '%s chunks: %s' % (c, size)), value
        pick = r.randint(0, 9)
        found = next((x for x in t if x > pick), None)
        if sel == 'detect':
            none = r.choice(['7', 'nil', '[7]', '[nil]']) if odd else r.choice(['[7]', '[nil]', '[0 - 1]'])
            if found is not None:
                value = found
            elif none.startswith('['):
                value = {'[7]': 7, '[nil]': None, '[0 - 1]': -1}[none]
            else:
                value = err
            return (lambda c: '%s detect: [:x | x > %d] ifNone: %s' % (c, pick, none)), value
        if sel == 'inject':
            blk = r.choice(['5', 'nil', '[:x | x + 1]', '[:x :y :z | x + y]', '[:x :y | x + y]']) if odd else \
                '[:x :y | x + y]'
            if blk in ('5', 'nil'):
                value = 0 if not t else err
            elif blk == '[:x | x + 1]':
                value = len(t)
            else:
                value = sum(t)
            return (lambda c: '%s inject: 0 into: %s' % (c, blk)), value
        if sel == 'collect':
            blk = r.choice(['3', 'nil', '[:x :y | y]', '[7]', '[:x | x * 2]']) if odd else '[:x | x * 2]'
            if blk in ('3', 'nil'):
                value = () if not t else err
            else:
                value = tuple({'[:x :y | y]': None, '[7]': 7}.get(blk, 2 * x) for x in t)
            return (lambda c: '%s collect: %s' % (c, blk)), value
        if sel == 'select':
            blk = r.choice(['3', 'nil', '[:x :y | x > %d]' % pick, '[true]', '[:x | x > %d]' % pick]) if odd else \
                '[:x | x > %d]' % pick
            if blk in ('3', 'nil'):
                value = () if not t else err
            elif blk == '[true]':
                value = t
            else:
                value = tuple(x for x in t if x > pick)
            return (lambda c: '%s select: %s' % (c, blk)), value
        if sel == 'do':
            blk = r.choice(['3', 'nil', '[:x :y | x]', '[3]']) if odd else '[:x | x]'
            value = t if (blk.startswith('[') or not t) else err
            return (lambda c: '%s do: %s' % (c, blk)), value
        blk = r.choice(['3', 'nil', '[:x :y | x > %d]' % pick, '[true]']) if odd else '[:x | x > %d]' % pick
        if blk in ('3', 'nil'):
            value = None if not t else err
        elif blk == '[true]':
            value = t[0] if t else None
        else:
            value = found
        return (lambda c: '%s detect: %s' % (c, blk)), value

    # -- Array new: in compiled methods -----------------------------------------

    LIMIT = 134217728
    # (text computed in make: from r = 3, the number, whether the plain family
    # takes it).  make: and sized: use only instructions the JIT translates
    # (no send, no /), so that both run compiled from their first call.
    SIZES = [
        ('r', 3, True), ('0', 0, True), ('r - 1', 2, True), ('1', 1, True),
        ('0 - r', -3, True), ('-1', -1, True),
        ('65536 * 65536', 2 ** 32, False), ('0 - (65536 * 65536)', -2 ** 32, False),
        ('1073741824 * 4', 2 ** 32, False), ('(1073741824 * 1073741824 * 1024) + r', 2 ** 70 + 3, False),
        ('134217728 + r', 134217731, True), ('2147483647', 2147483647, True),
        ('2.0', 2.0, False), ('2.5', 2.5, False), ('r - 1.5', 1.5, False), ('-1.0', -1.0, False),
        ('nil', None, False),
    ]
    # arguments of sized:
    ARGS = [('2', 2, True), ('0', 0, True), ('(-2)', -2, True), ('134217729', 134217729, True),
            ('4294967296', 2 ** 32, False), ('(-4294967296)', -2 ** 32, False),
            ('1180591620717411303427', 2 ** 70 + 3, False), ('2.0', 2.0, False), ('2.5', 2.5, False),
            ('(5/2)', Fraction(5, 2), False), ('(7/3)', Fraction(7, 3), False), ('(-1/2)', Fraction(-1, 2), False),
            ('nil', None, False)]

    @classmethod
    def new_array(cls, n):
        """What Array new: n answers (the array printed) or the error text:
        a positive Integer is the size (an error past the limit), anything
        else gives an empty Array."""
        if isinstance(n, int) and n > 0:
            if n > cls.LIMIT:
                return None, 'Array of %d elements is beyond the limit of %d' % (n, cls.LIMIT)
            return (None,) * n, None
        return (), None

    def newarr_section(self, ending=False):
        plain = self.r.random() < 0.25 or not self.risky('newarr')
        sec, sfx = self.fheader('newarr-plain' if plain else 'newarr')
        r = self.r
        cls = 'Na' + sfx
        side = r.choice(['', ' class'])
        sizes = [s for s in self.SIZES if s[2] or not plain]
        chosen = r.sample(sizes, r.randint(3, min(8, len(sizes))))
        if ending and not any(self.new_array(n)[1] for _, n, _ in chosen):
            chosen.append(('134217728 + r', 134217731, True) if plain else ('65536 * 65536', 2 ** 32, False))
        args = r.sample([a for a in self.ARGS if a[2] or not plain], r.randint(1, 4))
        # a loop first: the method is compiled at its first call
        warm = '    r := 0.\n    [r < 3] whileTrue: [r := r + 1].\n'
        arms = '\n'.join('    k = %d ifTrue: [n := %s].' % (i + 1, text) for i, (text, _, _) in enumerate(chosen))
        self.defs.append("Object subclass: #%s instanceVariableNames: ''." % cls)
        self.defs.append('%s%s >> make: k\n    | n r |\n%s%s\n    ^ Array new: n\n!' % (cls, side, warm, arms))
        self.defs.append('%s%s >> sized: n\n    | r |\n%s    ^ Array new: n\n!' % (cls, side, warm))
        recv = cls if side else cls + ' new'
        lines, exp = [], []

        def want(n):
            arr, error = self.new_array(n)
            if error:
                return 'Error: ' + error
            return M.st_print(arr)

        calls = [('make: %d' % (i + 1), n) for i, (_, n, _) in enumerate(chosen)] + \
                [('sized: %s' % text, n) for text, n, _ in args]
        r.shuffle(calls)
        for call, n in calls:
            lines.append(SHOW % ('%s %s' % (recv, call)))
            exp.append(want(n))
        if ending:
            # unguarded, the last section: the error ends the run
            i = r.choice([i for i, (_, n, _) in enumerate(chosen) if self.new_array(n)[1]])
            lines.append('(%s make: %d) printNl.' % (recv, i + 1))
            lines.append("'not reached' printNl.")
            self.ends = ('== ' + sec, 'unhandled exception: ' + self.new_array(chosen[i][1])[1])
        self.emit(sec, lines)
        self.expect['== ' + sec] = exp

    # -- classes with their own = inside collections ----------------------------

    def owneq_section(self):
        plain = self.r.random() < 0.2 or not self.risky('owneq')
        sec, sfx = self.fheader('owneq-plain' if plain else 'owneq')
        r = self.r
        P = 'Pq' + sfx
        self.defs.append("Object subclass: #%s instanceVariableNames: 'v'." % P)
        self.defs.append('%s class >> v: x ^ self new setV: x !' % P)
        self.defs.append('%s >> setV: x v := x. ^ self !' % P)
        self.defs.append('%s >> v ^ v !' % P)
        # = says who received it, and holds between values equal modulo 10
        self.defs.append("%s >> = other ('=' , v asString) printNl. ^ (other isKindOf: %s) and: [v \\\\ 10 = (other v \\\\ 10)] !"
                         % (P, P))
        self.defs.append('%s >> hash ^ v \\\\ 10 !' % P)
        vals = {}
        names = ['p%dZ%s' % (i, sfx) for i in range(4)]
        for n in names:
            vals[n] = r.choice([1, 11, 21, 2, 12, 3])
        lines = ['| %s |' % ' '.join(names + ['sZ' + sfx, 'dZ' + sfx, 'ocZ' + sfx])]
        s, d, oc = 'sZ' + sfx, 'dZ' + sfx, 'ocZ' + sfx
        for n in names:
            lines.append('%s := %s v: %d.' % (n, P, vals[n]))
        exp = []

        def eq(a, b):
            """a = b, a and b object names or integers: the receiver's own =
            prints its line; an Integer is never = to an object."""
            if isinstance(a, int):
                return a == b
            exp.append('=%d' % vals[a])
            return (not isinstance(b, int)) and vals[a] % 10 == vals[b] % 10

        def elem(x):
            return str(x) if isinstance(x, int) else x

        def some(k):
            return [r.choice(names) if r.random() < 0.8 else r.randint(1, 3) for _ in range(k)]

        steps = r.randint(3, 7)
        for _ in range(steps):
            op = r.choice(['arreq', 'oceq', 'includes', 'ocincludes', 'indexof', 'occ', 'remove', 'set', 'dict']
                          if not plain else ['setsize', 'dict', 'identity'])
            if op in ('arreq', 'oceq'):
                k = r.randint(1, 3)
                xs, ys = some(k), some(k)
                if op == 'arreq':
                    lines.append('({%s} = {%s}) printNl.' % ('. '.join(map(elem, xs)), '. '.join(map(elem, ys))))
                else:
                    lines.append('((OrderedCollection new %s; yourself) = (OrderedCollection new %s; yourself)) printNl.'
                                 % ('; '.join('add: ' + elem(x) for x in xs), '; '.join('add: ' + elem(y) for y in ys)))
                res = True
                for x, y in zip(xs, ys):
                    ok = eq(x, y)
                    if not ok:
                        res = False
                        break
                exp.append(M.st_print(res))
            elif op in ('includes', 'ocincludes', 'indexof', 'occ'):
                xs = some(r.randint(1, 4))
                target = r.choice(names)
                coll = '{%s}' % '. '.join(map(elem, xs))
                if op == 'ocincludes':
                    coll = '(OrderedCollection new %s; yourself)' % '; '.join('add: ' + elem(x) for x in xs)
                sel = {'includes': 'includes:', 'ocincludes': 'includes:', 'indexof': 'indexOf:', 'occ': 'occurrencesOf:'}[op]
                lines.append('(%s %s %s) printNl.' % (coll, sel, target))
                count, first = 0, 0
                for i, x in enumerate(xs):
                    ok = eq(x, target)
                    if ok:
                        count += 1
                        if not first:
                            first = i + 1
                        if op != 'occ':
                            break
                exp.append({'includes:': M.st_print(first > 0), 'indexOf:': str(first),
                            'occurrencesOf:': str(count)}[sel])
            elif op == 'remove':
                xs = some(r.randint(1, 4))
                target = r.choice([x for x in xs if not isinstance(x, int)] or names)
                if all(isinstance(x, int) for x in xs):
                    xs.append(target)
                lines.append('%s := OrderedCollection new. %s.' % (oc, '. '.join('%s add: %s' % (oc, elem(x)) for x in xs)))
                # a program's own = finds the element to remove
                other = [n for n in names if vals[n] % 10 == vals[target] % 10]
                arg = r.choice(other)
                lines.append('%s remove: %s. (%s collect: [:e | (e isKindOf: %s) ifTrue: [e v] ifFalse: [e]]) asArray printNl.'
                             % (oc, arg, oc, P))
                rest = list(xs)
                for i, x in enumerate(xs):
                    ok = eq(x, arg)
                    if ok:
                        del rest[i]
                        break
                exp.append(M.st_print(tuple(vals[x] if not isinstance(x, int) else x for x in rest)))
            elif op in ('set', 'setsize'):
                xs = some(r.randint(1, 4))
                target = r.choice(names)
                lines.append('%s := Set new. %s. %s size printNl.' % (s, '. '.join('%s add: %s' % (s, elem(x)) for x in xs), s))
                exp.append(str(len(set(xs))))
                if op == 'set':
                    # a Set keys its elements by identity, but includes: of a
                    # program instance asks each element in order, each
                    # receiving =, as Array's does
                    lines.append('(%s includes: %s) printNl.' % (s, target))
                    found = False
                    for x in dict.fromkeys(xs):
                        if eq(x, target):
                            found = True
                            break
                    exp.append(M.st_print(found))
            elif op == 'dict':
                xs = [x for x in some(r.randint(1, 3)) if not isinstance(x, int)] or [names[0]]
                target = r.choice(names)
                lines.append('%s := Dictionary new. %s. %s size printNl. (%s at: %s ifAbsent: [0]) printNl. (%s includesKey: %s) printNl.'
                             % (d, '. '.join('%s at: %s put: %d' % (d, x, i + 1) for i, x in enumerate(xs)), d, d, target,
                                d, target))
                pos = {}
                for i, x in enumerate(xs):
                    pos[x] = i + 1
                exp += [str(len(pos)), str(pos.get(target, 0)), M.st_print(target in pos)]
            else:
                a, b = r.choice(names), r.choice(names)
                lines.append('(%s == %s) printNl.' % (a, b))
                exp.append(M.st_print(a == b))
        place = r.choice(['main', 'method'])
        if place == 'main':
            self.emit(sec, lines)
        else:
            cls = 'Oq' + sfx
            self.defs.append("Object subclass: #%s instanceVariableNames: ''." % cls)
            self.defs.append('%s class >> run\n%s\n    ^ 0\n!' % (cls, '\n'.join('    ' + l for l in lines)))
            self.emit(sec, [GUARD % ('%s run' % cls)])
        self.expect['== ' + sec] = exp

    # -- cascades to super --------------------------------------------------------

    def supercasc_section(self):
        plain = self.r.random() < 0.25 or not self.risky('supercasc')
        sec, sfx = self.fheader('supercasc-plain' if plain else 'supercasc')
        r = self.r
        A, B, C = 'Ka' + sfx, 'Kb' + sfx, 'Kc' + sfx
        side = r.choice(['', ' class'])
        sels = ['foo', 'bar', 'baz:']
        # class -> selector -> (the line it prints, a selector it sends to self or None)
        methods = {A: {}, B: {}, C: {}}
        for s in sels:
            methods[A][s] = ('%s in A' % s, r.choice([None, None, 'bar']) if s != 'bar' else None)
            for c, letter in ((B, 'B'), (C, 'C')):
                if r.random() < 0.6:
                    methods[c][s] = ('%s in %s' % (s, letter), r.choice([None, None, None, 'bar']) if s != 'bar' else None)
        supers = {A: None, B: A, C: B}
        d = self.defs
        d.append("Object subclass: #%s instanceVariableNames: ''." % A)
        d.append("%s subclass: #%s instanceVariableNames: ''." % (A, B))
        d.append("%s subclass: #%s instanceVariableNames: ''." % (B, C))
        for c in (A, B, C):
            for s, (tag, send) in methods[c].items():
                arg = ' x' if s.endswith(':') else ''
                extra = ' self %s.' % send if send else ''
                d.append("%s%s >> %s%s '%s' printNl.%s ^ %d !" % (c, side, s, arg, tag, extra, r.randint(1, 99)))

        def lookup(cls, s):
            while s not in methods[cls]:
                cls = supers[cls]
            return cls

        def send(recv_cls, start, s, out):
            """S found from class START, for a receiver of class RECV_CLS."""
            tag, sub = methods[lookup(start, s)][s]
            out.append(tag)
            if sub:
                send(recv_cls, recv_cls, sub, out)

        def call_text(s):
            return s + (' %d' % r.randint(1, 9) if s.endswith(':') else '')

        tests = []
        for ti in range(r.randint(2, 4)):
            msgs = [r.choice(sels) for _ in range(r.randint(2, 3))]
            if r.random() < 0.3:
                msgs[r.randrange(len(msgs))] = 'yourself'
            form = r.choice(['answer', 'same', 'assign', 'stmt'])
            definer = r.choice([B, B, C])
            target = 'super'
            cascade = '; '.join(call_text(m) for m in msgs)
            if plain:
                if r.random() < 0.5:
                    # super sends one by one
                    cascade = None
                    body = '. '.join('super %s' % call_text(m) for m in msgs) + '. ^ self'
                    form = 'answer'
                else:
                    target = 'self'
            if cascade is None:
                pass
            elif form == 'answer':
                body = '^ %s %s' % (target, cascade)
            elif form == 'same':
                body = '^ (%s %s) == self' % (target, cascade)
            elif form == 'stmt':
                body = '%s %s. ^ self' % (target, cascade)
                form = 'answer'
            else:
                body = '| x | x := %s %s. ^ x == self' % (target, cascade)
            sel = 'go%d' % ti
            d.append('%s%s >> %s\n    %s\n!' % (definer, side, sel, body))
            tests.append((sel, definer, msgs, form, target))
        lines, exp = [], []
        obj = 'kZ' + sfx
        for _ in range(r.randint(2, 5)):
            sel, definer, msgs, form, target = r.choice(tests)
            who = r.choice([c for c in (B, C) if c == definer or supers[c] == definer])
            recv = who if side else '%s new' % who
            test = '(%s %s) == %s' % (obj, sel, obj) if form == 'answer' else '%s %s' % (obj, sel)
            lines.append(GUARD % ('| %s | %s := %s. (%s) printNl' % (obj, obj, recv, test)))
            start = supers[definer] if target == 'super' else who
            for m in msgs:
                if m != 'yourself':
                    send(who, start, m, exp)
            exp.append('true')
        self.emit(sec, lines)
        self.expect['== ' + sec] = exp

    # -- even and odd -----------------------------------------------------------

    NUMBERS = [
        ('4', 4, True), ('-3', -3, True), ('0', 0, True), ('7', 7, True), ('-8', -8, True),
        ('1073741824', 2 ** 30, True), ('2147483647', 2 ** 31 - 1, True),
        ('(1073741824 * 1073741824 * 1024)', 2 ** 70, False), ('(1073741824 * 1073741824 * 1024 + 1)', 2 ** 70 + 1, False),
        ('((4294967296 * 4294967296) negated - 1)', -2 ** 64 - 1, False), ('4294967296', 2 ** 32, False),
        ('4.0', 4.0, False), ('0.0', 0.0, False), ('-0.0', -0.0, False), ('2.5', 2.5, False), ('3.0', 3.0, False),
        ('-2.0', -2.0, False), ('1.0e20', 1e20, False), ('0.5', 0.5, False), ('(0.0 / 0.0)', float('nan'), False),
        ('(1 / 0.0)', float('inf'), False),
        ('(1/2)', Fraction(1, 2), False), ('(-3/2)', Fraction(-3, 2), False), ('(7/3)', Fraction(7, 3), False),
    ]

    def evenodd_section(self):
        plain = self.r.random() < 0.25 or not self.risky('evenodd')
        sec, sfx = self.fheader('evenodd-plain' if plain else 'evenodd')
        r = self.r
        pool = [n for n in self.NUMBERS if n[2] or not plain]
        chosen = r.sample(pool, r.randint(3, min(8, len(pool))))
        x = 'xZ' + sfx
        lines, exp = ['| %s |' % x], []
        for text, v, _ in chosen:
            sel = r.choice(['even', 'odd'])
            want = even_of(v) == (sel == 'even')
            form = r.choice(['lit', 'var', 'perform', 'block', 'method'])
            if form == 'lit':
                lines.append('(%s %s) printNl.' % (text, sel))
            elif form == 'var':
                lines.append('%s := %s. (%s %s) printNl.' % (x, text, x, sel))
            elif form == 'perform':
                lines.append('(%s perform: #%s) printNl.' % (text, sel))
            elif form == 'block':
                lines.append('([:y | y %s] value: %s) printNl.' % (sel, text))
            else:
                lines.append('(%s new test: %s) printNl.' % ('Eo' + sfx, text))
            exp.append(M.st_print(want if form != 'method' else (want if sel == 'even' else not want)))
            if form == 'method':
                exp[-1] = M.st_print(even_of(v))
        texts = [t for t, _, _ in chosen]
        lines.append('({%s} select: [:y | y even]) size printNl.' % '. '.join(texts))
        exp.append(str(sum(1 for _, v, _ in chosen if even_of(v))))
        lines.append('({%s} collect: [:y | y odd]) printNl.' % '. '.join(texts))
        exp.append(M.st_print(tuple(not even_of(v) for _, v, _ in chosen)))
        cls = 'Eo' + sfx
        self.defs.append("Object subclass: #%s instanceVariableNames: ''." % cls)
        # a loop: compiled at the first call
        self.defs.append('%s >> test: y\n    | e |\n    e := nil.\n    1 to: 2 do: [:i | e := y even].\n    ^ e\n!' % cls)
        self.emit(sec, [GUARD % ('[%s] value' % '\n'.join(lines))] if r.random() < 0.5 else lines)
        self.expect['== ' + sec] = exp
