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

    def caught(self, n, e):
        """Whether the handler of Try node N takes the error E; when it
        does, the lines it prints before its value are printed."""
        if n.cls == 'ZeroDivide' and not e.zero_divide:
            return False
        self.out.append(n.marker)
        if n.show_text:
            self.out.append(st_print(e.text))
        return True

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
            try:
                return self.call(self.ev(n.body, sc), [])
            except StError as e:
                if not self.caught(n, e):
                    raise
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
