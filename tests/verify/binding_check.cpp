// The binding rule of the verifier (verifier.hpp): on the code the compiler
// made before its optimizer, every register a word reads for a binding was
// last written, on every path from the entry, for that very binding.
#include <algorithm>
#include <array>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "verifier.hpp"

namespace morlix::verify {

namespace {

// Several bindings (different on different paths) last wrote the register.
constexpr uint32_t kMany = std::numeric_limits<uint32_t>::max();

// What is known about registers and cell slots just before a word runs. Bindings are numbered from
// 1. In slot and held, 0 means that the binding is unknown or that there is none; last also tells
// "nothing wrote it" (0) from "paths differ" (kMany).
struct BState {
    bool reached = false;
    // The binding each register was last written for (0: none).
    std::array<uint32_t, 256> last{};
    // The binding each cell slot stands for, and the binding whose new cell
    // each register holds (NEWUPVAL's A until ADDUPVAL).
    std::array<uint32_t, kMaxFrameUpvalues> slot{};
    // Kept apart from last because the cell only gets a slot later, when a word appends it; until
    // then the register is the one place that tells whose cell it is.
    std::array<uint32_t, 256> held{};
};

// Merges s into d; a slot standing for the cells of two bindings (both
// known) on two paths goes into `disagree`.
bool meet(BState& d, const BState& s, std::vector<std::size_t>& disagree) {
    // Returned so that the caller walks the word's successors again only when something was lost.
    // Each entry can change just once, to kMany or to 0, so the walk must come to an end.
    bool changed = false;
    for (std::size_t k = 0; k < kMaxFrameUpvalues; ++k) {
        // This has to come before the slots are merged below, since that loop sets a disagreeing
        // slot to 0 and the two bindings could no longer be told apart.
        if (d.slot[k] != 0 && s.slot[k] != 0 && d.slot[k] != s.slot[k]) disagree.push_back(k);
    }
    for (std::size_t r = 0; r < 256; ++r) {
        // Being unwritten counts as a difference too: 3 against 5 gives kMany, and so does 0
        // against 5. check_read sorts out later which of the two it was.
        if (d.last[r] != s.last[r] && d.last[r] != kMany) {
            d.last[r] = kMany;
            changed = true;
        }
        if (d.held[r] != s.held[r] && d.held[r] != 0) {
            d.held[r] = 0;
            changed = true;
        }
    }
    for (std::size_t k = 0; k < kMaxFrameUpvalues; ++k) {
        if (d.slot[k] != s.slot[k] && d.slot[k] != 0) {
            d.slot[k] = 0;
            changed = true;
        }
    }
    return changed;
}

// Works in two passes: flow spreads states from the entry until none changes, then check compares
// each reached word with its state. It keeps references to the record, the name and the list of
// findings, so all three must outlive it.
class BindingWalk {
public:
    BindingWalk(const FunctionRecord& rec, const RegMethod& m, const std::string& name, const Surroundings& s,
                std::vector<Finding>& out)
        : rec_(rec), name_(name), out_(out), n_(static_cast<uint32_t>(rec.code.size())), f_(flow_of(m, s)) {
        // flow_of describes the method, but the rule is about the recorded code, so the code and
        // the argument count are replaced by those of the record before a Flow is built from f_.
        f_.code = &rec_.code;
        f_.num_args = rec.num_args;
    }

    void run() {
        // Code words and word records are read with the same index from here on, so a difference
        // in length ends the run before anything is looked up.
        if (rec_.words.size() != n_) {
            add(0, "bad record", fmt::format("{} words, {} records", n_, rec_.words.size()));
            return;
        }
        flow_.emplace(f_);
        in_.assign(n_, BState{});
        flow();
        // Only after flow has finished: a state seen earlier could still lose facts through
        // another path, and a wrong read would be missed.
        for (uint32_t i = 0; i < n_; ++i) check(i);
        // Being a set, joins_ gives one finding for each word and slot, in word order, however
        // often the paths were merged.
        for (const auto& [at, k] : joins_) {
            add(at, "wrong cell",
                fmt::format("paths meet here with slot {} holding the cells of two bindings", k));
        }
        for (uint8_t r : rec_.net_nils) {
            add(0, "net nil",
                fmt::format("the last safety net gave r{} nil at the first word: some read of the final code may find "
                            "it unwritten",
                            r));
        }
    }

private:
    const FunctionRecord& rec_;
    const std::string& name_;
    std::vector<Finding>& out_;
    const uint32_t n_;
    flow::Function f_;
    // Empty until run has checked the record; flow, check and writers_of all dereference it.
    std::optional<flow::Flow> flow_;
    // The merged state on arrival at each word, before that word's renames, which entering applies
    // to a copy.
    std::vector<BState> in_;
    // Words where paths meet with a slot standing for two bindings' cells.
    std::set<std::pair<uint32_t, std::size_t>> joins_;

