"""A small model of the part of Smalltalk that the random programs are built
from: syntax-tree nodes that render themselves as Smalltalk text, and an
evaluator that computes, independently of morlix-st, what running them must
print.

Values: Python ints and Fractions (Smalltalk Integers and Fractions), bools,
None (nil), Closure (a block with its home scopes), OC (an
OrderedCollection), tuples (Arrays) and Dict (a Dictionary of integer keys).
"""

import math
from decimal import Decimal
from fractions import Fraction


class Same:
    """In the lines a section must print: the same line as the one at
    INDEX (an error whose text the model leaves to the comparison)."""

    def __init__(self, index):
        self.index = index

    def __repr__(self):
        return '<same as line %d>' % (self.index + 1)


class AnyError:
    """In the lines a section must print: a caught error, `Class: text`."""

    def __repr__(self):
        return '<an error>'


ANY_ERROR = AnyError()


class StError(Exception):
    """A Smalltalk Error signalled while evaluating (text = messageText)."""

    def __init__(self, text, zero_divide=False):
        super().__init__(text)
        self.text = text
        self.zero_divide = zero_divide


class OutOfBudget(Exception):
    """The evaluation took too many steps: the fragment is thrown away."""


class Return(Exception):
    """^ in the method a section runs in."""

    def __init__(self, value):
        super().__init__()
        self.value = value


class Closure:
    def __init__(self, node, scope):
        self.node = node
        self.scope = scope


class OC:
    def __init__(self):
        self.items = []


class Dict:
    def __init__(self):
        self.items = {}


class IntervalV:
    """from to: to, counting by 1."""

    def __init__(self, frm, to):
        self.frm, self.to = frm, to

    def items(self):
        out, i = [], self.frm
        while compare('<=', i, self.to):
            out.append(i)
            i = arith('+', i, 1)
        if len(out) > 50:
            raise Unmodelled()
        return out


def st_print(v):
    """The printed form of a value, as printNl writes it."""
    if v is None:
        return 'nil'
    if v is True:
        return 'true'
    if v is False:
        return 'false'
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        return float_text(v)
    if isinstance(v, Fraction):
        if v.denominator == 1:
            return str(v.numerator)
        return '(%d/%d)' % (v.numerator, v.denominator)
    if isinstance(v, Sym):
        return '#' + v.name
    if isinstance(v, (str, Char)):
        return str(v)
    if isinstance(v, tuple):
        return '#(' + ' '.join(st_print(e) for e in v) + ')'
    raise ValueError('no printed form for %r' % (v,))


def norm(v):
    if isinstance(v, Fraction) and v.denominator == 1:
        return v.numerator
    return v


class Sym:
    def __init__(self, name):
        self.name = name

    def __eq__(self, other):
        return isinstance(other, Sym) and other.name == self.name

    def __hash__(self):
        return hash(('sym', self.name))


class Char:
    """A Character (the elements of Strings and Symbols)."""

    def __init__(self, c):
        self.c = c

    def __eq__(self, other):
        return isinstance(other, Char) and other.c == self.c

    def __hash__(self):
        return hash(('char', self.c))

    def __str__(self):
        return self.c


def literal_text(v):
    """Smalltalk source of a literal (nil, a Boolean, an Integer, a Float,
    a Symbol, a String, a Character)."""
    assert v is None or isinstance(v, (bool, int, float, Sym, str, Char)), v
    if isinstance(v, Char):
        return '$' + v.c
    if isinstance(v, str):
        return "'%s'" % v.replace("'", "''")
    if isinstance(v, float):
        return repr(v)
    return st_print(v)


# ---------------------------------------------------------------------------
# Nodes.  Each has text(names) -> str (names maps a base name to the name
# written in the program) and is evaluated by Evaluator.

class Node:
    pass


class Shaped(Node):
    """A node written by filling FORMAT with the text of its FIELDS in order."""
    FIELDS = ()
    FORMAT = ''

    def __init__(self, *values):
        assert len(values) == len(self.FIELDS)
        for f, v in zip(self.FIELDS, values):
            setattr(self, f, v)

    def text(self, nm):
        return self.FORMAT % tuple(getattr(self, f).text(nm) for f in self.FIELDS)


class Lit(Node):
    def __init__(self, v):
        self.v = v

    def text(self, nm):
        if isinstance(self.v, (int, float)) and not isinstance(self.v, bool) and self.v < 0:
            return '(%s)' % literal_text(self.v)
        return literal_text(self.v)


class Var(Node):
    def __init__(self, name):
        self.name = name

    def text(self, nm):
        return nm(self.name)


class Asg(Node):
    def __init__(self, name, e):
        self.name, self.e = name, e

    def text(self, nm):
        return '%s := %s' % (nm(self.name), self.e.text(nm))


BINARY = {'+', '-', '*', '/', '//', '\\\\', '<', '<=', '>', '>=', '=', '~=', 'max:', 'min:'}


class Bin(Node):
    def __init__(self, op, a, b):
        assert op in BINARY
        self.op, self.a, self.b = op, a, b

    def text(self, nm):
        return '(%s %s %s)' % (self.a.text(nm), self.op, self.b.text(nm))


class Un(Node):
    """Unary messages: odd, even, abs, negated, isNil, notNil, not."""

    def __init__(self, sel, e):
        self.sel, self.e = sel, e

    def text(self, nm):
        return '(%s %s)' % (self.e.text(nm), self.sel)


class Between(Shaped):
    FIELDS = ('e', 'lo', 'hi')
    FORMAT = '(%s between: %s and: %s)'


class Blk(Node):
    """A block [:p1 :p2 | | t1 t2 | s1. s2]; its value is the last statement's.

    With HOIST (a block compiled in line: ifTrue:, ifNotNil:, and: and kin)
    its parameters and temporaries stay declared after the form, as
    variables of the function around it: every run binds them in the
    innermost loop iteration or function activation that holds the form,
    and the statements after the form, closures made on the way included,
    share that binding.

    UNDECLARED temporaries are left out of the declaration: the first
    assignment to such a name declares it, a variable of the block's
    activation all the same (nil until an assignment to it runs)."""

    def __init__(self, params, temps, body, hoist=False, undeclared=()):
        self.params, self.temps, self.body = list(params), list(temps), list(body)
        self.hoist = hoist
        self.undeclared = frozenset(undeclared)
        assert self.undeclared <= set(self.temps)

    def text(self, nm, indent=''):
        head = ''.join(':%s ' % nm(p) for p in self.params)
        if head:
            head += '| '
        declared = [t for t in self.temps if t not in self.undeclared]
        if declared:
            head += '| %s | ' % ' '.join(nm(t) for t in declared)
        return '[' + head + '. '.join(s.text(nm) for s in self.body) + ']'


class Val(Node):
    """blockExpr value / value: a / value: a value: b."""

    def __init__(self, f, args):
        self.f, self.args = f, list(args)

    def text(self, nm):
        if not self.args:
            return '(%s value)' % self.f.text(nm)
        return '(%s %s)' % (self.f.text(nm), ' '.join('value: %s' % a.text(nm) for a in self.args))


class AndOr(Node):
    """a and: b / a or: b, b a literal block or an expression (a block variable)."""

    def __init__(self, op, a, b):
        self.op, self.a, self.b = op, a, b

    def text(self, nm):
        return '(%s %s: %s)' % (self.a.text(nm), self.op, self.b.text(nm))


class If(Node):
    """cond ifTrue: [..] ifFalse: [..] (either branch may be missing) or, with
    non-block arguments, cond ifTrue: e1 ifFalse: e2."""

    def __init__(self, cond, tb, fb, order='tf'):
        self.cond, self.tb, self.fb, self.order = cond, tb, fb, order

    def text(self, nm):
        parts = []
        if self.tb is not None:
            parts.append(('ifTrue:', self.tb))
        if self.fb is not None:
            parts.append(('ifFalse:', self.fb))
        if self.order == 'ft':
            parts.reverse()
        return '(%s %s)' % (self.cond.text(nm), ' '.join('%s %s' % (k, b.text(nm)) for k, b in parts))


class IfNil(Node):
    """e ifNil: alt / e ifNil: alt ifNotNil: [:v | ..] / e ifNotNil: [:v | ..] ifNil: alt."""

    def __init__(self, e, alt, notnil=None, order='nn'):
        self.e, self.alt, self.notnil, self.order = e, alt, notnil, order

    def text(self, nm):
        parts = [('ifNil:', self.alt)] if self.alt is not None else []
        if self.notnil is not None:
            parts.append(('ifNotNil:', self.notnil))
        if self.order == 'rev':
            parts.reverse()
        return '(%s %s)' % (self.e.text(nm), ' '.join('%s %s' % (k, b.text(nm)) for k, b in parts))


