#include "verifier.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>

#include <fmt/format.h>

#include "vm/compiler/bytecode_listing.hpp"
#include "vm/interp/frame.hpp"
#include "vm/interp/opcode.hpp"

namespace morlix::verify {

RegSet entry_written(const RegMethod& m) {
    RegSet s;
    for (uint32_t r = 0; r < m.num_args; ++r) s.set(r);
    return s;
}

namespace {

using opcode::Pool;

// The facts of one path point: the registers written on every path to it
// and the cells the activation surely has there.
// and the cells the activation surely has there; of the cells it opened
// over its own registers, which register each stands for (the slot's, and
// the register's that holds a new cell), else kNoRegister.
struct State {
    bool reached = false;
    RegSet written;
    uint32_t cells = 0;
    std::array<int16_t, kMaxFrameUpvalues> slot_register;
    std::array<int16_t, 256> cell_register;

    State() {
        slot_register.fill(opcode::kNoRegister);
        cell_register.fill(opcode::kNoRegister);
    }
};

// Where two paths disagree on what a cell stands for, it stands for none.
template <std::size_t N>
bool meet(std::array<int16_t, N>& into, const std::array<int16_t, N>& other) {
    bool changed = false;
    for (std::size_t k = 0; k < N; ++k) {
        if (into[k] != other[k] && into[k] != opcode::kNoRegister) {
            into[k] = opcode::kNoRegister;
            changed = true;
        }
    }
    return changed;
}

// The argument count a selector's name gives it.
uint32_t arguments_of_name(const std::string& name) {
    if (name.empty()) return 0;
    const uint32_t colons = static_cast<uint32_t>(std::count(name.begin(), name.end(), ':'));
    if (name.back() == ':') return colons;
    const unsigned char first = static_cast<unsigned char>(name[0]);
    return (std::isalpha(first) || first == '_') ? 0 : 1;
}

class Walk {
public:
    Walk(const RegMethod& m, const std::string& name, const Surroundings& s)
        : m_(m), name_(name), s_(s), n_(static_cast<uint32_t>(m.code.size())), in_(n_) {}

    std::vector<Finding> run() {
        if (m_.num_args > m_.num_regs) {
            add(0, "outside window", fmt::format("{} parameters in a window of {}", m_.num_args, m_.num_regs));
        }
        find_pairs();
        flow();
        for (uint32_t i = 0; i < n_; ++i) check(i);
        return std::move(findings_);
    }

private:
    const RegMethod& m_;
    const std::string& name_;
    const Surroundings& s_;
    const uint32_t n_;
    std::vector<State> in_;
    std::vector<bool> second_;  // the second word of a pair
    std::vector<Finding> findings_;

    uint32_t next_word(uint32_t i) const { return i + 1 < n_ ? m_.code[i + 1] : 0; }

    void add(uint32_t i, const char* kind, std::string detail) {
        findings_.push_back(Finding{name_, i, kind, std::move(detail)});
    }

    // The cells a new activation has: those its Block hands it.
    uint32_t handed_cells() const {
        return std::min<uint32_t>(static_cast<uint32_t>(m_.upvalue_names.size()), kMaxFrameUpvalues);
    }

    void find_pairs() {
        second_.assign(n_ + 1, false);
        for (uint32_t i = 0; i + 1 < n_; ++i) {
            if (opcode::word_flow(m_.code[i], m_.code[i + 1]).pairs_with_next) second_[i + 1] = true;
        }
    }

    const RegMethod* block(int32_t bx) const {
        if (!s_.blocks || bx < 1 || std::size_t(bx) > s_.blocks->size()) return nullptr;
        return &(*s_.blocks)[std::size_t(bx) - 1];
    }

    bool is_selector_constant(int32_t k) const {
        return k >= 0 && std::size_t(k) < m_.constants.size() && m_.constants[std::size_t(k)].is_symbol();
    }