    void add(uint32_t i, const char* kind, std::string detail) {
        out_.push_back(Finding{name_, i, true, kind, std::move(detail)});
    }

    // Text for the findings. Ids start at 1, hence the b - 1 below. An id past the list is printed
    // as a bare number and not looked up, and kMany must be caught before that test because it is
    // larger than any list.
    std::string describe(uint32_t b) const {
        if (b == 0) return "nothing";
        if (b == kMany) return "several bindings";
        if (b > rec_.bindings.size()) return fmt::format("binding #{}", b);
        const BindingDecl& d = rec_.bindings[b - 1];
        const std::string start = d.start == BindingDecl::kEntry    ? "from the entry"
                                  : d.start == BindingDecl::kNowhere ? "started nowhere"
                                                                     : fmt::format("from word {}", d.start);
        if (d.name.empty()) return fmt::format("{} #{} (r{}, {})", binding_kind_name(d.kind), b, d.reg, start);
        return fmt::format("{} '{}' #{} (r{}, {})", binding_kind_name(d.kind), d.name, b, d.reg, start);
    }

    // The binding word i writes into register r, or 0.
    uint32_t written_for(uint32_t i, uint32_t r) const {
        // The result 0 covers both a write recorded without a binding and a register with no
        // recorded write.
        for (const OperandUse& u : rec_.words[i].uses) {
            if (u.write && u.reg == r) return u.binding;
        }
        return 0;
    }

    // The state after the renames before word i.
    BState entering(uint32_t i) const {
        BState s = in_[i];
        // Renames apply in order, so 3 to 4 followed by 4 to 5 turns a 3 into 5. A register that
        // holds another binding, or kMany, is left as it is.
        for (const Rename& rn : rec_.words[i].renames) {
            if (s.last[rn.reg] == rn.from) s.last[rn.reg] = rn.to;
        }
        return s;
    }

    // A worklist run: a word is queued when it is first reached and again whenever its merged
    // state changes.
    void flow() {
        if (n_ == 0) return;
        std::vector<uint32_t> work;
        auto merge = [&](uint32_t t, const BState& s) {
            BState& d = in_[t];
            // The first arrival copies the state whole. Meeting it with the zeros of a fresh
            // BState would turn every written register into kMany.
            if (!d.reached) {
                d = s;
                d.reached = true;
                work.push_back(t);
            } else {
                std::vector<std::size_t> disagree;
                if (meet(d, s, disagree)) work.push_back(t);
                for (std::size_t k : disagree) joins_.insert({t, k});
            }
        };
        BState entry;
        // Registers beyond the entry record stay at 0, that is, unwritten.
        for (uint32_t r = 0; r < rec_.entry.size() && r < 256; ++r) entry.last[r] = rec_.entry[r];
        merge(0, entry);
        while (!work.empty()) {
            const uint32_t i = work.back();
            work.pop_back();
            const uint32_t w = rec_.code[i];
            BState out = entering(i);
            const WordRecord& wr = rec_.words[i];
            const flow::State& fs = flow_->in(i);
            // The new cell takes the next free slot, whose number is the count of cells before
            // this word, and it belongs to the binding noted when register A received it.
            if (opcode::appends_cell(w) && fs.cells < kMaxFrameUpvalues) out.slot[fs.cells] = out.held[opcode::a(w)];
            const opcode::PoolOperand p = opcode::pool_operand(w);
            if (p.pool == opcode::Pool::Cell && p.index >= 0 && uint32_t(p.index) < kMaxFrameUpvalues) {
                if (p.cell == opcode::CellUse::Renews) out.slot[std::size_t(p.index)] = wr.cell_binding;
                // Writing through a cell that still lies over a register changes that register as
                // well, so last follows the slot's binding. With an unknown binding last stays as
                // it was.
                if (p.cell == opcode::CellUse::Writes) {
                    const int16_t reg = fs.slot_register[std::size_t(p.index)];
                    const uint32_t b = out.slot[std::size_t(p.index)];
                    if (reg != opcode::kNoRegister && b != 0) out.last[std::size_t(reg)] = b;
                }
            }
            // The register written can differ from one way out of the word to another, so each
            // target gets its own copy of the state. Targets outside the code are dropped.
            flow_->each_way(i, [&](int64_t t, int written) {
                if (t < 0 || t >= int64_t(n_)) return;
                BState s = out;
                if (written != opcode::kNoRegister) {
                    s.last[std::size_t(written)] = written_for(i, uint32_t(written));
                    const bool opens = opcode::op(w) == uint8_t(Op::NEWUPVAL) && written == int(opcode::a(w)) &&
                                       opcode::opened_register(w) != opcode::kNoRegister;
                    // Any write other than a NEWUPVAL opening its cell overwrites what the
                    // register held, so the note is cleared.
                    s.held[std::size_t(written)] = opens ? wr.cell_binding : 0;
                }
                merge(uint32_t(t), s);
            });
        }
    }

