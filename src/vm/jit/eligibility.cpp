#include "vm/jit/eligibility.hpp"

#include <algorithm>

#include "vm/jit/flow.hpp"
#include "vm/interp/opcode.hpp"

namespace morlix::jit {

std::vector<bool> loop_spans(const std::vector<uint32_t>& code) {
    std::vector<bool> in_loop(code.size(), false);
    for (std::size_t i = 0; i < code.size(); ++i) {
        const uint32_t w = code[i];
        if (!opcode::is_jump(w)) continue;
        const int64_t off = opcode::jump_offset(w);
        if (off >= 0) continue;
        for (int64_t k = std::max<int64_t>(int64_t(i) + off, 0); k <= int64_t(i); ++k) in_loop[k] = true;
    }
    return in_loop;
}

bool is_zero_step_error(uint32_t w) {
    return opcode::op(w) == uint8_t(Op::EXTENDED) && opcode::a(w) == uint8_t(Ext::ZEROSTEP);
}

bool gains_from_compiling(const RegMethod& method) {
    if (method.code.size() >= kMinStraightLength) return true;
    return std::any_of(method.code.begin(), method.code.end(), [](uint32_t w) {
        return opcode::op(w) == uint8_t(Op::SELFCALL) || (opcode::is_jump(w) && opcode::jump_offset(w) < 0);
    });
}

bool method_is_eligible(const RegMethod& method) {
    const auto& code = method.code;
    if (code.empty()) return true;
    std::vector<bool> in_loop;
    bool has_selfcall = false;
    bool has_arrput = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const uint32_t w = code[i];
        const uint8_t op = opcode::op(w);
        // The send a self call falls back on runs in the interpreter only
        // (the compiled SELFCALL gives up when the variable has changed).
        if (op == uint8_t(Op::SEND) && i > 0 && opcode::op(code[i - 1]) == uint8_t(Op::SELFCALL)) continue;
        // A raised Error (a counting loop's zero step) is the interpreter's.
        if (is_zero_step_error(w)) continue;
        switch (op_support(op)) {
            case OpSupport::No:
                return false;
            case OpSupport::OutsideLoops:
                if (in_loop.empty()) in_loop = loop_spans(code);
                if (in_loop[i]) return false;
                break;
            case OpSupport::Yes:
                break;
        }
        // Every register named lies inside the window.
        const Operands o = operands_of(w);
        if (o.beyond) return false;
        for (int k = 0; k < o.nreads; ++k) {
            if (o.reads[k] >= method.num_regs) return false;
        }
        if (o.writes_a && opcode::a(w) >= method.num_regs) return false;
        if (op == uint8_t(Op::LOADK)) {
            // The interpreter reads the index as a signed 16-bit number.
            const int32_t k = opcode::sbx(w);
            if (k < 0 || std::size_t(k) >= method.constants.size()) return false;
            // The word is folded into the code: no reference that a
            // collection could renumber.
            const NanValue v = method.constants[k];
            if (v.is_object() || v.is_string()) return false;
        }
        if (op == uint8_t(Op::SELFCALL)) {
            has_selfcall = true;
            if (i + 1 >= code.size() || opcode::op(code[i + 1]) != uint8_t(Op::SEND)) return false;
        }
        if (op == uint8_t(Op::ARRPUT)) has_arrput = true;
    }
    if (has_selfcall) {
        // A self call that gives up is run again whole by the interpreter:
        // so the method must have no stores that a rerun would repeat, and a
        // native callee must need nothing of the register window (one
        // argument at most, no register read before it is written).
        if (has_arrput || method.num_args > 1) return false;
        const RegSet early = registers_read_before_written(method);
        for (uint32_t r = method.num_args; r < method.num_regs; ++r) {
            if (early[r]) return false;
        }
    }
    return true;
}

}  // namespace morlix::jit
