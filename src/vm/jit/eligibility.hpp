#pragma once
// Which methods the JIT translates: the opcode list's jit column, and the
// method-level rules on top of it.
#include <cstdint>
#include <vector>

#include "vm/interp/opcode.hpp"
#include "vm/interp/reg_method.hpp"

namespace morlix::jit {

using OpSupport = opcode::JitUse;

// The JIT's entry for an opcode: the opcode list's jit column (No for every
// opcode not in the list).
inline OpSupport op_support(uint8_t op) {
    return opcode::facts(op).jit;
}

// in_loop[i]: some backward JUMP, JUMPIF or JUMPIFNOT spans instruction i
// (from its target to itself, both included).
std::vector<bool> loop_spans(const std::vector<uint32_t>& code);

// EXTENDED ZEROSTEP: translated as a hand-over to the interpreter, which raises.
bool is_zero_step_error(uint32_t w);

// The whole test: the opcode table, plus what the translation needs of the
// method's shape (see eligibility.cpp).
bool method_is_eligible(const RegMethod& method);

// Straight code shorter than this runs faster interpreted than through a
// native call (entering and leaving costs more than the instructions save).
inline constexpr std::size_t kMinStraightLength = 12;

// Whether native code can gain over the interpreter: the method loops (a
// backward jump), calls itself, or has at least kMinStraightLength
// instructions.
bool gains_from_compiling(const RegMethod& method);

}  // namespace morlix::jit
