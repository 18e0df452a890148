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
  assigned    names declared by their first assignment (no temporaries'
              declaration) and read on paths where it did not run: branches
              not taken, loops that run no time, earlier iterations, a
              protected block that raises first, a block's own name at
              every call; after calls, big expressions and collections that
              make the collector run; stores through the name after the read
              (plain: every name declared)
  arity       literal blocks of 0 to 3 parameters, with and without
              temporaries, in every control form, beside the same blocks held
              in variables (missing arguments nil, extra ones dropped)
              (plain: literal blocks of the arity the form passes)
  classmsg    Array new: and with: (up to three) sent through a variable, a
              method argument, perform: and its kin, and respondsTo:, beside
              the written form, with sizes of every kind of number (plain:
              new: written only)
  perform     perform: and its kin with another number of arguments than the
              selector takes (too few: an Error, and nothing runs; too many:
              the selector runs with the first ones), beside the right
              number, for compiled forms, builtin and program methods
              (plain: the right number only)

The last four draw from a random stream of their own, after the sections of
the others, and the families of inline_vars.py from a third one after those
(see genprog.Program.build).
"""

import math
from fractions import Fraction
from types import SimpleNamespace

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


def run_model(temps, stmts, answer, args=None, loose_arity=False):
    """The lines the statements print (and the answer when ANSWER), or None
    when the model cannot tell or they end in an error.  ARGS binds the
    parameters of the function they make up; LOOSE_ARITY as in
    M.Evaluator."""
    ev = M.Evaluator(loose_arity=loose_arity)
    sc = M.Scope(M.Scope(None, list(args or {})), temps)
    sc.parent.vars.update(args or {})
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


FAMILIES = ('uloop', 'hoist', 'coll', 'newarr', 'owneq', 'supercasc', 'evenodd', 'assigned', 'arity', 'classmsg',
            'perform')


class Families:
    """Mixed into genprog.Program: self.r, self.defs, self.fheader(),
    self.emit(), self.expect, self.main_cells, self.plain_only."""

    def risky(self, family):
        """Whether the family may write more than its plain forms."""
        return family not in self.plain_only

    def section_class(self, cls):
        """Defines the empty class `cls` of a section whose methods go on the
        instance side or the class side, chosen here: answers the class, the
        side (' class' or '') and the receiver expression of its methods."""
        side = self.r.choice(['', ' class'])
        self.defs.append("Object subclass: #%s instanceVariableNames: ''." % cls)
        return cls, side, (cls if side else cls + ' new')

    # -- unary loops ------------------------------------------------------------

    def uloop_section(self):
        capture = self.r.random() < 0.75 and self.risky('uloop')
        sec, sfx = self.fheader('uloop' if capture else 'uloop-plain')
        r = self.r
        cls, side, recv = self.section_class('Ul' + sfx)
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

    # -- names declared by their first assignment -------------------------------

    # Methods of a section's helper class: fill: leaves values in many
    # registers of its frame, where the next frame at the same depth starts;
    # churn: drops enough objects that the collector runs (with the JIT off).
    FILL = ('%s class >> fill: k\n    | a b c d e f g h |\n'
            "    a := k. b := a * 1000 + 7. c := 'fill' , k asString. d := {a. b. c}.\n"
            '    e := OrderedCollection new. e add: d; add: c. f := b - a. g := #(5 6 7). h := a @ b.\n'
            '    ^ (a + b) + (f - a)\n!')
    CHURN = ('%s class >> churn: n\n    | old junk |\n    old := System gcThreshold.\n    System gcThreshold: 1.\n'
             '    1 to: n do: [:i | junk := Array new: 3. junk at: 1 put: i asString].\n'
             '    System gcThreshold: old.\n    ^ n\n!')

    def assigned_section(self):
        risky = self.r.random() < 0.75 and self.risky('assigned')
        sec, sfx = self.fheader('assigned' if risky else 'assigned-plain')
        r = self.r
        helper = 'Ah' + sfx
        self.defs.append("Object subclass: #%s instanceVariableNames: ''." % helper)
        self.defs.append(self.FILL % helper)
        self.defs.append(self.CHURN % helper)

        def nm(b):
            return b + 'Z' + sfx

        place = r.choice(['main', 'block', 'imethod', 'cmethod', 'imethod'])
        # the values of p the section runs with, one run after the other
        runs = [r.randint(0, 3) for _ in range(1 if place == 'main' else r.randint(1, 3))]
        for attempt in range(30):
            temps, undeclared, stmts = self.assigned_body(risky, helper)
            want = []
            for x in runs:
                out = run_model(temps + undeclared, stmts, False, {'p': x})
                if out is None:
                    break
                want += out
            cells = M.CellCount(['p'], temps + undeclared, stmts)
            if out is not None and cells.most <= 16 and len(want) <= 200:
                break
        else:
            temps, undeclared, stmts, want = [], [], [], []
            cells = M.CellCount(['p'], [], [])
        if place == 'main' and self.main_cells + cells.outer > 16:
            place = 'block'
        if place == 'main':
            self.main_cells += cells.outer
            decl = ['| %s |' % ' '.join(nm(t) for t in ['p'] + temps)] if not risky else []
            self.emit(sec, decl + ['%s := %d.' % (nm('p'), runs[0])] + ['%s.' % s.text(nm) for s in stmts])
        elif place == 'block':
            body = '\n'.join('    %s.' % s.text(nm) for s in stmts)
            head = '| %s | ' % ' '.join(nm(t) for t in temps) if temps else ''
            calls = ' '.join(self.assigned_call(helper, 'b value: %d.' % x) for x in runs)
            self.emit(sec, [GUARD % ('| b |\nb := [:%s | %s\n%s].\n%s' % (nm('p'), head, body, calls))])
        else:
            cls = 'As' + sfx
            side = ' class' if place == 'cmethod' else ''
            self.defs.append("Object subclass: #%s instanceVariableNames: ''." % cls)
            self.defs.append(method_text(cls, side, 'run: ' + nm('p'), temps, stmts + [M.Ret(M.Lit(0))], nm))
            recv = cls if side else cls + ' new'
            self.emit(sec, [GUARD % self.assigned_call(helper, '%s run: %d' % (recv, x)) for x in runs])
        self.expect['== ' + sec] = want

    def assigned_call(self, helper, call):
        """A call of the section's function, now and then right after another
        frame at the same depth."""
        if self.r.random() < 0.5:
            return '%s fill: %d. %s' % (helper, self.r.randint(1, 9), call)
        return call

    def assigned_body(self, risky, helper):
        """(temporaries, names declared by their first assignment, statements)
        of a function of p: forms that assign names on paths that may not
        run (branches, loops that run no time or run the assignment in a
        later iteration, a handler's block that raises first, blocks called
        again), work that leaves values in registers, then reads of the
        names and stores through them.  The plain family declares every
        name."""
        r = self.r
        temps, undeclared = [], []
        counter = iter(range(1000))
        p = M.Var('p')

        def fresh(base):
            return '%s%d' % (base, next(counter))

        def var(base):
            n = fresh(base)
            (undeclared if risky else temps).append(n)
            return n

        def cond(x=p):
            if r.random() < 0.25:
                return M.Lit(r.random() < 0.5)
            return M.Bin(r.choice(['<', '>', '=', '<=', '>=']), x, M.Lit(r.randint(0, 3)))

        def value(kind, x=p):
            if kind == 'oc':
                return M.OCNew([r.choice([M.Lit(r.randint(1, 9)), x]) for _ in range(r.randint(0, 2))])
            return r.choice([M.Lit(r.randint(10, 99)), M.Bin('+', x, M.Lit(r.randint(100, 199))),
                             M.Bin('*', x, M.Lit(r.randint(2, 9)))])

        def assign(name, kind, x=p):
            return M.Blk([], [], [M.Asg(name, value(kind, x))])

        def maybe_nil():
            return r.choice([M.Lit(None), M.Lit(r.randint(1, 9)),
                             M.If(cond(), M.Blk([], [], [M.Lit(None)]), M.Blk([], [], [p]), r.choice(['tf', 'ft']))])

        def expr(d):
            if d == 0 or r.random() < 0.2:
                return r.choice([M.Lit(r.randint(-9, 99)), p])
            return M.Bin(r.choice(['+', '-', '*', 'max:']), expr(d - 1), expr(d - 1))

        def work():
            kind = r.choice(['none', 'none', 'expr', 'expr', 'fill', 'churn', 'objects'])
            if kind == 'expr':
                j = var('j')
                out = [M.Asg(j, M.Brace([expr(r.randint(1, 3)) for _ in range(r.randint(2, 6))]))]
                if r.random() < 0.3:
                    out.append(M.Print(M.Var(j)))
                return out
            if kind == 'fill':
                return [M.Raw('%s fill: %d' % (helper, r.randint(1, 9)))]
            if kind == 'churn':
                return [M.Raw('%s churn: %d' % (helper, r.choice([700, 1500, 2500])))]
            if kind == 'objects':
                j = var('j')
                return [M.Asg(j, M.OCNew([M.Brace([M.Lit('x%d' % i), expr(1)]) for i in range(r.randint(1, 4))]))]
            return []

        def reads(w, kind):
            if kind == 'oc':
                # a store through the name after the read
                return [M.If(M.Un('isNil', M.Var(w)), M.Blk([], [], [M.Asg(w, M.OCNew())]), None),
                        M.OCAdd(M.Var(w), M.Lit(r.randint(1, 9))), M.Print(M.AsArray(M.Var(w)))]
            how = r.choice(['print', 'print', 'isnil', 'ifnil', 'closure', 'store'])
            if how == 'print':
                return [M.Print(M.Var(w))]
            if how == 'isnil':
                return [M.Print(M.Un('isNil', M.Var(w)))]
            if how == 'ifnil':
                q = fresh('q')
                return [M.Print(M.IfNil(M.Var(w), M.Blk([], [], [M.Lit(-1)]),
                                        M.Blk([q], [], [M.Bin('+', M.Var(q), M.Lit(1))]), r.choice(['nn', 'rev'])))]
            if how == 'closure':
                return [M.Print(M.Val(M.Blk([], [], [M.Var(w)]), []))]
            return [M.If(M.Un('isNil', M.Var(w)), M.Blk([], [], [M.Asg(w, M.Lit(0))]), None),
                    M.Asg(w, M.Bin('+', M.Var(w), M.Lit(1))), M.Print(M.Var(w))]

        g = SimpleNamespace(var=var, fresh=fresh, cond=cond, value=value, assign=assign, maybe_nil=maybe_nil)
        stmts = []
        for _ in range(r.randint(2, 4)):
            stmts += work()
            unit, names = self.assigned_unit(r.choice(['branch', 'branch', 'zero', 'zero', 'iter', 'try', 'alias', 'block']),
                                             helper, g, risky)
            stmts += unit
            stmts += work()
            for w, kind in names:
                stmts += reads(w, kind)
        return temps, undeclared, stmts

    def assigned_unit(self, kind, helper, g, risky):
        """The statements of one form that assigns names, and the names
        (with the kind of value they get) that the function reads after it;
        G holds assigned_body's makers of names and expressions."""
        r = self.r
        p = M.Var('p')
        var, fresh, cond, value, assign, maybe_nil = g.var, g.fresh, g.cond, g.value, g.assign, g.maybe_nil
        vk = 'oc' if r.random() < 0.35 else 'num'
        if kind == 'branch':
            w = var('w')
            form = r.choice(['ifTrue', 'ifFalse', 'ifelse', 'and', 'or', 'ifNil', 'ifNotNil', 'nilnn'])
            if form == 'ifTrue':
                return [M.If(cond(), assign(w, vk), None)], [(w, vk)]
            if form == 'ifFalse':
                return [M.If(cond(), None, assign(w, vk))], [(w, vk)]
            if form in ('and', 'or'):
                return [M.AndOr(form, cond(), M.Blk([], [], [M.Asg(w, value(vk)), M.Lit(True)]))], [(w, vk)]
            if form == 'ifNil':
                return [M.IfNil(maybe_nil(), assign(w, vk))], [(w, vk)]
            q = fresh('q')
            if form == 'ifNotNil':
                return [M.IfNil(maybe_nil(), None, M.Blk([q], [], [M.Asg(w, value(vk, M.Var(q)))]))], [(w, vk)]
            w2 = var('w')
            if form == 'ifelse':
                return [M.If(cond(), assign(w, vk), assign(w2, vk), r.choice(['tf', 'ft']))], [(w, vk), (w2, vk)]
            return [M.IfNil(maybe_nil(), assign(w, vk), M.Blk([q], [], [M.Asg(w2, value(vk, M.Var(q)))]),
                            r.choice(['nn', 'rev']))], [(w, vk), (w2, vk)]
        if kind == 'zero':
            # loops that run no time (or, by p, a few times)
            w = var('w')
            form = r.choice(['todo', 'todoby', 'while', 'times', 'do', 'collect', 'select', 'unary'])
            k = fresh('k')
            if form == 'unary':
                # the receiver block runs once, its branch maybe not
                sel = r.choice(['whileTrue', 'whileFalse'])
                return [M.ULoop(M.Blk([], [], [M.If(cond(), assign(w, vk), None), M.Lit(sel == 'whileFalse')]), sel)], \
                    [(w, vk)]
            if form in ('todo', 'todoby'):
                # from above the end counting up, or from below it counting down
                a = r.randint(2, 6)
                high = r.choice([M.Lit(a), p, M.Bin('+', p, M.Lit(a))])
                low = r.choice([M.Lit(a - r.randint(1, 3)), M.Bin('-', p, M.Lit(r.randint(1, 3))), M.Lit(a)])
                step = None if form == 'todo' else r.choice([-1, 2, -2])
                frm, to = (low, high) if step is not None and step < 0 else (high, low)
                return [M.ToDo(frm, to, None if step is None else M.Lit(step),
                               M.Blk([k], [], [M.Asg(w, value(vk, M.Var(k)))]))], [(w, vk)]
            if form == 'while':
                c = var('c')
                return [M.Asg(c, r.choice([M.Lit(r.randint(3, 6)), p])),
                        M.While(M.Blk([], [], [M.Bin('<', M.Var(c), M.Lit(r.randint(0, 3)))]),
                                M.Blk([], [], [M.Asg(w, value(vk, M.Var(c))), M.Asg(c, M.Bin('+', M.Var(c), M.Lit(1)))]))], \
                    [(w, vk)]
            if form == 'times':
                count = r.choice([M.Lit(0), M.Lit(-1), M.Bin('-', p, M.Lit(r.randint(1, 3))), M.Bin('*', p, M.Lit(0))])
                return [M.Times(count, assign(w, vk))], [(w, vk)]
            items = r.choice([[], [], [], [r.randint(1, 9)], [r.randint(1, 9), r.randint(1, 9)]])
            out = []
            coll = r.choice([M.ArrLit(items), M.Brace([M.Lit(x) for x in items])])
            if r.random() < 0.5:
                # the Array in a variable
                a = var('a')
                out.append(M.Asg(a, coll))
                coll = M.Var(a)
            # (with elements, the assignment runs under a condition on them)
            body = [M.If(cond(M.Var(k)), M.Blk([], [], [M.Asg(w, value(vk, M.Var(k)))]), None)] if items else \
                [M.Asg(w, value(vk, M.Var(k)))]
            if form == 'do':
                out.append(M.Do(coll, M.Blk([k], [], body)))
            elif form == 'collect':
                out.append(M.Collect(coll, M.Blk([k], [], body)))
            else:
                out.append(M.Idiom('select:', coll, M.Blk([k], [], body + [M.Lit(True)])))
            return out, [(w, vk)]
        if kind == 'iter':
            # the assignment runs in a later iteration than the reads before it
            w, rs = var('w'), var('rs')
            out = [M.Asg(rs, M.OCNew())]
            before = r.random() < 0.4
            if before:
                # the name's first assignment, which never runs, comes before the loop
                out.append(M.If(M.Lit(False), M.Blk([], [], [M.Asg(w, M.Lit(0))]), None))
            loop = r.choice(['todo', 'do', 'times', 'while'])
            k = fresh('k')
            if loop in ('times', 'while'):
                c = var('c')
                out.append(M.Asg(c, M.Lit(0)))
                x = M.Var(c)
            else:
                x = M.Var(k)
            at = r.choice([M.Lit(r.randint(1, 4)), p]) if loop != 'do' else M.Lit(r.randint(5, 8))
            body = [M.If(M.Bin('=', x, at), M.Blk([], [], [M.Asg(w, M.Bin('*', x, M.Lit(10)))]), None),
                    M.OCAdd(M.Var(rs), M.Var(w))]
            if before:
                body.reverse()
            if loop == 'todo':
                out.append(M.ToDo(M.Lit(1), M.Lit(3), None, M.Blk([k], [], body)))
            elif loop == 'do':
                out.append(M.Do(M.ArrLit([5, 6, 7]), M.Blk([k], [], body)))
            elif loop == 'times':
                out.append(M.Times(M.Lit(3), M.Blk([], [], [M.Asg(c, M.Bin('+', x, M.Lit(1)))] + body)))
            else:
                out.append(M.While(M.Blk([], [], [M.Bin('<', x, M.Lit(3))]),
                                   M.Blk([], [], [M.Asg(c, M.Bin('+', x, M.Lit(1)))] + body)))
            out.append(M.Print(M.AsArray(M.Var(rs))))
            return out, [(w, 'num')]
        if kind == 'try':
            # a protected block that may raise before the assignment
            w = var('w')
            first = r.choice([M.If(M.Lit(False), M.Blk([], [], [M.Asg(w, M.Lit(1))]), None),
                              M.If(cond(), assign(w, vk), None), M.Asg(w, value(vk))])
            if r.random() < 0.5:
                raise_, cls = M.Bin('/', p, M.Bin('*', p, M.Lit(0))), r.choice(['ZeroDivide', 'Error'])
            else:
                raise_, cls = M.Signal('boom'), 'Error'
            if r.random() < 0.4:
                raise_ = M.If(cond(), M.Blk([], [], [raise_]), None)
            body = [raise_, M.Asg(w, value(vk))]
            if r.random() < 0.25:
                body.reverse()
            return [first, M.Try(M.Blk([], [], body), cls, 'caught', M.Lit(0), False)], [(w, vk)]
        if kind == 'alias':
            # the name takes the value of another variable, which changes afterwards
            w = var('w')
            form = r.choice(['local', 'todo', 'do', 'nn'])
            if form == 'local':
                x = var('x')
                return [M.Asg(x, value('num')), M.Asg(w, M.Var(x)),
                        M.Asg(x, r.choice([M.Bin('+', M.Var(x), M.Lit(1)), M.Lit(r.randint(-9, 9))])),
                        M.Print(M.Var(x))], [(w, 'num')]
            k = fresh('k')
            if form == 'todo':
                to = r.choice([M.Lit(r.randint(0, 3)), p])
                return [M.ToDo(M.Lit(1), to, None, M.Blk([k], [], [M.Asg(w, M.Var(k))]))], [(w, 'num')]
            if form == 'do':
                items = [r.randint(1, 9) for _ in range(r.randint(0, 3))]
                return [M.Do(M.ArrLit(items), M.Blk([k], [], [M.Asg(w, M.Var(k))]))], [(w, 'num')]
            return [M.IfNil(maybe_nil(), None, M.Blk([k], [], [M.Asg(w, M.Var(k))]))], [(w, 'num')]
        # a block whose own variable is assigned on a path that depends on its argument
        bk, v, q = var('bk'), fresh('v'), fresh('q')
        form = r.choice(['if', 'todo', 'times', 'nn'])
        x = M.Var(q)
        if form == 'if':
            inner = M.If(cond(x), M.Blk([], [], [M.Asg(v, value(vk, x))]), None)
        elif form == 'todo':
            k = fresh('k')
            inner = M.ToDo(M.Lit(1), x, None, M.Blk([k], [], [M.Asg(v, value(vk, M.Var(k)))]))
        elif form == 'times':
            inner = M.Times(x, M.Blk([], [], [M.Asg(v, value(vk, x))]))
        else:
            inner = M.IfNil(M.If(cond(x), M.Blk([], [], [x]), M.Blk([], [], [M.Lit(None)])), None,
                            M.Blk([fresh('q')], [], [M.Asg(v, value(vk, x))]))
        body = [inner]
        if r.random() < 0.5:
            # the frame of a call made in the block first: where the next block's frame will start
            body.insert(0, M.Raw(r.choice(['%s fill: %d' % (helper, r.randint(1, 9)), '%s churn: 700' % helper])))
        if vk == 'oc':
            body += [M.If(M.Un('isNil', M.Var(v)), M.Blk([], [], [M.Asg(v, M.OCNew())]), None),
                     M.OCAdd(M.Var(v), x), M.AsArray(M.Var(v))]
        else:
            body.append(r.choice([M.Var(v), M.Brace([x, M.Var(v)])]))
        out = [M.Asg(bk, M.Blk([q], [v], body, undeclared=[v] if risky else ()))]
        args = [r.randint(0, 4) for _ in range(r.randint(2, 4))]
        if r.random() < 0.7:
            out += [M.Print(M.Val(M.Var(bk), [M.Lit(a)])) for a in args]
        else:
            out.append(M.Print(M.Collect(M.ArrLit(args), M.Var(bk))))
        return out, []

    # -- literal blocks of every arity in the control forms ---------------------

    # form: the number of arguments it passes to its (argument) blocks
    ARITY_FORMS = {
        'ifTrue:': 0, 'ifFalse:': 0, 'ifTrue:ifFalse:': 0, 'ifFalse:ifTrue:': 0, 'and:': 0, 'or:': 0,
        'ifNil:': 0, 'ifNotNil:': 1, 'ifNil:ifNotNil:': 1, 'ifNotNil:ifNil:': 1,
        'timesRepeat:': 0, 'to:do:': 1, 'to:by:do:': 1,
        'whileTrue:': 0, 'whileFalse:': 0, 'whileTrue': 0, 'whileFalse': 0, 'repeat': 0,
    }

    def arity_section(self):
        risky = self.r.random() < 0.75 and self.risky('arity')
        sec, sfx = self.fheader('arity' if risky else 'arity-plain')
        r = self.r
        cls, side, recv = self.section_class('Ar' + sfx)

        def nm(b):
            return b + 'Z' + sfx

        lines, exp = [], []
        for ci in range(r.randint(2, 5)):
            form = r.choice(sorted(self.ARITY_FORMS))
            for attempt in range(20):
                shape = self.arity_shape(form, risky)
                # the literal blocks' forms and then the same blocks held in
                # variables (in the plain family, blocks of other arities than
                # the form passes in variables only); a repeat ends its
                # method, so each of its two has a method of its own
                ways = ['lit', 'var'] if risky or not shape['odd'] else ['var']
                ways = [tuple(ways)] if form != 'repeat' else [(w,) for w in ways]
                methods = [self.arity_case(form, shape, w) for w in ways]
                wants = [run_model(temps, stmts, True, loose_arity=True) for temps, stmts in methods]
                if all(w is not None for w in wants) and \
                        all(M.CellCount([], temps, stmts).most <= 16 for temps, stmts in methods):
                    break
            else:
                continue
            in_block = r.random() < 0.3
            for mi, ((temps, stmts), want) in enumerate(zip(methods, wants)):
                if in_block:
                    # in a block of the method, which its ^ leaves
                    temps, stmts = [], [M.Ret(M.Val(M.Blk([], temps, stmts), []))]
                sel = 'case%d_%d' % (ci, mi)
                self.defs.append(method_text(cls, side, sel, temps, stmts, nm))
                lines.append(GUARD % ('(%s %s) printNl' % (recv, sel)))
                exp += want
        self.emit(sec, lines)
        self.expect['== ' + sec] = exp

    def arity_shape(self, form, risky):
        """The blocks of a case: for each slot (the receiver block of the
        loops, the argument blocks) its parameters and temporaries, and the
        case's constants."""
        r = self.r
        passed = self.ARITY_FORMS[form]
        slots = {'whileTrue:': 2, 'whileFalse:': 2, 'ifTrue:ifFalse:': 2, 'ifFalse:ifTrue:': 2,
                 'ifNil:ifNotNil:': 2, 'ifNotNil:ifNil:': 2}.get(form, 1)
        blocks = []
        for i in range(slots):
            # the ifNil: block of the two-branch nil tests is passed nothing
            gets = 0 if form in ('ifNil:ifNotNil:', 'ifNotNil:ifNil:') and i == 0 else passed
            params = r.choice([k for k in range(4) if k != gets]) if r.random() < 0.8 else gets
            # now and then no block at all where the form takes its value or runs it for nothing
            block = form in ('to:do:', 'to:by:do:', 'whileTrue', 'whileFalse', 'repeat') or \
                (form in ('whileTrue:', 'whileFalse:') and i == 0) or r.random() < 0.9
            blocks.append({'params': params, 'temps': r.randint(0, 1), 'k': r.randint(1, 99), 'block': block,
                           'odd': block and params != gets})
        return {'blocks': blocks, 'odd': any(b['odd'] for b in blocks), 'cond': r.random() < 0.5,
                'count': r.randint(0, 3), 'nil': r.random() < 0.5, 'limit': r.randint(1, 3),
                'from': r.randint(-1, 2), 'to': r.randint(0, 3), 'step': r.choice([1, 2, -1]),
                'loop': r.random() < 0.3}

    def arity_case(self, form, shape, ways):
        """(temporaries, statements) of a method that runs FORM with literal
        blocks of the arities SHAPE gives ('lit' in WAYS) and with the same
        blocks held in variables ('var'), printing what each answers and
        what its blocks saw; it answers 0, or, with a repeat, what its
        block saw."""
        r = self.r
        counter = iter(range(100))
        rs, n = M.Var('r'), M.Var('n')
        temps = ['r', 'n', 'b0', 'b1']
        stmts = []

        def fresh(base):
            return '%s%d' % (base, next(counter))

        def block(i, role):
            """A new node of the slot's block: ROLE 'value' answers what its
            parameters and temporary hold; 'loop' adds them to r; 'cond' counts
            its runs in n and answers whether to go on; 'repeat' leaves the
            method with r once n reaches the limit."""
            b = shape['blocks'][i]
            if not b['block']:
                return M.Lit(b['k'])
            params = [fresh('a') for _ in range(b['params'])]
            tvars = [fresh('t') for _ in range(b['temps'])]
            body = []
            if role in ('cond', 'repeat'):
                body.append(M.Asg('n', M.Bin('+', n, M.Lit(1))))
            body.append(M.OCAdd(rs, M.Brace([M.Var(v) for v in params + tvars] + [M.Lit(b['k'])])))
            # a temporary is nil at every run of its block
            body += [M.Asg(t, M.Lit(b['k'] + 100)) for t in tvars]
            if role == 'loop':
                body.append(M.Lit(b['k']))
            elif role == 'value':
                body.append(M.Brace([M.Var(v) for v in params + tvars]))
            elif role == 'cond':
                body.append(M.Bin('<' if form.startswith('whileTrue') else '>=', n, M.Lit(shape['limit'])))
            elif role == 'repeat':
                body.append(M.If(M.Bin('>=', n, M.Lit(shape['limit'])), M.Blk([], [], [M.Ret(M.AsArray(rs))]), None))
            return M.Blk(params, tvars, body)

        def arg(i, role, way):
            if way == 'lit':
                return block(i, role)
            stmts.append(M.Asg('b%d' % i, block(i, role)))
            return M.Var('b%d' % i)

        def cond():
            return M.Lit(shape['cond']) if r.random() < 0.5 else M.Bin('<' if shape['cond'] else '>', M.Lit(0), M.Lit(1))

        for way in ways:
            stmts += [M.Asg('r', M.OCNew()), M.Asg('n', M.Lit(0))]
            if form in ('ifTrue:', 'ifFalse:'):
                e = M.If(cond(), arg(0, 'value', way), None) if form == 'ifTrue:' else \
                    M.If(cond(), None, arg(0, 'value', way))
            elif form in ('ifTrue:ifFalse:', 'ifFalse:ifTrue:'):
                a0, a1 = arg(0, 'value', way), arg(1, 'value', way)
                e = M.If(cond(), a0, a1, 'tf' if form == 'ifTrue:ifFalse:' else 'ft')
            elif form in ('and:', 'or:'):
                e = M.AndOr(form[:-1], cond(), arg(0, 'value', way))
            elif form.startswith('ifN'):
                x = M.Lit(None) if shape['nil'] else M.Lit(shape['count'] + 5)
                if form == 'ifNil:':
                    e = M.IfNil(x, arg(0, 'value', way))
                elif form == 'ifNotNil:':
                    e = M.IfNil(x, None, arg(0, 'value', way))
                else:
                    a0, a1 = arg(0, 'value', way), arg(1, 'value', way)
                    e = M.IfNil(x, a0, a1, 'nn' if form == 'ifNil:ifNotNil:' else 'rev')
            elif form == 'timesRepeat:':
                e = M.Times(M.Lit(shape['count']), arg(0, 'loop', way))
            elif form in ('to:do:', 'to:by:do:'):
                step = None if form == 'to:do:' else M.Lit(shape['step'])
                e = M.ToDo(M.Lit(shape['from']), M.Lit(shape['to']), step, arg(0, 'loop', way))
            elif form in ('whileTrue:', 'whileFalse:'):
                c = arg(0, 'cond', way)
                e = M.While(c, arg(1, 'loop', way), form == 'whileFalse:')
            elif form == 'repeat':
                stmts.append(M.ULoop(arg(0, 'repeat', way), 'repeat'))
                stmts.append(M.Ret(M.Lit(0)))  # never reached
                return temps, stmts
            else:
                e = M.ULoop(arg(0, 'cond', way), form)
            if shape['loop']:
                # twice in a loop compiled in line: every run starts its blocks afresh
                i = fresh('i')
                stmts.append(M.ToDo(M.Lit(1), M.Lit(2), None, M.Blk([i], [], [M.Print(M.Paren(e))])))
            else:
                stmts.append(M.Print(M.Paren(e)))
            stmts.append(M.Print(M.AsArray(rs)))
        stmts.append(M.Ret(M.Lit(0)))
        return temps, stmts

    # -- Array's class messages compiled in by name, sent otherwise --------------

    # sizes: (text, number)
    CM_SIZES = [('3', 3), ('1', 1), ('0', 0), ('nil', None), ('(-2)', -2), ('(0 - 7)', -7), ('2.5', 2.5), ('2.0', 2.0),
                ('(-1.0)', -1.0), ('(5/2)', Fraction(5, 2)), ('(-1/3)', Fraction(-1, 3)), ('4294967296', 2 ** 32),
                ('(-4294967296)', -2 ** 32), ('1180591620717411303427', 2 ** 70 + 3), ('134217729', 134217729),
                ('(1073741824 * 4 - 4294967294)', 2)]
    # elements: (text, value)
    CM_ELEMENTS = [('1', 1), ('nil', None), ("'ab'", 'ab'), ('#foo', M.Sym('foo')), ('2.5', 2.5), ('(1/2)', Fraction(1, 2)),
                   ('#(1 2)', (1, 2)), ('(3 + 4)', 7), ('true', True), ('4294967296', 2 ** 32), ('{nil}', (None,))]
    CM_WITH = ['with:', 'with:with:', 'with:with:with:']

    def classmsg_section(self):
        risky = self.r.random() < 0.75 and self.risky('classmsg')
        sec, sfx = self.fheader('classmsg' if risky else 'classmsg-plain')
        r = self.r
        helper = 'Cm' + sfx
        self.defs.append("Object subclass: #%s instanceVariableNames: ''." % helper)
        self.defs.append('%s class >> make: aClass size: n\n    ^ aClass new: n\n!' % helper)
        for sel in self.CM_WITH:
            args = ['a', 'b', 'c'][:sel.count(':')]
            head = ' '.join('with: %s' % a for a in args)
            self.defs.append('%s class >> make: aClass %s\n    ^ aClass %s\n!' % (helper, head, head))
        cls, n = 'clsZ' + sfx, 'nZ' + sfx
        lines, exp = ['%s := Array.' % cls], []

        def show(text, want):
            lines.append(SHOW % text)
            exp.append(want)

        for _ in range(r.randint(3, 7)):
            kind = r.choice(['new', 'new', 'with', 'with', 'responds'])
            if kind == 'new':
                text, size = r.choice(self.CM_SIZES)
                arr, error = self.new_array(size)
                want = 'Error: ' + error if error else M.st_print(arr)
                if r.random() < 0.3:
                    # the size in a variable
                    lines.append('%s := %s.' % (n, text))
                    text = n
                show('Array new: %s' % text, want)
                if not risky:
                    continue
                for form in r.sample(['var', 'arg', 'argvar', 'perform', 'performvar', 'witharguments'], r.randint(2, 4)):
                    show({'var': '%(c)s new: %(s)s', 'arg': "%(h)s make: Array size: %(s)s",
                          'argvar': '%(h)s make: %(c)s size: %(s)s', 'perform': "Array perform: #'new:' with: %(s)s",
                          'performvar': "%(c)s perform: #'new:' with: %(s)s",
                          'witharguments': "%(c)s perform: #'new:' withArguments: {%(s)s}"}[form]
                         % {'c': cls, 's': text, 'h': helper}, want)
            elif kind == 'with':
                sel = r.choice(self.CM_WITH)
                elems = [r.choice(self.CM_ELEMENTS) for _ in range(sel.count(':'))]
                want = M.st_print(tuple(v for _, v in elems))
                parts = ' '.join('with: %s' % t for t, _ in elems)
                show('Array %s' % parts, want)
                forms = ['var', 'arg', 'argvar', 'witharguments'] + (['perform'] if len(elems) < 3 else [])
                for form in r.sample(forms, r.randint(1, 3)):
                    if form == 'perform':
                        text = "%s perform: #'%s' %s" % (r.choice(['Array', cls]), sel, parts)
                    elif form == 'witharguments':
                        text = "%s perform: #'%s' withArguments: {%s}" % (r.choice(['Array', cls]), sel,
                                                                          '. '.join(t for t, _ in elems))
                    else:
                        text = {'var': '%s %s' % (cls, parts), 'arg': '%s make: Array %s' % (helper, parts),
                                'argvar': '%s make: %s %s' % (helper, cls, parts)}[form]
                    show(text, want)
            else:
                sels = ['new:'] + self.CM_WITH if risky else self.CM_WITH
                show("%s respondsTo: #'%s'" % (r.choice(['Array', cls]), r.choice(sels)), 'true')
        place = r.choice(['main', 'block', 'imethod', 'cmethod'])
        # the guarded lines capture the two variables: two cells
        if place == 'main' and self.main_cells + 2 > 16:
            place = 'block'
        if place == 'main':
            self.main_cells += 2
            self.emit(sec, ['| %s %s |' % (cls, n)] + lines)
        elif place == 'block':
            self.emit(sec, [GUARD % ('[| %s %s |\n%s] value' % (cls, n, '\n'.join(lines)))])
        else:
            owner = 'Cr' + sfx
            side = ' class' if place == 'cmethod' else ''
            self.defs.append("Object subclass: #%s instanceVariableNames: ''." % owner)
            self.defs.append('%s%s >> run\n    | %s %s |\n%s\n    ^ 0\n!' % (owner, side, cls, n,
                                                                    '\n'.join('    ' + l for l in lines)))
            self.emit(sec, [GUARD % ('%s run' % (owner if side else owner + ' new'))])
        self.expect['== ' + sec] = exp

    # -- perform: with another number of arguments than the selector takes ------

    # receiver kind: (the statements that make it, the line that prints its
    # state or None, its state made); the texts name the section's
    # variables and its class P by %(name)s
    PF_KINDS = {
        'arr': ('%(a)s := {10. 20. 30}.', '%(a)s printNl.', (10, 20, 30)),
        'oc': ('%(oc)s := OrderedCollection new. %(oc)s add: 10; add: 20.', '%(oc)s asArray printNl.', (10, 20)),
        'dict': ('%(d)s := Dictionary new. %(d)s at: 1 put: 10.', '{%(d)s keys. %(d)s values} printNl.', ((1,), (10,))),
        'int': ('', None, None),
        'str': ('', None, None),
        'blk': ('%(log)s := OrderedCollection new.', '%(log)s asArray printNl.', ()),
        'obj': ('%(o)s := %(P)s new init.', '%(o)s count printNl.', 0),
        'cls': ('', None, None),
    }
    PF_NAMES = ('a', 'oc', 'd', 'log', 'b', 'o')

    @staticmethod
    def pf_ops():
        """(receiver kind, receiver text, selector, arguments of a right count
        as (text, value) pairs, a function of the state and the argument
        values giving what the send answers, as it prints, and the state it
        leaves; the text after the send that makes its answer printable)."""
        def put(s, i, v):
            s = list(s)
            s[i - 1] = v
            return tuple(s)

        def same(answer):
            return lambda s, *args: (answer, s)

        p = M.st_print
        return [
            ('arr', '%(a)s', 'at:put:', [('2', 2), ('7', 7)], lambda s, i, v: (p(put(s, i, v)), put(s, i, v)), ''),
            ('arr', '%(a)s', 'at:', [('3', 3)], lambda s, i: (p(s[i - 1]), s), ''),
            ('arr', '%(a)s', 'size', [], lambda s: (p(len(s)), s), ''),
            ('arr', '%(a)s', 'copyFrom:to:', [('1', 1), ('2', 2)], lambda s, i, j: (p(s[i - 1:j]), s), ''),
            ('arr', '%(a)s', 'add:', [('40', 40)], lambda s, v: (p(s + (v,)), s + (v,)), ''),
            ('arr', '%(a)s', 'includes:', [('20', 20)], lambda s, v: (p(v in s), s), ''),
            ('arr', '%(a)s', 'first', [], lambda s: (p(s[0]), s), ''),
            ('oc', '%(oc)s', 'add:', [('30', 30)], lambda s, v: (p(s + (v,)), s + (v,)), ' asArray'),
            ('oc', '%(oc)s', 'addFirst:', [('5', 5)], lambda s, v: (p((v,) + s), (v,) + s), ' asArray'),
            ('oc', '%(oc)s', 'removeFirst', [], lambda s: (p(s[0]), s[1:]), ''),
            ('oc', '%(oc)s', 'at:', [('2', 2)], lambda s, i: (p(s[i - 1]), s), ''),
            ('oc', '%(oc)s', 'includes:', [('10', 10)], lambda s, v: (p(v in s), s), ''),
            ('dict', '%(d)s', 'at:put:', [('2', 2), ('20', 20)],
             lambda s, k, v: (p(s[0] + (k,)), (s[0] + (k,), s[1] + (v,))), ' keys'),
            ('dict', '%(d)s', 'at:', [('1', 1)], same('10'), ''),
            ('dict', '%(d)s', 'removeKey:', [('1', 1)], lambda s, k: ('#()', ((), ())), ' keys'),
            ('dict', '%(d)s', 'includesKey:', [('1', 1)], same('true'), ''),
            ('dict', '%(d)s', 'size', [], same('1'), ''),
            ('int', '7', '+', [('5', 5)], same('12'), ''),
            ('int', '7', '-', [('5', 5)], same('2'), ''),
            ('int', '7', '*', [('5', 5)], same('35'), ''),
            ('int', '7', '//', [('2', 2)], same('3'), ''),
            ('int', '7', '\\\\', [('2', 2)], same('1'), ''),
            ('int', '7', 'max:', [('9', 9)], same('9'), ''),
            ('int', '7', 'between:and:', [('1', 1), ('9', 9)], same('true'), ''),
            ('int', '7', 'abs', [], same('7'), ''),
            ('int', '7', 'negated', [], same('-7'), ''),
            ('int', '7', 'even', [], same('false'), ''),
            ('int', '7', '@', [('5', 5)], same('(7@5)'), ''),
            ('str', "'abcdef'", 'copyFrom:to:', [('2', 2), ('4', 4)], same('bcd'), ''),
            ('str', "'abcdef'", 'size', [], same('6'), ''),
            ('str', "'abcdef'", ',', [("'gh'", 'gh')], same('abcdefgh'), ''),
            ('str', "'abcdef'", 'asUppercase', [], same('ABCDEF'), ''),
            ('obj', '%(o)s', 'bump:', [('5', 5)], lambda s, x: (p(s + x), s + x), ''),
            ('obj', '%(o)s', 'bump:by:', [('2', 2), ('3', 3)], lambda s, x, y: (p(s + x * y), s + x * y), ''),
            ('obj', '%(o)s', 'count', [], lambda s: (p(s), s), ''),
            ('cls', '%(P)s', 'twice:', [('4', 4)], same('8'), ''),
            ('cls', '%(P)s', 'sum:with:', [('4', 4), ('5', 5)], same('9'), ''),
            ('cls', '%(P)s', 'unit', [], same('1'), ''),
        ] + [
            # a block sent value, value:, ...: it logs and answers what its parameters hold
            ('blk', '%(b)s', sel, [(str(10 * i), 10 * i) for i in range(1, sel.count(':') + 1)], None, '')
            for sel in ('value', 'value:', 'value:value:', 'value:value:value:')]

    def perform_section(self):
        risky = self.r.random() < 0.75 and self.risky('perform')
        sec, sfx = self.fheader('perform' if risky else 'perform-plain')
        r = self.r
        P = 'Pf' + sfx
        self.defs.append("Object subclass: #%s instanceVariableNames: 'n'." % P)
        for m in ('init n := 0. ^ self', 'bump: x n := n + x. ^ n', 'bump: x by: y n := n + (x * y). ^ n', 'count ^ n'):
            self.defs.append('%s >> %s !' % (P, m))
        for m in ('twice: x ^ x * 2', 'sum: a with: b ^ a + b', 'unit ^ 1'):
            self.defs.append('%s class >> %s !' % (P, m))
        names = dict((v, v + 'Z' + sfx) for v in self.PF_NAMES)
        names['P'] = P
        lines, exp = [], []
        ops = self.pf_ops()
        extra = [('99', 99), ("'x'", 'x'), ('nil', None), ('#(1)', (1,))]
        for _ in range(r.randint(3, 7)):
            kind, recv, sel, right, effect, suffix = r.choice(ops)
            # the selector's number of arguments
            n = sel.count(':') if sel[0].isalpha() else 1
            given = r.choice([m for m in range(5) if m != n]) if risky and r.random() < 0.8 else n
            variant = r.choice(['perform:withArguments:'] + ['perform:', 'perform:with:', 'perform:with:with:'][given:given + 1])
            args = (right + extra)[:given]
            setup, state_line, state = self.PF_KINDS[kind]
            if kind == 'blk':
                params = ['%s%d' % (names['b'], i) for i in range(r.randint(0, 3))]
                seen = '{%s}' % '. '.join(params)
                setup += ' %%(b)s := [%s%s%%(log)s add: %s. %s].' % (
                    ''.join(':%s ' % v for v in params), '| ' if params else '', seen, seen)
            if setup:
                lines.append(setup % names)
            if variant == 'perform:withArguments:':
                call = "%s perform: #'%s' withArguments: {%s}" % (recv % names, sel, '. '.join(t for t, _ in args))
            else:
                call = "%s perform: #'%s'%s" % (recv % names, sel, ''.join(' with: %s' % t for t, _ in args))
            # the arguments sent: the first n of those given
            sent = [v for _, v in args[:n]]
            if given < n:
                # nothing runs: the state stays as made
                want = 'Error: %s wrong number of arguments for #%s (expected %d, got %d)' % (variant, sel, n, given)
            elif kind == 'blk':
                # as many arguments as the block has parameters, the missing ones nil
                got = tuple((sent + [None] * len(params))[:len(params)])
                want, state = M.st_print(got), (got,)
            else:
                want, state = effect(state, *sent)
            lines.append(SHOW % ('(%s)%s' % (call, suffix)))
            exp.append(want)
            if state_line:
                lines.append(state_line % names)
                exp.append(M.st_print(state))
        place = r.choice(['main', 'block', 'imethod', 'cmethod'])
        # the guarded lines capture the variables: a cell each
        if place == 'main' and self.main_cells + len(self.PF_NAMES) > 16:
            place = 'block'
        decl = '| %s |' % ' '.join(names[v] for v in self.PF_NAMES)
        if place == 'main':
            self.main_cells += len(self.PF_NAMES)
            self.emit(sec, [decl] + lines)
        elif place == 'block':
            self.emit(sec, [GUARD % ('[%s\n%s] value' % (decl, '\n'.join(lines)))])
        else:
            owner = 'Pr' + sfx
            side = ' class' if place == 'cmethod' else ''
            self.defs.append("Object subclass: #%s instanceVariableNames: ''." % owner)
            self.defs.append('%s%s >> run\n    %s\n%s\n    ^ 0\n!' % (owner, side, decl, '\n'.join('    ' + l for l in lines)))
            # twice: the second run meets the first one's sends compiled
            calls = r.randint(1, 2)
            self.emit(sec, [GUARD % ('%s run' % (owner if side else owner + ' new'))] * calls)
            exp = exp * calls
        self.expect['== ' + sec] = exp
