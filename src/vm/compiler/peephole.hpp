#pragma once
// The peephole optimizer: removes the register copies that the expression
// compiler leaves behind, then deletes the NOPs and corrects jump offsets.
// Applied to main programs, methods and block methods.
#include <cstdint>
#include <vector>

#include "vm/interp/opcode.hpp"
#include "vm/object/value.hpp"

namespace morlix {

// Rewrites `code` in place; `lines` (one entry per word) is compacted with it.
// `forward_results` (methods and block methods) also lets loads, sends and
// the other single-destination words compute straight into the register
// their result is copied to when the old destination is provably dead, and
// drops the loads and copies that no path over the control flow reads.
// `constants` (the function's constant pool, when given) tells how many
// arguments each send passes, so that a send counts as reading its receiver
// and arguments only; without it a send may read any register from its
// receiver up.  `frame_size`, when not 0, is the number of registers the
// function uses (every register the words name lies below it).
void optimize_bytecode(std::vector<uint32_t>& code, std::vector<uint32_t>& lines, bool forward_results = false,
                       const std::vector<NanValue>* constants = nullptr, unsigned frame_size = 0);

// Whether the opcode writes A from its B and C registers and reads nothing else.
bool computes_from_b_and_c(Op o);

// Whether the instruction word reads register r.
bool reads_register(uint32_t word, uint8_t r);

}  // namespace morlix
