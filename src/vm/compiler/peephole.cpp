// Peephole optimizer.
//
// Phases: 0 zero initialisation (LOADNIL x; LOADI y, 0; MOVE x, y -> LOADI x, 0),
// 1 jump targets, 2 result forwarding (compute straight into the copy's
// destination), 3 copy propagation in jump-free code and dead-copy removal,
// 4 (methods and blocks) over the control flow: forwarding, dead-store
// removal, reloads of nil and self dropped, jumps past the test of a constant
// just loaded, 5 compaction (NOPs deleted, jump offsets recomputed as
// P(target) - P(jump)).
//
// Soundness rules beyond the plain register dataflow: a register that an open
// upvalue cell refers to can change under any call (a block or method may
// write it through its cell) and under SETUPVAL, and GETUPVAL may read it.
// So calls, comparison sends (which run Smalltalk methods for non-numbers)
// and the cell instructions end a copy's known lifetime.
//
// What each opcode reads, writes and ends, and which words copy propagation
// and result forwarding may rewrite, are columns of the opcode list
// (reads, wr, eff, ren, fwd in vm/interp/opcode.hpp).
#include "vm/compiler/peephole.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <vector>

#include "vm/interp/opcode.hpp"

namespace morlix {

namespace {

using opcode::a;
using opcode::b;
using opcode::c;

constexpr uint32_t kNop = uint32_t(Op::NOP) << 24;

bool is(uint32_t w, Op o) {
    return opcode::op(w) == uint8_t(o);
}

using opcode::is_jump;
using opcode::jump_offset;

}  // namespace

// Words that write A from their B and C registers and read nothing else.
bool computes_from_b_and_c(Op o) {
    const opcode::Facts& f = opcode::facts(uint8_t(o));
    return f.reads == opcode::Reads::BC && f.writes == opcode::Writes::A;
}

namespace {

// The loads of a constant, self or a class: they only write A.
bool is_plain_load(Op o) {
    switch (o) {
    case Op::LOADI:
    case Op::LOADK:
    case Op::LOADNIL:
    case Op::LOADTRUE:
    case Op::LOADFALSE:
    case Op::LOADSELF:
    case Op::LOADCLASS:
        return true;
    default:
        return false;
    }
}

// How many registers from B on each send reads (its receiver and arguments),
// taken from the selector constant's argument count; unknown without the
// constant pool.  The registers that open cells of this activation refer
// to (NEWUPVAL's B) may also be read by any call.
class SendWindows {
public:
    SendWindows(const std::vector<uint32_t>& code, const std::vector<NanValue>* constants)
        : constants_(constants), self_call_sends_(code.size(), false) {
        for (std::size_t i = 0; i < code.size(); ++i) {
            const uint32_t w = code[i];
            if (opcode::op(w) == uint8_t(Op::NEWUPVAL) && c(w) != opcode::kUpvalueClosedOnValue && !boxed_.test(b(w))) {
                boxed_.set(b(w));
                boxed_list_.push_back(b(w));
            }
            if (i > 0 && is(w, Op::SEND) && is(code[i - 1], Op::SELFCALL)) self_call_sends_[i] = true;
        }
    }
    // Whether the word at `pos` is the send that a SELFCALL falls back on:
    // both write the same register, so its destination stays as it is.
    bool follows_self_call(std::size_t pos) const {
        return pos < self_call_sends_.size() && self_call_sends_[pos];
    }
    // The window's length, or 0 when unknown or the word is no send.
    unsigned length(uint32_t w) const {
        const uint8_t o = opcode::op(w);
        if (!constants_ || (o != uint8_t(Op::SEND) && o != uint8_t(Op::SUPERSEND))) return 0;
        if (c(w) >= constants_->size() || !(*constants_)[c(w)].is_symbol()) return 0;
        return 1 + unsigned(((*constants_)[c(w)].bits() >> 24) & 0xFF);
    }
    // Whether the send w reads register r; also true when that is not known.
    bool may_read(uint32_t w, uint8_t r) const {
        const unsigned n = length(w);
        return n == 0 || boxed_.test(r) || (r >= b(w) && r < b(w) + n);
    }
    // Whether register d lies outside the send's window (B itself counts as
    // outside: the result is written after the receiver is read).  A block
    // call's window is the block alone.
    bool outside(uint32_t w, uint8_t d) const {
        const unsigned n = is(w, Op::CALLVALUE) ? 1 : length(w);
        return d <= b(w) || (n != 0 && d >= b(w) + n);
    }
    bool boxed(uint8_t r) const { return boxed_.test(r); }
    const std::vector<uint8_t>& boxed_registers() const { return boxed_list_; }

private:
    const std::vector<NanValue>* constants_;
    std::vector<bool> self_call_sends_;
    std::bitset<256> boxed_;
    std::vector<uint8_t> boxed_list_;
};

// Only a write into the A field counts: EXTENDED's result register B is
// taken as read instead (below), the conservative view of a write that
// depends on the sub-operation.
bool writes(uint32_t w, uint8_t r) {
    return opcode::facts(opcode::op(w)).writes == opcode::Writes::A && a(w) == r;
}

// Words that end the scan of dead-copy removal: control transfers, calls,
// and the instructions that touch upvalue cells.
bool is_barrier(uint32_t w) {
    return opcode::facts(opcode::op(w)).effect != opcode::Effect::No;
}

// Words after which no copy recorded by copy propagation may be trusted.
bool clears_copies(uint32_t w) {
    return opcode::facts(opcode::op(w)).effect == opcode::Effect::Call;
}

std::vector<bool> jump_targets(const std::vector<uint32_t>& code) {
    std::vector<bool> t(code.size(), false);
    for (std::size_t m = 0; m < code.size(); ++m) {
        if (!is_jump(code[m])) {
            continue;
        }
        int64_t x = static_cast<int64_t>(m) + jump_offset(code[m]);
        if (x >= 0 && x < static_cast<int64_t>(code.size())) {
            t[static_cast<std::size_t>(x)] = true;
        }
    }
    return t;
}

void zero_initialisation(std::vector<uint32_t>& code, const std::vector<bool>& targets) {
    if (code.size() <= 2) {
        return;
    }
    for (std::size_t i = 0; i + 2 < code.size(); ++i) {
        uint32_t p = code[i], q = code[i + 1], r = code[i + 2];
        if (is(p, Op::LOADNIL) && is(q, Op::LOADI) && (q & 0xFFFF) == 0 && is(r, Op::MOVE) &&
            a(r) == a(p) && b(r) == a(q) && !targets[i + 1] && !targets[i + 2]) {
            code[i] = opcode::abx(Op::LOADI, a(p), 0);
            code[i + 1] = kNop;
            code[i + 2] = kNop;
        }
    }
}

// Whether the value in register t is overwritten before anything reads it,
// scanning the words after `from` in order.
bool dead_after(const std::vector<uint32_t>& code, std::size_t from, uint8_t t) {
    for (std::size_t k = from + 1; k < code.size(); ++k) {
        if (reads_register(code[k], t)) {
            return false;
        }
        if (writes(code[k], t)) {
            return true;
        }
    }
    return true;
}

// Words whose only effect on the registers is writing A (or, for a send,
// writing A when the callee returns): any of them may write another register
// instead, when nothing reads the old destination afterwards.
bool forwards_on_proof(uint32_t f) {
    if (is_plain_load(Op(opcode::op(f)))) return true;
    switch (Op(opcode::op(f))) {
    case Op::GETIVAR:
    case Op::SUBI:
    case Op::NEG:
    case Op::NOT:
    case Op::ODD:
    case Op::EVEN:
    case Op::LTI:
    case Op::GEI:
    case Op::EQSTR:
    case Op::NESTR:
    case Op::IDENTICAL:
    case Op::INTDIV:
    case Op::ARRGET:
    case Op::ARRSIZE:
    case Op::GETCLASS:
    case Op::NEWSTR:
    case Op::SEND:
    case Op::SUPERSEND:
        return true;
    default:
        return false;
    }
}

// Whether register t is written again, before anything can read it, in the
// straight-line words after `from`.  Stricter than dead_after: the scan gives
// up at a jump, at a jump target and at a call (whose argument window and
// upvalue cells may read any register), except a send that writes t itself
// with its receiver and arguments above t; a send whose known window leaves t
// out (and no cell refers to t) is passed over.
bool proven_dead_after(const std::vector<uint32_t>& code, const std::vector<bool>& targets, std::size_t from,
                       uint8_t t, const SendWindows& windows) {
    for (std::size_t k = from + 1; k < code.size(); ++k) {
        const uint32_t w = code[k];
        if (targets[k]) {
            return false;
        }
        if (is(w, Op::NOP)) {
            continue;
        }
        if (reads_register(w, t)) {
            return false;
        }
        if (is(w, Op::SEND) || is(w, Op::SUPERSEND)) {
            if (windows.may_read(w, t)) {
                return a(w) == t && b(w) > t;
            }
            if (a(w) == t) {
                return true;
            }
            continue;
        }
        if (is_barrier(w) || is(w, Op::NEWUPVAL) || is(w, Op::ADDUPVAL) || is(w, Op::PUSHHANDLER) ||
            is(w, Op::PUSHENSURE)) {
            return false;
        }
        if (writes(w, t)) {
            return true;
        }
    }
    return false;
}

// f computes into t and g copies t into d: compute straight into d.  Only when
// t's old value is read by nothing afterwards, so no later reader of t loses
// the value it expected.
void result_forwarding(std::vector<uint32_t>& code, const std::vector<bool>& targets, bool forward_results,
                       const SendWindows& windows) {
    if (code.size() <= 1) {
        return;
    }
    for (std::size_t j = 1; j < code.size(); ++j) {
        uint32_t f = code[j - 1], g = code[j];
        if (!is(g, Op::MOVE) || targets[j]) {
            continue;
        }
        uint8_t d = a(g), s = b(g), t = a(f);
        bool merge = false;
        switch (opcode::facts(opcode::op(f)).forward) {
        case opcode::Forward::Any:
            merge = s == t && t != d && dead_after(code, j, t);
            break;
        case opcode::Forward::Down:
            merge = s == t && t > d && dead_after(code, j, t);
            break;
        case opcode::Forward::No:
            break;
        }
        if (!merge && forward_results && forwards_on_proof(f) && !windows.follows_self_call(j - 1)) {
            // A send's new destination stays out of its argument window,
            // which the register scans here do not see.
            const bool window_clear = !(is(f, Op::SEND) || is(f, Op::SUPERSEND)) || windows.outside(f, d);
            merge = s == t && t != d && window_clear && proven_dead_after(code, targets, j, t, windows);
        }
        if (merge) {
            code[j - 1] = (f & 0xFF00FFFFu) | (uint32_t(d) << 16);
            code[j] = kNop;
        }
    }
}

void copy_propagation(std::vector<uint32_t>& code) {
    constexpr int kNone = -1;
    std::array<int, 256> copy;
    copy.fill(kNone);
    // Entries above the highest register named in the code stay empty.
    std::size_t top = 0;
    for (uint32_t w : code) {
        top = std::max<std::size_t>({top, a(w) + 1u, b(w) + 1u, c(w) + 1u});
    }
    auto forget = [&](uint8_t r) {
        copy[r] = kNone;
        for (std::size_t i = 0; i < top; ++i) {
            if (copy[i] == r) {
                copy[i] = kNone;
            }
        }
    };
    auto subst = [&](uint8_t r) -> uint8_t { return copy[r] == kNone ? r : uint8_t(copy[r]); };
    for (uint32_t& w : code) {
        Op o = Op(opcode::op(w));
        if (o == Op::MOVE) {
            uint8_t dst = a(w), src = b(w);
            uint8_t v = subst(src);
            if (dst == src || v == dst) {
                w = kNop;
                continue;
            }
            forget(dst);
            copy[dst] = v;
            continue;
        }
        if (o == Op::NOP) {
            continue;
        }
        auto rename = [&] {
            switch (opcode::facts(uint8_t(o)).rename) {
            case opcode::Rename::B:
                w = opcode::abc(o, a(w), subst(b(w)), c(w));
                break;
            case opcode::Rename::BC:
                w = opcode::abc(o, a(w), subst(b(w)), subst(c(w)));
                break;
            case opcode::Rename::No:
                break;
            }
        };
        if (clears_copies(w)) {
            // The comparisons read their operands before they may send.
            rename();
            copy.fill(kNone);
            continue;
        }
        if (opcode::facts(uint8_t(o)).writes == opcode::Writes::A) {
            forget(a(w));
        }
        rename();
    }
}

void dead_copy_removal(std::vector<uint32_t>& code) {
    for (std::size_t i = 0; i < code.size(); ++i) {
        uint32_t w = code[i];
        if (!is(w, Op::MOVE)) {
            continue;
        }
        uint8_t dst = a(w);
        if (dst == b(w)) {
            code[i] = kNop;
            continue;
        }
        bool dead = true;
        for (std::size_t k = i + 1; k < code.size(); ++k) {
            if (reads_register(code[k], dst)) {
                dead = false;
                break;
            }
            if (writes(code[k], dst)) {
                break;
            }
            if (is_barrier(code[k])) {
                dead = false;
                break;
            }
        }
        if (dead) {
            code[i] = kNop;
        }
    }
}

// Liveness over the control flow (methods and blocks): a load or copy whose
// register no path reads before writing it again goes, and a word whose result
// is copied by the MOVE after it computes straight into the copy's register
// when no path reads its own register afterwards.  What each word reads and
// writes is taken from a table; a function holding any word outside it
// (handlers, ensure blocks, extended and other rare words) is left alone.
// Sends read their windows (every register from the receiver up when the
// window is not known); calls, cell words and returns also read every
// register that a cell of the activation refers to, and such a register is
// never a forwarding or removal candidate.
namespace liveness {

// Register sets: one machine word when every register named is below 64.
template <std::size_t N>
struct WordFacts {
    using Regs = std::bitset<N>;
    Regs use;
    int def = -1;            // the register written, or -1
    bool removable = false;  // no effect besides writing def
    bool retargetable = false;  // its only effect on the registers is writing def
    bool falls_through = true;
    int64_t target = -1;     // jump target, or -1
};

template <std::size_t N>
std::bitset<N> from(unsigned first) {
    return first >= N ? std::bitset<N>() : std::bitset<N>().set() << first;
}

template <std::size_t N>
std::bitset<N> run(unsigned first, unsigned length) {
    std::bitset<N> r;
    for (unsigned i = first; i < first + length && i < N; ++i) r.set(i);
    return r;
}

// False when the word is outside the table.
template <std::size_t N>
bool facts_of(uint32_t w, std::size_t pos, WordFacts<N>& f, const SendWindows& windows) {
    f = WordFacts<N>{};
    const uint8_t ra = a(w), rb = b(w), rc = c(w);
    const Op o = Op(opcode::op(w));
    if (is_plain_load(o)) {
        f.def = ra;
        f.removable = true;
        f.retargetable = true;
        return true;
    }
    switch (o) {
    case Op::NOP:
    case Op::CLOSEUPVAL:
        return true;
    case Op::MOVE:
        f.use.set(rb);
        f.def = ra;
        f.removable = true;
        return true;
    case Op::GETIVAR:
    case Op::GETGLOBAL:
    case Op::NEWSTR:
    case Op::NEWLARGEINT:
    case Op::DICTNEW:
    case Op::GETUPVAL:
        f.def = ra;
        f.retargetable = true;
        return true;
    case Op::GETUPVALREF:
        f.def = ra;
        return true;
    case Op::NEG:
    case Op::ADDI:
    case Op::SUBI:
    case Op::NOT:
    case Op::ODD:
    case Op::EVEN:
    case Op::LTI:
    case Op::GEI:
    case Op::EQSTR:
    case Op::NESTR:
    case Op::GETCLASS:
    case Op::ARRSIZE:
    case Op::NEWCHAR:
        f.use.set(rb);
        f.def = ra;
        f.retargetable = true;
        return true;
    case Op::NEW:
    case Op::DICTDO:
    case Op::DICTKEYSVALUESDO:
    case Op::NEWUPVAL:
        f.use.set(rb);
        f.def = ra;
        return true;
    case Op::NEWARR:
        if (rc == 0) f.use.set(rb);
        f.def = ra;
        return true;
    case Op::SETIVAR:
    case Op::SETUPVAL:
    case Op::RENEWUPVAL:
        f.use.set(rb);
        return true;
    case Op::SETGLOBAL:
    case Op::ADDUPVAL:
    case Op::SETHANDLERVALUE:
        f.use.set(ra);
        return true;
    case Op::ARRPUT:
    case Op::DICTPUT:
        f.use.set(ra);
        f.use.set(rb);
        f.use.set(rc);
        return true;
    case Op::ARRADD:
        f.use.set(ra);
        f.use.set(rb);
        return true;
    case Op::BETWEEN:
        f.use.set(rb);
        f.use |= run<N>(rc, 2);
        f.def = ra;
        f.retargetable = true;
        return true;
    case Op::SEND:
    case Op::SUPERSEND:
        if (const unsigned n = windows.length(w); n != 0) {
            f.use = run<N>(rb, n);
            f.retargetable = !windows.follows_self_call(pos);
        } else {
            f.use = from<N>(rb);
        }
        f.def = ra;
        return true;
    case Op::CALLVALUE:
        f.use.set(rb);
        f.def = ra;
        f.retargetable = true;
        return true;
    case Op::SELFCALL:
        f.use = run<N>(rb + 1u, 1);
        f.def = ra;
        return true;
    case Op::INIT:
    case Op::CALLBLOCK:
        f.use = from<N>(rb);
        f.def = ra;
        return true;
    case Op::CLOSURE:
        f.use = from<N>(ra + 1u);
        f.def = ra;
        return true;
    case Op::PRIMITIVE:
        f.use = from<N>(ra);
        f.def = ra;
        return true;
    case Op::RETURN:
    case Op::BLOCKRET:
        f.use.set(ra);
        f.falls_through = false;
        return true;
    case Op::HALT:
        f.use.set(0);
        f.falls_through = false;
        return true;
    case Op::JUMP:
        f.falls_through = false;
        f.target = static_cast<int64_t>(pos) + opcode::sj(w);
        return true;
    case Op::JUMPIF:
    case Op::JUMPIFNOT:
        f.use.set(rb);
        f.target = static_cast<int64_t>(pos) + opcode::sc(w);
        return true;
    default:
        if (!computes_from_b_and_c(o)) return false;
        f.use.set(rb);
        f.use.set(rc);
        f.def = ra;
        f.retargetable = true;
        return true;
    }
}

// Rounds of forwarding and dead-store removal until nothing changes (at most
// four); answers whether a word changed.  Both only shrink the sets of live
// registers, so one solution of the dataflow serves a whole round.
template <std::size_t N>
bool optimize_in(std::vector<uint32_t>& code, const std::vector<bool>& targets, const SendWindows& windows) {
    using Regs = std::bitset<N>;
    const std::size_t n = code.size();
    std::vector<WordFacts<N>> facts(n);
    Regs boxed;
    for (uint8_t r : windows.boxed_registers()) {
        if (r < N) boxed.set(r);
    }
    bool backward = false;
    for (std::size_t i = 0; i < n; ++i) {
        WordFacts<N>& f = facts[i];
        if (!facts_of(code[i], i, f, windows)) return false;
        if (f.target != -1 && (f.target < 0 || f.target >= static_cast<int64_t>(n))) return false;
        backward = backward || (f.target >= 0 && static_cast<std::size_t>(f.target) <= i);
        if (opcode::facts(opcode::op(code[i])).effect != opcode::Effect::No) f.use |= boxed;
        if (f.def >= 0 && boxed.test(static_cast<std::size_t>(f.def))) {
            f.removable = false;
            f.retargetable = false;
        }
    }
    if (n == 0 || facts[n - 1].falls_through) return false;
    std::vector<Regs> live_in(n);
    auto live_out = [&](std::size_t i) {
        const WordFacts<N>& f = facts[i];
        Regs out;
        if (f.falls_through) out = live_in[i + 1];
        if (f.target >= 0) out |= live_in[static_cast<std::size_t>(f.target)];
        return out;
    };
    // Backwards over the words; again while a backward jump carries a change.
    auto solve = [&] {
        std::fill(live_in.begin(), live_in.end(), Regs());
        for (bool changed = true; changed;) {
            changed = false;
            for (std::size_t i = n; i-- > 0;) {
                const WordFacts<N>& f = facts[i];
                Regs in = live_out(i);
                if (f.def >= 0) in.reset(static_cast<std::size_t>(f.def));
                in |= f.use;
                if (in != live_in[i]) {
                    live_in[i] = in;
                    changed = true;
                }
            }
            changed = changed && backward;
        }
    };
    bool any = false;
    // Whether live_in describes the code as it is.
    bool solved = false;
    for (int round = 0; round < 4; ++round) {
        solve();
        solved = true;
        bool changed = false;
        for (std::size_t j = 1; j < n; ++j) {
            const uint32_t f = code[j - 1], g = code[j];
            if (!is(g, Op::MOVE) || targets[j] || !facts[j - 1].retargetable) continue;
            const uint8_t d = a(g), t = b(g);
            if (facts[j - 1].def != t || t == d || boxed.test(d) || live_out(j).test(t)) continue;
            const bool calls = is(f, Op::SEND) || is(f, Op::SUPERSEND) || is(f, Op::CALLVALUE);
            if (calls && !windows.outside(f, d)) continue;
            code[j - 1] = (f & 0xFF00FFFFu) | (uint32_t(d) << 16);
            // The round's liveness does not see d live after the word now.
            facts[j - 1].def = d;
            facts[j - 1].removable = false;
            code[j] = kNop;
            facts[j] = WordFacts<N>{};
            changed = true;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const WordFacts<N>& f = facts[i];
            if (f.removable && !live_out(i).test(static_cast<std::size_t>(f.def))) {
                code[i] = kNop;
                facts[i] = WordFacts<N>{};
                changed = true;
            }
        }
        if (!changed) break;
        any = true;
        solved = false;
    }
    // A LOADNIL or LOADSELF into a register that holds that value on every
    // path to it goes (the nil of a test repeated in a loop, self loaded
    // again for the next send).  Forwards over the words: the registers known
    // to hold nil and self where each word starts, none at the entry; a call
    // never changes the caller's registers, except those that cells refer to.
    struct Known {
        Regs nil, self;
        Known operator&(const Known& o) const { return {nil & o.nil, self & o.self}; }
        bool operator!=(const Known& o) const { return nil != o.nil || self != o.self; }
    };
    auto reload = [&](uint32_t w, const Known& k) {
        const bool nil = is(w, Op::LOADNIL), self = is(w, Op::LOADSELF);
        return (nil || self) && !boxed.test(a(w)) && (nil ? k.nil : k.self).test(a(w));
    };
    // Worth the dataflow only when a register is loaded with the same value
    // twice, a jump leads to such a load, or two nils are loaded.
    Regs nil_loaded, self_loaded;
    std::size_t nil_loads = 0;
    bool again = false;
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t w = code[i];
        if (is(w, Op::LOADNIL)) {
            again = again || nil_loaded.test(a(w));
            nil_loaded.set(a(w));
            ++nil_loads;
        } else if (is(w, Op::LOADSELF)) {
            again = again || self_loaded.test(a(w));
            self_loaded.set(a(w));
        }
        if (facts[i].target >= 0) {
            const uint32_t t = code[static_cast<std::size_t>(facts[i].target)];
            again = again || is(t, Op::LOADNIL) || is(t, Op::LOADSELF);
        }
    }
    if (again || nil_loads >= 2) {
        const bool cells = boxed.any();
        auto known_out = [&](std::size_t i, Known in) {
            const uint32_t w = code[i];
            if (cells && opcode::facts(opcode::op(w)).effect != opcode::Effect::No) {
                in.nil &= ~boxed;
                in.self &= ~boxed;
            }
            if (is(w, Op::MOVE)) {
                in.nil[a(w)] = in.nil[b(w)];
                in.self[a(w)] = in.self[b(w)];
            } else if (facts[i].def >= 0) {
                in.nil.reset(static_cast<std::size_t>(facts[i].def));
                in.self.reset(static_cast<std::size_t>(facts[i].def));
                if (is(w, Op::LOADNIL)) in.nil.set(a(w));
                if (is(w, Op::LOADSELF)) in.self.set(a(w));
            }
            return in;
        };
        std::vector<Known> known_in(n);
        std::vector<bool> reached(n, false);
        reached[0] = true;
        for (bool changed = true; changed;) {
            changed = false;
            for (std::size_t i = 0; i < n; ++i) {
                if (!reached[i]) continue;
                const Known out = known_out(i, known_in[i]);
                auto meet = [&](std::size_t to) {
                    if (to == 0) return;
                    const Known m = reached[to] ? known_in[to] & out : out;
                    if (!reached[to] || m != known_in[to]) {
                        reached[to] = true;
                        known_in[to] = m;
                        changed = true;
                    }
                };
                if (facts[i].falls_through && i + 1 < n) meet(i + 1);
                if (facts[i].target >= 0) meet(static_cast<std::size_t>(facts[i].target));
            }
        }
        // A jump whose target loads a value that the register already holds
        // there starts after the load (a loop's back jump to its nil test).
        for (std::size_t i = 0; i < n; ++i) {
            const int64_t old_target = facts[i].target;
            if (old_target < 0 || !reached[i]) continue;
            const Known out = known_out(i, known_in[i]);
            std::size_t t = static_cast<std::size_t>(old_target);
            while (t + 1 < n && reload(code[t], out)) {
                ++t;
            }
            const int64_t offset = static_cast<int64_t>(t) - static_cast<int64_t>(i);
            const int64_t old_offset = old_target - static_cast<int64_t>(i);
            if (t == static_cast<std::size_t>(old_target) || (offset < 0) != (old_offset < 0) || offset == 0) continue;
            if (is(code[i], Op::JUMP)) {
                code[i] = opcode::jump(static_cast<int32_t>(offset));
            } else if (offset >= -128 && offset <= 127) {
                code[i] = (code[i] & 0xFFFFFF00u) | (static_cast<uint32_t>(offset) & 0xFFu);
            } else {
                continue;
            }
            facts[i].target = static_cast<int64_t>(t);
            solved = false;
            any = true;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (reached[i] && reload(code[i], known_in[i])) {
                code[i] = kNop;
                facts[i] = WordFacts<N>{};
                solved = false;
                any = true;
            }
        }
        // A nil loaded only for the comparison after it (either operand) is
        // taken from another register that holds nil there.  A register
        // whose load goes so holds nil no more where known_in says it does:
        // it serves no later comparison.
        Regs dropped;
        std::vector<unsigned> entries(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            if (!reached[i] || is(code[i], Op::NOP)) continue;
            if (facts[i].falls_through && i + 1 < n) ++entries[i + 1];
            if (facts[i].target >= 0) ++entries[static_cast<std::size_t>(facts[i].target)];
        }
        for (std::size_t i = 0; i + 1 < n; ++i) {
            const uint32_t load = code[i], test = code[i + 1];
            if (!is(load, Op::LOADNIL) || !(is(test, Op::EQ) || is(test, Op::NE)) ||
                (b(test) == a(load)) == (c(test) == a(load)) || entries[i + 1] != 1 || boxed.test(a(load))) {
                continue;
            }
            Regs others = known_in[i].nil & ~boxed & ~dropped;
            others.reset(a(load));
            if (others.none()) continue;
            if (!solved) {
                solve();
                solved = true;
            }
            if (live_out(i + 1).test(a(load))) continue;
            std::size_t s = 0;
            while (!others.test(s)) ++s;
            const bool nil_in_b = b(test) == a(load);
            code[i + 1] = opcode::abc(Op(opcode::op(test)), a(test), nil_in_b ? static_cast<uint32_t>(s) : b(test),
                                      nil_in_b ? c(test) : static_cast<uint32_t>(s));
            facts[i + 1].use.reset(a(load));
            facts[i + 1].use.set(s);
            dropped.set(a(load));
            code[i] = kNop;
            facts[i] = WordFacts<N>{};
            solved = false;
            any = true;
        }
    }
    // A forward jump to a constant test of a constant just loaded (the false
    // or true branch of and:/or: tested at once) goes straight to where that
    // test leads, when the loaded register is dead there.
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t w = code[i];
        const int64_t l = facts[i].target;
        if (l <= static_cast<int64_t>(i) || static_cast<std::size_t>(l) + 2 > n) continue;
        const std::size_t at = static_cast<std::size_t>(l);
        const uint32_t load = code[at], test = code[at + 1];
        const bool constant = is(load, Op::LOADFALSE) || is(load, Op::LOADTRUE);
        if (!constant || !(is(test, Op::JUMPIF) || is(test, Op::JUMPIFNOT)) || b(test) != a(load)) continue;
        if (!solved) {
            solve();
            solved = true;
        }
        const bool taken = is(test, Op::JUMPIF) == is(load, Op::LOADTRUE);
        int64_t dest = taken ? facts[at + 1].target : static_cast<int64_t>(at) + 2;
        // Where the test leads may be a JUMP (the second word of a
        // conditional jump's long form, when the test jumps over it): go where
        // that JUMP leads instead, and never into the middle of the pair.
        for (unsigned hops = 0; hops < 8 && dest > 0 && dest < static_cast<int64_t>(n); ++hops) {
            std::size_t d = static_cast<std::size_t>(dest);
            while (d + 1 < n && is(code[d], Op::NOP)) ++d;
            if (!is(code[d], Op::JUMP) || facts[d].target < 0) break;
            dest = facts[d].target;
        }
        if (dest <= static_cast<int64_t>(i) || dest >= static_cast<int64_t>(n) ||
            live_in[static_cast<std::size_t>(dest)].test(a(load))) {
            continue;
        }
        const int64_t offset = dest - static_cast<int64_t>(i);
        if (is(w, Op::JUMP)) {
            code[i] = opcode::jump(static_cast<int32_t>(offset));
        } else if (offset <= 127) {
            code[i] = (w & 0xFFFFFF00u) | static_cast<uint32_t>(offset);
        } else {
            continue;
        }
        facts[i].target = dest;
        any = true;
    }
    return any;
}

bool optimize(std::vector<uint32_t>& code, const SendWindows& windows, unsigned frame_size) {
    // Registers named: the frame's size, else every field read as one.
    unsigned count = frame_size;
    if (count == 0) {
        for (uint32_t w : code) count = std::max({count, a(w) + 1u, b(w) + 1u, c(w) + 1u});
    }
    const std::vector<bool> targets = jump_targets(code);
    return count <= 64 ? optimize_in<64>(code, targets, windows) : optimize_in<256>(code, targets, windows);
}

}  // namespace liveness

