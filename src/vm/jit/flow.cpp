/*
 * Works out, for each position in a method, what is known about its registers when control arrives
 * there. A worklist pass starts at instruction 0, applies each instruction's effect to a copy of
 * the facts and merges the result into its successors until nothing changes. The pass runs twice
 * for a full analysis: first to find registers that are read before they are written, then with
 * those counted as loaded at entry. Register numbers must lie inside the window, which
 * method_is_eligible checks beforehand.
 */
#include "vm/jit/flow.hpp"

#include <algorithm>

#include "vm/interp/opcode.hpp"

namespace morlix::jit {

// Only integers held directly in the word count as kKindInt; a large integer on the heap is
// kKindOther.
uint8_t kind_of(NanValue v) {
    if (v.is_int()) return kKindInt;
    if (v.bits() == NanValue::kTrueBits || v.bits() == NanValue::kFalseBits) return kKindBool;
    if (v.bits() == NanValue::kNilBits) return kKindNil;
    return kKindOther;
}

Operands operands_of(uint32_t w) {
    Operands o;
    const opcode::RegisterReads r = opcode::register_reads(w);
    for (uint8_t k = 0; k < r.count; ++k) o.reads[o.nreads++] = r.regs[k];
    // A run follows the registers listed singly and shares the same three places: with one single
    // register and a run of three, the third of the run sets beyond. Stopping there also bounds
    // the loop for a very long run, and register numbers above 255 would not fit the byte.
    for (uint32_t k = 0; k < r.run_length; ++k) {
        const uint32_t reg = r.run_first + k;
        if (o.nreads == 3 || reg > 255) {
            o.beyond = true;
            break;
        }
        o.reads[o.nreads++] = uint8_t(reg);
    }
    o.writes_a = opcode::facts(opcode::op(w)).writes == opcode::Writes::A;
    return o;
}

// Answers 0 for a word that is no jump, 1 when the target lies inside the code and -1 when it does
// not. The target is written in both jump cases. A target equal to n counts as outside, although
// falling through to n is a normal position in the tables.
int jump_target(uint32_t w, uint32_t i, uint32_t n, int64_t& target) {
    if (!opcode::is_jump(w)) return 0;
    target = int64_t(i) + opcode::jump_offset(w);
    return (target >= 0 && target < int64_t(n)) ? 1 : -1;
}

namespace {

struct State {
    std::vector<uint8_t> kinds;
    RegSet assigned;
    bool effect = false;
};

// One forward pass to a fixed point.  `entry` registers hold their window
// values at entry, as do the arguments (of any kind).
MethodFlow run(const RegMethod& m, const RegSet& entry, RegSet* read_unassigned) {
    MethodFlow f;
    f.n = static_cast<uint32_t>(m.code.size());
    f.nregs = m.num_regs;
    const uint32_t n = f.n, nr = f.nregs;
    f.reached.assign(n + 1, 0);
    f.kinds.assign(std::size_t(n + 1) * nr, 0);
    f.assigned.assign(n + 1, RegSet{});
    f.effect.assign(n + 1, 0);
    f.entry_loaded = entry;

    State s0;
    // Window values can be of any kind, so nothing is assumed about a register until an
    // instruction writes or tests it.
    s0.kinds.assign(nr, kKindAny);
    const uint32_t nargs = std::min<uint32_t>(m.num_args, nr);
    for (uint32_t r = 0; r < nr; ++r) {
        if (entry[r] || r < nargs) s0.assigned.set(r);
    }

    std::vector<uint32_t> work;
    // The first arrival copies the facts, and later ones only weaken them: kinds grow by union,
    // assigned shrinks by intersection and effect can only turn on. That one-way movement is what
    // makes the loop end. For example, an integer (1) on one path and nil (4) on another give 5,
    // for which int_use answers Check.
    auto merge = [&](uint32_t pos, const State& s) {
        uint8_t* k = &f.kinds[std::size_t(pos) * nr];
        bool changed = false;
        if (!f.reached[pos]) {
            f.reached[pos] = 1;
            std::copy(s.kinds.begin(), s.kinds.end(), k);
            f.assigned[pos] = s.assigned;
            f.effect[pos] = s.effect;
            changed = true;
        } else {
            for (uint32_t r = 0; r < nr; ++r) {
                const uint8_t u = k[r] | s.kinds[r];
                if (u != k[r]) {
                    k[r] = u;
                    changed = true;
                }
            }
            const RegSet both = f.assigned[pos] & s.assigned;
            if (both != f.assigned[pos]) {
                f.assigned[pos] = both;
                changed = true;
            }
            if (s.effect && !f.effect[pos]) {
                f.effect[pos] = 1;
                changed = true;
            }
        }
        // Position n keeps its facts but is never queued, as there is no instruction to run there.
        if (changed && pos < n) work.push_back(pos);
    };
    merge(0, s0);

    while (!work.empty()) {
        const uint32_t i = work.back();
        work.pop_back();
        const uint32_t w = m.code[i];
        const uint8_t op = opcode::op(w);
        const uint8_t a = opcode::a(w), b = opcode::b(w), c = opcode::c(w);
        State s;
        s.kinds.assign(&f.kinds[std::size_t(i) * nr], &f.kinds[std::size_t(i) * nr] + nr);
        s.assigned = f.assigned[i];
        s.effect = f.effect[i];
        // Reads are noted before the instruction's own write, so an ADD that reads and writes the
        // same register still counts as reading the old value. Since assigned sets only shrink, a
        // later visit can add registers but not disprove earlier ones.
        if (read_unassigned) {
            const Operands o = operands_of(w);
            for (int k = 0; k < o.nreads; ++k) {
                if (!s.assigned[o.reads[k]]) read_unassigned->set(o.reads[k]);
            }
        }
        // An operand that must be a small integer: false when it surely
        // is not (the instruction always gives up, nothing follows).
        auto need_int = [&](uint8_t r) {
            if (int_use(s.kinds[r]) == IntUse::Never) return false;
            // Past this point the operand has been tested, so the following instructions see it as
            // Known: kinds 5 becomes 1.
            s.kinds[r] = kKindInt;
            return true;
        };
        auto set_a = [&](uint8_t kind) {
            s.kinds[a] = kind;
            s.assigned.set(a);
        };
        bool next = true;
        switch (static_cast<Op>(op)) {
            case Op::LOADI: set_a(kKindInt); break;
            case Op::LOADK: {
                const int32_t k = opcode::sbx(w);
                set_a(k >= 0 && std::size_t(k) < m.constants.size() ? kind_of(m.constants[k]) : uint8_t(kKindAny));
                break;
            }
            case Op::LOADNIL: set_a(kKindNil); break;
            case Op::LOADTRUE: case Op::LOADFALSE: set_a(kKindBool); break;
            case Op::MOVE: set_a(s.kinds[b]); break;
            case Op::ADD: case Op::SUB: case Op::MUL: case Op::MOD: case Op::LT: case Op::LE: case Op::GT:
            case Op::GE: {
                // Both operands are narrowed before A is written, so the result kind wins when A
                // is also an operand. The result of arithmetic can be taken as a small integer
                // because the overflow helpers answer kJitDeoptMarker instead of a value.
                const bool ok = need_int(b) && need_int(c);
                if (!ok) {
                    next = false;
                    break;
                }
                const bool arith = op == uint8_t(Op::ADD) || op == uint8_t(Op::SUB) || op == uint8_t(Op::MUL) ||
                                   op == uint8_t(Op::MOD);
                set_a(arith ? kKindInt : kKindBool);
                break;
            }
            case Op::ADDI: case Op::SUBI: case Op::LTI: case Op::GEI:
                if (!need_int(b)) {
                    next = false;
                    break;
                }
                set_a((op == uint8_t(Op::ADDI) || op == uint8_t(Op::SUBI)) ? kKindInt : kKindBool);
                break;
            // These accept operands of any kind, so no operand is narrowed.
            case Op::EQ: case Op::NE: case Op::NOT: case Op::AND: case Op::OR: set_a(kKindBool); break;
            case Op::ODD: case Op::EVEN:
                if (!need_int(b)) {
                    next = false;
                    break;
                }
                set_a(kKindBool);
                break;
            case Op::BETWEEN:
                // The bounds sit in c and c + 1. The sum is computed as an int, so c = 255 gives
                // 256 and fails the range test instead of wrapping to register 0.
                if (c + 1 >= nr || !need_int(b) || !need_int(c) || !need_int(uint8_t(c + 1))) {
                    next = false;
                    break;
                }
                set_a(kKindBool);
                break;
            case Op::NEWARR: set_a(kKindOther); break;
            case Op::ARRGET:
                if (!need_int(c)) {
                    next = false;
                    break;
                }
                // An element can be anything, and a position outside the array reads as nil.
                set_a(kKindAny);
                break;
            case Op::ARRPUT:
                if (!need_int(b)) {
                    next = false;
                    break;
                }
                // Set on the path after the store only, then carried to every position reachable
                // from there.
                s.effect = true;
                break;
            case Op::SELFCALL:
                // Native code goes on after the send that follows (the
                // interpreter's fallback when the variable has changed).
                set_a(kKindAny);
                // With the SEND that eligibility demands at i + 1, i + 2 is at most n, which the n
                // + 1 table rows still cover.
                merge(i + 2, s);
                next = false;
                break;
            case Op::JUMP: {
                int64_t t = 0;
                if (jump_target(w, i, n, t) > 0) merge(uint32_t(t), s);
                next = false;
                break;
            }
            case Op::JUMPIF: case Op::JUMPIFNOT: {
                int64_t t = 0;
                if (jump_target(w, i, n, t) > 0) {
                    // The target and the fall-through receive the same facts; the outcome of the
                    // test narrows nothing.
                    merge(uint32_t(t), s);
                } else {
                    next = false;  // the interpreter stops at a jump out of the code
                }
                break;
            }
            case Op::HALT: case Op::RETURN: case Op::BLOCKRET: next = false; break;
            // An opcode without a rule here, such as SEND, ends the path, so no facts are claimed
            // after it.
            default: next = false; break;
        }
        if (next) merge(i + 1, s);
    }
    return f;
}

RegSet arguments(const RegMethod& m) {
    RegSet s;
    for (uint32_t r = 0; r < std::min<uint32_t>(m.num_args, m.num_regs); ++r) s.set(r);
    return s;
}

}  // namespace

// Only the arguments count as written at entry. With one argument, a method that reads register 2
// on some path before writing it answers the set holding 2.
RegSet registers_read_before_written(const RegMethod& method) {
    RegSet read;
    run(method, arguments(method), &read);
    return read & ~arguments(method);
}

MethodFlow analyse(const RegMethod& method) {
    // Loading these registers at entry lets the second pass treat them as written on every path.
    // Arguments are included even when the method never reads them.
    RegSet entry = arguments(method) | registers_read_before_written(method);
    return run(method, entry, nullptr);
}

}  // namespace morlix::jit
