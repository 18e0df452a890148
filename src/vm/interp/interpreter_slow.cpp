// Out-of-line paths of the arithmetic, comparison and logic instructions:
// every case other than small integers goes through the number functions, and
// a non-number sends the operator's selector to the left operand (so that
// doesNotUnderstand: applies instead of a meaningless result).  An instance or
// a class of the program whose class defines the operator gets the message
// first (program_forms.cpp).
#include "vm/object/heap.hpp"
#include "vm/interp/program_forms.hpp"
#include "vm/object/numbers.hpp"
#include "vm/interp/opcode.hpp"
#include "vm/interp/reg_vm.hpp"

namespace morlix {

namespace {

// The selector each arithmetic instruction stands for.
OpenSel arith_selector(Op op) {
    switch (op) {
        case Op::ADD:
        case Op::ADDI: return OpenSel::Plus;
        case Op::SUB:
        case Op::SUBI: return OpenSel::Minus;
        case Op::MUL: return OpenSel::Times;
        case Op::DIV: return OpenSel::Divide;
        case Op::MOD: return OpenSel::Modulo;
        case Op::INTDIV: return OpenSel::IntDivide;
        case Op::NEG: return OpenSel::Negated;
        default: throw VmPanic("arith_slow: not an arithmetic opcode");
    }
}

// The selector and relation of each comparison instruction.
struct Comparison {
    OpenSel sel;
    CompareOp op;
};
Comparison comparison_of(Op op) {
    switch (op) {
        case Op::LT:
        case Op::LTI: return {OpenSel::Less, CompareOp::Lt};
        case Op::LE: return {OpenSel::LessEqual, CompareOp::Le};
        case Op::GT: return {OpenSel::Greater, CompareOp::Gt};
        case Op::GE:
        case Op::GEI: return {OpenSel::GreaterEqual, CompareOp::Ge};
        default: throw VmPanic("compare_slow: not a comparison opcode");
    }
}

}  // namespace

RegVM::Flow RegVM::arith_slow(uint8_t op, uint32_t a, uint32_t b, uint32_t c) {
    const NanValue x = reg(b);
    const bool immediate = op == uint8_t(Op::ADDI) || op == uint8_t(Op::SUBI);
    const bool unary = op == uint8_t(Op::NEG);
    const NanValue y = immediate ? NanValue::small_int(int32_t(c)) : reg(c);
    const OpenSel sel = arith_selector(static_cast<Op>(op));
    const uint32_t dest = frames.back().base + a;
    if (Flow flow; unary ? defer_to_program(x, sel, {}, dest, flow) : defer_to_program(x, sel, {y}, dest, flow)) {
        return flow;
    }
    ArithResult r;
    switch (static_cast<Op>(op)) {
        case Op::ADD:
        case Op::ADDI: r = arith_add(*this, x, y); break;
        case Op::SUB:
        case Op::SUBI: r = arith_sub(*this, x, y); break;
        case Op::MUL: r = arith_mul(*this, x, y); break;
        case Op::DIV: r = arith_div(*this, x, y); break;
        case Op::MOD: r = arith_mod(*this, x, y); break;
        case Op::INTDIV: r = arith_intdiv(*this, x, y); break;
        default: r = arith_neg(*this, x); break;
    }
    switch (r.kind) {
        case ArithResult::Kind::Value:
            reg(a) = r.value;
            return Flow::Next;
        case ArithResult::Kind::Send:
            // Nothing was allocated: the operands read above are still valid.
            return operator_send(open_selector(sel), x, &y, unary ? 0 : 1, dest);
        case ArithResult::Kind::ZeroDivide:
            return raise("Division by zero", kClassZeroDivide);
        case ArithResult::Kind::Raise:
            return raise(r.error ? r.error : "arithmetic error", 0);
        case ArithResult::Kind::Fatal:
            return fail(VmError::unhandled(r.error ? r.error : "arithmetic error", build_stack_trace()));
    }
    return Flow::Next;
}

RegVM::Flow RegVM::compare_slow(uint8_t op, uint32_t a, uint32_t b, uint32_t c) {
    const NanValue x = reg(b);
    const bool immediate = op == uint8_t(Op::LTI) || op == uint8_t(Op::GEI);
    const NanValue y = immediate ? NanValue::small_int(int32_t(c)) : reg(c);
    if (op == uint8_t(Op::EQ) || op == uint8_t(Op::NE)) return equality_slow(op == uint8_t(Op::EQ), a, x, y);
    const Comparison cmp = comparison_of(static_cast<Op>(op));
    const uint32_t dest = frames.back().base + a;
    if (Flow flow; defer_to_program(x, cmp.sel, {y}, dest, flow)) return flow;
    if (immediate) {
        reg(a) = NanValue::boolean(compare_immediate(*this, cmp.op, x, int32_t(c)));
        return Flow::Next;
    }
    switch (compare_values(*this, cmp.op, x, y)) {
        case CompareResult::True:
            reg(a) = NanValue::boolean(true);
            return Flow::Next;
        case CompareResult::False:
            reg(a) = NanValue::boolean(false);
            return Flow::Next;
        case CompareResult::Send:
            break;
    }
    return operator_send(open_selector(cmp.sel), x, &y, 1, dest);
}

// x = y or x ~= y: a program's own = (or the library's ~= over it), else
// equality by value, unless a collection holds elements with their own =.
RegVM::Flow RegVM::equality_slow(bool equal, uint32_t a, NanValue x, NanValue y) {
    const uint32_t dest = frames.back().base + a;
    if (Flow flow; defer_to_program(x, equal ? OpenSel::Equal : OpenSel::NotEqual, {y}, dest, flow)) return flow;
    if (!equal && x.is_object_or_class() && program_form_method(x, OpenSel::Equal)) {
        // A class that defines = but not ~=: the library's ~=, which answers
        // the negation of the class's own =.
        if (auto m = lookup_instance_bytecode(kClassObject, open_selector(OpenSel::NotEqual))) {
            ArgSource src;
            src.values = &y;
            src.count = 1;
            return activate_method(*m, x, src, dest);
        }
    }
    const std::optional<bool> eq = equal_unless_program(x, y);
    if (!eq) return equal_by_elements(equal, x, y, dest);
    reg(a) = NanValue::boolean(*eq == equal);
    return Flow::Next;
}

// EQSTR and NESTR on a receiver that is no String of the strings store: the
// literal is made (the receiver is read after that, as a collection may move
// it) and compared as = and ~= compare.
RegVM::Flow RegVM::literal_equality_slow(bool equal, uint32_t a, uint32_t b, uint32_t c) {
    const std::vector<std::string>& pool = methods[frames.back().method].strings;
    const NanValue y = alloc_string_copy(c < pool.size() ? std::string_view(pool[c]) : std::string_view());
    return equality_slow(equal, a, reg(b), y);
}

RegVM::Flow RegVM::logic_slow(uint8_t op, uint32_t a, uint32_t b, uint32_t c) {
    const NanValue x = reg(b);
    const uint32_t dest = frames.back().base + a;
    Flow flow;
    switch (static_cast<Op>(op)) {
        case Op::NOT:
            if (defer_to_program(x, OpenSel::Not, {}, dest, flow)) return flow;
            reg(a) = NanValue::boolean(x.is_falsy());
            return Flow::Next;
        case Op::AND:
            if (defer_to_program(x, OpenSel::And, {reg(c)}, dest, flow)) return flow;
            reg(a) = NanValue::boolean(!x.is_falsy() && !reg(c).is_falsy());
            return Flow::Next;
        case Op::OR:
            if (defer_to_program(x, OpenSel::Or, {reg(c)}, dest, flow)) return flow;
            reg(a) = NanValue::boolean(!x.is_falsy() || !reg(c).is_falsy());
            return Flow::Next;
        default:
            throw VmPanic("logic_slow: not a logic opcode");
    }
}

RegVM::Flow RegVM::parity_slow(uint32_t a, uint32_t b, bool odd) {
    // A number: whether its remainder by 2 is zero by value, so a whole
    // Float (whose remainder is the Float 0.0 or -0.0) is even; NaN and the
    // infinities leave NaN, which is no zero, so they are odd.
    const NanValue x = reg(b);
    if (is_number(*this, x)) {
        ArithResult r = arith_mod(*this, x, NanValue::small_int(2));
        if (r.kind == ArithResult::Kind::Value) {
            if (const std::optional<bool> zero = number_is_zero(*this, r.value)) {
                reg(a) = NanValue::boolean(odd ? !*zero : *zero);
                return Flow::Next;
            }
        }
    }
    // Anything else is sent the message: a class's own odd or even, else
    // the library's, which reads the same as above.
    return send_from_slow_path(open_selector(odd ? OpenSel::Odd : OpenSel::Even), x, nullptr, 0,
                               frames.back().base + a);
}

RegVM::Flow RegVM::between_slow(uint32_t a, uint32_t b, uint32_t c) {
    const NanValue x = reg(b);
    const NanValue args[2] = {reg(c), reg(c + 1)};
    const uint32_t dest = frames.back().base + a;
    // Builtin values that compare without a send (numbers, strings,
    // characters) answer here, as `(x >= min) & (x <= max)` reads.
    if (!x.is_object() || !object_as<RegHeapObject::Instance>(x)) {
        const CompareResult lower = compare_values(*this, CompareOp::Ge, x, args[0]);
        const CompareResult upper = compare_values(*this, CompareOp::Le, x, args[1]);
        if (lower != CompareResult::Send && upper != CompareResult::Send) {
            reg(a) = NanValue::boolean(lower == CompareResult::True && upper == CompareResult::True);
            return Flow::Next;
        }
    }
    return send_from_slow_path(open_selector(OpenSel::Between), x, args, 2, dest);
}

}  // namespace morlix