    opcode::WordContext context(uint32_t w) const {
        opcode::WordContext ctx;
        const opcode::PoolOperand p = opcode::pool_operand(w);
        if (p.pool == Pool::Selector && is_selector_constant(p.index)) {
            ctx.selector_args = static_cast<uint32_t>((m_.constants[std::size_t(p.index)].bits() >> 24) & 0xFF);
        }
        if (p.pool == Pool::Block) {
            if (const RegMethod* b = block(p.index)) ctx.block_cells = static_cast<uint32_t>(b->upvalue_names.size());
        }
        return ctx;
    }

    // Every way out of word i: (target, register written or none).
    template <class F>
    void each_way(uint32_t i, F&& f) const {
        const uint32_t w = m_.code[i];
        const opcode::WordFlow wf = opcode::word_flow(w, next_word(i));
        if (wf.to_next) f(int64_t(i) + 1, wf.next_writes);
        if (wf.to_skip) f(int64_t(i) + 2, wf.skip_writes);
        if (opcode::is_jump(w)) f(int64_t(i) + opcode::jump_offset(w), opcode::kNoRegister);
        if (opcode::op(w) == uint8_t(Op::PUSHHANDLER)) {
            f(int64_t(opcode::handler_resume(m_.code.data(), n_, i)), int(opcode::a(w)));
        }
    }

    void flow() {
        if (n_ == 0) return;
        std::vector<uint32_t> work;
        auto merge = [&](uint32_t t, const State& s) {
            State& d = in_[t];
            if (!d.reached) {
                d = s;
                work.push_back(t);
                return;
            }
            const RegSet both = d.written & s.written;
            const uint32_t cells = std::min(d.cells, s.cells);
            bool changed = both != d.written || cells != d.cells;
            d.written = both;
            d.cells = cells;
            changed = meet(d.slot_register, s.slot_register) || changed;
            changed = meet(d.cell_register, s.cell_register) || changed;
            if (changed) work.push_back(t);
        };
        State entry;
        entry.reached = true;
        entry.written = entry_written(m_);
        entry.cells = handed_cells();
        merge(0, entry);
        while (!work.empty()) {
            const uint32_t i = work.back();
            work.pop_back();
            const uint32_t w = m_.code[i];
            State out = in_[i];
            if (opcode::appends_cell(w) && out.cells < kMaxFrameUpvalues) {
                out.slot_register[out.cells++] = out.cell_register[opcode::a(w)];
            }
            const opcode::PoolOperand p = opcode::pool_operand(w);
            if (p.pool == Pool::Cell && p.index >= 0 && uint32_t(p.index) < kMaxFrameUpvalues) {
                int16_t& slot = out.slot_register[std::size_t(p.index)];
                if (p.cell == opcode::CellUse::Renews) slot = int16_t(opcode::opened_register(w));
                if (p.cell == opcode::CellUse::Writes && slot != opcode::kNoRegister) out.written.set(std::size_t(slot));
            }
            each_way(i, [&](int64_t t, int written) {
                if (t < 0 || t >= int64_t(n_)) return;
                State s = out;
                if (written != opcode::kNoRegister) {
                    s.written.set(std::size_t(written));
                    // A new open cell stands for its register until A is written again.
                    const bool opens = opcode::op(w) == uint8_t(Op::NEWUPVAL) && written == int(opcode::a(w));
                    s.cell_register[std::size_t(written)] = int16_t(opens ? opcode::opened_register(w) : opcode::kNoRegister);
                }
                merge(uint32_t(t), s);
            });
        }
    }

    // The register of this activation that word i reads through a cell, or
    // kNoRegister.
    int read_through_cell(uint32_t i) const {
        const opcode::PoolOperand p = opcode::pool_operand(m_.code[i]);
        const bool reads = p.cell == opcode::CellUse::Reads || p.cell == opcode::CellUse::Renews;
        if (p.pool != Pool::Cell || !reads || p.index < 0 ||
            uint32_t(p.index) >= in_[i].cells) {
            return opcode::kNoRegister;
        }
        return in_[i].slot_register[std::size_t(p.index)];
    }

    void check_register(uint32_t i, uint32_t r, const char* how) {
        if (r >= m_.num_regs) {
            add(i, "outside window", fmt::format("{} r{} in a window of {}", how, r, m_.num_regs));
        }
    }

