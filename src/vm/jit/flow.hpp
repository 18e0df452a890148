#pragma once
// What the translation knows about a method before it emits code: for each
// instruction, the kinds of value each register may hold, which registers
// are surely written on every path to it, and whether a store into an Array
// may already have happened.  The facts follow control flow (loop heads and
// joins merge the facts of every path), so code that relies on them holds
// on every path.
#include <bitset>
#include <cstdint>
#include <vector>

#include "vm/interp/reg_method.hpp"
#include "vm/object/value.hpp"

namespace morlix::jit {

using RegSet = std::bitset<256>;

// Kinds of value a register may hold (a mask; merges are unions).
enum Kind : uint8_t {
    kKindInt = 1,    // small integer
    kKindBool = 2,   // true or false
    kKindNil = 4,
    kKindOther = 8,  // anything else
    kKindAny = 15,
};

uint8_t kind_of(NanValue v);

// How an operand that must be a small integer is treated.
enum class IntUse : uint8_t {
    Known,  // surely a small integer: used without a test
    Check,  // maybe: tested at run time
    Never,  // surely not: the instruction always gives up
};
inline IntUse int_use(uint8_t kinds) {
    if (kinds == kKindInt) return IntUse::Known;
    return (kinds & kKindInt) ? IntUse::Check : IntUse::Never;
}

// The registers an instruction reads and whether it writes its A field (the
// opcode list's reads and wr columns).  `beyond`: it reads more registers than
// the three listed, or a run whose length the word does not carry.
struct Operands {
    uint8_t reads[3] = {0, 0, 0};
    uint8_t nreads = 0;
    bool writes_a = false;
    bool beyond = false;
};
Operands operands_of(uint32_t w);

struct MethodFlow {
    uint32_t n = 0;       // instructions; position n stands for "past the end"
    uint32_t nregs = 0;
    std::vector<uint8_t> reached;   // n + 1
    std::vector<uint8_t> kinds;     // (n + 1) * nregs, before each instruction
    std::vector<RegSet> assigned;   // n + 1: written on every path (entry values included)
    std::vector<uint8_t> effect;    // n + 1: an ARRPUT may have run before
    RegSet entry_loaded;            // registers taken from the window at entry

    uint8_t kind(uint32_t i, uint32_t r) const { return kinds[std::size_t(i) * nregs + r]; }
};

// The facts of an eligible method.  Registers read before any write (on
// some path) and the arguments start with the window's values, of any kind.
MethodFlow analyse(const RegMethod& method);

// Registers that some path reads before writing them.
RegSet registers_read_before_written(const RegMethod& method);

// Successor positions of instruction i in code of length n (jump targets
// outside the code have none: the instruction gives the frame back).
// Answers the count written to out[0..2).
int jump_target(uint32_t w, uint32_t i, uint32_t n, int64_t& target);

}  // namespace morlix::jit