std::size_t live_count(const std::vector<uint32_t>& code) {
    std::size_t n = 0;
    for (uint32_t w : code) {
        n += !is(w, Op::NOP);
    }
    return n;
}

void compact(std::vector<uint32_t>& code, std::vector<uint32_t>& lines) {
    if (live_count(code) == code.size()) {
        return;
    }
    // p[i] = number of surviving words before position i.
    std::vector<int64_t> p(code.size() + 1, 0);
    for (std::size_t i = 0; i < code.size(); ++i) {
        p[i + 1] = p[i] + !is(code[i], Op::NOP);
    }
    int64_t last = static_cast<int64_t>(code.size()) - 1;
    for (std::size_t m = 0; m < code.size(); ++m) {
        uint32_t w = code[m];
        if (!is_jump(w)) {
            continue;
        }
        int64_t x = static_cast<int64_t>(m) + jump_offset(w);
        if (x < 0 || x > last) {
            continue;
        }
        int64_t offset = p[static_cast<std::size_t>(x)] - p[m];
        if (is(w, Op::JUMP)) {
            code[m] = opcode::jump(static_cast<int32_t>(offset));
        } else {
            code[m] = (w & 0xFFFFFF00u) | (static_cast<uint32_t>(offset) & 0xFF);
        }
    }
    std::size_t out = 0;
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (is(code[i], Op::NOP)) {
            continue;
        }
        code[out] = code[i];
        if (i < lines.size()) {
            lines[out] = lines[i];
        }
        ++out;
    }
    code.resize(out);
    if (lines.size() > out) {
        lines.resize(out);
    }
}

}  // namespace

