#pragma once
// Internals shared by the interpreter's source files (not for other areas).
#include <cstdint>

#include "vm/interp/opcode.hpp"

namespace morlix::interp {

// The interpreter's private opcode for "execution left the method's code": a
// guard word follows every method in the interpreter's copy of the code, and
// jumps whose target lies outside the code are replaced by one.  Executing it
// ends the run as a VM panic instead of reading past the code.
inline constexpr uint8_t kGuardOpcode = 253;
// Guard word operand A: why the guard is there.
inline constexpr uint8_t kGuardEndOfCode = 0;
inline constexpr uint8_t kGuardBadJump = 1;

constexpr bool is_defined_opcode(uint8_t n) {
#define MORLIX_OP_IS(name, num, ...) \
    if (n == num) return true;
    MORLIX_OPCODES(MORLIX_OP_IS)
#undef MORLIX_OP_IS
    return false;
}
static_assert(!is_defined_opcode(kGuardOpcode), "the guard opcode must not be an instruction");

inline constexpr uint32_t guard_word(uint8_t why) {
    return (uint32_t(kGuardOpcode) << 24) | (uint32_t(why) << 16);
}

}  // namespace morlix::interp