class ArrLit(Node):
    def __init__(self, items):
        self.items = list(items)

    def text(self, nm):
        return '#(' + ' '.join(literal_text(v) for v in self.items) + ')'


class Brace(Node):
    def __init__(self, items):
        self.items = list(items)

    def text(self, nm):
        return '{' + '. '.join(e.text(nm) for e in self.items) + '}'


class Collect(Shaped):
    FIELDS = ('coll', 'blk')
    FORMAT = '(%s collect: %s)'


class Inject(Shaped):
    FIELDS = ('coll', 'init', 'blk')
    FORMAT = '(%s inject: %s into: %s)'


class OCNew(Node):
    """OrderedCollection new, optionally filled by a cascade of add:."""

    def __init__(self, items=()):
        self.items = list(items)

    def text(self, nm):
        if not self.items:
            return 'OrderedCollection new'
        return '(OrderedCollection new %s; yourself)' % '; '.join('add: %s' % e.text(nm) for e in self.items)


class OCAdd(Shaped):
    FIELDS = ('oc', 'e')
    FORMAT = '%s add: %s'


class DictNew(Node):
    def text(self, nm):
        return 'Dictionary new'


class DictAtPut(Shaped):
    FIELDS = ('d', 'k', 'v')
    FORMAT = '%s at: %s put: %s'


class DictAtIfAbsent(Shaped):
    FIELDS = ('d', 'k', 'blk')
    FORMAT = '(%s at: %s ifAbsent: %s)'


class Signal(Node):
    def __init__(self, msg):
        self.msg = msg

    def text(self, nm):
        return "(Error signal: '%s')" % self.msg


class Try(Node):
    """[body] on: Error do: [:e | 'marker' printNl. value] (ZeroDivide too)."""

    def __init__(self, body, cls, marker, value, show_text):
        self.body, self.cls, self.marker, self.value, self.show_text = body, cls, marker, value, show_text

    def text(self, nm):
        h = "'%s' printNl. " % self.marker
        if self.show_text:
            h += 'e messageText printNl. '
        return '(%s on: %s do: [:e | %s%s])' % (self.body.text(nm), self.cls, h, self.value.text(nm))


class Print(Shaped):
    FIELDS = ('e',)
    FORMAT = '%s printNl'


class ToDo(Node):
    """from to: to [by: step] do: [:v | | temps | body]."""

    def __init__(self, frm, to, step, blk):
        self.frm, self.to, self.step, self.blk = frm, to, step, blk

    def text(self, nm):
        by = '' if self.step is None else ' by: %s' % self.step.text(nm)
        return '%s to: %s%s do: %s' % (self.frm.text(nm), self.to.text(nm), by, self.blk.text(nm))


class Times(Shaped):
    FIELDS = ('count', 'blk')
    FORMAT = '%s timesRepeat: %s'


class ULoop(Node):
    """[..] whileTrue / whileFalse / repeat: the receiver block alone, run
    again while it answers true (false); repeat ends only by ^ or an error."""

    SELECTORS = ('whileTrue', 'whileFalse', 'repeat')

    def __init__(self, blk, sel):
        assert sel in self.SELECTORS
        self.blk, self.sel = blk, sel

    def text(self, nm):
        return '%s %s' % (self.blk.text(nm), self.sel)


class While(Node):
    def __init__(self, cond, blk, negate=False):
        self.cond, self.blk, self.negate = cond, blk, negate

    def text(self, nm):
        sel = 'whileFalse:' if self.negate else 'whileTrue:'
        return '%s %s %s' % (self.cond.text(nm), sel, self.blk.text(nm))


class Do(Shaped):
    FIELDS = ('coll', 'blk')
    FORMAT = '%s do: %s'


class Idiom(Node):
    """coll sel: blk (or sel: blk sel2: arg): the collection messages the
    compiler may open-code.  ARG is the second argument (detect:ifNone:'s
    block, inject:into:'s start, do:separatedBy:'s block, chunks:' size)."""

    FORMS = {
        'select:': '(%(c)s select: %(b)s)',
        'reject:': '(%(c)s reject: %(b)s)',
        'collect:': '(%(c)s collect: %(b)s)',
        'detect:': '(%(c)s detect: %(b)s)',
        'detect:ifNone:': '(%(c)s detect: %(b)s ifNone: %(a)s)',
        'inject:into:': '(%(c)s inject: %(a)s into: %(b)s)',
        'anySatisfy:': '(%(c)s anySatisfy: %(b)s)',
        'allSatisfy:': '(%(c)s allSatisfy: %(b)s)',
        'noneSatisfy:': '(%(c)s noneSatisfy: %(b)s)',
        'doWithIndex:': '(%(c)s doWithIndex: %(b)s)',
        'withIndexDo:': '(%(c)s withIndexDo: %(b)s)',
        'do:separatedBy:': '(%(c)s do: %(b)s separatedBy: %(a)s)',
        'partition:': '(%(c)s partition: %(b)s)',
        'groupBy:': '(%(c)s groupBy: %(b)s)',
        'chunks:': '(%(c)s chunks: %(a)s)',
    }

    def __init__(self, sel, coll, blk, arg=None):
        assert sel in self.FORMS
        self.sel, self.coll, self.blk, self.arg = sel, coll, blk, arg

    def text(self, nm):
        return self.FORMS[self.sel] % {'c': self.coll.text(nm), 'b': self.blk.text(nm) if self.blk else '',
                                       'a': self.arg.text(nm) if self.arg else ''}


class AsArray(Shaped):
    FIELDS = ('e',)
    FORMAT = '%s asArray'


class Interval(Shaped):
    FIELDS = ('frm', 'to')
    FORMAT = '(%s to: %s)'


class Ret(Shaped):
    """^ e: ends the method the section runs in."""
    FIELDS = ('e',)
    FORMAT = '^ %s'


class Perform(Bin):
    """a perform: #op with: b: answers what the compiled (a op b) answers."""

    def text(self, nm):
        return "(%s perform: #'%s' with: %s)" % (self.a.text(nm), self.op, self.b.text(nm))


class At(Node):
    """c at: i, or c perform: #at: with: i: the element, nil out of range."""

    def __init__(self, coll, index, perform=False):
        self.coll, self.index, self.perform = coll, index, perform

    def text(self, nm):
        if self.perform:
            return "(%s perform: #'at:' with: %s)" % (self.coll.text(nm), self.index.text(nm))
        return '(%s at: %s)' % (self.coll.text(nm), self.index.text(nm))


class AtPut(Node):
    """c at: i put: v (or its perform: form): answers the receiver; a store
    out of range is an Error."""

    def __init__(self, coll, index, value, perform=False):
        self.coll, self.index, self.value, self.perform = coll, index, value, perform

    def text(self, nm):
        if self.perform:
            return "(%s perform: #'at:put:' with: %s with: %s)" % (
                self.coll.text(nm), self.index.text(nm), self.value.text(nm))
        return '(%s at: %s put: %s)' % (self.coll.text(nm), self.index.text(nm), self.value.text(nm))


class Paren(Shaped):
    """(e): a statement form (a loop) used as an expression."""
    FIELDS = ('e',)
    FORMAT = '(%s)'


class Raw(Node):
    """A statement the model takes as written (TEXT, the same for every
    naming): it prints nothing, changes none of the model's variables and
    answers VALUE."""

    def __init__(self, text, value=None):
        self._text, self.value = text, value

    def text(self, nm):
        return self._text


class Repeat(Shaped):
    """s * n: a Symbol or a String repeated n times, a String."""
    FIELDS = ('s', 'n')
    FORMAT = '(%s * %s)'

# ---------------------------------------------------------------------------
# Cells.  A method or block whose closures capture more than 16 variables
# does not compile: each binding of a name (every loop's parameter, every
# temporary of a block compiled in line) that a real block refers to counts
# once in the function that declares it, and once in every function between
# that one and the reference.  The blocks of ifTrue:, and:, ifNil:, the
# counting loops, timesRepeat: and whileTrue: are compiled in line; every other
# literal block is counted as a real one.  The literal blocks of the
# collection loops (do:, collect:, inject:into: and the rest) are counted
# both ways: the compiler open-codes them in the function that sends them
# and keeps a real block for receivers it does not know, so a section
# overestimates, never the other way.

class _Fn:
    def __init__(self, parent):
        self.parent = parent
        self.cells = set()


class _Binding:
    def __init__(self, name, fn):
        self.name, self.fn = name, fn