    // The bindings that last wrote r on some path to word i, and whether
    // some path from the entry wrote it nowhere.
    struct Writers {
        std::set<uint32_t> bindings;
        bool none = false;
    };
    // Searches backwards from word i and stops on each path at a word that writes r, since older
    // writes are hidden by it. It builds the predecessor lists anew on each call, which is
    // affordable because check_read asks only when paths differ.
    Writers writers_of(uint32_t i, uint32_t r) const {
        std::vector<std::vector<uint32_t>> preds(n_);
        for (uint32_t p = 0; p < n_; ++p) {
            if (!in_[p].reached) continue;
            flow_->each_way(p, [&](int64_t t, int) {
                if (t >= 0 && t < int64_t(n_)) preds[std::size_t(t)].push_back(p);
            });
        }
        std::set<uint32_t> writers;
        bool entry = false;
        std::vector<bool> seen(n_, false);
        // Word i starts on the stack without being marked as seen, so a loop that leads back to it
        // still has its own write examined.
        std::vector<uint32_t> stack{i};
        while (!stack.empty()) {
            const uint32_t at = stack.back();
            stack.pop_back();
            if (at == 0) entry = true;
            for (uint32_t p : preds[at]) {
                if (seen[p]) continue;
                seen[p] = true;
                bool writes = false;
                flow_->each_way(p, [&](int64_t t, int written) {
                    if (t == int64_t(at) && written == int(r)) writes = true;
                });
                if (writes) {
                    writers.insert(written_for(p, r));
                } else {
                    stack.push_back(p);
                }
            }
        }
        // Arriving at word 0 without a write means "unwritten" only for registers past the entry
        // record; the others count as set on entry.
        return Writers{writers, entry && r >= rec_.entry.size()};
    }

    // Compares the binding a read was compiled for with the one that last wrote the register. The
    // cases go from certain to unclear: no binding at all, a match, never written, and last a
    // mismatch that has to be explained.
    void check_read(uint32_t i, uint32_t r, uint32_t b, const BState& s, const char* how) {
        const std::string text = opcode::text(rec_.code[i]);
        if (b == 0) {
            add(i, "no binding", fmt::format("{} {} r{}, which no binding held when it was compiled", text, how, r));
            return;
        }
        if (s.last[r] == b) return;
        if (s.last[r] == 0) {
            add(i, "unwritten read",
                fmt::format("{} {} r{} for {}, which no path from the entry wrote", text, how, r, describe(b)));
            return;
        }
        std::string others;
        bool unwritten = false;
        // kMany does not say who wrote the register, so the writers are looked up just for the
        // message.
        if (s.last[r] == kMany) {
            const Writers w = writers_of(i, r);
            for (uint32_t wb : w.bindings) {
                if (wb != b) others += (others.empty() ? "" : ", ") + describe(wb);
            }
            unwritten = w.none;
        } else {
            others = describe(s.last[r]);
        }
        // Only the expected binding was found as a writer, so what differs is a path without a
        // write. For example, 4 on one path and 0 on the other merge to kMany, and this is
        // reported as an unwritten read.
        if (others.empty()) {
            add(i, "unwritten read",
                fmt::format("{} {} r{} for {}, which some path from the entry never wrote", text, how, r, describe(b)));
            return;
        }
        add(i, "wrong binding",
            fmt::format("{} {} r{} for {}, but some path last wrote it for {}{}", text, how, r, describe(b), others,
                        unwritten ? " (and some path wrote it nowhere)" : ""));
    }

