// Inlined conditionals (ifTrue:, ifFalse:, their two-branch forms in either
// order, ifNil:, ifNotNil:, ifNil:ifNotNil: and ifNotNil:ifNil:) and the
// handler forms on:do: and ensure:.
//
// A literal block argument that takes what the form hands it (nothing; or
// the receiver, for ifNotNil:) is compiled in line; its temporaries become
// locals of the enclosing function.  Any other argument, a literal block of
// another arity too, is evaluated first, as the argument of a send would be,
// and its value taken where the branch runs.
#include <algorithm>

#include "vm/interp/opcode.hpp"
#include "vm/compiler/reg_compiler.hpp"

namespace morlix {

namespace {

const Expr& without_parentheses(const Expr& e) {
    const Expr* x = &e;
    while (auto* p = x->as<ast::Parenthesized>()) {
        x = p->inner.get();
    }
    return *x;
}

// A literal that is never a block: its `value` is itself.
bool is_plain_literal(const Expr& e) {
    const Expr* x = &without_parentheses(e);
    if (auto* id = x->as<ast::Identifier>()) {
        return id->name == "nil" || id->name == "true" || id->name == "false";
    }
    return x->is<ast::Integer>() || x->is<ast::LargeInteger>() || x->is<ast::Float>() ||
           x->is<ast::String>() || x->is<ast::Symbol>() || x->is<ast::Character>() ||
           x->is<ast::ArrayLiteral>() || x->is<ast::DynamicArray>() ||
           x->is<ast::DictLiteral>();
}

}  // namespace

// nil is the receiver of the test: `nil = x` is true for nil alone, and
// asks no method of the program (its own = answers `x = nil`).
Reg RegCompiler::emit_nil_test(Reg recv) {
    Reg t1 = ra().alloc(), t2 = ra().alloc();
    emit(opcode::abc(Op::LOADNIL, t1, 0, 0));
    emit(opcode::abc(Op::EQ, t2, t1, recv));
    ra().free(t1);
    return t2;
}

void RegCompiler::value_of_register(Reg dest, Reg value, const Expr& arg) {
    block_value_or_itself(dest, value, arg,
                          [&] { emit(opcode::abc(Op::CALLVALUE, dest, value, selector_constant("value", 0))); });
}

void RegCompiler::block_value_or_itself(Reg dest, Reg value, const Expr& arg, const std::function<void()>& call) {
    const auto copy = [&] {
        if (dest != value) emit(opcode::abc(Op::MOVE, dest, value, 0));
    };
    if (is_plain_literal(arg)) {
        copy();
        return;
    }
    // A literal block (one of an arity the form does not compile in line) is
    // a Block: it is called without a look at its class.
    if (without_parentheses(arg).is<ast::Block>()) {
        call();
        return;
    }
    // Block = the value's class: no class of the program is asked.
    const Reg t = ra().alloc();
    const Reg k = ra().alloc();
    emit(opcode::abc(Op::GETCLASS, t, value, 0));
    emit(opcode::abx(Op::LOADCLASS, k, kClassBlock));
    emit(opcode::abc(Op::EQ, t, k, t));
    ra().free(k);
    const std::size_t not_block = emit(opcode::abc(Op::JUMPIFNOT, 0, t, 0));
    call();
    const std::size_t done = emit(opcode::jump(0));
    const std::size_t before = pos();
    patch_conditional_jump(not_block, t, false);
    ra().free(t);
    const std::size_t end_jump = pos() != before ? done + 1 : done;
    copy();
    patch_jump_to_end(end_jump);
}

bool RegCompiler::used_after(const std::string& name, std::size_t block_end) const {
    if (!fn_.uses_known) return true;
    auto it = fn_.last_use.find(name);
    return it != fn_.last_use.end() && it->second >= block_end;
}

bool RegCompiler::variable_named(const std::string& name, std::size_t bindings) const {
    const RegAlloc& al = fn_.alloc;
    for (std::size_t i = 0; i < bindings && i < al.locals.size(); ++i) {
        if (al.locals[i].first == name) return true;
    }
    if (al.is_outer_variable(name) || al.get_ivar_idx(name)) return true;
    for (const UpvalueSlot& u : al.upvalues) {
        if (u.name == name) return true;
    }
    return globals_mode && known_globals.count(name);
}

bool RegCompiler::needs_entry_nil(const std::string& name) const {
    return !fn_.body_ends.empty() && used_after(name, fn_.body_ends.back());
}

Reg RegCompiler::entry_nil_register(const std::string& name, BindingKind kind) {
    // No code before has used it, and its binding keeps it from now on: only
    // the first words' nil and the variable's own stores ever write it.
    const Reg r = ra().alloc_unused();
    const uint32_t id = log() ? log()->bind(r, kind, name) : 0;
    fn_.nil_at_entry.emplace_back(r, id);
    return r;
}

std::vector<Reg> RegCompiler::reserve_block_vars(const std::vector<std::string>& names, std::size_t block_end) {
    std::vector<Reg> regs;
    regs.reserve(names.size());
    for (const std::string& n : names) {
        auto& pre = fn_.pre_reserved;
        auto it = std::find_if(pre.begin(), pre.end(),
                               [&](const FnState::PreReserved& p) { return p.name == n && p.block_end == block_end; });
        if (it != pre.end()) {
            // Taken (and set to nil) before the form's class test.
            regs.push_back(it->reg);
            pre.erase(it);
            continue;
        }
        // The variable's value starts here (nil when it is read after the
        // block) or where its block starts, every time the form runs, and
        // the binding keeps the register from now on: so inside a loop any
        // free register serves, even one the loop's earlier code used (a
        // cell that refers to one keeps it).
        Reg r = 0;
        if (needs_entry_nil(n)) {
            r = entry_nil_register(n, BindingKind::BlockVar);
        } else {
            r = ra().alloc_scoped();
            if (log()) log()->bind(r, BindingKind::BlockVar, n);
        }
        if (used_after(n, block_end)) emit(opcode::abc(Op::LOADNIL, r, 0, 0));
        regs.push_back(r);
    }
    return regs;
}

void RegCompiler::pre_reserve_block(const Expr& block) {
    const auto* b = block.as<ast::Block>();
    if (!b) return;
    const std::vector<std::string> names = b->variables();
    const std::vector<Reg> regs = reserve_block_vars(names, block.span.end);
    for (std::size_t i = 0; i < names.size(); ++i) {
        fn_.pre_reserved.push_back(FnState::PreReserved{names[i], block.span.end, regs[i]});
    }
}

void RegCompiler::release_pre_reserved(std::size_t block_end) {
    auto& pre = fn_.pre_reserved;
    for (auto it = pre.begin(); it != pre.end();) {
        if (it->block_end != block_end) {
            ++it;
            continue;
        }
        ra().free(it->reg);
        it = pre.erase(it);
    }
}

Reg RegCompiler::bind_block_var(const std::string& name, std::optional<Reg> r, std::size_t block_end,
                                bool borrowed) {
    // Whether it hides another variable is known once bind_inline has
    // retired an earlier binding of the name that nothing reads any more.
    Reg reg = ra().bind_inline(name, r, block_end);
    // The binding hides a variable of the same name that is visible here --
    // one of the function, of an enclosing function, of a block compiled in
    // line around it -- and ends with its block, so that the variable is
    // seen again.  A variable that an earlier form's block left declared, or
    // that a sibling block of this very form declared, is not hidden: the
    // later declaration is the one seen after the form.
    RegAlloc& al = ra();
    al.binding_states.resize(al.locals.size());
    const uint32_t form = fn_.form_serials.empty() ? UINT32_MAX : fn_.form_serials.back();
    bool hides = false;
    for (std::size_t i = 0; i + 1 < al.locals.size() && !hides; ++i) {
        const BindingState& st = al.binding_states[i];
        if (al.locals[i].first != name || st.serial >= form) continue;
        hides = !(st.inlined && !st.open);
    }
    if (!hides) {
        // A variable of an enclosing function (its cell, when it has one
        // here) that is no leftover of a form there, an instance variable,
        // a global or a class.
        bool outer = al.is_outer_variable(name);
        for (const UpvalueSlot& u : al.upvalues) outer = outer || (u.outer && u.name == name);
        const bool leftover =
            std::find(al.outer_leftovers.begin(), al.outer_leftovers.end(), name) != al.outer_leftovers.end();
        hides = (outer && !leftover) || al.get_ivar_idx(name) || (globals_mode && known_globals.count(name)) ||
                resolve_class(name).has_value();
    }
    al.binding_states.back().hides = hides;
    al.binding_states.back().borrowed = borrowed;
    return reg;
}

void RegCompiler::end_block_scope(uint32_t from) {
    RegAlloc& al = ra();
    al.binding_states.resize(al.locals.size());
    for (std::size_t i = al.locals.size(); i-- > 0;) {
        const BindingState& st = al.binding_states[i];
        if (st.inlined && st.serial >= from && st.hides) al.unbind(i);
    }
}

void RegCompiler::renew_body_cells(uint32_t from) {
    for (const UpvalueSlot& u : ra().upvalues) {
        if (!u.outer && u.inline_serial && *u.inline_serial >= from) {
            emit(opcode::abc(Op::RENEWUPVAL, 0, u.reg, u.index));
            if (log()) log()->last().cell_binding = u.record;
        }
    }
}

void RegCompiler::declare_block_temps(const ast::Block& block, std::size_t block_end,
                                      const std::vector<Reg>& regs) {
    for (std::size_t i = 0; i < block.temporaries.size() && i < regs.size(); ++i) {
        bind_block_var(block.temporaries[i], regs[i], block_end);
    }
    capture_inline_by_value(block, 0, block_end);
}

void RegCompiler::capture_inline_by_value(const ast::Block& block, std::size_t params, std::size_t block_end) {
    if (plain) return;
    // A binding that hides another variable ends with its block; any other
    // stays declared after the form, where an assignment changes it too.
    auto mark = [&](const std::string& name) {
        const BindingState* st = ra().binding_state(name);
        if (st && st->inlined && !ra().is_captured_by_value(name) && (st->hides || !assigned_after(name, block_end))) {
            ra().capture_by_value(name);
        }
    };
    if (params > 0) {
        NameSet assigned;
        for (const Expr& s : block.statements) collect_assigned_names(s, assigned);
        for (std::size_t i = 0; i < params && i < block.args.size(); ++i) {
            if (!assigned.count(block.args[i])) mark(block.args[i]);
        }
    }
    for (const std::string& t : block.temporaries) {
        if (assigned_once_before_blocks(t, block.statements)) mark(t);
    }
}

void RegCompiler::compile_block_in_line(const ast::Block& blk, std::size_t block_end, const std::vector<Reg>& temps,
                                        std::optional<Reg> r) {
    BlockScope block(*this);
    InLineBody body(*this, block_end);
    declare_block_temps(blk, block_end, temps);
    reset_temps(temps);
    NameSet saved = setup_inline_block_upvalues();
    if (r) {
        compile_statements_into(blk.statements, *r);
    } else {
        compile_statements_discarding(blk.statements);
    }
    inline_upvalue_names_ = std::move(saved);
}

void RegCompiler::reset_temps(const std::vector<Reg>& temps) {
    for (Reg r : temps) {
        emit(opcode::abc(Op::LOADNIL, r, 0, 0));
    }
}

Reg RegCompiler::compile_if_true(Reg recv, FormArg form_arg, bool if_false, bool cascade,
                                 std::optional<Reg> into) {
    InlineScope scope(*this);
    Op test = if_false ? Op::JUMPIF : Op::JUMPIFNOT;
    const Expr& arg = form_arg.expr;
    const ast::Block* blk = form_arg.block;
    if (blk && discarded(into)) {
        // Nobody reads the form's value: the block's statements run for
        // their effects, with no register for a result.
        capture_boxing({blk});
        const std::vector<Reg> temps = reserve_block_vars(blk->temporaries, arg.span.end);
        std::size_t j = emit(opcode::abc(test, 0, recv, 0));
        release(recv, cascade);
        compile_block_in_line(*blk, arg.span.end, temps, std::nullopt);
        patch_conditional_jump(j, recv, if_false);
        return ra().alloc();
    }
    Reg r = result_register(into);
    emit(opcode::abc(Op::LOADNIL, r, 0, 0));
    if (!blk) {
        Reg a = compile_expr(arg);
        std::size_t j = emit(opcode::abc(test, 0, recv, 0));
        release(recv, cascade);
        value_of_register(r, a, arg);
        ra().free(a);
        patch_conditional_jump(j, recv, if_false);
        return r;
    }
    capture_boxing({blk});
    const std::vector<Reg> temps = reserve_block_vars(blk->temporaries, arg.span.end);
    std::size_t j = emit(opcode::abc(test, 0, recv, 0));
    release(recv, cascade);
    compile_block_in_line(*blk, arg.span.end, temps, r);
    patch_conditional_jump(j, recv, if_false);
    return r;
}

Reg RegCompiler::compile_if_true_if_false(Reg recv, FormArg t_arg, FormArg f_arg, bool cascade,
                                          std::optional<Reg> into, bool mirrored) {
    InlineScope scope(*this);
    const Expr& t = t_arg.expr;
    const Expr& f = f_arg.expr;
    const ast::Block* tb = t_arg.block;
    const ast::Block* fb = f_arg.block;
    // Nobody reads the value of a form whose branches are both in line:
    // they run for their effects, with no register for a result.
    const bool no_value = tb && fb && discarded(into);
    const std::optional<Reg> result = no_value ? std::nullopt : std::optional<Reg>(result_register(into));
    // Arguments that are not literal blocks are evaluated before the test,
    // in the order they are written.
    std::optional<Reg> ta, fa;
    if (mirrored && !fb) fa = compile_expr(f);
    if (!tb) ta = compile_expr(t);
    if (!mirrored && !fb) fa = compile_expr(f);
    std::vector<InlineBody> bodies;
    if (tb) bodies.push_back(tb);
    if (fb) bodies.push_back(fb);
    if (!bodies.empty()) {
        capture_boxing(bodies);
    }
    const std::vector<Reg> ttemps = tb ? reserve_block_vars(tb->temporaries, t.span.end) : std::vector<Reg>{};
    const std::vector<Reg> ftemps = fb ? reserve_block_vars(fb->temporaries, f.span.end) : std::vector<Reg>{};
    // The branches are compiled in the order they are written, so that each
    // sees the names the other declares as the text does, and the one
    // written last declares what the form leaves declared.
    std::size_t j = emit(opcode::abc(mirrored ? Op::JUMPIF : Op::JUMPIFNOT, 0, recv, 0));
    release(recv, cascade);
    auto branch = [&](const ast::Block* blk, std::optional<Reg> value, const Expr& arg,
                      const std::vector<Reg>& temps) {
        if (blk) {
            // Each branch sees its own temporaries only.
            compile_block_in_line(*blk, arg.span.end, temps, result);
        } else {
            value_of_register(*result, *value, arg);
        }
    };
    if (mirrored) {
        branch(fb, fa, f, ftemps);
    } else {
        branch(tb, ta, t, ttemps);
    }
    std::size_t k = emit(opcode::jump(0));
    std::size_t before = pos();
    patch_conditional_jump(j, recv, mirrored);
    if (pos() != before) {
        ++k;  // the long form inserted a word before the JUMP
    }
    if (mirrored) {
        branch(tb, ta, t, ttemps);
    } else {
        branch(fb, fa, f, ftemps);
    }
    patch_jump_to_end(k);
    if (ta) ra().free(*ta);
    if (fa) ra().free(*fa);
    return result ? *result : ra().alloc();
}

const ast::MessageSend* RegCompiler::test_chain_link(const Expr& e) {
    const auto* send = without_parentheses(e).as<ast::MessageSend>();
    const auto* kw = send ? std::get_if<ast::KeywordMessage>(&send->message.kind) : nullptr;
    if (!kw || kw->parts.size() != 1 || (kw->parts[0].first != "and:" && kw->parts[0].first != "or:")) return nullptr;
    const ast::Block* blk = in_line_block(send->receiver.get(), send->message, 0).block;
    return blk && blk->temporaries.empty() && !blk->statements.empty() ? send : nullptr;
}

// The condition's tests jump straight to the branch that runs when one of
// them decides it (ifTrue: after `and:`, ifFalse: after `or:`, and either
// two-branch form), instead of making the condition's value and testing it
// again.  Each test is the one the value of and: (or:) would have made, so
// every receiver, Boolean or not, takes the same branch as before.
std::optional<Reg> RegCompiler::compile_chained_if(const Expr& receiver, const Message& message,
                                                   std::optional<Reg> into) {
    const auto* kw = std::get_if<ast::KeywordMessage>(&message.kind);
    if (plain || !kw || kw->parts.size() > 2) return std::nullopt;
    for (std::size_t i = 0; i < kw->parts.size(); ++i) {
        if (!in_line_block(&receiver, message, i).block) return std::nullopt;
    }
    const ast::MessageSend* chain = test_chain_link(receiver);
    if (!chain) return std::nullopt;
    const bool is_and = chain->message.selector() == "and:";
    // `first` runs when no test leaves the chain (the condition is true for
    // and:, false for or:); `second`, if any, where its tests jump.
    const Expr* first = nullptr;
    const Expr* second = nullptr;
    const std::string sel = message.selector();
    if (sel == "ifTrue:" || sel == "ifFalse:") {
        if ((sel == "ifTrue:") != is_and) return std::nullopt;
        first = &kw->parts[0].second;
    } else if (sel == "ifTrue:ifFalse:" || sel == "ifFalse:ifTrue:") {
        const bool written_true_first = sel == "ifTrue:ifFalse:";
        const Expr& t = kw->parts[written_true_first ? 0 : 1].second;
        const Expr& f = kw->parts[written_true_first ? 1 : 0].second;
        first = is_and ? &t : &f;
        second = is_and ? &f : &t;
    } else {
        return std::nullopt;
    }
    // The branches are compiled in the order the tests lead to them: when
    // that is not the order they are written in, the form is compiled as
    // usual, so that each branch sees the names the other declares as the
    // text does.
    if (second && second->span.start < first->span.start) return std::nullopt;
    InlineScope scope(*this);
    const auto* fb = first->as<ast::Block>();
    const auto* sb = second ? second->as<ast::Block>() : nullptr;
    std::vector<InlineBody> bodies{fb};
    if (sb) bodies.push_back(sb);
    capture_boxing(bodies);
    const std::vector<Reg> ftemps = reserve_block_vars(fb->temporaries, first->span.end);
    const std::vector<Reg> stemps = sb ? reserve_block_vars(sb->temporaries, second->span.end) : std::vector<Reg>{};
    // One branch leaves nil when it does not run: its register is set before
    // the tests, so it is a fresh one and never a variable they read.  A
    // value nobody reads needs no register.
    const bool no_value = discarded(into);
    std::optional<Reg> r;
    if (!no_value) r = sb ? result_register(into) : ra().alloc();
    if (!sb && r) emit(opcode::abc(Op::LOADNIL, *r, 0, 0));
    std::vector<LoopExit> exits;
    compile_test_chain(receiver, is_and, exits);
    compile_block_in_line(*fb, first->span.end, ftemps, r);
    std::size_t k = sb ? emit(opcode::jump(0)) : 0;
    const std::size_t before = pos();
    // The last exit first, as for a loop: a long exit jump inserts a word
    // after its test, which moves the tests after it but none before it.
    for (auto e = exits.rbegin(); e != exits.rend(); ++e) {
        patch_conditional_jump(e->position, e->test, !is_and);
    }
    if (sb) {
        k += pos() - before;  // every long exit put one word before the JUMP
        compile_block_in_line(*sb, second->span.end, stemps, r);
        patch_jump_to_end(k);
    }
    return r ? *r : ra().alloc();
}

Reg RegCompiler::compile_if_nil(Reg recv, FormArg form_arg, bool cascade, std::optional<Reg> into) {
    InlineScope scope(*this);
    Reg r = result_register(into);
    emit(opcode::abc(Op::MOVE, r, recv, 0));
    const Expr& arg = form_arg.expr;
    const ast::Block* blk = form_arg.block;
    std::optional<Reg> a;
    if (!blk) a = compile_expr(arg);
    const std::vector<Reg> temps = blk ? reserve_block_vars(blk->temporaries, arg.span.end) : std::vector<Reg>{};
    Reg t2 = emit_nil_test(recv);
    release(recv, cascade);
    std::size_t j = emit(opcode::abc(Op::JUMPIFNOT, 0, t2, 0));
    ra().free(t2);
    if (blk) {
        compile_block_in_line(*blk, arg.span.end, temps, r);
    } else {
        value_of_register(r, *a, arg);
        ra().free(*a);
    }
    patch_conditional_jump(j, t2, false);
    return r;
}

// The parameter (if it has one) and the temporaries of an ifNotNil: block,
// bound where the block starts: the parameter takes the receiver.
void RegCompiler::bind_not_nil_block(const ast::Block& blk, std::size_t block_end, Reg recv,
                                     const std::vector<Reg>& param, const std::vector<Reg>& temps) {
    if (!param.empty()) {
        bind_block_var(blk.args[0], param[0], block_end);
        emit(opcode::abc(Op::MOVE, param[0], recv, 0));
    }
    // The temporaries are bound before the parameter is marked (marking
    // looks at the block's temporaries too).
    declare_block_temps(blk, block_end, temps);
    if (!param.empty()) capture_inline_by_value(blk, 1, block_end);
    reset_temps(temps);
}

Reg RegCompiler::compile_if_not_nil(Reg recv, FormArg form_arg, bool cascade, std::optional<Reg> into) {
    InlineScope scope(*this);
    Reg r = result_register(into);
    emit(opcode::abc(Op::MOVE, r, recv, 0));
    const Expr& arg = form_arg.expr;
    const ast::Block* blk = form_arg.block;
    std::optional<Reg> a;
    if (!blk) a = compile_expr(arg);
    std::vector<Reg> param, temps;
    if (blk) {
        if (!blk->args.empty()) param = reserve_block_vars({blk->args[0]}, arg.span.end);
        temps = reserve_block_vars(blk->temporaries, arg.span.end);
    }
    Reg t2 = emit_nil_test(recv);
    std::size_t j = emit(opcode::abc(Op::JUMPIF, 0, t2, 0));
    ra().free(t2);
    if (blk) {
        BlockScope block(*this);
        InLineBody body(*this, arg.span.end);
        bind_not_nil_block(*blk, arg.span.end, recv, param, temps);
        release(recv, cascade);
        compile_statements_into(blk->statements, r);
    } else {
        send_value_with(r, *a, recv, arg);
        release(recv, cascade);
        ra().free(*a);
    }
    patch_conditional_jump(j, t2, true);
    return r;
}

Reg RegCompiler::compile_if_nil_if_not_nil(Reg recv, FormArg nil_form, FormArg value_form, bool cascade,
                                           std::optional<Reg> into, bool mirrored) {
    InlineScope scope(*this);
    Reg r = result_register(into);
    const Expr& nil_arg = nil_form.expr;
    const Expr& value_arg = value_form.expr;
    const ast::Block* nb = nil_form.block;
    const ast::Block* vb = value_form.block;
    std::optional<Reg> na, va;
    if (mirrored && !vb) va = compile_expr(value_arg);
    if (!nb) na = compile_expr(nil_arg);
    if (!mirrored && !vb) va = compile_expr(value_arg);
    const std::vector<Reg> ntemps = nb ? reserve_block_vars(nb->temporaries, nil_arg.span.end) : std::vector<Reg>{};
    std::vector<Reg> vparam, vtemps;
    if (vb) {
        if (!vb->args.empty()) vparam = reserve_block_vars({vb->args[0]}, value_arg.span.end);
        vtemps = reserve_block_vars(vb->temporaries, value_arg.span.end);
    }
    // The branches are compiled in the order they are written (see
    // compile_if_true_if_false).
    Reg t2 = emit_nil_test(recv);
    std::size_t j = emit(opcode::abc(mirrored ? Op::JUMPIF : Op::JUMPIFNOT, 0, t2, 0));
    ra().free(t2);
    auto nil_branch = [&] {
        if (nb) {
            compile_block_in_line(*nb, nil_arg.span.end, ntemps, r);
        } else {
            value_of_register(r, *na, nil_arg);
        }
    };
    auto value_branch = [&] {
        if (vb) {
            BlockScope block(*this);
            InLineBody body(*this, value_arg.span.end);
            bind_not_nil_block(*vb, value_arg.span.end, recv, vparam, vtemps);
            compile_statements_into(vb->statements, r);
        } else {
            send_value_with(r, *va, recv, value_arg);
        }
    };
    if (mirrored) {
        value_branch();
    } else {
        nil_branch();
    }
    std::size_t k = emit(opcode::jump(0));
    std::size_t before = pos();
    patch_conditional_jump(j, t2, mirrored);
    if (pos() != before) {
        ++k;
    }
    if (mirrored) {
        nil_branch();
    } else {
        value_branch();
    }
    patch_jump_to_end(k);
    // The value branch reads the receiver, so its register is held until both
    // branches are compiled.
    release(recv, cascade);
    if (na) ra().free(*na);
    if (va) ra().free(*va);
    return r;
}

// dest := `value: arg` sent to the evaluated argument when it is a Block;
// any other value stands for itself.
void RegCompiler::send_value_with(Reg dest, Reg block, Reg arg, const Expr& block_expr) {
    block_value_or_itself(dest, block, block_expr, [&] {
        Reg w = ra().alloc_consecutive(2);
        emit(opcode::abc(Op::MOVE, w, block, 0));
        emit(opcode::abc(Op::MOVE, w + 1, arg, 0));
        emit(opcode::abc(Op::SEND, dest, w, selector_constant("value:", 1)));
        ra().free_consecutive(w, 2);
    });
}

Reg RegCompiler::compile_on_do(Reg recv, const Expr& on_expr, const Expr& do_expr,
                               bool cascade) {
    // A plain class name filters by the class the compiler knows for it (an
    // unknown name catches every exception).  Any other class expression --
    // a variable, a qualified name, an exception set made by `,` -- is
    // evaluated before the handler block and filters by what it answers.
    const auto* id = on_expr.as<ast::Identifier>();
    const bool plain_name = id && !names_variable(id->name);
    std::optional<Reg> filter;
    if (!plain_name) filter = compile_expr(on_expr);
    Reg h = compile_expr(do_expr);
    Reg r = ra().alloc();
    emit(opcode::abc(Op::PUSHHANDLER, r, recv, h));
    if (filter) {
        emit(opcode::abc(Op::SETHANDLERVALUE, *filter, 0, 0));
    } else if (id->name != "Exception") {
        uint32_t cls = kClassException;
        if (auto b = get_builtin_class_id(id->name)) {
            cls = *b;
        } else if (auto c = resolve_class(id->name)) {
            cls = *c;
        }
        if (cls != 0) {
            emit((uint32_t(Op::SETHANDLERCLASS) << 24) | (cls & 0xFFFFFF));
        }
    }
    emit(opcode::abc(Op::CALLBLOCK, r, recv, 0));
    emit(opcode::abc(Op::POPHANDLER, 0, 0, 0));
    release(recv, cascade);
    ra().free(h);
    if (filter) ra().free(*filter);
    return r;
}

bool RegCompiler::names_variable(const std::string& name) const {
    if (name == "self" || name == "super" || name == "nil" || name == "true" || name == "false") return true;
    return variable_named(name, fn_.alloc.locals.size());
}

Reg RegCompiler::compile_ensure(Reg recv, const Expr& arg, bool cascade) {
    Reg e = compile_expr(arg);
    emit(opcode::abc(Op::PUSHENSURE, 0, e, 0));
    Reg r = ra().alloc();
    emit(opcode::abc(Op::CALLBLOCK, r, recv, 0));
    emit(opcode::abc(Op::POPENSURE, e, 0, 0));
    release(recv, cascade);
    ra().free(e);
    return r;
}

}  // namespace morlix