class CellCount:
    """The cells of the outermost function and the most any function needs."""

    def __init__(self, params, temps, body):
        self.fns = []
        self.hoisted = {}
        self.root = self.new_fn(None)
        env = {}
        for n in list(params) + list(temps):
            env[n] = _Binding(n, self.root)
        self.stmts(body, env, self.root)

    def new_fn(self, parent):
        f = _Fn(parent)
        self.fns.append(f)
        return f

    @property
    def outer(self):
        return len(self.root.cells)

    @property
    def most(self):
        return max(len(f.cells) for f in self.fns)

    def stmts(self, body, env, fn):
        env = dict(env)
        for s in body:
            self.walk(s, env, fn)
            # names of forms compiled in line that stay declared after them
            env.update(self.hoisted)
            self.hoisted = {}

    def ref(self, name, env, fn):
        b = env.get(name)
        if b is None:
            return  # an instance variable, a global
        f = fn
        while f is not b.fn:
            f.cells.add(b)
            f = f.parent
        if fn is not b.fn:
            b.fn.cells.add(b)

    def block(self, blk, env, fn, inline):
        """A literal block: compiled in line (its variables are new bindings
        of FN) or as a function of its own."""
        owner = fn if inline else self.new_fn(fn)
        env = dict(env)
        for n in blk.params + blk.temps:
            env[n] = _Binding(n, owner)
        self.stmts(blk.body, env, owner)
        if inline and blk.hoist:
            self.hoisted.update({n: env[n] for n in blk.params + blk.temps})

    def arg(self, e, env, fn, inline=True):
        if isinstance(e, Blk):
            self.block(e, env, fn, inline)
        elif e is not None:
            self.walk(e, env, fn)

    def walk(self, n, env, fn):
        t = type(n)
        if t is Var:
            self.ref(n.name, env, fn)
        elif t is Asg:
            self.ref(n.name, env, fn)
            self.walk(n.e, env, fn)
        elif t is Blk:
            self.block(n, env, fn, False)
        elif t in (Lit, ArrLit, DictNew, Signal, Raw):
            pass
        elif t in (Bin, Perform):
            self.walk(n.a, env, fn)
            self.walk(n.b, env, fn)
        elif t is Un:
            self.walk(n.e, env, fn)
        elif t is Val:
            self.walk(n.f, env, fn)
            for a in n.args:
                self.walk(a, env, fn)
        elif t is AndOr:
            self.walk(n.a, env, fn)
            self.arg(n.b, env, fn)
        elif t is If:
            self.walk(n.cond, env, fn)
            self.arg(n.tb, env, fn)
            self.arg(n.fb, env, fn)
        elif t is IfNil:
            self.walk(n.e, env, fn)
            self.arg(n.alt, env, fn)
            self.arg(n.notnil, env, fn)
        elif t in (Brace, OCNew):
            for e in n.items:
                self.walk(e, env, fn)
        elif t is Try:
            self.walk(n.body, env, fn)
            handler = self.new_fn(fn)
            self.walk(n.value, env, handler)
        elif t is ToDo:
            for e in (n.frm, n.to, n.step):
                if e is not None:
                    self.walk(e, env, fn)
            self.arg(n.blk, env, fn)
        elif t is Times:
            self.walk(n.count, env, fn)
            self.arg(n.blk, env, fn)
        elif t is While:
            self.arg(n.cond, env, fn)
            self.arg(n.blk, env, fn)
        elif t is ULoop:
            self.arg(n.blk, env, fn)
        elif t in (Idiom, Do, Collect, Inject):
            for f in ('coll', 'init', 'arg', 'blk'):
                e = getattr(n, f, None)
                if isinstance(e, Blk):
                    self.block(e, env, fn, True)
                    self.block(e, env, fn, False)
                elif e is not None:
                    self.walk(e, env, fn)
        elif t in (At, AtPut):
            for e in (n.coll, n.index, getattr(n, 'value', None)):
                if e is not None:
                    self.walk(e, env, fn)
        elif isinstance(n, Shaped):
            for f in n.FIELDS:
                self.walk(getattr(n, f), env, fn)
        else:
            raise TypeError(t)


# ---------------------------------------------------------------------------

def hoisted_names(node):
    """The parameters and temporaries of the HOIST blocks in a tree."""
    out = set()
    todo = [node]
    while todo:
        n = todo.pop()
        if isinstance(n, (list, tuple)):
            todo.extend(n)
        elif isinstance(n, Node):
            if isinstance(n, Blk) and n.hoist:
                out.update(n.params + n.temps)
            todo.extend(v for v in vars(n).values() if isinstance(v, (Node, list, tuple)))
    return out


class Scope:
    """The variables of a function activation, of one iteration of a loop
    compiled in line (BINDING), or of one run of a block compiled in line.
    HOISTED names (shared by all scopes of an evaluation) are declared by a
    HOIST block; one not bound yet is nil in the innermost binding scope."""

    def __init__(self, parent, names=(), binding=True):
        self.parent = parent
        self.vars = {n: None for n in names}
        self.binding = binding
        self.hoisted = parent.hoisted if parent is not None else set()

    def binding_scope(self):
        s = self
        while not s.binding:
            s = s.parent
        return s

    def find(self, name):
        s = self
        while s is not None:
            if name in s.vars:
                return s
            s = s.parent
        if name in self.hoisted:
            b = self.binding_scope()
            b.vars[name] = None
            return b
        raise KeyError(name)

    def get(self, name):
        return self.find(name).vars[name]

    def set(self, name, v):
        self.find(name).vars[name] = v

def _num(v, what):
    if not _isnum(v):
        raise StError('Message not understood: ' + what)
    return v


# ---------------------------------------------------------------------------
# Numbers.  Integers are Python ints: a SmallInteger when it fits in 32 bits,
# a LargeInteger otherwise.  Fractions are never integral (norm).  Floats are
# Python floats: IEEE doubles as in morlix-st.

INT64_MIN, INT64_MAX = -2 ** 63, 2 ** 63 - 1


class Unmodelled(OutOfBudget):
    """A case the model does not follow (a Float that is not finite, a Float
    division by zero): the fragment is not checked."""


def _isnum(v):
    return isinstance(v, (int, Fraction, float)) and not isinstance(v, bool)


def is_small(v):
    return isinstance(v, int) and not isinstance(v, bool) and -2 ** 31 <= v < 2 ** 31


def is_large(v):
    return isinstance(v, int) and not isinstance(v, bool) and not is_small(v)


def saturating_trunc(d):
    """A double truncated toward zero to 64 bits, saturating; NaN gives 0."""
    if d != d:
        return 0
    if d >= 2.0 ** 63:
        return INT64_MAX
    if d < -2.0 ** 63:
        return INT64_MIN
    return int(d)


def float_rational(x):
    """The exact value a Float has when it meets a Fraction: truncated to
    nine decimal places (0.1 is 1/10), or the double's own value when it is
    too large for that scaling."""
    if x != x:
        return Fraction(0)
    t = x * 1e9
    if math.isfinite(x) and (t >= 2.0 ** 63 or t < -2.0 ** 63):
        return Fraction(x)
    return Fraction(saturating_trunc(t), 10 ** 9)


def as_float(v):
    if isinstance(v, float):
        return v
    if isinstance(v, Fraction):
        return v.numerator / v.denominator  # correctly rounded
    return float(v)


def as_rational(v):
    return float_rational(v) if isinstance(v, float) else Fraction(v)


def as_integer(v):
    return saturating_trunc(v) if isinstance(v, float) else v


def checked_float(d):
    if not math.isfinite(d):
        raise Unmodelled()
    return d


# A Float met with a Fraction computes exactly (the Float as float_rational
# gives it) for + - * // and \\, while / answers the Float quotient of the
# two as Floats.  A LargeInteger met with a Float and no Fraction computes in
# Floats, as a SmallInteger does.
LARGE_FLOAT_TRUNCATES = False


def world(a, b):
    """'int', 'rat' or 'float': where a pair of numbers computes."""
    if isinstance(a, Fraction) or isinstance(b, Fraction):
        if any(isinstance(v, float) and not math.isfinite(v) for v in (a, b)):
            return 'float'
        return 'rat'
    if isinstance(a, float) or isinstance(b, float):
        if LARGE_FLOAT_TRUNCATES and (is_large(a) or is_large(b)):
            return 'int'
        return 'float'
    return 'int'


def arith(op, a, b):
    """+ - * / // \\ between two numbers."""
    r = arith_exact(op, a, b)
    if isinstance(r, (int, Fraction)) and abs(r) > 2 ** 4000:
        raise Unmodelled()  # such numbers print slowly: left to the comparison
    return r


RING = {'+': lambda x, y: x + y, '-': lambda x, y: x - y, '*': lambda x, y: x * y}