    void check(uint32_t i) {
        const uint32_t w = m_.code[i];
        const std::string text = opcode::text(w);
        const State& s = in_[i];
        // Registers read: inside the window, and written on every path here.
        const opcode::RegisterReads reads = opcode::exact_register_reads(w, context(w));
        std::vector<uint32_t> regs(reads.regs.begin(), reads.regs.begin() + reads.count);
        for (uint32_t k = 0; k < reads.run_length; ++k) regs.push_back(reads.run_first + k);
        if (s.reached) {
            if (const int through = read_through_cell(i); through != opcode::kNoRegister) regs.push_back(uint32_t(through));
        }
        std::sort(regs.begin(), regs.end());
        regs.erase(std::unique(regs.begin(), regs.end()), regs.end());
        for (uint32_t r : regs) {
            check_register(i, r, "reads");
            if (r < m_.num_regs && s.reached && !s.written.test(r)) {
                add(i, "unwritten read", fmt::format("{} reads r{}, which some path from the entry never wrote",
                                                     text, r));
            }
        }
        // Registers written, and the ways out.
        each_way(i, [&](int64_t t, int written) {
            if (written != opcode::kNoRegister) check_register(i, uint32_t(written), "writes");
            if (t < 0 || t >= int64_t(n_)) {
                add(i, "bad jump", fmt::format("{} goes on at {}, outside the {} words", text, t, n_));
            } else if (second_[std::size_t(t)] && t != int64_t(i) + 1) {
                add(i, "bad jump", fmt::format("{} goes on at {}, the second word of a pair", text, t));
            }
        });
        check_pair(i, w, text);
        check_pool(i, w, text, s);
    }

    void check_pair(uint32_t i, uint32_t w, const std::string& text) {
        if (!second_[i + 1] || i + 1 >= n_) return;
        const uint32_t next = m_.code[i + 1];
        const uint8_t o = opcode::op(w), no = opcode::op(next);
        bool ok = true;
        if (o == uint8_t(Op::SELFCALL)) {
            ok = no == uint8_t(Op::SEND) && opcode::a(next) == opcode::a(w) && opcode::b(next) == opcode::b(w);
        } else if (o == uint8_t(Op::PRIMITIVE)) {
            ok = no == uint8_t(Op::RETURN) && opcode::a(next) == opcode::a(w);
        }
        if (!ok) add(i, "bad jump", fmt::format("{} is followed by {}, not its own second word", text, opcode::text(next)));
    }

