/*
 * Works out, for each word that some path reaches, what is surely true on entry to it. The
 * constructor runs the whole analysis: run() takes words off a work list, applies their effect to
 * a copy of the entry state, and merges the result into the words each_way names. A word goes back
 * on the list when its state changed, until none is left. After that the states stay fixed and the
 * queries only look at them.
 */
#include "vm/compiler/register_flow.hpp"

#include <algorithm>

namespace morlix::flow {

using opcode::Pool;

int State::held_cell(uint32_t r) const {
    for (uint8_t k = 0; k < held_count; ++k) {
        if (held[k].first == r) return held[k].second;
    }
    return opcode::kNoRegister;
}

// Drops what r held before, moving the last entry into the gap, then records the new cell if there
// is room. With four cells held a fifth is left out, which only loses a fact: held_cell then
// answers kNoRegister.
void State::hold(uint32_t r, int opened) {
    for (uint8_t k = 0; k < held_count; ++k) {
        if (held[k].first != r) continue;
        held[k] = held[--held_count];
        break;
    }
    if (opened == opcode::kNoRegister || held_count == kHeldCells) return;
    held[held_count++] = {uint8_t(r), int16_t(opened)};
}

namespace {

// Merges `s` into `d` (both reached): what every path has.  Answers whether
// `d` changed.
bool meet(State& d, const State& s) {
    // Facts are only taken away here: bits cleared, the cell count lowered, slots and held entries
    // dropped. That is why the loop in run() ends even over backward jumps.
    const RegSet both = d.written & s.written;
    bool changed = both != d.written;
    d.written = both;
    if (s.cells < d.cells) {
        d.cells = s.cells;
        changed = true;
    }
    for (std::size_t k = 0; k < kMaxFrameUpvalues; ++k) {
        if (d.slot_register[k] != s.slot_register[k] && d.slot_register[k] != opcode::kNoRegister) {
            d.slot_register[k] = opcode::kNoRegister;
            changed = true;
        }
    }
    for (uint8_t k = 0; k < d.held_count;) {
        if (s.held_cell(d.held[k].first) == d.held[k].second) {
            ++k;
            continue;
        }
        // The last entry moves into place k, so k stays and the moved entry is tested next.
        d.held[k] = d.held[--d.held_count];
        changed = true;
    }
    return changed;
}

}  // namespace

// f_ is a reference, so f must outlive the Flow. in_ is sized from n_, which the class declares
// before it.
Flow::Flow(const Function& f) : f_(f), n_(static_cast<uint32_t>(f.code->size())), in_(n_) { run(); }

opcode::WordContext word_context(const Function& f, uint32_t w) {
    opcode::WordContext ctx;
    const opcode::PoolOperand p = opcode::pool_operand(w);
    if (p.pool == Pool::Selector && f.constants && p.index >= 0 && std::size_t(p.index) < f.constants->size()) {
        const NanValue k = (*f.constants)[std::size_t(p.index)];
        // The argument count sits in bits 24 to 31 of a symbol: 0x02 there gives 2.
        if (k.is_symbol()) ctx.selector_args = static_cast<uint32_t>((k.bits() >> 24) & 0xFF);
    }
    if (p.pool == Pool::Block && f.block_cells) {
        if (const std::optional<uint32_t> cells = f.block_cells(p.index)) ctx.block_cells = *cells;
    }
    return ctx;
}

void Flow::run() {
    if (n_ == 0) return;
    std::vector<uint32_t> work;
    auto merge = [&](uint32_t t, const State& s) {
        State& d = in_[t];
        // The first state to arrive is copied whole; meeting it with the empty default would lose
        // every written register.
        if (!d.reached) {
            d = s;
            work.push_back(t);
        } else if (meet(d, s)) {
            work.push_back(t);
        }
    };
    State entry;
    entry.reached = true;
    for (uint32_t r = 0; r < f_.num_args && r < 256; ++r) entry.written.set(r);
    entry.cells = std::min<uint32_t>(f_.handed_cells, kMaxFrameUpvalues);
    merge(0, entry);
    while (!work.empty()) {
        const uint32_t i = work.back();
        work.pop_back();
        const uint32_t w = word(i);
        State out = in_[i];
        if (opcode::appends_cell(w) && out.cells < kMaxFrameUpvalues) {
            out.slot_register[out.cells++] = int16_t(out.held_cell(opcode::a(w)));
        }
        const opcode::PoolOperand p = opcode::pool_operand(w);
        if (p.pool == Pool::Cell && p.index >= 0 && uint32_t(p.index) < kMaxFrameUpvalues) {
            int16_t& slot = out.slot_register[std::size_t(p.index)];
            if (p.cell == opcode::CellUse::Renews) slot = int16_t(opcode::opened_register(w));
            // A write through a cell is a write to the register under it, when that register is
            // known.
            if (p.cell == opcode::CellUse::Writes && slot != opcode::kNoRegister) out.written.set(std::size_t(slot));
        }
        each_way(i, [&](int64_t t, int written) {
            if (t < 0 || t >= int64_t(n_)) return;
            if (written == opcode::kNoRegister) {
                merge(uint32_t(t), out);
                return;
            }
            // Each way gets its own copy, since a register written on one way may stay unwritten
            // on another.
            State s = out;
            s.written.set(std::size_t(written));
            // A new open cell stands for its register until A is written again.
            const bool opens = opcode::op(w) == uint8_t(Op::NEWUPVAL) && written == int(opcode::a(w));
            s.hold(uint32_t(written), opens ? opcode::opened_register(w) : opcode::kNoRegister);
            merge(uint32_t(t), s);
        });
    }
}

int Flow::read_through_cell(uint32_t i) const {
    const opcode::PoolOperand p = opcode::pool_operand(word(i));
    // Renewing counts as a read, because op_renewupval copies the register's value into the old
    // cell.
    const bool reads = p.cell == opcode::CellUse::Reads || p.cell == opcode::CellUse::Renews;
    if (p.pool != Pool::Cell || !reads || p.index < 0 || uint32_t(p.index) >= in_[i].cells) {
        return opcode::kNoRegister;
    }
    return in_[i].slot_register[std::size_t(p.index)];
}

std::vector<uint32_t> Flow::reads(uint32_t i) const {
    std::vector<uint32_t> regs;
    each_read(i, [&](uint32_t r) { regs.push_back(r); });
    std::sort(regs.begin(), regs.end());
    regs.erase(std::unique(regs.begin(), regs.end()), regs.end());
    return regs;
}

RegSet unwritten_reads(const Function& f) {
    const Flow flow(f);
    RegSet found;
    for (uint32_t i = 0; i < flow.size(); ++i) {
        const State& s = flow.in(i);
        if (!s.reached) continue;
        flow.each_read(i, [&](uint32_t r) {
            // Tested against the state on entry, so a word that reads and writes the same register
            // still counts as reading it unwritten.
            if (!s.written.test(r)) found.set(r);
        });
    }
    return found;
}

}  // namespace morlix::flow
