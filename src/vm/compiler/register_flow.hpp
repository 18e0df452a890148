#pragma once
// Which registers a function's code has surely written at each word: a
// forward flow over every path of a method, block or main program -- jumps,
// fall-throughs, the pairs of words that run as one, the resume point of an
// exception handler -- read off the opcode list's exact facts
// (vm/interp/opcode.hpp).  It meets paths by intersection and iterates to a
// fixed point over the loops; it also follows the activation's upvalue cells
// (how many it surely has, and which register each cell it opened over its
// own registers stands for).
//
// The compiler's last step uses it to give nil, at the first word, to every
// register that some read may find unwritten (so that no run ever reads what
// another activation left in the register file); the verifier of compiled
// functions (tests/verify) walks the same states.
#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "vm/interp/frame.hpp"
#include "vm/interp/opcode.hpp"
#include "vm/object/value.hpp"

namespace morlix::flow {

using RegSet = std::bitset<256>;

// A function's code and what its words refer to outside it.
struct Function {
    const std::vector<uint32_t>* code = nullptr;
    const std::vector<NanValue>* constants = nullptr;
    // Registers set when an activation starts: its parameters (every kind of
    // activation copies the arguments it has and sets the other parameters
    // to nil; nothing else of the window is set).
    uint32_t num_args = 0;
    // Cells its Block hands a new activation.
    uint32_t handed_cells = 0;
    // Cells the block method that CLOSURE Bx makes captures; nothing when
    // unknown (its run of cells is then not counted as read).
    std::function<std::optional<uint32_t>(int32_t bx)> block_cells;
};

// What word w of f needs from f's pools for its exact facts.
opcode::WordContext word_context(const Function& f, uint32_t w);

// The facts at one word, on entry to it.
struct State {
    bool reached = false;
    RegSet written;
    // Cells the activation surely has.
    uint32_t cells = 0;
    // Of the cells it opened over its own registers: the register each slot
    // stands for, else opcode::kNoRegister (also where two paths disagree).
    std::array<int16_t, kMaxFrameUpvalues> slot_register;
    // Registers that hold a new open cell (NEWUPVAL's A until ADDUPVAL
    // appends it), with the register the cell stands for; a few at a time.
    static constexpr uint32_t kHeldCells = 4;
    std::array<std::pair<uint8_t, int16_t>, kHeldCells> held{};
    uint8_t held_count = 0;

    State() { slot_register.fill(opcode::kNoRegister); }
    // The register the cell held in register r stands for, or kNoRegister.
    int held_cell(uint32_t r) const;
    // Register r now holds the cell over `opened` (kNoRegister: no cell).
    void hold(uint32_t r, int opened);
};

class Flow {
public:
    explicit Flow(const Function& f);

    uint32_t size() const { return n_; }
    const State& in(uint32_t i) const { return in_[i]; }
    uint32_t word(uint32_t i) const { return (*f_.code)[i]; }
    // The word after i, or 0 past the end.
    uint32_t next_word(uint32_t i) const { return i + 1 < n_ ? (*f_.code)[i + 1] : 0; }
    // What word w's exact facts need from the function's pools.
    opcode::WordContext context(uint32_t w) const { return word_context(f_, w); }

    // Calls f(target, register written or kNoRegister) for every way out of
    // word i: the next word, the skipped one, a jump's target, a handler's
    // resume point (targets may lie outside the code).
    template <class F>
    void each_way(uint32_t i, F&& f) const {
        const uint32_t w = word(i);
        const opcode::WordFlow wf = opcode::word_flow(w, next_word(i));
        if (wf.to_next) f(int64_t(i) + 1, wf.next_writes);
        if (wf.to_skip) f(int64_t(i) + 2, wf.skip_writes);
        if (opcode::is_jump(w)) f(int64_t(i) + opcode::jump_offset(w), opcode::kNoRegister);
        if (opcode::op(w) == uint8_t(Op::PUSHHANDLER)) {
            f(int64_t(opcode::handler_resume(f_.code->data(), n_, i)), int(opcode::a(w)));
        }
    }

    // The register of this activation that word i reads through a cell, or
    // opcode::kNoRegister.
    int read_through_cell(uint32_t i) const;
    // Every register word i reads (its runs resolved, the register read
    // through a cell included), ascending, each once.
    std::vector<uint32_t> reads(uint32_t i) const;
    // Calls f(register) for every register word i reads (a register may
    // come more than once).
    template <class F>
    void each_read(uint32_t i, F&& f) const {
        const uint32_t w = word(i);
        opcode::each_register(opcode::exact_register_reads(w, context(w)), f);
        if (in_[i].reached) {
            if (const int through = read_through_cell(i); through != opcode::kNoRegister) f(uint32_t(through));
        }
    }

private:
    void run();

    const Function& f_;
    uint32_t n_;
    std::vector<State> in_;
};

// The registers that some reached word reads where some path from the
// entry never wrote them.
RegSet unwritten_reads(const Function& f);

}  // namespace morlix::flow
