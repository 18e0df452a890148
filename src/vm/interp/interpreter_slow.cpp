// Out-of-line paths of the arithmetic and comparison instructions: every case
// other than two small integers goes through the number functions, and a
// non-number sends the operator's selector to the left operand (so that
// doesNotUnderstand: applies instead of a meaningless result).
#include "vm/object/numbers.hpp"
#include "vm/interp/opcode.hpp"
#include "vm/interp/reg_vm.hpp"

namespace morlix {

RegVM::Flow RegVM::arith_slow(uint8_t op, uint32_t a, uint32_t b, uint32_t c) {
    const NanValue x = reg(b);
    const bool immediate = op == uint8_t(Op::ADDI) || op == uint8_t(Op::SUBI);
    const NanValue y = immediate ? NanValue::small_int(int32_t(c)) : reg(c);
    ArithResult r;
    uint32_t* selector = nullptr;
    const char* text = "";
    switch (static_cast<Op>(op)) {
        case Op::ADD:
        case Op::ADDI:
            r = arith_add(*this, x, y);
            selector = &operator_selectors.plus;
            text = "+";
            break;
        case Op::SUB:
        case Op::SUBI:
            r = arith_sub(*this, x, y);
            selector = &operator_selectors.minus;
            text = "-";
            break;
        case Op::MUL:
            r = arith_mul(*this, x, y);
            selector = &operator_selectors.times;
            text = "*";
            break;
        case Op::DIV:
            r = arith_div(*this, x, y);
            selector = &operator_selectors.divide;
            text = "/";
            break;
        case Op::MOD:
            r = arith_mod(*this, x, y);
            selector = &operator_selectors.modulo;
            text = "\\\\";
            break;
        case Op::INTDIV:
            r = arith_intdiv(*this, x, y);
            selector = &operator_selectors.int_divide;
            text = "//";
            break;
        case Op::NEG:
            r = arith_neg(*this, x);
            selector = &operator_selectors.negated;
            text = "negated";
            break;
        default:
            throw VmPanic("arith_slow: not an arithmetic opcode");
    }
    switch (r.kind) {
        case ArithResult::Kind::Value:
            reg(a) = r.value;
            return Flow::Next;
        case ArithResult::Kind::Send: {
            // Nothing was allocated: the operands read above are still valid.
            const uint32_t s = resolve_operator_selector(*selector, text);
            const uint32_t dest = frames.back().base + a;
            return operator_send(s, x, &y, op == uint8_t(Op::NEG) ? 0 : 1, dest);
        }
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
    switch (static_cast<Op>(op)) {
        case Op::LTI:
        case Op::GEI:
            reg(a) = NanValue::boolean(
                compare_immediate(*this, op == uint8_t(Op::LTI) ? CompareOp::Lt : CompareOp::Ge, x, int32_t(c)));
            return Flow::Next;
        case Op::EQ:
            reg(a) = NanValue::boolean(values_equal(*this, x, reg(c)));
            return Flow::Next;
        case Op::NE:
            reg(a) = NanValue::boolean(!values_equal(*this, x, reg(c)));
            return Flow::Next;
        default:
            break;
    }
    const NanValue y = reg(c);
    CompareOp cop = CompareOp::Lt;
    uint32_t selector = well_known_selectors.lt;
    switch (static_cast<Op>(op)) {
        case Op::LT: break;
        case Op::LE:
            cop = CompareOp::Le;
            selector = well_known_selectors.le;
            break;
        case Op::GT:
            cop = CompareOp::Gt;
            selector = well_known_selectors.gt;
            break;
        case Op::GE:
            cop = CompareOp::Ge;
            selector = well_known_selectors.ge;
            break;
        default:
            throw VmPanic("compare_slow: not a comparison opcode");
    }
    switch (compare_values(*this, cop, x, y)) {
        case CompareResult::True:
            reg(a) = NanValue::boolean(true);
            return Flow::Next;
        case CompareResult::False:
            reg(a) = NanValue::boolean(false);
            return Flow::Next;
        case CompareResult::Send:
            break;
    }
    return operator_send(selector, x, &y, 1, frames.back().base + a);
}

}  // namespace morlix
