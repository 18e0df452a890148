// Sends on a register: the operators and the fixed list of selectors that are
// open-coded by selector text alone, the inlined control forms' dispatch, and
// the ordinary SEND.
//
// In a cascade the receiver register is shared by every message, so no form
// releases it then (`cascade` is true).
#include <string_view>

#include "vm/interp/opcode.hpp"
#include "vm/interp/open_coded.hpp"
#include "vm/compiler/reg_compiler.hpp"

namespace morlix {

namespace {

// Emits the code for a message whose receiver is already in a register. compile_message_on_reg
// splits messages by kind, and the unary, binary and keyword compilers compare the selector's text
// with the open-coded ones before falling back to SEND. They return the register that holds the
// answer, which can be the receiver's own, so callers must use the returned register and not
// assume `into` was filled. Registers are a stack-like resource shared through ra(): results are
// allocated while operands are still held, and operands are given back once the last instruction
// reading them is emitted.
bool is_number_literal(const Expr& e) {
    return e.is<ast::Integer>() || e.is<ast::LargeInteger>() || e.is<ast::Float>();
}

}  // namespace

// Call it after the last instruction that reads r, because the next allocation may hand the same
// register out again.
void RegCompiler::release(Reg r, bool cascade_receiver) {
    if (!cascade_receiver) {
        ra().free(r);
    }
}

// std::get_if gives null for any other kind, so a message that is neither unary nor binary is
// taken to be a keyword message.
Reg RegCompiler::compile_message_on_reg(Reg recv, const Message& message, bool cascade,
                                        std::optional<Reg> into) {
    if (auto* u = std::get_if<ast::UnaryMessage>(&message.kind)) {
        return compile_unary_on_reg(recv, u->selector, cascade, into);
    }
    if (auto* b = std::get_if<ast::BinaryMessage>(&message.kind)) {
        return compile_binary_on_reg(recv, b->selector, *b->arg, cascade, into);
    }
    return compile_keyword_on_reg(recv, message, cascade, into);
}

Reg RegCompiler::compile_unary_on_reg(Reg recv, const std::string& sel, bool cascade,
                                      std::optional<Reg> into) {
    RegAlloc& al = ra();
    // The result register is chosen before the receiver is released, so a fresh result cannot land
    // on a receiver that is still to be read.
    auto simple = [&](Op op) {
        Reg r = result_register(into);
        emit(opcode::abc(op, r, recv, 0));
        release(recv, cascade);
        return r;
    };
    if (sel == "not") return simple(Op::NOT);
    if (sel == "class") return simple(Op::GETCLASS);
    if (sel == "negated") return simple(Op::NEG);
    // No code at all: the receiver's register is the answer, stays held, and `into` is left
    // untouched.
    if (sel == "yourself") return recv;
    if (sel == "odd") return simple(Op::ODD);
    if (sel == "even") return simple(Op::EVEN);
    if (sel == "value") {
        uint8_t k = selector_constant("value", 0);
        Reg r = result_register(into);
        emit(opcode::abc(Op::CALLVALUE, r, recv, k));
        release(recv, cascade);
        return r;
    }
    if (sel == "isNil" || sel == "notNil") {
        Reg r = result_register(into), t1 = al.alloc();
        emit(opcode::abc(Op::LOADNIL, t1, 0, 0));
        // nil = x, as emit_nil_test: the receiver's own = is not asked.
        emit(opcode::abc(sel == "isNil" ? Op::EQ : Op::NE, r, t1, recv));
        al.free(t1);
        release(recv, cascade);
        return r;
    }
    if (sel == "selector" || sel == "arguments") {
        Reg r = result_register(into);
        emit(opcode::extended(sel == "selector" ? Ext::MSGSELECTOR : Ext::MSGARGUMENTS, r, recv));
        release(recv, cascade);
        return r;
    }
    if (sel == "whileTrue" || sel == "whileFalse") {
        // The unary loops have no body, hence the two nulls; the keyword forms reach the same
        // function with their argument.
        return compile_while_on_reg(recv, nullptr, nullptr, sel == "whileTrue", cascade);
    }
    // With no arguments the receiver's register alone is the send's window, so no copy is made.
    uint8_t k = selector_constant(sel, 0);
    Reg r = result_register(into);
    emit(opcode::abc(Op::SEND, r, recv, k));
    release(recv, cascade);
    return r;
}

// Tries the cheapest form first: a small literal inside the instruction, a pooled string, an
// operator instruction on two registers, and last a real send.
Reg RegCompiler::compile_binary_on_reg(Reg recv, const std::string& sel, const Expr& arg,
                                       bool cascade, std::optional<Reg> into) {
    RegAlloc& al = ra();
    // Immediate forms: a literal argument of 0..255.
    if (auto* lit = arg.as<ast::Integer>(); lit && lit->value >= 0 && lit->value <= 255) {
        // NOP stands for no immediate form. x + 7 becomes ADDI with 7 in the instruction, while x
        // * 7 finds NOP here and x + 256 fails the range test above, so both go on to the general
        // operators.
        Op op = sel == "+"    ? Op::ADDI
                : sel == "-"  ? Op::SUBI
                : sel == "<"  ? Op::LTI
                : sel == ">=" ? Op::GEI
                              : Op::NOP;
        if (op != Op::NOP) {
            Reg r = result_register(into);
            emit(opcode::abc(op, r, recv, static_cast<uint32_t>(lit->value)));
            release(recv, cascade);
            return r;
        }
    }
    // A string literal as the argument of = or ~=: the literal is compared
    // from the string pool, and made only when the receiver is no string.
    if (auto* lit = arg.as<ast::String>(); lit && !plain && (sel == "=" || sel == "~=")) {
        // The pool index has to fit an operand of 0 to 255. A string at a higher index is compared
        // with the ordinary EQ or NE further down.
        if (const uint16_t k = string_index(lit->value); k <= 255) {
            Reg r = result_register(into);
            emit(opcode::abc(sel == "=" ? Op::EQSTR : Op::NESTR, r, recv, k));
            release(recv, cascade);
            return r;
        }
    }
    // Again NOP means not found, and here it selects the send.
    Op op = Op::NOP;
    if (sel == "+") op = Op::ADD;
    else if (sel == "-") op = Op::SUB;
    else if (sel == "*") op = Op::MUL;
    else if (sel == "/") op = Op::DIV;
    else if (sel == "//") op = Op::INTDIV;
    else if (sel == "\\\\") op = Op::MOD;
    else if (sel == "<") op = Op::LT;
    else if (sel == "<=") op = Op::LE;
    else if (sel == ">") op = Op::GT;
    else if (sel == ">=") op = Op::GE;
    else if (sel == "=") op = Op::EQ;
    else if (sel == "~=") op = Op::NE;
    else if (sel == "==" || sel == "~~") op = Op::IDENTICAL;
    else if (sel == "&") op = Op::AND;
    else if (sel == "|") op = Op::OR;
    if (op == Op::NOP) {
        // A send: the receiver is copied into its window before the argument
        // is evaluated, and the argument is computed in its place there.
        Reg d = result_register(into);
        // The answer's register is taken before the window, so the window can be given back whole
        // while d stays held. With w = 5 the receiver sits in 5 and the argument in 6.
        Reg w = ra().alloc_consecutive(2);
        emit(opcode::abc(Op::MOVE, w, recv, 0));
        release(recv, cascade);
        compile_expr_into(arg, static_cast<Reg>(w + 1));
        emit(opcode::abc(Op::SEND, d, w, selector_constant(sel, 1)));
        ra().free_consecutive(w, 2);
        return d;
    }
    // The argument may assign the receiver's variable (x - (x := 3)): then
    // work on a copy of the receiver.  A temporary holding the receiver's
    // value belongs to this expression alone, and a variable is only written
    // through its register by an assignment (a variable that blocks write is
    // boxed and read through its cell into a temporary).
    bool direct = !al.is_local_register(recv) || is_number_literal(arg) || !may_assign(arg);
    Reg left = recv;
    bool left_is_copy = false;
    // For x - (x := 3) with x = 10 in register 0, the 10 is first copied to a new register, the
    // argument then writes 3 to register 0, and SUB works on 10 and 3 for 7. Without the copy it
    // would read 3 twice and answer 0.
    if (!direct) {
        left = al.alloc();
        emit(opcode::abc(Op::MOVE, left, recv, 0));
        // The receiver can go before the argument is compiled, since only the copy is read from
        // here on.
        release(recv, cascade);
        left_is_copy = true;
    }
    Reg a = compile_expr(arg);
    Reg d = result_register(into);
    emit(opcode::abc(op, d, left, a));
    // ~~ shares IDENTICAL with ==, so its answer is inverted in place.
    if (sel == "~~") {
        emit(opcode::abc(Op::NOT, d, d, 0));
    }
    // Both operands are dead now; giving them back keeps long operator chains
    // (sums) within the register window.
    ra().free(a);
    // With a copy the receiver was already released above, so releasing it again here would give
    // it back twice.
    if (left_is_copy) {
        ra().free(left);
    } else {
        release(recv, cascade);
    }
    return d;
}

// Emits a conditional jump on the receiver, the argument's value into r, a jump over the next
// instruction, and a constant load into r. For and: a false receiver jumps to LOADFALSE, for or: a
// true one jumps to LOADTRUE, and in both cases the argument is not evaluated.
Reg RegCompiler::compile_and_or(Reg recv, FormArg form_arg, bool is_and, bool cascade,
                                std::optional<Reg> into) {
    InlineScope scope(*this);
    Reg r = result_register(into);
    const Expr& arg = form_arg.expr;
    const ast::Block* blk = form_arg.block;
    const std::vector<Reg> temps = blk ? reserve_block_vars(blk->temporaries, arg.span.end) : std::vector<Reg>{};
    // The target is not known yet, so 0 is emitted and j is kept for patch_conditional_jump_to.
    std::size_t j = emit(opcode::abc(is_and ? Op::JUMPIFNOT : Op::JUMPIF, 0, recv, 0));
    if (blk) {
        BlockScope block(*this);
        InLineBody body(*this, arg.span.end);
        declare_block_temps(*blk, arg.span.end, temps);
        reset_temps(temps);
        compile_statements_into(blk->statements, r);
    } else {
        // Any other argument: a Block's value, or the argument itself.
        Reg v = compile_expr(arg);
        value_of_register(r, v, arg);
        ra().free(v);
    }
    // Passes over exactly the constant load, which must therefore stay a single instruction
    // directly behind this jump.
    emit(opcode::jump(2));
    std::size_t constant = emit(opcode::abc(is_and ? Op::LOADFALSE : Op::LOADTRUE, r, 0, 0));
    // The receiver is still held here because the patch names its register; it is released only
    // afterwards.
    patch_conditional_jump_to(j, recv, !is_and, constant);
    release(recv, cascade);
    return r;
}

// Builds the window that PRIMITIVE works on: w for the result, w + 1 for the receiver and the
// arguments from w + 2. window_first decides whether the window is allocated before or after the
// registers the arguments are computed in.
Reg RegCompiler::compile_primitive_window(Reg recv, PrimOperand primitive,
                                          const std::vector<const Expr*>& args,
                                          bool window_first, bool cascade) {
    unsigned n = static_cast<unsigned>(args.size());
    Reg w = 0;
    if (window_first) {
        w = ra().alloc_consecutive(n + 2);
    }
    std::vector<Reg> regs;
    for (const Expr* e : args) {
        regs.push_back(compile_expr(*e));
    }
    if (!window_first) {
        w = ra().alloc_consecutive(n + 2);
    }
    emit(opcode::abc(Op::MOVE, w + 1, recv, 0));
    for (unsigned i = 0; i < n; ++i) {
        emit(opcode::abc(Op::MOVE, w + 2 + i, regs[i], 0));
    }
    // The count goes in without the fallback flag that a method's own primitive stub sets.
    emit(opcode::abc(Op::PRIMITIVE, w, primitive.value, n));
    release(recv, cascade);
    for (Reg r : regs) {
        ra().free(r);
    }
    // Starts at 1 because w holds the answer and passes to the caller. With two arguments w + 1 to
    // w + 3 are freed.
    for (unsigned i = 1; i <= n + 1; ++i) {
        ra().free(static_cast<Reg>(w + i));
    }
    return w;
}

// The extended instruction has room for the result and one more register, so the receiver, width
// and pad are laid side by side and found from w.
Reg RegCompiler::compile_pad(Reg recv, uint8_t sub_op, const Expr& width, const Expr& pad,
                             bool cascade) {
    Reg a = compile_expr(width);
    Reg b = compile_expr(pad);
    Reg w = ra().alloc_consecutive(3);
    emit(opcode::abc(Op::MOVE, w, recv, 0));
    emit(opcode::abc(Op::MOVE, w + 1, a, 0));
    emit(opcode::abc(Op::MOVE, w + 2, b, 0));
    // Freed before r is allocated, so r may reuse one of them; the window is still held, so r
    // cannot fall inside it.
    ra().free(a);
    ra().free(b);
    Reg r = ra().alloc();
    emit(opcode::extended(Ext(sub_op), r, w));
    for (unsigned i = 0; i < 3; ++i) {
        ra().free(static_cast<Reg>(w + i));
    }
    release(recv, cascade);
    return r;
}

// Compares the selector with each open-coded form in turn and ends in an ordinary send. Each form
// argument travels as the expression plus its literal block, the latter null when the argument is
// not compiled in line, so the form can handle both.
Reg RegCompiler::compile_keyword_on_reg(Reg recv, const Message& message, bool cascade,
                                        std::optional<Reg> into) {
    const std::string sel = message.selector();
    const std::vector<const Expr*> args = message.args();
    // The literal block argument i when the form compiles it in line.
    auto in_line = [&](std::size_t i) { return in_line_block(nullptr, message, i).block; };
    RegAlloc& al = ra();
    if (sel == "and:" || sel == "or:") {
        return compile_and_or(recv, {*args[0], in_line(0)}, sel == "and:", cascade, into);
    }
    if (sel == "at:") {
        Reg a = compile_expr(*args[0]);
        Reg r = ra().alloc();
        emit(opcode::abc(Op::ARRGET, r, recv, a));
        release(recv, cascade);
        ra().free(a);
        return r;
    }
    if (sel == "at:put:") {
        Reg a = compile_expr(*args[0]);
        Reg b = compile_expr(*args[1]);
        // The receiver's register is returned as the answer's, so it is not released here, cascade
        // or not.
        emit(opcode::abc(Op::ARRPUT, recv, a, b));
        ra().free(a);
        ra().free(b);
        return recv;
    }
    if (sel == "between:and:") {
        // The bounds in two adjacent registers.
        Reg w = al.alloc_consecutive(2);
        compile_expr_into(*args[0], w);
        compile_expr_into(*args[1], static_cast<Reg>(w + 1));
        Reg r = al.alloc();
        // Names only the first bound; the second is taken from the register after it, which is why
        // the two must be adjacent.
        emit(opcode::abc(Op::BETWEEN, r, recv, w));
        al.free_consecutive(w, 2);
        release(recv, cascade);
        return r;
    }
    // Sends compiled to one PRIMITIVE over a window of registers.
    for (const OpenPrimitiveForm& form : kOpenPrimitiveForms) {
        // The table gives the selector's row, the primitive and the order of allocation, so a new
        // form of this shape needs a table entry and no further branch here.
        if (sel == open_sel_row(form.sel).text) {
            return compile_primitive_window(recv, form.primitive, args, form.window_first, cascade);
        }
    }
    if (sel == "padLeft:with:") return compile_pad(recv, uint8_t(Ext::PADLEFT), *args[0], *args[1], cascade);
    if (sel == "padRight:with:") return compile_pad(recv, uint8_t(Ext::PADRIGHT), *args[0], *args[1], cascade);
    // One function serves both selectors, and the flag tells it that the condition is reversed.
    if (sel == "ifTrue:") return compile_if_true(recv, {*args[0], in_line(0)}, false, cascade, into);
    if (sel == "ifFalse:") return compile_if_true(recv, {*args[0], in_line(0)}, true, cascade, into);
    if (sel == "ifTrue:ifFalse:") {
        return compile_if_true_if_false(recv, {*args[0], in_line(0)}, {*args[1], in_line(1)}, cascade, into);
    }
    // The arguments are swapped so that the true branch comes first, as for ifTrue:ifFalse:, and
    // the trailing true marks the swap.
    if (sel == "ifFalse:ifTrue:") {
        return compile_if_true_if_false(recv, {*args[1], in_line(1)}, {*args[0], in_line(0)}, cascade, into, true);
    }
    if (sel == "ifNil:") return compile_if_nil(recv, {*args[0], in_line(0)}, cascade, into);
    if (sel == "ifNotNil:") return compile_if_not_nil(recv, {*args[0], in_line(0)}, cascade, into);
    if (sel == "ifNil:ifNotNil:") {
        return compile_if_nil_if_not_nil(recv, {*args[0], in_line(0)}, {*args[1], in_line(1)}, cascade, into);
    }
    // Swapped in the same way, so the nil branch is the first one passed.
    if (sel == "ifNotNil:ifNil:") {
        return compile_if_nil_if_not_nil(recv, {*args[1], in_line(1)}, {*args[0], in_line(0)}, cascade, into, true);
    }
    // A null step stands for the missing by: argument.
    if (sel == "to:do:") return compile_to_do(recv, *args[0], nullptr, {*args[1], in_line(1)}, cascade);
    if (sel == "to:by:do:") return compile_to_do(recv, *args[0], args[1], {*args[2], in_line(2)}, cascade);
    if (sel == "timesRepeat:") return compile_times_repeat(recv, {*args[0], in_line(0)}, cascade);
    if (sel == "on:do:") return compile_on_do(recv, *args[0], *args[1], cascade);
    if (sel == "ensure:") return compile_ensure(recv, *args[0], cascade);
    if (sel == "whileTrue:" || sel == "whileFalse:") {
        return compile_while_on_reg(recv, args[0], in_line(0), sel == "whileTrue:", cascade);
    }
    // Comes after the fixed selectors; an empty result means no idiom applied and the ordinary
    // send follows.
    if (auto r = compile_receiver_idiom(recv, sel, args, cascade)) {
        return *r;
    }
    return compile_keyword_send(recv, sel, args, cascade, into);
}

// SEND expects the receiver and its n arguments in n + 1 adjacent registers. For two arguments
// these are w, w + 1 and w + 2, and each argument is computed directly in its place.
Reg RegCompiler::compile_keyword_send(Reg recv, const std::string& sel,
                                      const std::vector<const Expr*>& args, bool cascade,
                                      std::optional<Reg> into) {
    unsigned n = static_cast<unsigned>(args.size());
    Reg w = ra().alloc_consecutive(n + 1);
    // If the window starts at the receiver's own register there is nothing to copy, and the
    // receiver is given back with the window at the end.
    if (w != recv) {
        emit(opcode::abc(Op::MOVE, w, recv, 0));
        release(recv, cascade);
    }
    for (unsigned i = 0; i < n; ++i) {
        compile_expr_into(*args[i], static_cast<Reg>(w + 1 + i));
    }
    uint8_t k = selector_constant(sel, n);
    // Chosen while the window is still held, so a newly allocated answer lies outside it and
    // survives the freeing below.
    Reg d = result_register(into);
    emit(opcode::abc(Op::SEND, d, w, k));
    ra().free_consecutive(w, n + 1);
    return d;
}

}  // namespace morlix
