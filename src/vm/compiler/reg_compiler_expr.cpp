// Expressions and statements: literals, variables, assignments, returns,
// cascades and statement lists.
#include "vm/interp/opcode.hpp"
#include "vm/compiler/reg_compiler.hpp"

namespace morlix {

// Stores the value in the instruction when it lies in the signed 16-bit range, and otherwise takes
// it from the constant table: 32767 becomes a LOADI, 32768 a LOADK. It allocates no register, so
// the target may be a temporary or a destination the caller chose.
void RegCompiler::load_integer(Reg target, int64_t value) {
    if (value >= -32768 && value <= 32767) {
        emit(opcode::asbx(Op::LOADI, target, static_cast<int32_t>(value)));
    } else {
        uint16_t k = loadk_index(NanValue::small_int(static_cast<int32_t>(value)));
        emit(opcode::abx(Op::LOADK, target, k));
    }
}

// Tries the node kinds in turn and answers the register that holds the value. That register is not
// necessarily a new temporary: a local variable answers its own register and a loop may answer one
// that holds a constant, so a caller must not write to it as if it were its own.
Reg RegCompiler::compile_expr(const Expr& e) {
    // The destination hint serves one call only. It is taken and cleared before anything else is
    // compiled, or a nested receiver or argument would pick up the hint meant for the outer
    // expression.
    const std::optional<Reg> into = std::exchange(into_, std::nullopt);
    Nest nest(*this);
    set_line(e.span.start);
    RegAlloc& al = ra();
    if (auto* i = e.as<ast::Integer>()) {
        if (const std::optional<Reg> held = loop_constant(i->value)) return *held;
        Reg r = al.alloc();
        load_integer(r, i->value);
        return r;
    }
    if (auto* li = e.as<ast::LargeInteger>()) {
        Reg r = al.alloc();
        emit(opcode::abx(Op::NEWLARGEINT, r, string_index(li->value.get_str())));
        return r;
    }
    if (auto* f = e.as<ast::Float>()) {
        if (const std::optional<Reg> held = loop_constant(NanValue::from_double(f->value))) return *held;
        Reg r = al.alloc();
        emit(opcode::abx(Op::LOADK, r, loadk_index(NanValue::from_double(f->value))));
        return r;
    }
    if (auto* s = e.as<ast::String>()) {
        Reg r = al.alloc();
        emit(opcode::abx(Op::NEWSTR, r, string_index(s->value)));
        return r;
    }
    if (auto* sym = e.as<ast::Symbol>()) {
        Reg r = al.alloc();
        uint32_t id = symbols_.intern(sym->value);
        // The constant is the symbol tag combined with the interned id, so equal symbol texts
        // share one word.
        NanValue word = NanValue::from_bits(NanValue::kSymbolBits | id);
        emit(opcode::abx(Op::LOADK, r, loadk_index(word)));
        return r;
    }
    if (auto* ch = e.as<ast::Character>()) {
        Reg r = al.alloc();
        uint32_t cp = static_cast<uint32_t>(ch->value);
        // Code points up to 32767 go into the instruction, the same upper limit as in
        // load_integer; 0x8000 (32768) and above come from the constant table. NEWCHAR then
        // replaces the number with the character in the same register.
        if (cp < 0x8000) {
            emit(opcode::abx(Op::LOADI, r, cp));
        } else {
            emit(opcode::abx(Op::LOADK, r,
                             loadk_index(NanValue::small_int(static_cast<int32_t>(cp)))));
        }
        emit(opcode::abc(Op::NEWCHAR, r, r, 0));
        return r;
    }
    if (auto* a = e.as<ast::ArrayLiteral>()) {
        return compile_array(a->elements);
    }
    if (auto* d = e.as<ast::DynamicArray>()) {
        return compile_array(d->elements);
    }
    if (auto* dl = e.as<ast::DictLiteral>()) {
        // A dictionary is built as a plain array that is then sent asDictionary. The array is
        // copied into a one-register send window, and the result register is allocated while both
        // are still held, so it differs from them.
        Reg r = compile_array(dl->elements);
        Reg s = ra().alloc_consecutive(1);
        emit(opcode::abc(Op::MOVE, s, r, 0));
        Reg t = ra().alloc();
        emit(opcode::abc(Op::SEND, t, s, selector_constant("asDictionary", 0)));
        ra().free_consecutive(s, 1);
        ra().free(r);
        return t;
    }
    if (auto* id = e.as<ast::Identifier>()) {
        return compile_identifier(id->name);
    }
    if (auto* q = e.as<ast::QualifiedName>()) {
        // The lookup happens at compile time. It finds nothing when the module is unknown, when
        // the module has an export list without this name, or when it has no such class; one error
        // carrying both names covers the three cases.
        auto id = resolve_qualified_class(q->module, q->name);
        if (!id) {
            fail(CompileError{CompileError::ModuleNotFound{q->module, q->name}});
        }
        Reg r = al.alloc();
        emit(opcode::abx(Op::LOADCLASS, r, *id));
        return r;
    }
    if (auto* as = e.as<ast::Assign>()) {
        return compile_assign(*as);
    }
    if (auto* ret = e.as<ast::Return>()) {
        Reg v = compile_expr(*ret->value);
        emit(opcode::abc(Op::RETURN, v, 0, 0));
        return v;
    }
    // Methods are compiled by compile_methods, not here. Statement lists drop definitions
    // beforehand, so this nil only serves a definition met elsewhere as an expression.
    if (e.is<ast::MethodDef>()) {
        Reg r = al.alloc();
        emit(opcode::abc(Op::LOADNIL, r, 0, 0));
        return r;
    }
    if (auto* b = e.as<ast::Block>()) {
        return compile_closure(*b);
    }
    // A send whose receiver is itself a send goes to the loop in compile_send_chain, so a long
    // chain does not recurse once per link. The innermost link has a receiver that is no send, so
    // it fails this test and ends up in the branches below.
    if (const Expr* recv = send_receiver(e); recv && send_receiver(*recv)) {
        return compile_send_chain(e, into);
    }
    if (auto* m = e.as<ast::MessageSend>()) {
        return compile_message_send(*m->receiver, m->message, into);
    }
    if (auto* c = e.as<ast::Cascade>()) {
        return compile_cascade(*c);
    }
    // Parenthesized is the one kind left, and std::get throws for another, so a new node kind
    // needs its own branch above. The destination hint is not passed on to the inner expression.
    const auto& p = std::get<ast::Parenthesized>(e.kind);
    return compile_expr(*p.inner);
}

// Array literals, brace arrays and the element list of dictionary literals.
Reg RegCompiler::compile_array(const std::vector<Expr>& elements) {
    Reg r = ra().alloc();
    std::size_t n = elements.size();
    // The last operand of NEWARR tells the two forms apart: 1 means the count is in the
    // instruction, 0 means it is in a register. With 255 elements the first form is used, with 256
    // the second; an empty list uses the first with count 0.
    if (n <= 255) {
        emit(opcode::abc(Op::NEWARR, r, static_cast<uint32_t>(n), 1));
    } else {
        // The count does not fit the 8-bit immediate: take it from a register.
        Reg c = ra().alloc();
        load_integer(c, static_cast<int64_t>(n));
        emit(opcode::abc(Op::NEWARR, r, c, 0));
        ra().free(c);
    }
    // Array indexes start at 1, so element 0 of the list is stored at 1. Both temporaries are
    // freed in each round, and the index register is taken only after the element is compiled, so
    // register use does not grow with the length of the list.
    for (std::size_t i = 0; i < n; ++i) {
        Reg v = compile_expr(elements[i]);
        Reg x = ra().alloc();
        load_integer(x, static_cast<int64_t>(i + 1));
        emit(opcode::abc(Op::ARRPUT, r, x, v));
        ra().free(x);
        ra().free(v);
    }
    return r;
}

// Covers the names whose value is one fixed word at compile time. self is left out because its
// value depends on the receiver.
std::optional<NanValue> RegCompiler::pseudo_variable_value(std::string_view name) {
    if (name == "nil") return NanValue::nil();
    if (name == "true") return NanValue::boolean(true);
    if (name == "false") return NanValue::boolean(false);
    return std::nullopt;
}

// The order of the lookups decides which meaning of a name wins: fixed names, variables reached
// through an upvalue, locals, outer variables, instance variables, classes, then globals.
// compile_assign tries the variables in the same order, so that reading and writing a name reach
// the same place; keep the two in step.
Reg RegCompiler::compile_identifier(const std::string& name) {
    RegAlloc& al = ra();
    if (const std::optional<NanValue> v = pseudo_variable_value(name)) {
        if (const std::optional<Reg> held = loop_constant(*v)) return *held;
    }
    Op simple = Op::NOP;
    if (name == "nil") {
        simple = Op::LOADNIL;
    } else if (name == "self") {
        simple = Op::LOADSELF;
    } else if (name == "true") {
        simple = Op::LOADTRUE;
    } else if (name == "false") {
        simple = Op::LOADFALSE;
    }
    if (simple != Op::NOP) {
        Reg r = al.alloc();
        emit(opcode::abc(simple, r, 0, 0));
        return r;
    }
    // This must come before get_local: a name that both lookups would find has to be read through
    // its upvalue, not from the register.
    if (auto idx = read_through_upvalue(name)) {
        Reg r = al.alloc();
        emit(opcode::abc(Op::GETUPVAL, r, 0, *idx));
        // The record is attached to the last logged instruction, so it has to follow the emit
        // directly.
        if (log()) log()->last().cell_binding = own_cell_record(name);
        return r;
    }
    // The variable's own register is answered without a copy, so a write to it would change the
    // variable.
    if (auto local = al.get_local(name)) {
        al.note_use(name);
        return *local;
    }
    if (auto idx = al.get_or_create_upvalue(name)) {
        Reg r = al.alloc();
        emit(opcode::abc(Op::GETUPVAL, r, 0, *idx));
        return r;
    }
    if (auto ivar = al.get_ivar_idx(name)) {
        Reg r = al.alloc();
        emit(opcode::abc(Op::GETIVAR, r, 0, *ivar));
        return r;
    }
    if (auto cls = resolve_class(name)) {
        Reg r = al.alloc();
        emit(opcode::abx(Op::LOADCLASS, r, *cls));
        return r;
    }
    // A global must be known before it is read. compile_assign adds the name once its assignment
    // is compiled, so a read placed earlier is an error unless the name was known already.
    if (globals_mode && known_globals.count(name)) {
        Reg r = al.alloc();
        emit(opcode::abc(Op::GETGLOBAL, r, global_constant(name), 0));
        return r;
    }
    fail(CompileError{CompileError::UndefinedIdentifier{name}});
}

// Tells whether a name already has a meaning as a variable or fixed name. Classes and globals do
// not count here. It avoids get_or_create_upvalue, so that merely asking does not capture an outer
// variable.
bool RegCompiler::variable_visible(const std::string& n) {
    RegAlloc& al = ra();
    return pseudo_variable_value(n) || n == "self" || n == "super" || n == "thisContext" ||
           read_through_upvalue(n) || al.get_local(n) || upvalue_index(n) || al.is_outer_variable(n) ||
           al.get_ivar_idx(n);
}

// In globals mode, code outside a method can assign to every name, since a new one becomes a
// global. Inside a method only a global known already counts, and another new name becomes a
// local.
bool RegCompiler::assignment_target_visible(const std::string& n) {
    return variable_visible(n) || (globals_mode && (!in_method_ || known_globals.count(n)));
}

// Gives a name its place before the value assigned to it is compiled. When bind_assigned_name
// answers false, the register may hold anything, so it is set to nil here.
void RegCompiler::declare_assigned_name(const std::string& n) {
    if (variable_visible(n)) return;
    if (globals_mode && (!in_method_ || known_globals.count(n))) {
        known_globals.insert(n);
        return;
    }
    Reg l = 0;
    if (!bind_assigned_name(n, l)) emit(opcode::abc(Op::LOADNIL, l, 0, 0));
}

bool RegCompiler::statement_name_reserved(const std::string& n) const {
    for (const auto& [name, reg] : fn_.statement_names) {
        if (name == n) return true;
    }
    return false;
}

// Finds a register for a new local, and answers whether that register is sure to hold nil already.
// A register reserved for the statement comes first, then a fresh one at the top level of the
// function (not nil yet), then an unused one that the function's first words set to nil.
bool RegCompiler::bind_assigned_name(const std::string& n, Reg& reg) {
    RegAlloc& al = ra();
    auto& reserved = fn_.statement_names;
    for (auto it = reserved.begin(); it != reserved.end(); ++it) {
        if (it->first == n) {
            // Set to nil before the statement and kept for the name since.
            reg = it->second;
            // The entry is removed because the variable now owns the register; otherwise
            // release_statement_names would free it while the variable is in use.
            reserved.erase(it);
            al.bind_local(n, reg, BindingKind::Assigned);
            return true;
        }
    }
    if (fn_.inline_depth == 0) {
        reg = al.alloc_binding();
        al.bind_local(n, reg, BindingKind::Assigned);
        return false;
    }
    // A register that no code before this point has used, and that the
    // binding keeps from now on: nothing but assignments to the name ever
    // writes it after the first words have set it to nil.
    reg = al.alloc_unused();
    al.bind_local(n, reg, BindingKind::Assigned);
    // bind_local has to run first, since the record is read from the newest binding state.
    fn_.nil_at_entry.emplace_back(reg, al.binding_states.back().record);
    return true;
}

// Compiles the value, then stores it in the first place where the name is found. The answer is
// either the value's register or the variable's own, so the assignment can itself be used as a
// value.
Reg RegCompiler::compile_assign(const ast::Assign& assign) {
    const std::string& n = assign.name;
    bool block_value = assign.value->is<ast::Block>();
    if (block_value) {
        // A block assigned to a name that this assignment declares may refer
        // to that name (a recursive block): the name is declared first.
        NameSet refs;
        find_refs_in_expr(*assign.value, NameSet{n}, NameSet{}, refs);
        if (!refs.empty()) declare_assigned_name(n);
        // The name is left for the block's compilation and cleared right after it, so that a later
        // block does not take it.
        pending_block_name_ = n;
        block_binding_pending_ = true;
    }
    Reg v = compile_expr(*assign.value);
    if (block_value) {
        pending_block_name_.reset();
        block_binding_pending_ = false;
    }
    RegAlloc& al = ra();
    if (auto idx = read_through_upvalue(n)) {
        emit(opcode::abc(Op::SETUPVAL, 0, v, *idx));
        if (log()) log()->last().cell_binding = own_cell_record(n);
        return v;
    }
    if (auto local = al.get_local(n)) {
        al.note_use(n);
        // In `x := x` the value is already the variable's register: nothing is moved, and the
        // register must not be freed.
        if (*local != v) {
            emit(opcode::abc(Op::MOVE, *local, v, 0));
            // The value's temporary is dead once copied; keeping it would use
            // up a register per assignment statement.
            al.free(v);
        }
        return *local;
    }
    if (auto idx = upvalue_index(n)) {
        emit(opcode::abc(Op::SETUPVAL, 0, v, *idx));
        return v;
    }
    // Reached when the outer variable has no upvalue in this function yet; assigning to it creates
    // one.
    if (al.is_outer_variable(n)) {
        if (auto idx = al.get_or_create_upvalue(n)) {
            emit(opcode::abc(Op::SETUPVAL, 0, v, *idx));
            return v;
        }
    }
    if (auto ivar = al.get_ivar_idx(n)) {
        emit(opcode::abc(Op::SETIVAR, 0, v, *ivar));
        return v;
    }
    if (globals_mode && (!in_method_ || known_globals.count(n))) {
        emit(opcode::abc(Op::SETGLOBAL, v, global_constant(n), 0));
        // The name is added only after the value was compiled, so a first `x := x + 1` does not
        // find x as a global in its own value.
        known_globals.insert(n);
        return v;
    }
    // An undeclared name becomes a local that reads nil until an assignment
    // to it has run.  At the top level of the function this assignment runs
    // before every read that follows it, so the name may take the value's
    // temporary (unless that is another variable's register: the two
    // variables must not alias).  Inside an inlined form (a branch, a loop)
    // it may not have run, so the name gets a register set to nil before the
    // statement (or else by the function's first words) that no other code
    // uses.
    if (fn_.inline_depth > 0 || al.is_local_register(v) || al.loop_depth > 0 || statement_name_reserved(n)) {
        Reg l = 0;
        // The answer can be ignored, as the MOVE below overwrites the register at once. For `y :=
        // x` the value is x's own register, so y gets another one, and a later assignment to y
        // leaves x alone.
        bind_assigned_name(n, l);
        emit(opcode::abc(Op::MOVE, l, v, 0));
        al.free(v);
        return l;
    }
    al.bind_local(n, v, BindingKind::Assigned);
    return v;
}

// The receiver is compiled once and every message is sent to that same register. The cascade's
// value is the receiver, and the results of the messages are dropped.
Reg RegCompiler::compile_cascade(const ast::Cascade& cascade) {
    if (const auto* id = cascade.receiver->as<ast::Identifier>(); id && id->name == "super") {
        // Every message goes to super, as each would alone; the cascade
        // answers its receiver, self.
        for (const Message& m : cascade.messages) {
            ra().free(compile_super_send(m));
        }
        Reg r = ra().alloc();
        emit(opcode::abc(Op::LOADSELF, r, 0, 0));
        return r;
    }
    Reg r = compile_expr(*cascade.receiver);
    for (const Message& m : cascade.messages) {
        Reg res = compile_message_on_reg(r, m, true);
        // A result can come back in the receiver's register, which the next message still needs,
        // so only a different register is freed.
        if (res != r) {
            ra().free(res);
        }
    }
    return r;
}

// Collects the links from the outermost inwards and compiles them in the opposite order. For `a
// foo bar baz` the list is baz, bar, foo: compile_expr handles `a foo`, then the loop runs with i
// = 1 for bar and i = 0 for baz.
Reg RegCompiler::compile_send_chain(const Expr& e, std::optional<Reg> into) {
    std::vector<const Expr*> links;
    for (const Expr* x = &e; send_receiver(*x); x = send_receiver(*x)) {
        links.push_back(x);
    }
    // The innermost link is sent to a receiver that is no send: it compiles
    // as any send does, compile-time receivers included.  Every later link
    // is sent to the value before it, as compile_message_send sends to a
    // receiver it has compiled.
    Reg r = compile_expr(*links.back());
    for (std::size_t i = links.size() - 1; i-- > 0;) {
        const Expr& link = *links[i];
        // Each link sets its own line, so a chain written over several lines keeps the right line
        // for each send.
        set_line(link.span.start);
        if (const auto* m = link.as<ast::MessageSend>()) {
            // The idiom is tried first, and an ordinary send is the fallback. Only the outermost
            // link, i = 0, gets the destination hint, because the earlier values are just
            // receivers for the next link.
            if (auto res = compile_guarded_idiom(r, m->message)) {
                r = *res;
            } else {
                r = compile_message_on_reg(r, m->message, false, i == 0 ? into : std::nullopt);
            }
            continue;
        }
        for (const Message& m : std::get<ast::Cascade>(link.kind).messages) {
            Reg res = compile_message_on_reg(r, m, true);
            if (res != r) {
                ra().free(res);
            }
        }
    }
    return r;
}

// With a destination the value is sure to end up there; without one, any register may be answered.
// Constants are written straight to the destination, which saves a temporary and a MOVE. A
// constant held by a loop is used only without a destination, since it sits in another register.
Reg RegCompiler::compile_expr_into(const Expr& e, std::optional<Reg> dest) {
    const Expr* x = &e;
    set_line(x->span.start);
    while (auto* p = x->as<ast::Parenthesized>()) {
        x = p->inner.get();
        set_line(x->span.start);
    }
    // Allocation waits until a branch below needs the register; done earlier, it would leave one
    // unused when compile_expr picks its own.
    auto target = [&]() { return dest ? *dest : ra().alloc(); };
    if (auto* i = x->as<ast::Integer>()) {
        if (!dest) {
            if (const std::optional<Reg> held = loop_constant(i->value)) return *held;
        }
        Reg t = target();
        load_integer(t, i->value);
        return t;
    }
    if (auto* li = x->as<ast::LargeInteger>()) {
        Reg t = target();
        emit(opcode::abx(Op::NEWLARGEINT, t, string_index(li->value.get_str())));
        return t;
    }
    if (auto* f = x->as<ast::Float>()) {
        if (!dest) {
            if (const std::optional<Reg> held = loop_constant(NanValue::from_double(f->value))) return *held;
        }
        Reg t = target();
        emit(opcode::abx(Op::LOADK, t, loadk_index(NanValue::from_double(f->value))));
        return t;
    }
    if (auto* id = x->as<ast::Identifier>()) {
        Op op = id->name == "true"    ? Op::LOADTRUE
                : id->name == "false" ? Op::LOADFALSE
                : id->name == "nil"   ? Op::LOADNIL
                                      : Op::NOP;
        if (op != Op::NOP) {
            if (!dest) {
                if (const std::optional<Reg> held = loop_constant(*pseudo_variable_value(id->name))) return *held;
            }
            Reg t = target();
            emit(opcode::abc(op, t, 0, 0));
            return t;
        }
    }
    // This is only a hint, which many kinds of expression ignore, so the register answered is
    // compared with the destination afterwards. Without a destination the assignment clears the
    // hint.
    into_ = dest;
    Reg r = compile_expr(*x);
    if (!dest) {
        return r;
    }
    if (r != *dest) {
        emit(opcode::abc(Op::MOVE, *dest, r, 0));
        ra().free(r);
    }
    return *dest;
}

// Class definitions and instance-variable declarations act when classes are
// collected; nothing of them is left to run.
bool RegCompiler::is_definition_statement(const Expr& e) const {
    if (e.is<ast::MethodDef>()) {
        return true;
    }
    const auto* m = e.as<ast::MessageSend>();
    if (!m) {
        return false;
    }
    const auto* recv = m->receiver->as<ast::Identifier>();
    const auto* kw = std::get_if<ast::KeywordMessage>(&m->message.kind);
    if (!recv || !kw) {
        return false;
    }
    // The one-part form counts for every receiver, because collect_pass makes an entry even for a
    // class it has not met. The two-part form counts only when the superclass is known; otherwise
    // it stays an ordinary send.
    if (kw->parts.size() == 1) {
        return kw->parts[0].first == "instanceVariableNames:";
    }
    if (kw->parts.size() != 2 || kw->parts[0].first != "subclass:" ||
        kw->parts[1].first != "instanceVariableNames:") {
        return false;
    }
    // A builtin superclass (OrderedCollection subclass: ...) defines the class
    // at compile time just as Object does; nothing is left to do at run time.
    return recv->name == "Object" || find_class(recv->name) != nullptr ||
           get_builtin_class_id(recv->name).has_value();
}

// The result points into the given statements, which must outlive it.
std::vector<const Expr*> RegCompiler::statements_to_run(const std::vector<Expr>& statements) const {
    std::vector<const Expr*> kept;
    for (const Expr& s : statements) {
        if (!is_definition_statement(s)) {
            kept.push_back(&s);
        }
    }
    return kept;
}

Reg RegCompiler::compile_statements_into(const std::vector<Expr>& statements,
                                         std::optional<Reg> dest) {
    return compile_statement_list(statements_to_run(statements), dest);
}

void RegCompiler::compile_statements_discarding(const std::vector<Expr>& statements) {
    const std::vector<const Expr*> kept = statements_to_run(statements);
    // An empty list is skipped, since it would load nil into a register that nobody frees.
    if (!kept.empty()) compile_statement_list(kept, std::nullopt, false);
}

Reg RegCompiler::compile_statement_list(const std::vector<const Expr*>& statements,
                                        std::optional<Reg> dest, bool keep_last) {
    // An empty list still has a value, nil; a body made only of definitions ends up here.
    if (statements.empty()) {
        Reg t = dest ? *dest : ra().alloc();
        emit(opcode::abc(Op::LOADNIL, t, 0, 0));
        return t;
    }
    const bool top_level = fn_.inline_depth == 0;
    // Of three statements, two are discarded when the last value is wanted, and all three when it
    // is not.
    const std::size_t kept = keep_last ? statements.size() - 1 : statements.size();
    for (std::size_t i = 0; i < kept; ++i) {
        if (top_level) reserve_statement_names(*statements[i]);
        // The mark has to be set anew for each statement, because compile_expr clears it on entry.
        into_ = kDiscarded;
        ra().free(compile_expr(*statements[i]));
        if (top_level) release_statement_names();
    }
    // The 0 is a placeholder, not a register the caller may use or free.
    if (!keep_last) return 0;
    if (top_level) reserve_statement_names(*statements.back());
    Reg last = compile_expr_into(*statements.back(), dest);
    if (top_level) release_statement_names();
    return last;
}

// Sets aside a register holding nil for each new name that an inlined form in the statement
// assigns. In `c ifTrue: [x := 1]`, x is nil before the test, so it still reads nil when the
// branch does not run; bind_assigned_name then takes that register for x.
void RegCompiler::reserve_statement_names(const Expr& statement) {
    // In this mode nothing is reserved, and bind_assigned_name relies on the nil set by the
    // function's first words instead.
    if (names_at_entry_) return;
    NameSet shadowed;
    std::vector<std::string> names;
    collect_form_assignments(statement, false, shadowed, names);
    for (const std::string& n : names) {
        // Names that already have a place need no register, and a name listed twice gets only one.
        if (assignment_target_visible(n) || statement_name_reserved(n)) continue;
        const Reg r = ra().alloc();
        if (log()) log()->bind(r, BindingKind::Assigned, n);
        emit(opcode::abc(Op::LOADNIL, r, 0, 0));
        fn_.statement_names.emplace_back(n, r);
    }
}

// Frees the registers no assignment claimed, the last one taken first. The list is emptied before
// that, so the next statement starts with none.
void RegCompiler::release_statement_names() {
    std::vector<std::pair<std::string, Reg>> unused;
    unused.swap(fn_.statement_names);
    for (auto it = unused.rbegin(); it != unused.rend(); ++it) ra().free(it->second);
}

}  // namespace morlix
