// Inlined loops: whileTrue:, whileFalse:, whileTrue, whileFalse, repeat,
// to:do:, to:by:do: and timesRepeat:.  Conditions and bodies given as literal
// blocks that take what the loop hands them (nothing; the counter for to:do:)
// are compiled in line and closed by a backward JUMP; a block given in a
// variable, a literal block of another arity or any other value is evaluated
// once and sent value/value: on every iteration.  Loop-body temporaries are
// locals of the enclosing function, reset to nil at the start of every
// iteration; a variable of the body that a closure captures gets a fresh cell
// for every iteration.
#include "vm/interp/opcode.hpp"
#include "vm/compiler/reg_compiler.hpp"

namespace morlix {

std::optional<Reg> RegCompiler::compile_literal_block_loop(const Expr& receiver,
                                                           const Message& message) {
    const ast::Block* blk = in_line_block(&receiver, message, kReceiverBlock).block;
    if (!blk) {
        return std::nullopt;
    }
    const std::string sel = message.selector();
    if (sel == "repeat") {
        return compile_repeat(blk->statements);
    }
    const std::vector<const Expr*> args = message.args();
    const Expr* body = args.empty() ? nullptr : args[0];
    const ast::Block* body_block = body ? in_line_block(&receiver, message, 0).block : nullptr;
    return compile_while_true_inline(blk->statements, body, body_block, sel == "whileTrue:" || sel == "whileTrue");
}


// A literal block body has its temporaries' registers taken before the loop
// (bound inside the body, reset on every iteration); any other argument is
// evaluated once, before the loop.
RegCompiler::LoopBody RegCompiler::prepare_loop_body(const Expr* body, const ast::Block* body_block) {
    LoopBody lb;
    lb.expr = body;
    lb.block = body_block;
    if (lb.block) {
        lb.temps = reserve_block_vars(lb.block->temporaries, body->span.end);
    } else if (body) {
        lb.value = compile_expr(*body);
    }
    return lb;
}

// One iteration's body: each statement's value lands in h in turn.  The
// variables of the loop (bound since serial `from`) that closures captured
// get fresh cells at its end.
void RegCompiler::compile_while_body(const LoopBody& lb, Reg h, uint32_t from) {
    if (lb.block) {
        BlockScope block(*this);
        InLineBody body(*this, lb.expr->span.end);
        declare_block_temps(*lb.block, lb.expr->span.end, lb.temps);
        reset_temps(lb.temps);
        for (const Expr& s : lb.block->statements) {
            Reg x = compile_expr(s);
            emit(opcode::abc(Op::MOVE, h, x, 0));
            ra().free(x);
        }
        renew_body_cells(from);
    } else if (lb.value) {
        value_of_register(h, *lb.value, *lb.expr);
    }
}

Reg RegCompiler::compile_while_true_inline(const std::vector<Expr>& condition, const Expr* body,
                                           const ast::Block* body_block, bool while_true) {
    LoopRegion region(ra());
    LoopConstants constants(*this, condition, {body});
    InlineScope scope(*this);
    const uint32_t from = ra().next_serial;
    LoopBody lb = prepare_loop_body(body, body_block);
    if (lb.block) {
        capture_boxing({&condition, lb.block});
    } else {
        capture_boxing({&condition});
    }
    Reg h = ra().alloc();
    emit(opcode::abc(Op::LOADNIL, h, 0, 0));
    std::size_t start = pos();
    std::vector<LoopExit> exits;
    compile_loop_test(condition, while_true, exits);
    compile_while_body(lb, h, from);
    if (!lb.block) {
        // The variables of the condition's inlined blocks: a body block
        // renews them with its own.
        renew_body_cells(from);
    }
    emit_jump_back(start);
    // The last exit first: a long exit jump inserts a word after its test,
    // which moves the tests after it but none before it.
    for (auto e = exits.rbegin(); e != exits.rend(); ++e) {
        patch_conditional_jump(e->position, e->test, !while_true);
    }
    if (lb.value) {
        ra().free(*lb.value);
    }
    return h;
}

// The test of whileTrue: (whileFalse:): the condition's statements, the last
// one ending in a test that leaves the loop when it is false (true).  A last
// statement `a and: [b]` (`a or: [b]`) with a literal block tests a, then
// b, each with an exit of its own, as the value of and: (or:) would decide.
void RegCompiler::compile_loop_test(const std::vector<Expr>& condition, bool while_true,
                                    std::vector<LoopExit>& exits) {
    const std::vector<const Expr*> kept = statements_to_run(condition);
    if (kept.empty()) {
        Reg c = ra().alloc();
        emit(opcode::abc(Op::LOADNIL, c, 0, 0));
        exits.push_back({emit(opcode::abc(while_true ? Op::JUMPIFNOT : Op::JUMPIF, 0, c, 0)), c});
        ra().free(c);
        return;
    }
    for (std::size_t i = 0; i + 1 < kept.size(); ++i) ra().free(compile_expr(*kept[i]));
    compile_test_chain(*kept.back(), while_true, exits);
}

void RegCompiler::compile_test_chain(const Expr& e, bool while_true, std::vector<LoopExit>& exits) {
    if (const ast::MessageSend* send = plain ? nullptr : test_chain_link(e)) {
        const auto& part = std::get<ast::KeywordMessage>(send->message.kind).parts[0];
        const auto* blk = part.second.as<ast::Block>();
        if (part.first == (while_true ? "and:" : "or:")) {
            compile_test_chain(*send->receiver, while_true, exits);
            InlineScope scope(*this);
            BlockScope block(*this);
            InLineBody body(*this, part.second.span.end);
            for (std::size_t i = 0; i + 1 < blk->statements.size(); ++i) ra().free(compile_expr(blk->statements[i]));
            compile_test_chain(blk->statements.back(), while_true, exits);
            return;
        }
    }
    Reg v = compile_expr(e);
    exits.push_back({emit(opcode::abc(while_true ? Op::JUMPIFNOT : Op::JUMPIF, 0, v, 0)), v});
    ra().free(v);
}

// whileTrue:/whileFalse: (and the unary forms) on a receiver that is not a
// literal block: the receiver is sent `value` for every test.
Reg RegCompiler::compile_while_on_reg(Reg recv, const Expr* body, const ast::Block* body_block, bool while_true,
                                      bool cascade) {
    LoopRegion region(ra());
    LoopConstants constants(*this, {}, {body});
    InlineScope scope(*this);
    const uint32_t from = ra().next_serial;
    LoopBody lb = prepare_loop_body(body, body_block);
    if (lb.block) {
        capture_boxing({lb.block});
    }
    Reg h = ra().alloc();
    Reg c = ra().alloc();
    emit(opcode::abc(Op::LOADNIL, h, 0, 0));
    uint8_t k = selector_constant("value", 0);
    std::size_t start = pos();
    emit(opcode::abc(Op::CALLVALUE, c, recv, k));
    std::size_t j = emit(opcode::abc(while_true ? Op::JUMPIFNOT : Op::JUMPIF, 0, c, 0));
    compile_while_body(lb, h, from);
    emit_jump_back(start);
    patch_conditional_jump(j, c, !while_true);
    release(recv, cascade);
    if (lb.value) {
        ra().free(*lb.value);
    }
    ra().free(c);
    return h;
}

// [body] repeat: runs until a ^ leaves it.
Reg RegCompiler::compile_repeat(const std::vector<Expr>& body) {
    LoopRegion region(ra());
    LoopConstants constants(*this, body, {});
    InlineScope scope(*this);
    const uint32_t from = ra().next_serial;
    capture_boxing({&body});
    std::size_t start = pos();
    compile_statements_discarding(body);
    renew_body_cells(from);
    emit_jump_back(start);
    return load_nil_fresh();
}

Reg RegCompiler::compile_to_do(Reg recv, const Expr& to_expr, const Expr* by_expr, FormArg do_arg,
                               bool cascade) {
    const Expr& do_expr = do_arg.expr;
    LoopRegion region(ra());
    LoopConstants constants(*this, {}, {&do_expr});
    InlineScope scope(*this);
    const uint32_t from = ra().next_serial;
    const ast::Block* blk = do_arg.block;
    const bool inline_body = blk != nullptr;
    // The direction of the count: a literal step's sign decides it here (a
    // step of 0 raises before the loop); any other step's sign decides it
    // when the loop starts.
    enum class Step { Up, Down, Zero, Computed };
    Step step = Step::Up;
    if (by_expr) {
        step = Step::Computed;
        if (auto* lit = by_expr->as<ast::Integer>()) {
            step = lit->value < 0 ? Step::Down : lit->value > 0 ? Step::Up : Step::Zero;
        } else if (auto* fl = by_expr->as<ast::Float>()) {
            step = fl->value < 0 ? Step::Down : fl->value > 0 ? Step::Up : Step::Zero;
        }
    }
    // The counter is a register of the loop's own: the receiver is read once,
    // before the bounds, so a variable given as the receiver (or a cascade's
    // shared receiver) keeps its value.  A temporary holding the receiver's
    // value serves as the counter directly.
    Reg start_value = recv;
    // A parameter read after a loop that may not run at all (the loop lies
    // in another inlined form) counts in a register of its own that holds
    // nil until then.
    const bool entry_nil = inline_body && needs_entry_nil(blk->args[0]);
    bool copied = ra().is_local_register(recv) || (cascade && inline_body) || entry_nil;
    if (copied) {
        start_value = entry_nil ? entry_nil_register(blk->args[0], BindingKind::BlockVar) : ra().alloc();
        emit(opcode::abc(Op::MOVE, start_value, recv, 0));
    }
    Reg a = compile_expr(to_expr);
    std::optional<Reg> b;
    if (by_expr) {
        b = compile_expr(*by_expr);
    }
    // The end and the step stay in registers of their own until the loop is
    // done.
    Reg e = ra().alloc();
    emit(opcode::abc(Op::MOVE, e, a, 0));
    ra().free(a);
    std::optional<Reg> s;
    if (b) {
        s = ra().alloc();
        emit(opcode::abc(Op::MOVE, *s, *b, 0));
        ra().free(*b);
    }
    // A computed step: down := step < 0, and a step neither below nor above
    // 0 raises.
    std::optional<Reg> down;
    if (step == Step::Computed) {
        down = ra().alloc();
        emit(opcode::abc(Op::LTI, *down, *s, 0));
        const std::size_t below = emit(opcode::abc(Op::JUMPIF, 0, *down, 0));
        Reg z = ra().alloc();
        load_integer(z, 0);
        emit(opcode::abc(Op::GT, z, *s, z));
        const std::size_t above = emit(opcode::abc(Op::JUMPIF, 0, z, 0));
        emit_zero_step_error();
        patch_conditional_jump(above, z, true);
        ra().free(z);
        patch_conditional_jump(below, *down, true);
    } else if (step == Step::Zero) {
        emit_zero_step_error();
    }
    // A literal one-parameter block runs in line with the counter as its
    // parameter.  Anything else is evaluated once and sent value: on every
    // iteration.
    Reg counter = start_value;
    std::optional<Reg> block_value;
    std::vector<Reg> temps;
    if (inline_body) {
        temps = reserve_block_vars(blk->temporaries, do_expr.span.end);
    } else {
        block_value = compile_expr(do_expr);
        if (!copied) {
            counter = ra().alloc();
            emit(opcode::abc(Op::MOVE, counter, recv, 0));
        }
    }
    // The counter is the block's parameter from the start of the loop.
    if (inline_body && log()) log()->bind(counter, BindingKind::BlockVar, blk->args[0]);
    Reg t = ra().alloc();
    std::size_t f = emit(opcode::jump(0));
    std::size_t start = pos();
    if (inline_body) {
        BlockScope block(*this);
        InLineBody body(*this, do_expr.span.end);
        bind_block_var(blk->args[0], counter, do_expr.span.end, true);
        // The temporaries are bound before any of the block's names is
        // marked: a temporary's name may stand for an outer variable until
        // then.
        declare_block_temps(*blk, do_expr.span.end, temps);
        capture_inline_by_value(*blk, 1, do_expr.span.end);
        reset_temps(temps);
        compile_statements_discarding(blk->statements);
        renew_body_cells(from);
    } else {
        Reg w = ra().alloc_consecutive(2);
        emit(opcode::abc(Op::MOVE, w, *block_value, 0));
        emit(opcode::abc(Op::MOVE, w + 1, counter, 0));
        Reg d = ra().alloc();
        emit(opcode::abc(Op::SEND, d, w, selector_constant("value:", 1)));
        ra().free(d);
        ra().free_consecutive(w, 2);
    }
    if (s) {
        emit(opcode::abc(Op::ADD, counter, counter, *s));
    } else {
        emit(opcode::abc(Op::ADDI, counter, counter, 1));
    }
    patch_jump_to_end(f);
    if (down) {
        // The test of the direction found when the loop started.
        emit(opcode::abc(Op::JUMPIF, 0, *down, 4));
        emit(opcode::abc(Op::LE, t, counter, e));
        emit(opcode::abc(Op::JUMPIFNOT, 0, t, 5));
        emit_jump_back(start);
    }
    emit(opcode::abc(step == Step::Down || down ? Op::GE : Op::LE, t, counter, e));
    emit(opcode::abc(Op::JUMPIFNOT, 0, t, 2));
    emit_jump_back(start);
    ra().free(t);
    if (down) {
        ra().free(*down);
    }
    if (s) {
        ra().free(*s);
    }
    ra().free(e);
    if (block_value) {
        ra().free(*block_value);
        ra().free(counter);
    }
    // The receiver's register stays bound to the block's parameter when the
    // loop ran in line on it.
    release(recv, cascade);
    return load_nil_fresh();
}

void RegCompiler::emit_zero_step_error() {
    const Reg m = ra().alloc();
    emit(opcode::extended(Ext::ZEROSTEP, m, 0));
    ra().free(m);
}

Reg RegCompiler::compile_times_repeat(Reg recv, FormArg form_arg, bool cascade) {
    const Expr& arg = form_arg.expr;
    LoopRegion region(ra());
    LoopConstants constants(*this, {}, {&arg});
    InlineScope scope(*this);
    const uint32_t from = ra().next_serial;
    const ast::Block* blk = form_arg.block;
    std::optional<Reg> value;
    std::vector<Reg> temps;
    if (blk) {
        temps = reserve_block_vars(blk->temporaries, arg.span.end);
    } else {
        value = compile_expr(arg);
    }
    Reg i = ra().alloc();
    emit(opcode::asbx(Op::LOADI, i, 0));
    std::size_t start = pos();
    Reg c = ra().alloc();
    emit(opcode::abc(Op::LT, c, i, recv));
    std::size_t j = emit(opcode::abc(Op::JUMPIFNOT, 0, c, 0));
    if (blk) {
        BlockScope block(*this);
        InLineBody body(*this, arg.span.end);
        declare_block_temps(*blk, arg.span.end, temps);
        reset_temps(temps);
        compile_statements_discarding(blk->statements);
        renew_body_cells(from);
    } else {
        Reg d = ra().alloc();
        value_of_register(d, *value, arg);
        ra().free(d);
    }
    emit(opcode::abc(Op::ADDI, i, i, 1));
    emit_jump_back(start);
    patch_conditional_jump(j, c, false);
    ra().free(c);
    ra().free(i);
    release(recv, cascade);
    if (value) {
        ra().free(*value);
    }
    return load_nil_fresh();
}

// At most this many literals of a loop are kept in registers.
constexpr std::size_t kMaxLoopConstants = 8;

RegCompiler::LoopConstants::LoopConstants(RegCompiler& c, const std::vector<Expr>& statements,
                                          std::initializer_list<const Expr*> code)
    : c_(c) {
    RegAlloc& al = c_.ra();
    if (c_.plain || !c_.keep_loop_constants_ || !al.loop_constants.empty()) return;
    outermost_ = true;
    std::vector<uint64_t> found;
    for (const Expr& s : statements) c_.collect_loop_literals(s, found);
    for (const Expr* e : code) {
        if (e) c_.collect_loop_literals(*e, found);
    }
    for (uint64_t bits : found) {
        if (al.loop_constants.size() == kMaxLoopConstants) break;
        const Reg r = al.alloc();
        const NanValue v = NanValue::from_bits(bits);
        if (v.is_int()) {
            c_.load_integer(r, v.as_int());
        } else if (v.is_nil() || v.is_bool()) {
            c_.emit(opcode::abc(v.is_nil() ? Op::LOADNIL : v.is_falsy() ? Op::LOADFALSE : Op::LOADTRUE, r, 0, 0));
        } else {
            c_.emit(opcode::abx(Op::LOADK, r, c_.loadk_index(v)));
        }
        al.loop_constants.emplace_back(bits, r);
        c_.loop_constants_taken_ = true;
    }
}

RegCompiler::LoopConstants::~LoopConstants() {
    if (!outermost_) return;
    RegAlloc& al = c_.ra();
    std::vector<std::pair<uint64_t, Reg>> held;
    held.swap(al.loop_constants);
    for (auto it = held.rbegin(); it != held.rend(); ++it) al.free(it->second);
}

std::optional<Reg> RegCompiler::loop_constant(NanValue value) {
    const uint64_t bits = value.bits();
    for (const auto& [b, r] : ra().loop_constants) {
        if (b == bits) return r;
    }
    return std::nullopt;
}

}  // namespace morlix