def arith_exact(op, a, b):
    w = world(a, b)
    if w == 'float':
        x, y = as_float(a), as_float(b)
        if op in RING:
            return checked_float(RING[op](x, y))
        if y == 0.0:
            if op == '/' and any(is_large(v) or isinstance(v, Fraction) for v in (a, b)):
                raise StError('Division by zero', zero_divide=True)
            raise Unmodelled()
        if op == '/':
            return checked_float(x / y)
        if op == '//':
            # floored, saturating to 64 bits
            return saturating_trunc(math.floor(checked_float(x / y)))
        return checked_float(math.fmod(x, y))  # the sign of the dividend
    if w == 'int':
        x, y = as_integer(a), as_integer(b)
    elif op == '/' and (isinstance(a, float) or isinstance(b, float)):
        # a Fraction divided by a Float or a Float by a Fraction: a Float
        x, y = as_float(a), as_float(b)
        if y == 0.0:
            raise StError('Division by zero', zero_divide=True)
        return checked_float(x / y)
    else:
        x, y = as_rational(a), as_rational(b)
    if op in RING:
        return norm(RING[op](x, y))
    if y == 0:
        raise StError('Division by zero', zero_divide=True)
    if op == '/':
        return norm(Fraction(x) / Fraction(y))
    if is_small(x) and is_small(y):
        # two SmallIntegers: Euclidean division, the remainder never negative
        q = (x // abs(y)) * (1 if y > 0 else -1)
    else:
        # rounded toward negative infinity, the remainder of the divisor's sign
        f = Fraction(x) / Fraction(y)
        q = f.numerator // f.denominator
    if op == '//':
        return q
    return norm(x - y * q)


def compare(op, a, b):
    """< <= > >=: exactly between exact numbers, as doubles with a Float."""
    if isinstance(a, float) or isinstance(b, float):
        a, b = as_float(a), as_float(b)
    if op == '<':
        return a < b
    if op == '<=':
        return a <= b
    if op == '>':
        return a > b
    return a >= b


def st_equal(a, b):
    """= as the model's values answer it: numbers of different classes are
    never equal; Arrays by contents."""
    if _isnum(a) and _isnum(b):
        if isinstance(a, float) != isinstance(b, float):
            return False
        return a == b
    if isinstance(a, tuple) and isinstance(b, tuple):
        return len(a) == len(b) and all(st_equal(x, y) for x, y in zip(a, b))
    if type(a) is not type(b):
        return False
    if isinstance(a, (OC, Dict, Closure)):
        return a is b
    return a == b


def st_abs(v):
    """Number>>abs: self < 0 ifTrue: [^0 - self]. ^self"""
    return arith('-', 0, v) if compare('<', v, 0) else v


def float_text(d):
    """A Float as printNl writes it: the shortest digits that read back as
    the same double, in positional notation, without a trailing .0."""
    if d != d:
        return 'NaN'
    if math.isinf(d):
        return 'inf' if d > 0 else '-inf'
    t = format(Decimal(repr(d)), 'f')
    if '.' in t:
        t = t.rstrip('0').rstrip('.')
    return t


class Evaluator:
    """Runs nodes with Smalltalk's meaning and collects the printed lines."""

    def __init__(self, budget=20000, loose_arity=False):
        self.out = []
        self.budget = budget
        # A block called with another number of arguments than it has
        # parameters runs with the missing parameters nil and the extra
        # arguments dropped (LOOSE_ARITY); the sections of genprog.py take it
        # for an error, which leaves their fragment unchecked.
        self.loose_arity = loose_arity

    def tick(self):
        self.budget -= 1
        if self.budget < 0:
            raise OutOfBudget()

    def run(self, stmts, scope):
        v = None
        for s in stmts:
            v = self.ev(s, scope)
        return v

    def call(self, clo, args, binding=True):
        if not isinstance(clo, Closure):
            if not args:
                return clo  # Object>>value answers the receiver
            raise StError('Message not understood: value:')
        node = clo.node
        if len(args) != len(node.params):
            if not self.loose_arity:
                raise StError('wrong argument count')
            args = (list(args) + [None] * len(node.params))[:len(node.params)]
        self.tick()
        if len(self.out) > 400:
            raise OutOfBudget()
        if node.hoist and not binding:
            # a fresh binding in the loop iteration or function around the form
            sc = Scope(clo.scope, (), binding=False)
            home = sc.binding_scope()
        else:
            sc = Scope(clo.scope, node.params + node.temps, binding=binding)
            home = sc
        for p, a in zip(node.params, args):
            home.vars[p] = a
        for t in node.temps:
            home.vars[t] = None
        return self.run(node.body, sc)

    def inline(self, blk, scope, args=()):
        """A literal block argument: evaluated as the block it stands for."""
        return self.call(Closure(blk, scope), list(args), binding=False)

    def ev(self, n, sc):
        self.tick()
        t = type(n)
        if t is Lit:
            return n.v
        if t is Var:
            return sc.get(n.name)
        if t is Asg:
            v = self.ev(n.e, sc)
            sc.set(n.name, v)
            return v
        if t is Bin:
            return self.binary(n.op, self.ev(n.a, sc), self.ev(n.b, sc))
        if t is Un:
            v = self.ev(n.e, sc)
            if n.sel == 'isNil':
                return v is None
            if n.sel == 'notNil':
                return v is not None
            if n.sel == 'not':
                if not isinstance(v, bool):
                    raise StError('Message not understood: not')
                return not v
            if n.sel in ('odd', 'even'):
                if not isinstance(v, int) or isinstance(v, bool):
                    raise StError('Message not understood: ' + n.sel)
                return (v % 2 == 1) == (n.sel == 'odd')
            x = _num(v, n.sel)
            return st_abs(x) if n.sel == 'abs' else norm(-x)
        if t is Between:
            v, lo, hi = self.ev(n.e, sc), self.ev(n.lo, sc), self.ev(n.hi, sc)
            return compare('>=', _num(v, '>='), _num(lo, '>=')) and compare('<=', v, _num(hi, '<='))
        if t is Blk:
            return Closure(n, sc)
        if t is Val:
            f = self.ev(n.f, sc)
            args = [self.ev(a, sc) for a in n.args]
            return self.call(f, args)
        if t is AndOr:
            a = self.ev(n.a, sc)
            b = self.early(n.b, sc)
            if not isinstance(a, bool):
                raise StError('Message not understood: ' + n.op + ':')
            if (n.op == 'and') != a:
                return a
            # a Block argument is evaluated, anything else is the answer
            return self.late(b, sc, [])
        if t is If:
            c = self.ev(n.cond, sc)
            tb, fb = ((self.early(n.tb, sc), self.early(n.fb, sc)) if n.order == 'tf'
                      else tuple(reversed((self.early(n.fb, sc), self.early(n.tb, sc)))))
            if not isinstance(c, bool):
                raise StError('Message not understood: ifTrue:ifFalse:')
            b = tb if c else fb
            return None if b is None else self.late(b, sc, [])
        if t is IfNil:
            v = self.ev(n.e, sc)
            if n.order == 'nn':
                alt = self.early(n.alt, sc)
                f = self.early(n.notnil, sc)
            else:
                f = self.early(n.notnil, sc)
                alt = self.early(n.alt, sc)
            if v is None:
                return None if alt is None else self.late(alt, sc, [])
            if n.notnil is None:
                return v
            # a Block argument is called with the receiver, anything else is the answer
            return self.late(f, sc, [v])
        if t is ArrLit:
            return tuple(n.items)
        if t is Brace:
            return tuple(self.ev(e, sc) for e in n.items)
        if t is Collect:
            coll = self.elements(self.ev(n.coll, sc))
            blk = self.ev(n.blk, sc)
            return tuple(self.call(blk, [e]) for e in coll)
        if t is Inject:
            coll = self.elements(self.ev(n.coll, sc))
            acc = self.ev(n.init, sc)
            blk = self.ev(n.blk, sc)
            for e in coll:
                acc = self.call(blk, [acc, e])
            return acc
        if t is OCNew:
            oc = OC()
            oc.items = [self.ev(e, sc) for e in n.items]
            return oc
        if t is OCAdd:
            oc = self.ev(n.oc, sc)
            oc.items.append(self.ev(n.e, sc))
            return oc
        if t is DictNew:
            return Dict()
        if t is DictAtPut:
            d = self.ev(n.d, sc)
            k = self.ev(n.k, sc)
            d.items[k] = self.ev(n.v, sc)
            return d
        if t is DictAtIfAbsent:
            d = self.ev(n.d, sc)
            k = self.ev(n.k, sc)
            if k in d.items:
                return d.items[k]
            return self.call(self.ev(n.blk, sc), [])
        if t is Signal:
            raise StError(n.msg)
        if t is Try:
            mark = len(self.out)
            try:
                return self.call(self.ev(n.body, sc), [])
            except StError as e:
                if n.cls == 'ZeroDivide' and not e.zero_divide:
                    raise
                del mark
                self.out.append(n.marker)
                if n.show_text:
                    self.out.append(st_print(e.text))
                return self.ev(n.value, sc)
        if t is Print:
            self.out.append(st_print(self.ev(n.e, sc)))
            return None
        if t is ToDo:
            frm = _num(self.ev(n.frm, sc), 'to:do:')
            to = _num(self.ev(n.to, sc), 'to:do:')
            step = 1 if n.step is None else _num(self.ev(n.step, sc), 'to:by:do:')
            if step == 0:
                raise StError('step must not be zero')
            blk = self.ev(n.blk, sc)
            i = frm
            while (i <= to) if step > 0 else (i >= to):
                self.call(blk, [i])
                i = arith('+', i, step)
            return None
        if t is Times:
            count = _num(self.ev(n.count, sc), 'timesRepeat:')
            blk = self.ev(n.blk, sc)
            k = 1
            while k <= count:
                self.call(blk, [])
                k += 1
            return None
        if t is While:
            # answers the body's value of the last iteration (nil when none ran)
            cond = self.ev(n.cond, sc)
            blk = self.ev(n.blk, sc)
            last = None
            while True:
                c = self.call(cond, [])
                if not isinstance(c, bool):
                    raise StError('whileTrue: condition is not a Boolean')
                if c == n.negate:
                    return last
                last = self.call(blk, [])
        if t is ULoop:
            blk = self.ev(n.blk, sc)
            while True:
                c = self.call(blk, [])
                if n.sel == 'repeat':
                    continue
                if not isinstance(c, bool):
                    raise Unmodelled()
                if c != (n.sel == 'whileTrue'):
                    return None
        if t is Do:
            c = self.ev(n.coll, sc)
            coll = self.elements(c)
            blk = self.ev(n.blk, sc)
            for e in coll:
                self.call(blk, [e])
            return c
        if t is Idiom:
            return self.idiom(n, sc)
        if t is AsArray:
            v = self.ev(n.e, sc)
            return tuple(self.elements(v))
        if t is Interval:
            frm, to = self.ev(n.frm, sc), self.ev(n.to, sc)
            return IntervalV(frm, to)
        if t is Ret:
            raise Return(self.ev(n.e, sc))
        if t is Perform:
            a, b = self.ev(n.a, sc), self.ev(n.b, sc)
            if n.op in ('max:', 'min:') and not _isnum(a):
                # a method of Number alone; the other selectors are compiled
                # forms, which perform: runs whatever the receiver
                raise StError('perform:with: method not found: #' + n.op)
            return self.binary(n.op, a, b)
        if t is At:
            c = self.ev(n.coll, sc)
            i = self.ev(n.index, sc)
            items = self.indexable(c)
            if isinstance(i, int) and not isinstance(i, bool) and 1 <= i <= len(items):
                return items[i - 1]
            return None
        if t is AtPut:
            c = self.ev(n.coll, sc)
            i = self.ev(n.index, sc)
            v = self.ev(n.value, sc)
            items = self.indexable(c)
            if not isinstance(c, OC) or not is_small(i):
                raise Unmodelled()
            if not 1 <= i <= len(items):
                raise StError('Cannot store at index %d of an OrderedCollection of size %d: index out of bounds'
                              % (i, len(items)))
            c.items[i - 1] = v
            return c
        if t is Raw:
            return n.value
        if t is Paren:
            return self.ev(n.e, sc)
        if t is Repeat:
            v = self.ev(n.s, sc)
            k = self.ev(n.n, sc)
            if not isinstance(v, (str, Sym)):
                raise Unmodelled()
            if isinstance(k, int) and not isinstance(k, bool) and not is_small(k):
                raise Unmodelled()
            if not is_small(k):
                raise StError('Message not understood: *')
            return (v if isinstance(v, str) else v.name) * max(k, 0)
        raise TypeError(t)

    def indexable(self, c):
        if isinstance(c, tuple):
            return c
        if isinstance(c, OC):
            return c.items
        raise Unmodelled()

    def early(self, arg, sc):
        """An argument of and:, or:, ifTrue:, ifNil: and their kin before the
        send: a literal block stays a node (it runs if taken), any other
        expression is evaluated now, in the order of the text."""
        if arg is None or isinstance(arg, Blk):
            return arg
        return ('value', self.ev(arg, sc))

    def late(self, arg, sc, args):
        """The taken argument: a literal block runs; a Block value is sent
        value (value: with the receiver of ifNotNil:); anything else answers
        itself."""
        if isinstance(arg, Blk):
            return self.inline(arg, sc, args)
        v = arg[1]
        return self.call(v, args) if isinstance(v, Closure) else v

    def truth(self, v, what):
        if not isinstance(v, bool):
            raise Unmodelled()  # a non-Boolean where the library tests one
        return v

    def idiom(self, n, sc):
        c = self.ev(n.coll, sc)
        items = self.elements(c)
        blk = self.ev(n.blk, sc) if n.blk is not None else None
        arg = self.ev(n.arg, sc) if n.arg is not None else None
        sel = n.sel
        if sel in ('select:', 'reject:'):
            keep = [e for e in items if self.truth(self.call(blk, [e]), sel) == (sel == 'select:')]
            return self.same_kind(c, keep)
        if sel == 'collect:':
            got = [self.call(blk, [e]) for e in items]
            return self.same_kind(c, got, interval_to_array=True)
        if sel in ('detect:', 'detect:ifNone:'):
            for e in items:
                if self.truth(self.call(blk, [e]), sel):
                    return e
            if sel == 'detect:':
                return None
            return self.call(arg, [])
        if sel == 'inject:into:':
            acc = arg
            for e in items:
                acc = self.call(blk, [acc, e])
            return acc
        if sel in ('anySatisfy:', 'allSatisfy:', 'noneSatisfy:'):
            want = sel != 'allSatisfy:'
            for e in items:
                if self.truth(self.call(blk, [e]), sel) == want:
                    return sel == 'anySatisfy:'
            return sel != 'anySatisfy:'
        if sel in ('doWithIndex:', 'withIndexDo:'):
            for i, e in enumerate(items):
                self.call(blk, [e, i + 1])
            return c
        if sel == 'do:separatedBy:':
            for i, e in enumerate(items):
                if i:
                    self.call(arg, [])
                self.call(blk, [e])
            return c
        if sel == 'partition:':
            yes, no = [], []
            for e in items:
                (yes if self.truth(self.call(blk, [e]), sel) else no).append(e)
            return (tuple(yes), tuple(no))
        if sel == 'chunks:':
            if not isinstance(c, tuple):
                raise Unmodelled()
            return tuple(tuple(items[i:i + arg]) for i in range(0, len(items), arg))
        raise ValueError(sel)

    @staticmethod
    def same_kind(c, items, interval_to_array=False):
        """select:, reject: and collect: answer a collection like the receiver."""
        if isinstance(c, OC):
            oc = OC()
            oc.items = list(items)
            return oc
        if isinstance(c, IntervalV) and not interval_to_array:
            raise Unmodelled()
        return tuple(items)

    def elements(self, c):
        if isinstance(c, tuple):
            return list(c)
        if isinstance(c, IntervalV):
            return c.items()
        if isinstance(c, OC):
            return list(c.items)
        raise StError('Message not understood: do:')

    def binary(self, op, a, b):
        if op == '=':
            return st_equal(a, b)
        if op == '~=':
            return not st_equal(a, b)
        a = _num(a, op)
        # max: and min: are Number's methods, which compare with > and <
        b = _num(b, {'max:': '>', 'min:': '<'}.get(op, op))
        if op in ('+', '-', '*', '/', '//', '\\\\'):
            return arith(op, a, b)
        if op in ('<', '<=', '>', '>='):
            return compare(op, a, b)
        if op == 'max:':
            return a if compare('>', a, b) else b
        if op == 'min:':
            return a if compare('<', a, b) else b
        raise ValueError(op)


# ---------------------------------------------------------------------------
# The variables of blocks compiled in line, held by the function around them
# (the families of inline_vars.py).  FrameEvaluator runs the nodes above
# with these meanings:
#
# - The parameters and temporaries of a literal block that a control form
#   (ifTrue: and kin, and:, or:, ifNil: and kin, whileTrue:, whileFalse:,
#   timesRepeat:, to:do:, to:by:do:) or a collection loop compiles in line
#   are variables of the function around it (method, real block, main
#   program) and stay declared after the form, unless the name hides a
#   variable visible where the block was written: the block's own then ends
#   with the block.  A variable that an earlier form's block left declared
#   is not hidden but replaced: the later declaration is the name after the
#   form.  The blocks of one form are declared in the order they are
#   written: a block sees what the blocks written before it declared, and
#   of sibling blocks declaring a name the later one's is the name after
#   the form.
# - Each evaluation of such a form sets the parameters and temporaries of
#   its in-line blocks to nil before it decides anything, and a loop sets
#   its body's at the start of every iteration too: after the form they
#   hold their value at the end of the block's last run, nil when it did not
#   run.  The variables that forms inside those blocks declare are set by
#   those forms alone: they keep the value of their form's last run.  A
#   to:do: counter holds the first value beyond the end after the loop (its
#   start when it ran no time), inject:into:'s accumulator the answer, a
#   collection loop's element the last one visited (where detect: and the
#   quantifiers stopped), nil when it visited none, its index the last
#   index.  Every iteration of a loop has variables of its own: a closure
#   made in one sees that iteration's.
# - Names declared by their first assignment inside such blocks are
#   variables of the function: nil until an assignment runs, kept across
#   iterations and after the form.
# - Collection loops (R4_ARITY) on an Array written in the source (#(..),
#   {..}) with a literal block of the arity the message passes run in line.
#   do:, collect:, select:, the quantifiers and withIndexDo: (R5_SELECTORS)
#   with such a block on any other receiver run in line when the receiver is
#   an Array at run time, and otherwise send the message with a real block:
#   its parameters and temporaries are its own, and the function's of those
#   names read nil after the send, while the names it declares by their
#   first assignment are the function's.
#
# Resolution walks the text once and gives every Var and Asg node the
# variable (FSlot) it names and every literal block a BlockInfo; the
# evaluator keeps a cell per variable in each activation, made anew where a
# form or an iteration starts.

R4_ARITY = {'do:': 1, 'collect:': 1, 'select:': 1, 'reject:': 1, 'detect:': 1, 'detect:ifNone:': 1,
            'inject:into:': 2, 'doWithIndex:': 2, 'withIndexDo:': 2, 'do:separatedBy:': 1, 'groupBy:': 1,
            'partition:': 1, 'anySatisfy:': 1, 'allSatisfy:': 1, 'noneSatisfy:': 1}
R5_SELECTORS = ('do:', 'collect:', 'select:', 'anySatisfy:', 'allSatisfy:', 'noneSatisfy:', 'withIndexDo:')
# nil answers these as an empty collection does
NIL_ANSWERS = ('anySatisfy:', 'allSatisfy:', 'noneSatisfy:', 'withIndexDo:')


class Make(Node):
    """A collection built at run time from literal ITEMS: 'oc' (an
    OrderedCollection), 'set' (a Set), 'dict' (a Dictionary of the items
    at the keys 1, 2, ...), 'bag' (an instance of CLS, the program's
    Collection holding the items in an Array, defining do: and size)."""

    def __init__(self, kind, items, cls=None):
        self.kind, self.items, self.cls = kind, list(items), cls

    def text(self, nm):
        lits = [literal_text(v) for v in self.items]
        if self.kind == 'bag':
            return '(%s new items: #(%s))' % (self.cls, ' '.join(lits))
        new = {'oc': 'OrderedCollection new', 'set': 'Set new', 'dict': 'Dictionary new'}[self.kind]
        if not lits:
            return new
        if self.kind == 'dict':
            adds = ['at: %d put: %s' % (i + 1, t) for i, t in enumerate(lits)]
        else:
            adds = ['add: %s' % t for t in lits]
        return '(%s %s; yourself)' % (new, '; '.join(adds))


class Helper(Node):
    """A send the model takes as written: FORMAT filled with the text of
    ARGS, answering FN of their values (nil without FN); it changes none of
    the model's variables."""

    def __init__(self, fmt, args=(), fn=None):
        self.fmt, self.args, self.fn = fmt, list(args), fn

    def text(self, nm):
        return self.fmt % tuple(a.text(nm) for a in self.args)


class SetV:
    """A Set: its elements in the order they came."""

    def __init__(self, items):
        self.items = []
        for e in items:
            if not any(st_equal(e, x) for x in self.items):
                self.items.append(e)


class DictV:
    """A Dictionary of the model: its values in the order they came."""

    def __init__(self, values):
        self.values = list(values)


class BagV:
    """An instance of the program's Collection of an Array of items."""

    def __init__(self, items):
        self.items = list(items)


class GroupV:
    """What groupBy: answers: key -> the elements, keys in the order they came."""

    def __init__(self):
        self.keys, self.groups = [], []

    def add(self, key, e):
        for k, g in zip(self.keys, self.groups):
            if st_equal(k, key):
                g.append(e)
                return
        self.keys.append(key)
        self.groups.append([e])


class Opaque:
    """A value the model does not follow (it is never printed)."""


class FSlot:
    """A variable: NAME in the function FN (an FFn).  LEFTOVER: declared by
    a block compiled in line whose form has ended (it stays declared after
    the form): a later declaration of the name replaces it for good rather
    than hiding it."""

    def __init__(self, name, fn):
        self.name, self.fn = name, fn
        self.leftover = False

    def __repr__(self):
        return '<%s>' % self.name


class FFn:
    """A function of its own: the top level, a real block, a handler."""

    def __init__(self, parent):
        self.parent = parent
        self.undeclared = {}  # name -> FSlot of the names declared by their first assignment


class BlockInfo:
    """What resolution tells of a literal block: MODE 'inline', 'real' or
    'both' (in line when the receiver is an Array at run time, else a real
    block); PARAMS and TEMPS its own variables; INNER the variables declared
    inside it in line (its own ones and those of the forms in it), which a
    form or an iteration starts afresh; FREE the variables of the functions
    around that a real block refers to (a closure holds their cells); FN the
    function of a real block; PARENT the real block (or 'both' one, or the
    top) around."""

    def __init__(self, mode, parent, fn=None):
        self.mode, self.parent, self.fn = mode, parent, fn
        self.params, self.temps = [], []
        self.inner = set()
        self.refs = set()
        self.free = set()

    def owns(self, slot):
        """Whether a run of it as a function of its own holds SLOT."""
        return slot in self.inner if self.mode == 'both' else slot.fn is self.fn


class Unresolved(Exception):
    """A name read where nothing declares it (a fault of the generator)."""


def collection_form(n):
    """(selector, receiver, element block, other argument) of a collection
    loop node, or None."""
    t = type(n)
    if t is Do:
        return 'do:', n.coll, n.blk, None
    if t is Collect:
        return 'collect:', n.coll, n.blk, None
    if t is Inject:
        return 'inject:into:', n.coll, n.blk, n.init
    if t is Idiom:
        return n.sel, n.coll, n.blk, n.arg
    return None


class Resolution:
    """The variables of a function's text (PARAMS, TEMPS, STMTS): SLOT, id of
    a Var or Asg node -> its FSlot; BLOCKS, id of a literal block -> its
    BlockInfo; TOP, the top function's BlockInfo; MOST, the most cells a
    function of it needs (a variable that a real block refers to counts in
    every function from the block out to the one that holds it)."""

    def __init__(self, params, temps, stmts):
        self.slot = {}
        self.blocks = {}
        self.handlers = {}  # id of a Try node -> BlockInfo of its handler
        self.top = BlockInfo('real', None, FFn(None))
        self.stack = [self.top]
        env = {}
        self.top.params = [self.declare(n, env, self.top.fn) for n in params]
        self.top.temps = [self.declare(n, env, self.top.fn) for n in temps]
        self.body(stmts, env, self.top.fn)
        self.count_cells()

    def declare(self, name, env, fn):
        s = FSlot(name, fn)
        env[name] = s
        for info in reversed(self.stack):
            if info.mode == 'real':
                break
            info.inner.add(s)
        return s

    def visible(self, name, env, fn):
        if name in env:
            return env[name]
        f = fn
        while f is not None:
            if name in f.undeclared:
                return f.undeclared[name]
            f = f.parent
        return None

    def use(self, node, slot):
        old = self.slot.setdefault(id(node), slot)
        assert old is slot, 'one node naming two variables: %r' % node
        for info in self.stack:
            if info.mode != 'inline':
                info.refs.add(slot)

    def body(self, stmts, env, fn):
        """Walks statements; answers the names that stay declared after them."""
        out = {}
        for s in stmts:
            ex = self.walk(s, env, fn)
            env.update(ex)
            out.update(ex)
        return out

    def block(self, blk, env, fn, mode):
        assert id(blk) not in self.blocks, 'one block written twice'
        parent = next(i for i in reversed(self.stack) if i.mode != 'inline')
        info = BlockInfo(mode, parent, FFn(fn) if mode == 'real' else fn)
        self.blocks[id(blk)] = info
        seen = {n for n in blk.params + blk.temps if self.hidden(n, env, fn)}
        self.stack.append(info)
        inner = dict(env)
        declared = [t for t in blk.temps if t not in blk.undeclared]
        info.params = [self.declare(n, inner, info.fn) for n in blk.params]
        info.temps = [self.declare(n, inner, info.fn) for n in declared]
        ex = self.body(blk.body, inner, info.fn)
        self.stack.pop()
        if mode != 'inline':
            info.free = {s for s in info.refs if not info.owns(s)}
        if mode == 'real':
            return {}
        out = {}
        for s in info.params + info.temps:
            if s.name not in seen:
                out[s.name] = s
        for name, s in ex.items():
            if name not in seen and not self.hidden(name, env, fn):
                out[name] = s
        for s in out.values():
            s.leftover = True
        return out

    @staticmethod
    def sibling(out, seen):
        """The names a block of a form leaves declared (OUT) are seen by the
        blocks of the form written after it, as they are after the form."""
        seen.update(out)
        return out

    def hidden(self, name, env, fn):
        """Whether a block declaring NAME here hides a variable: one is
        visible, and it is no leftover of an earlier form."""
        s = self.visible(name, env, fn)
        return s is not None and not s.leftover

    def arg(self, b, env, fn, arity, mode='inline'):
        if b is None:
            return {}
        if isinstance(b, Blk):
            return self.block(b, env, fn, mode if len(b.params) == arity else 'real')
        return self.walk(b, env, fn)

    def walk(self, n, env, fn):
        t = type(n)
        if t is Var:
            s = self.visible(n.name, env, fn)
            if s is None:
                raise Unresolved(n.name)
            self.use(n, s)
            return {}
        if t is Asg:
            ex = self.walk(n.e, env, fn)
            s = self.visible(n.name, env, fn)
            if s is None:
                s = fn.undeclared[n.name] = FSlot(n.name, fn)
            self.use(n, s)
            return ex
        if t is Blk:
            return self.block(n, env, fn, 'real')
        if t is If:
            ex = self.walk(n.cond, env, fn)
            seen = dict(env)
            for b in ((n.tb, n.fb) if n.order == 'tf' else (n.fb, n.tb)):
                ex.update(self.sibling(self.arg(b, seen, fn, 0), seen))
            return ex
        if t is IfNil:
            ex = self.walk(n.e, env, fn)
            seen = dict(env)
            for b, k in (((n.alt, 0), (n.notnil, 1)) if n.order == 'nn' else ((n.notnil, 1), (n.alt, 0))):
                ex.update(self.sibling(self.arg(b, seen, fn, k), seen))
            return ex
        if t is AndOr:
            ex = self.walk(n.a, env, fn)
            ex.update(self.arg(n.b, env, fn, 0))
            return ex
        if t is ToDo:
            ex = {}
            for e in (n.frm, n.to, n.step):
                if e is not None:
                    ex.update(self.walk(e, env, fn))
            ex.update(self.arg(n.blk, env, fn, 1))
            return ex
        if t is Times:
            ex = self.walk(n.count, env, fn)
            ex.update(self.arg(n.blk, env, fn, 0))
            return ex
        if t is While:
            assert isinstance(n.cond, Blk) and not n.cond.params and not n.cond.temps
            ex = self.arg(n.cond, env, fn, 0)
            ex.update(self.arg(n.blk, env, fn, 0))
            return ex
        form = collection_form(n)
        if form is not None:
            sel, coll, blk, other = form
            ex = self.walk(coll, env, fn)
            right = isinstance(blk, Blk) and len(blk.params) == R4_ARITY.get(sel, -1)
            if right and isinstance(coll, (ArrLit, Brace)):
                mode = 'inline'
            elif right and sel in R5_SELECTORS:
                mode = 'both'
            else:
                mode = 'real'
            parts = [(other, 0), (blk, None)] if sel == 'inject:into:' else [(blk, None), (other, 0)]
            seen = dict(env)
            for b, k in parts:
                if b is None:
                    continue
                if k is None:
                    out = self.block(b, seen, fn, mode) if isinstance(b, Blk) else self.walk(b, seen, fn)
                elif isinstance(b, Blk):
                    out = self.arg(b, seen, fn, 0, 'inline' if mode == 'inline' else 'real')
                else:
                    out = self.walk(b, seen, fn)
                ex.update(self.sibling(out, seen))
            return ex
        if t is Try:
            ex = self.walk(n.body, env, fn)
            parent = next(i for i in reversed(self.stack) if i.mode != 'inline')
            info = BlockInfo('real', parent, FFn(fn))
            self.handlers[id(n)] = info
            self.stack.append(info)
            inner = dict(env)
            info.params = [self.declare('e', inner, info.fn)]
            self.walk(n.value, inner, info.fn)
            self.stack.pop()
            info.free = {s for s in info.refs if not info.owns(s)}
            return ex
        if t is ULoop:
            raise TypeError('the frame model leaves unary loops out')
        if t in (Lit, ArrLit, DictNew, Signal, Raw, Make):
            return {}
        if t in (Bin, Perform):
            ex = self.walk(n.a, env, fn)
            ex.update(self.walk(n.b, env, fn))
            return ex
        if t is Un:
            return self.walk(n.e, env, fn)
        if t is Val:
            ex = self.walk(n.f, env, fn)
            for a in n.args:
                ex.update(self.walk(a, env, fn))
            return ex
        if t in (Brace, OCNew):
            parts = n.items
        elif t is Helper:
            parts = n.args
        elif t in (At, AtPut):
            parts = [e for e in (n.coll, n.index, getattr(n, 'value', None)) if e is not None]
        elif isinstance(n, Shaped):
            parts = [getattr(n, f) for f in n.FIELDS]
        else:
            raise TypeError(t)
        ex = {}
        for e in parts:
            ex.update(self.walk(e, env, fn))
        return ex

    def count_cells(self):
        infos = [self.top] + list(self.blocks.values()) + list(self.handlers.values())
        cells = {id(i): set() for i in infos}
        for info in infos:
            if info.mode == 'inline':
                continue
            for s in info.free:
                i = info
                while i is not None:
                    cells[id(i)].add(s)
                    # A 'both' block holds the cell as a real block, and so
                    # does the function around it, where its Array path runs
                    # in line: on up to that function.
                    if i is not info and i.owns(s) and i.mode != 'both':
                        break
                    i = i.parent
        self.most = max(len(c) for c in cells.values())
        self.outer = len(cells[id(self.top)])


class FCell:
    __slots__ = ('v',)

    def __init__(self, v=None):
        self.v = v


class Act:
    """An activation: the cells of the variables INFO owns (made when first
    used, so nil), and OUTER, the cells a closure holds of the functions
    around."""

    def __init__(self, info, outer):
        self.info, self.outer = info, outer
        self.cells = {}

    def cell(self, s):
        if self.info.owns(s):
            c = self.cells.get(s)
            if c is None:
                c = self.cells[s] = FCell()
            return c
        return self.outer[s]

    def afresh(self, slots):
        """The variables of a form or an iteration that starts: new cells, nil."""
        for s in slots:
            self.cells.pop(s, None)

    def renew(self, slots):
        """The variables that an iteration's closures keep: new cells, with
        the values they hold."""
        for s in slots:
            old = self.cells.get(s)
            if old is not None:
                c = self.cells[s] = FCell()
                c.v = old.v


class FClosure:
    def __init__(self, blk, info, outer):
        self.node, self.info, self.outer = blk, info, outer


class FrameEvaluator(Evaluator):
    """Runs a function's text with the variables Resolution gives it."""

    def __init__(self, res, budget=20000):
        super().__init__(budget)
        self.res = res

    def closure(self, blk, act):
        info = self.res.blocks[id(blk)]
        return FClosure(blk, info, {s: act.cell(s) for s in info.free})

    def call(self, clo, args, binding=True):
        if not isinstance(clo, FClosure):
            return super().call(clo, args, binding)
        if len(args) != len(clo.node.params):
            raise StError('wrong argument count')
        self.tick()
        if len(self.out) > 400:
            raise OutOfBudget()
        act = Act(clo.info, clo.outer)
        for s, a in zip(clo.info.params, args):
            act.cell(s).v = a
        return self.run(clo.node.body, act)

    def inline(self, blk, act, args=()):
        """A block compiled in line, run once: its parameters and temporaries
        made anew (nil until bound), the variables that forms inside it
        declare in new cells that keep their values (closures made in an
        earlier iteration keep theirs), its parameters bound."""
        info = self.res.blocks[id(blk)]
        own = set(info.params + info.temps)
        act.afresh(own)
        act.renew(info.inner - own)
        for s, a in zip(info.params, args):
            act.cell(s).v = a
        return self.run(blk.body, act)

    def start(self, act, *blocks):
        """A form starts: the parameters and temporaries of its blocks in line
        are nil (the variables that forms inside them declare keep their
        values until those forms run)."""
        for b in blocks:
            if isinstance(b, Blk):
                info = self.res.blocks[id(b)]
                if info.mode != 'real':
                    act.afresh(info.params + info.temps)

    def taken(self, arg, act, args):
        """The argument of a control form that runs: a block in line, or a
        value evaluated early (a Block sent value or value:)."""
        if isinstance(arg, Blk) and self.res.blocks[id(arg)].mode == 'inline':
            return self.inline(arg, act, args)
        return self.late(arg, act, args)

    def early(self, arg, act):
        if arg is None or (isinstance(arg, Blk) and self.res.blocks[id(arg)].mode == 'inline'):
            return arg
        return ('value', self.ev(arg, act))

    def late(self, arg, act, args):
        v = arg[1]
        return self.call(v, args) if isinstance(v, FClosure) else v

    def ev(self, n, act):
        t = type(n)
        if t is Var:
            self.tick()
            return act.cell(self.res.slot[id(n)]).v
        if t is Asg:
            self.tick()
            v = self.ev(n.e, act)
            act.cell(self.res.slot[id(n)]).v = v
            return v
        if t is Blk:
            self.tick()
            return self.closure(n, act)
        if t is If:
            self.tick()
            c = self.ev(n.cond, act)
            pair = [(n.tb, True), (n.fb, False)]
            if n.order == 'ft':
                pair.reverse()
            early = {k: self.early(b, act) for b, k in pair}
            self.start(act, n.tb, n.fb)
            if not isinstance(c, bool):
                raise StError('Message not understood: ifTrue:ifFalse:')
            b = early[c]
            return None if b is None else self.taken(b, act, [])
        if t is IfNil:
            self.tick()
            v = self.ev(n.e, act)
            pair = [(n.alt, 'alt'), (n.notnil, 'nn')]
            if n.order == 'rev':
                pair.reverse()
            early = {k: self.early(b, act) for b, k in pair}
            self.start(act, n.alt, n.notnil)
            if v is None:
                return None if early['alt'] is None else self.taken(early['alt'], act, [])
            if n.notnil is None:
                return v
            return self.taken(early['nn'], act, [v])
        if t is AndOr:
            self.tick()
            a = self.ev(n.a, act)
            b = self.early(n.b, act)
            self.start(act, n.b)
            if not isinstance(a, bool):
                raise StError('Message not understood: ' + n.op + ':')
            if (n.op == 'and') != a:
                return a
            return self.taken(b, act, [])
        if t is ToDo:
            self.tick()
            frm = _num(self.ev(n.frm, act), 'to:do:')
            to = _num(self.ev(n.to, act), 'to:do:')
            step = 1 if n.step is None else _num(self.ev(n.step, act), 'to:by:do:')
            if step == 0:
                raise StError('step must not be zero')
            info = self.res.blocks[id(n.blk)]
            assert info.mode == 'inline'
            self.start(act, n.blk)
            i = frm
            while (compare('<=', i, to)) if compare('>', step, 0) else (compare('>=', i, to)):
                self.inline(n.blk, act, [i])
                i = arith('+', i, step)
            act.afresh(info.params)
            act.cell(info.params[0]).v = i
            return frm
        if t is Times:
            self.tick()
            count = _num(self.ev(n.count, act), 'timesRepeat:')
            self.start(act, n.blk)
            k = 1
            while compare('<=', k, count):
                self.inline(n.blk, act, [])
                k += 1
            return count
        if t is While:
            self.tick()
            self.start(act, n.cond, n.blk)
            last = None
            while True:
                c = self.inline(n.cond, act, [])
                if not isinstance(c, bool):
                    raise Unmodelled()
                if c == n.negate:
                    return last
                last = self.inline(n.blk, act, [])
        form = collection_form(n)
        if form is not None:
            self.tick()
            return self.collection(form, act)
        if t is Try:
            self.tick()
            mark = len(self.out)
            try:
                return self.call(self.ev(n.body, act), [])
            except StError as e:
                if n.cls == 'ZeroDivide' and not e.zero_divide:
                    raise
                del mark
                self.out.append(n.marker)
                if n.show_text:
                    self.out.append(st_print(e.text))
                info = self.res.handlers[id(n)]
                h = Act(info, {s: act.cell(s) for s in info.free})
                h.cell(info.params[0]).v = e.text
                return self.ev(n.value, h)
        if t is OCAdd:
            oc = self.ev(n.oc, act)
            v = self.ev(n.e, act)
            if not isinstance(oc, OC):
                raise StError('Message not understood: add:')
            oc.items.append(v)
            return oc
        if t is Make:
            self.tick()
            if n.kind == 'oc':
                oc = OC()
                oc.items = list(n.items)
                return oc
            return {'set': SetV, 'dict': DictV, 'bag': BagV}[n.kind](n.items)
        if t is Helper:
            self.tick()
            vals = [self.ev(a, act) for a in n.args]
            return n.fn(*vals) if n.fn else None
        if t in (ULoop, DictAtIfAbsent, Collect, Inject, Do, Idiom):
            raise TypeError(t)
        return super().ev(n, act)

    def elements(self, c):
        if isinstance(c, (SetV, BagV)):
            return list(c.items)
        if isinstance(c, DictV):
            return list(c.values)
        if isinstance(c, str):
            return [Char(x) for x in c]
        if isinstance(c, Sym):
            return [Char(x) for x in c.name]
        return super().elements(c)

    def collection(self, form, act):
        sel, coll, blk, other = form
        recv = self.ev(coll, act)
        init = self.ev(other, act) if sel == 'inject:into:' else None
        info = self.res.blocks[id(blk)]
        self.start(act, blk, other)
        if info.mode == 'inline' or (info.mode == 'both' and isinstance(recv, tuple)):
            def each(args):
                return self.inline(blk, act, args)

            def extra():
                return self.taken(other, act, [])
        else:
            if recv is None and sel not in NIL_ANSWERS:
                raise StError('Message not understood: ' + sel.split(':')[0] + ':')
            clo = self.closure(blk, act)
            arg = self.ev(other, act) if isinstance(other, Blk) else None

            def each(args):
                return self.call(clo, args)

            def extra():
                return self.call(arg, [])
        items = [] if recv is None else self.elements(recv)
        answer = self.loop(sel, recv, items, each, extra, init)
        if sel == 'inject:into:' and info.mode != 'real' and (info.mode == 'inline' or isinstance(recv, tuple)):
            act.afresh(info.params[:1])
            act.cell(info.params[0]).v = answer
        return answer

    def loop(self, sel, recv, items, each, extra, init):
        """What SEL answers on RECV (ITEMS its elements), EACH running the
        element block, EXTRA the other block (detect:ifNone:'s, the
        separator)."""
        def truth(v):
            if not isinstance(v, bool):
                raise Unmodelled()
            return v

        if sel == 'do:':
            for e in items:
                each([e])
            return recv
        if sel in ('doWithIndex:', 'withIndexDo:'):
            for i, e in enumerate(items):
                each([e, i + 1])
            return recv
        if sel == 'do:separatedBy:':
            for i, e in enumerate(items):
                if i:
                    extra()
                each([e])
            return recv
        if sel == 'collect:':
            got = [each([e]) for e in items]
            return self.like(recv, got)
        if sel in ('select:', 'reject:'):
            got = [e for e in items if truth(each([e])) == (sel == 'select:')]
            return self.like(recv, got)
        if sel in ('detect:', 'detect:ifNone:'):
            for e in items:
                if truth(each([e])):
                    return e
            return extra() if sel == 'detect:ifNone:' else None
        if sel == 'inject:into:':
            acc = init
            for e in items:
                acc = each([acc, e])
            return acc
        if sel in ('anySatisfy:', 'allSatisfy:', 'noneSatisfy:'):
            stop = sel != 'allSatisfy:'
            for e in items:
                if truth(each([e])) == stop:
                    return sel == 'anySatisfy:'
            return sel != 'anySatisfy:'
        if sel == 'partition:':
            yes, no = [], []
            for e in items:
                (yes if truth(each([e])) else no).append(e)
            return (tuple(yes), tuple(no))
        if sel == 'groupBy:':
            g = GroupV()
            for e in items:
                g.add(each([e]), e)
            return g
        raise ValueError(sel)

    @staticmethod
    def like(recv, items):
        """collect:, select: and reject:'s answer on RECV."""
        if isinstance(recv, (tuple, IntervalV)):
            return tuple(items)
        if isinstance(recv, OC):
            oc = OC()
            oc.items = list(items)
            return oc
        if isinstance(recv, (str, Sym)) and all(isinstance(e, Char) for e in items):
            return ''.join(e.c for e in items)
        if isinstance(recv, SetV):
            return SetV(items)
        return Opaque()


def frame_run(params, temps, stmts, args=None, answer=False):
    """(the lines the statements print, with the function's answer last
    when ANSWER; the Resolution), or (None, the Resolution) when the model
    cannot tell or they end in an error.  ARGS binds the parameters."""
    res = Resolution(list(params), list(temps), stmts)
    ev = FrameEvaluator(res)
    act = Act(res.top, {})
    for s in res.top.params:
        act.cell(s).v = (args or {})[s.name]
    result = None
    try:
        ev.run(stmts, act)
    except (OutOfBudget, StError):
        return None, res
    except Return as r:
        result = r.value
    return ev.out + ([st_print(result)] if answer else []), res
