#pragma once
// Which methods the JIT translates: one table keyed by opcode, and the
// method-level rules on top of it.
#include <cstdint>
#include <vector>

#include "vm/interp/reg_method.hpp"

namespace morlix::jit {

enum class OpSupport : uint8_t {
    No,           // the method stays interpreted
    Yes,          // translated wherever it occurs
    OutsideLoops, // translated only where no backward jump spans it
};

// The JIT's entry for an opcode (No for every opcode not in the table).
OpSupport op_support(uint8_t op);

// in_loop[i]: some backward JUMP, JUMPIF or JUMPIFNOT spans instruction i
// (from its target to itself, both included).
std::vector<bool> loop_spans(const std::vector<uint32_t>& code);

// The whole test: the opcode table, plus what the translation needs of the
// method's shape (see eligibility.cpp).
bool method_is_eligible(const RegMethod& method);

}  // namespace morlix::jit