// A run of registers whose length the word does not carry (a send's
// arguments, a block's parameters, a closure's cells) counts with its first
// register only: the calls and closures are barriers, which keep the copies
// into the rest.
bool reads_register(uint32_t w, uint8_t r) {
    opcode::RegisterReads reads = opcode::register_reads(w);
    if (reads.run_length == opcode::RegisterReads::kOpen) reads.run_length = 1;
    return reads.contains(r) || (opcode::facts(opcode::op(w)).writes == opcode::Writes::B && b(w) == r);
}

void optimize_bytecode(std::vector<uint32_t>& code, std::vector<uint32_t>& lines, bool forward_results,
                       const std::vector<NanValue>* constants, unsigned frame_size) {
    if (code.empty()) {
        return;
    }
    const SendWindows windows(code, constants);
    std::vector<bool> targets = jump_targets(code);
    zero_initialisation(code, targets);
    result_forwarding(code, targets, forward_results, windows);
    bool has_jumps = false;
    for (uint32_t w : code) {
        has_jumps = has_jumps || is_jump(w);
    }
    for (int iteration = 0; iteration < 3; ++iteration) {
        std::size_t before = live_count(code);
        if (!has_jumps) {
            copy_propagation(code);
        }
        dead_copy_removal(code);
        if (live_count(code) == before) {
            break;
        }
    }
    if (forward_results) {
        liveness::optimize(code, windows, frame_size);
    }
    compact(code, lines);
}

}  // namespace morlix
