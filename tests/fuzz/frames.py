"""The frame model: the variables of blocks compiled in line, held by the
function around them, for the families of inline_vars.py.  It runs the
nodes of minilang.py (whose names it re-exports, so `import frames as M`
serves for both) with the meanings written below.
"""

from minilang import *  # noqa: F401,F403
from minilang import _num  # noqa: F401

# The variables of blocks compiled in line, held by the function around them
# (the families of inline_vars.py).  FrameEvaluator runs the nodes of
# minilang.py with these meanings:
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
            try:
                return self.call(self.ev(n.body, act), [])
            except StError as e:
                if not self.caught(n, e):
                    raise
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