    void check_pool(uint32_t i, uint32_t w, const std::string& text, const State& s) {
        const opcode::PoolOperand p = opcode::pool_operand(w);
        const int32_t k = p.index;
        switch (p.pool) {
            case Pool::No: break;
            case Pool::Constant:
                if (k < 0 || std::size_t(k) >= m_.constants.size()) {
                    add(i, "bad index", fmt::format("{}: constant {} of {}", text, k, m_.constants.size()));
                }
                break;
            case Pool::Selector:
                if (k < 0 || std::size_t(k) >= m_.constants.size()) {
                    add(i, "bad index", fmt::format("{}: constant {} of {}", text, k, m_.constants.size()));
                } else if (!is_selector_constant(k)) {
                    add(i, "bad index", fmt::format("{}: constant {} is no selector constant", text, k));
                } else if (s_.symbols) {
                    const NanValue sel = m_.constants[std::size_t(k)];
                    const uint32_t id = sel.as_symbol();
                    const uint32_t argc = static_cast<uint32_t>((sel.bits() >> 24) & 0xFF);
                    if (id >= s_.symbols->size()) {
                        add(i, "bad index", fmt::format("{}: selector constant {} names no symbol", text, k));
                    } else if (arguments_of_name(s_.symbols->name(id)) != argc) {
                        add(i, "bad index", fmt::format("{}: selector constant {} gives #{} {} arguments", text, k,
                                                        s_.symbols->name(id), argc));
                    }
                }
                break;
            case Pool::String:
                if (k < 0 || std::size_t(k) >= m_.strings.size()) {
                    add(i, "bad index", fmt::format("{}: string {} of {}", text, k, m_.strings.size()));
                }
                break;
            case Pool::Block:
                if (s_.blocks && !block(k)) {
                    add(i, "bad index", fmt::format("{}: method {} is none of the {} block methods (1..{})", text, k,
                                                    s_.blocks->size(), s_.blocks->size()));
                }
                break;
            case Pool::Cell:
                if (s.reached && (k < 0 || uint32_t(k) >= s.cells)) {
                    add(i, "bad index", fmt::format("{}: cell {}, where some path has only {}", text, k, s.cells));
                }
                break;
        }
    }
};

}  // namespace

std::vector<Finding> verify_function(const RegMethod& m, const std::string& name, const Surroundings& s) {
    return Walk(m, name, s).run();
}

std::vector<NamedFunction> name_functions(const RegMethod* main, const std::vector<RegMethod>& blocks,
                                          const std::vector<RegMethod>& methods, const SymbolTable& symbols,
                                          const std::function<std::string(uint32_t)>& class_name,
                                          std::size_t first_block, std::size_t first_method) {
    auto method_name = [&](const RegMethod& m) {
        const std::string sel = m.selector_id < symbols.size() ? symbols.name(m.selector_id)
                                                                : fmt::format("selector#{}", m.selector_id);
        if (!m.class_id) return sel;
        return fmt::format("{}{}>>{}", class_name(*m.class_id), m.is_class_method ? " class" : "", sel);
    };
    // The function whose CLOSURE makes each block.
    std::vector<std::string> own(blocks.size());
    for (std::size_t k = 0; k < methods.size(); ++k) own.push_back(method_name(methods[k]));
    std::vector<long> parent(blocks.size(), -1);  // index into blocks, methods (offset), or -2: main
    auto note = [&](const RegMethod& f, long who) {
        for (uint32_t w : f.code) {
            if (opcode::op(w) != uint8_t(Op::CLOSURE)) continue;
            const int32_t bx = opcode::sbx(w);
            if (bx >= 1 && std::size_t(bx) <= blocks.size() && parent[std::size_t(bx) - 1] == -1) {
                parent[std::size_t(bx) - 1] = who;
            }
        }
    };
    if (main) note(*main, -2);
    for (std::size_t k = 0; k < methods.size(); ++k) note(methods[k], long(blocks.size() + k));
    for (std::size_t k = 0; k < blocks.size(); ++k) note(blocks[k], long(k));
    std::map<std::size_t, std::string> memo;
    std::function<std::string(std::size_t, int)> block_name = [&](std::size_t k, int depth) -> std::string {
        if (auto it = memo.find(k); it != memo.end()) return it->second;
        std::string of;
        const long p = parent[k];
        if (p == -2) {
            of = "main";
        } else if (p == -1 || depth > 64) {
            of = "nothing";
        } else if (std::size_t(p) >= blocks.size()) {
            of = own[std::size_t(p)];
        } else {
            of = block_name(std::size_t(p), depth + 1);
        }
        return memo[k] = fmt::format("block {} of {}", k, of);
    };
    std::vector<NamedFunction> out;
    for (std::size_t k = first_method; k < methods.size(); ++k) out.push_back({method_name(methods[k]), &methods[k]});
    for (std::size_t k = first_block; k < blocks.size(); ++k) out.push_back({block_name(k, 0), &blocks[k]});
    if (main) out.push_back({"main", main});
    return out;
}

std::string finding_line(const Finding& f) {
    return fmt::format("{}: {}: {}: {}", f.function, f.index, f.kind, f.detail);
}

std::string verify_all(const std::vector<NamedFunction>& functions, const Surroundings& s, std::size_t* count) {
    std::string out;
    std::size_t total = 0;
    for (const NamedFunction& f : functions) {
        const std::vector<Finding> found = verify_function(*f.method, f.name, s);
        if (found.empty()) continue;
        total += found.size();
        for (const Finding& x : found) out += finding_line(x) + "\n";
        out += fmt::format("listing of {} ({} registers, {} parameters):\n", f.name, f.method->num_regs,
                           f.method->num_args);
        out += listing_with_lines(*f.method);
    }
    if (count) *count = total;
    return out;
}

}  // namespace morlix::verify