    void check(uint32_t i) {
        // An unreached word still has the blank state, against which each of its reads would look
        // unwritten.
        if (!in_[i].reached) return;
        const uint32_t w = rec_.code[i];
        const std::string text = opcode::text(w);
        const WordRecord& wr = rec_.words[i];
        const BState s = entering(i);
        for (const OperandUse& u : wr.uses) {
            if (u.reg >= rec_.own_regs) {
                add(i, "outside window",
                    fmt::format("{} {} r{} outside the window of {} this compilation allocated", text,
                                u.write ? "writes" : "reads", u.reg, rec_.own_regs));
            }
            // Reads are held against the state before the word, so a write by the same word cannot
            // satisfy them. For a write it is enough that some binding is recorded.
            if (!u.write) {
                check_read(i, u.reg, u.binding, s, "reads");
            } else if (u.binding == 0) {
                add(i, "no binding", fmt::format("{} writes r{}, which no binding held when it was compiled", text, u.reg));
            }
        }
        // Cells.
        const int opened = opcode::opened_register(w);
        if (opened != opcode::kNoRegister) {
            if (uint32_t(opened) >= rec_.own_regs) {
                add(i, "outside window", fmt::format("{} opens a cell over r{} outside the window of {}", text, opened,
                                                     rec_.own_regs));
            }
            // The range test comes first because the next branch uses the id as an index into the
            // bindings. An opened cell must lie over the very register its binding was declared
            // in.
            if (wr.cell_binding == 0 || wr.cell_binding > rec_.bindings.size()) {
                add(i, "wrong cell", fmt::format("{} opens a cell for no binding", text));
            } else if (rec_.bindings[wr.cell_binding - 1].reg != opened) {
                add(i, "wrong cell", fmt::format("{} opens the cell of {} over r{}", text, describe(wr.cell_binding), opened));
            }
        }
        const opcode::PoolOperand p = opcode::pool_operand(w);
        // Words that renew a slot are left out: they set its binding and do not rely on it. A
        // cell_binding of 0 means the record names no binding to compare with.
        const bool own_use = p.pool == opcode::Pool::Cell && wr.cell_binding != 0 &&
                             (p.cell == opcode::CellUse::Reads || p.cell == opcode::CellUse::Writes);
        if (own_use && p.index >= 0 && uint32_t(p.index) < kMaxFrameUpvalues) {
            const uint32_t k = uint32_t(p.index);
            // An unknown slot (0) fails here as well, since no single binding is known to hold on
            // all paths.
            if (s.slot[k] != wr.cell_binding) {
                add(i, "wrong cell", fmt::format("{} means the cell of {}, but slot {} holds the cell of {} on some path",
                                                 text, describe(wr.cell_binding), k, describe(s.slot[k])));
            } else if (p.cell == opcode::CellUse::Reads) {
                // While the cell still lies over a register, reading it reads that register, so
                // the same rule applies there. With no register behind the slot there is nothing
                // more to compare.
                const int16_t reg = flow_->in(i).slot_register[k];
                if (reg != opcode::kNoRegister) check_read(i, uint32_t(reg), wr.cell_binding, s, "reads through its cell");
            }
        }
    }
};

}  // namespace

// Findings are appended to out and earlier ones stay. The walk is a temporary, so the references
// it holds end with this call.
void verify_bindings(const FunctionRecord& rec, const RegMethod& m, const std::string& name, const Surroundings& s,
                     std::vector<Finding>& out) {
    BindingWalk(rec, m, name, s, out).run();
}

}  // namespace morlix::verify
