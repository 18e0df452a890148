// Loops over an Array for do:, collect:, select:, reject:, detect:,
// detect:ifNone:, inject:into:, doWithIndex: and do:separatedBy:, their
// literal blocks compiled in line (see dispatch.cpp for the skeleton).
#include "vm/interp/opcode.hpp"
#include "vm/compiler/reg_compiler.hpp"

namespace morlix {

Reg RegCompiler::compile_do(Reg recv, const IdiomBlock& b) {
    IdiomScope scope(*this);
    IdiomLoop loop = idiom_loop(recv);
    std::vector<Reg> temps;
    Reg elem = idiom_bind(scope, b, temps)[0];
    idiom_loop_begin(loop, elem);
    ra().free(idiom_body(b, temps));
    idiom_loop_close(loop);
    return recv;
}

Reg RegCompiler::compile_collect(Reg recv, const IdiomBlock& b) {
    IdiomScope scope(*this);
    Reg res = ra().alloc();
    IdiomLoop loop = idiom_loop(recv);
    std::vector<Reg> temps;
    Reg elem = idiom_bind(scope, b, temps)[0];
    idiom_loop_open(loop);
    emit(opcode::abc(Op::NEWARR, res, loop.size, 0));
    idiom_loop_head(loop);
    Reg p = ra().alloc();
    emit(opcode::abc(Op::ADDI, p, loop.idx, 1));
    emit(opcode::abc(Op::ARRGET, elem, recv, p));
    Reg body = idiom_body(b, temps);
    emit(opcode::abc(Op::ARRPUT, res, p, body));
    ra().free(body);
    ra().free(p);
    idiom_loop_close(loop);
    return res;
}

Reg RegCompiler::compile_select(Reg recv, const IdiomBlock& b, bool reject) {
    IdiomScope scope(*this);
    Reg res = ra().alloc();
    IdiomLoop loop = idiom_loop(recv);
    std::vector<Reg> temps;
    Reg elem = idiom_bind(scope, b, temps)[0];
    idiom_loop_open(loop);
    Reg z = ra().alloc();
    emit(opcode::asbx(Op::LOADI, z, 0));
    emit(opcode::abc(Op::NEWARR, res, z, 0));
    ra().free(z);
    idiom_loop_head(loop);
    idiom_fetch(loop, elem);
    Reg body = idiom_body(b, temps);
    emit(opcode::abc(reject ? Op::JUMPIF : Op::JUMPIFNOT, 0, body, 2));
    emit(opcode::abc(Op::ARRADD, res, elem, 0));
    ra().free(body);
    idiom_loop_close(loop);
    return res;
}

Reg RegCompiler::compile_detect(Reg recv, const IdiomBlock& b, const Expr* if_none) {
    IdiomScope scope(*this);
    // The ifNone: argument is a literal block without parameters (the
    // dispatch sends the message for any other).
    const auto* none_block = if_none ? if_none->as<ast::Block>() : nullptr;
    // The ifNone: block's temporaries start before the loop: a found
    // element leaves past the ifNone: code.
    if (if_none) pre_reserve_block(*if_none);
    Reg res = ra().alloc();
    IdiomLoop loop = idiom_loop(recv);
    std::vector<Reg> temps;
    Reg elem = idiom_bind(scope, b, temps)[0];
    if (!if_none) {
        // Nothing found answers nil; with ifNone: its code sets the answer.
        emit(opcode::abc(Op::LOADNIL, res, 0, 0));
    }
    idiom_loop_begin(loop, elem);
    Reg body = idiom_body(b, temps);
    idiom_early_exit(loop, body, true, opcode::abc(Op::MOVE, res, elem, 0));
    if (!if_none) {
        idiom_loop_close(loop);
        return res;
    }
    // A found element (nil too) leaves past the ifNone: code; only running
    // out of elements comes to it.
    std::vector<std::size_t> found = std::move(loop.early);
    loop.early.clear();
    if (idiom_loop_close(loop)) {
        // The exit jump's long form inserted a word before the early exits.
        for (std::size_t& f : found) ++f;
    }
    std::vector<Reg> none_temps;
    for (const std::string& name : none_block->temporaries) {
        none_temps.push_back(idiom_param(scope, name, if_none->span.end));
    }
    release_pre_reserved(if_none->span.end);
    reset_temps(none_temps);
    InLineBody in_line(*this, if_none->span.end);
    NameSet saved = setup_inline_block_upvalues();
    compile_statements_into(none_block->statements, res);
    inline_upvalue_names_ = std::move(saved);
    for (std::size_t f : found) {
        patch_jump_to_end(f);
    }
    return res;
}

Reg RegCompiler::try_compile_inject_into(Reg recv, const Expr& initial, const IdiomBlock& b) {
    IdiomScope scope(*this);
    // The initial value is compiled before the accumulator is bound: a
    // variable named like the accumulator is the one outside the block.
    Reg v = compile_expr(initial);
    const std::string& acc_name = b.block->args[0];
    std::optional<Reg> acc_reg;
    if (needs_entry_nil(acc_name)) acc_reg = entry_nil_register(acc_name, BindingKind::BlockVar);
    const uint32_t acc_serial = ra().next_serial;
    Reg acc = bind_block_var(acc_name, acc_reg, b.expr->span.end);
    emit(opcode::abc(Op::MOVE, acc, v, 0));
    ra().free(v);
    IdiomLoop loop = idiom_loop(recv);
    // Each iteration's accumulator is a variable of its own: a closure made
    // in the body keeps the value it had there.
    loop.from = acc_serial;
    capture_boxing({b.block});
    Reg elem = idiom_param(scope, b.block->args[1], b.expr->span.end);
    std::vector<Reg> temps;
    for (const std::string& t : b.block->temporaries) {
        temps.push_back(idiom_param(scope, t, b.expr->span.end));
    }
    idiom_loop_begin(loop, elem);
    Reg body = idiom_body(b, temps);
    // The cells of this iteration's variables close on their values before
    // the accumulator takes the next one.
    renew_body_cells(loop.from);
    loop.renewed = true;
    if (body != acc) {
        emit(opcode::abc(Op::MOVE, acc, body, 0));
    }
    ra().free(body);
    idiom_loop_close(loop);
    // The answer has a register of its own: the accumulator's is given back
    // when its name is not used after the block.
    Reg res = ra().alloc();
    emit(opcode::abc(Op::MOVE, res, acc, 0));
    return res;
}

Reg RegCompiler::compile_do_with_index(Reg recv, const IdiomBlock& b) {
    IdiomScope scope(*this);
    IdiomLoop loop = idiom_loop(recv);
    std::vector<Reg> temps;
    std::vector<Reg> params = idiom_bind(scope, b, temps);
    idiom_loop_open(loop);
    idiom_loop_head(loop);
    emit(opcode::abc(Op::ADDI, params[1], loop.idx, 1));
    emit(opcode::abc(Op::ARRGET, params[0], recv, params[1]));
    ra().free(idiom_body(b, temps));
    idiom_loop_close(loop);
    return recv;
}

Reg RegCompiler::compile_do_separated_by(Reg recv, const IdiomBlock& b, const IdiomBlock& sep) {
    IdiomScope scope(*this);
    IdiomLoop loop = idiom_loop(recv);
    std::vector<Reg> temps;
    Reg elem = idiom_bind(scope, b, temps)[0];
    capture_boxing({sep.block});
    std::vector<Reg> sep_temps;
    for (const std::string& t : sep.block->temporaries) {
        sep_temps.push_back(idiom_param(scope, t, sep.expr->span.end));
    }
    Reg first = ra().alloc();
    idiom_loop_open(loop);
    emit(opcode::asbx(Op::LOADI, loop.idx, 0));
    emit(opcode::abc(Op::LOADTRUE, first, 0, 0));
    loop.top = pos();
    loop.test = ra().alloc();
    emit(opcode::abc(Op::LT, loop.test, loop.idx, loop.size));
    loop.exit = emit(opcode::abc(Op::JUMPIFNOT, 0, loop.test, 0));
    // The separator runs before every element but the first.
    std::size_t j = emit(opcode::abc(Op::JUMPIF, 0, first, 0));
    ra().free(idiom_body(sep, sep_temps));
    patch_conditional_jump(j, first, true);
    emit(opcode::abc(Op::LOADFALSE, first, 0, 0));
    idiom_fetch(loop, elem);
    ra().free(idiom_body(b, temps));
    idiom_loop_close(loop);
    ra().free(first);
    return recv;
}

}  // namespace morlix
