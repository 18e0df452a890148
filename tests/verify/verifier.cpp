/*
 * Checks compiled register-machine functions without running them and reports what breaks the
 * rules of the code as findings. Callers first let name_functions list and name the functions,
 * then attach_records hang the compiler's records on them, and then verify_all turns them into a
 * text report. For one function, flow_of describes the code to the flow analysis, and Walk
 * compares each word with the state that analysis gives it. A finding does not stop the walk, so
 * one pass can report several. The results hold pointers into the caller's vectors of methods,
 * blocks and records, which must neither move nor die while they are in use.
 */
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

// Arguments arrive in the lowest registers, so a function of 2 parameters starts with r0 and r1
// written. The bound of 256 keeps the set within the register range whatever num_args says.
RegSet entry_written(const RegMethod& m) {
    RegSet s;
    for (uint32_t r = 0; r < m.num_args && r < 256; ++r) s.set(r);
    return s;
}

// The result points at the code and constants of `m` and at the block vector of `s`, so these must
// outlive it; `s` itself need not, as its base is copied.
flow::Function flow_of(const RegMethod& m, const Surroundings& s) {
    flow::Function f;
    f.code = &m.code;
    f.constants = &m.constants;
    f.num_args = m.num_args;
    f.handed_cells = static_cast<uint32_t>(m.upvalue_names.size());
    // Without a list of blocks, block_cells stays empty.
    if (s.blocks) {
        const std::vector<RegMethod>* blocks = s.blocks;
        const uint32_t base = s.block_base;
        f.block_cells = [blocks, base](int32_t bx) -> std::optional<uint32_t> {
            // Bx counts from 1 and includes the functions before the first block: with a base of
            // 4, Bx 5 is blocks[0] and Bx 7 is blocks[2]. The 64-bit signed subtraction lets a Bx
            // that is too small come out negative and be refused, instead of wrapping to a large
            // index.
            const int64_t b = int64_t(bx) - 1 - int64_t(base);
            if (b < 0 || std::size_t(b) >= blocks->size()) return std::nullopt;
            return static_cast<uint32_t>((*blocks)[std::size_t(b)].upvalue_names.size());
        };
    }
    return f;
}

namespace {

using opcode::Pool;

// The argument count a selector's name gives it.
uint32_t arguments_of_name(const std::string& name) {
    // "at:put:" gives 2, "size" gives 0 and "+" gives 1. A name with a colon that does not end in
    // one is judged by its first character alone.
    if (name.empty()) return 0;
    const uint32_t colons = static_cast<uint32_t>(std::count(name.begin(), name.end(), ':'));
    if (name.back() == ':') return colons;
    const unsigned char first = static_cast<unsigned char>(name[0]);
    return (std::isalpha(first) || first == '_') ? 0 : 1;
}


// The verification of one function. It keeps references to its arguments, so they must live as
// long as it does, and run() moves the findings out, so an instance serves for one run.
class Walk {
public:
    Walk(const RegMethod& m, const std::string& name, const Surroundings& s, const FunctionRecord* rec)
        : m_(m),
          name_(name),
          s_(s),
          rec_(rec),
          n_(static_cast<uint32_t>(m.code.size())),
          window_(rec ? rec->own_regs : m.num_regs),
          f_(flow_of(m, s)),
          flow_(f_) {}

    std::vector<Finding> run() {
        if (m_.num_args > window_) {
            add(0, "outside window", fmt::format("{} parameters in a window of {}", m_.num_args, window_));
        }
        // Both tables must be filled before the first check(): the jump and pair checks read
        // second_, the callee check reads block_in_.
        find_pairs();
        find_blocks();
        for (uint32_t i = 0; i < n_; ++i) check(i);
        if (rec_) verify_bindings(*rec_, m_, name_, s_, findings_);
        return std::move(findings_);
    }

private:
    const RegMethod& m_;
    const std::string& name_;
    const Surroundings& s_;
    const FunctionRecord* rec_;
    const uint32_t n_;
    // The window registers must lie in: the function's own compilation's
    // when its record is known, else the function's.
    const uint32_t window_;
    // flow_ is built from f_, and members are initialised in the order they are declared, so f_
    // has to stay in front of it.
    const flow::Function f_;
    const flow::Flow flow_;
    std::vector<bool> second_;  // the second word of a pair
    // The block method (CLOSURE's Bx) each register surely holds at each
    // word, else 0.
    std::vector<std::array<int32_t, 256>> block_in_;
    std::vector<Finding> findings_;

    // Which block each register surely holds: made by CLOSURE, copied by MOVE.
    void find_blocks() {
        // A forward pass over a worklist until nothing changes. The first path to reach a word
        // sets its state; a later path can only turn entries to 0, so each word's state changes a
        // bounded number of times and the loop ends.
        block_in_.assign(n_, {});
        std::vector<bool> reached(n_, false);
        std::vector<uint32_t> work;
        auto merge = [&](uint32_t t, const std::array<int32_t, 256>& s) {
            if (!reached[t]) {
                reached[t] = true;
                block_in_[t] = s;
                work.push_back(t);
                return;
            }
            bool changed = false;
            for (std::size_t r = 0; r < 256; ++r) {
                // Paths that disagree leave the register unknown: r3 holding block 5 on one path
                // and block 7 on another becomes 0. An entry already 0 stays 0, whatever the new
                // path brings.
                if (block_in_[t][r] != s[r] && block_in_[t][r] != 0) {
                    block_in_[t][r] = 0;
                    changed = true;
                }
            }
            if (changed) work.push_back(t);
        };
        // At the entry no register is known to hold a block, not even a parameter. Empty code has
        // no word 0 to start from.
        if (n_ > 0) merge(0, {});
        while (!work.empty()) {
            const uint32_t i = work.back();
            work.pop_back();
            const uint32_t w = m_.code[i];
            flow_.each_way(i, [&](int64_t t, int written) {
                // Ways that leave the code are dropped here, because check() reports them.
                if (t < 0 || t >= int64_t(n_)) return;
                // Each way gets its own copy, since the register written belongs to the way, and
                // merge may change block_in_[i] itself when a word goes on at itself.
                std::array<int32_t, 256> s = block_in_[i];
                if (written != opcode::kNoRegister) {
                    // A write by any opcode other than CLOSURE and MOVE leaves 0, so a register
                    // that is reused forgets its block.
                    int32_t held = 0;
                    if (opcode::op(w) == uint8_t(Op::CLOSURE)) held = opcode::sbx(w);
                    if (opcode::op(w) == uint8_t(Op::MOVE)) held = block_in_[i][opcode::b(w)];
                    s[std::size_t(written)] = held;
                }
                merge(uint32_t(t), s);
            });
        }
    }

    // The false marks the finding as one in the final code, so its index refers to m_.code.
    void add(uint32_t i, const char* kind, std::string detail) {
        findings_.push_back(Finding{name_, i, false, kind, std::move(detail)});
    }

    void find_pairs() {
        // The extra entry lets check_pair read second_[i + 1] for the last word too.
        second_.assign(n_ + 1, false);
        for (uint32_t i = 0; i + 1 < n_; ++i) {
            if (opcode::word_flow(m_.code[i], m_.code[i + 1]).pairs_with_next) second_[i + 1] = true;
        }
    }

    const RegMethod* block(int32_t bx) const {
        const int64_t b = int64_t(bx) - 1 - int64_t(s_.block_base);
        if (!s_.blocks || b < 0 || std::size_t(b) >= s_.blocks->size()) return nullptr;
        return &(*s_.blocks)[std::size_t(b)];
    }

    bool is_selector_constant(int32_t k) const {
        return k >= 0 && std::size_t(k) < m_.constants.size() && m_.constants[std::size_t(k)].is_symbol();
    }

    // Measured against window_, not num_regs: with a record whose own_regs is 6, r7 is reported
    // even if the function has 10 registers.
    void check_register(uint32_t i, uint32_t r, const char* how) {
        if (r >= window_) {
            add(i, "outside window", fmt::format("{} r{} in a window of {}", how, r, window_));
        }
    }

    // A call whose callee is known: a SELFCALL re-enters the running block
    // with one argument; a CALLBLOCK of a block made here hands it no more
    // arguments than it takes.
    void check_callee(uint32_t i, uint32_t w, const std::string& text) {
        if (opcode::op(w) == uint8_t(Op::SELFCALL) && m_.num_args != 1) {
            add(i, "bad call", fmt::format("{} hands the running function one argument; it takes {}", text, m_.num_args));
        }
        if (opcode::op(w) != uint8_t(Op::CALLBLOCK)) return;
        // This is the state before word i. A 0 means the block is not surely known, and then the
        // argument count goes unchecked.
        const int32_t bx = block_in_[i][opcode::b(w)];
        const RegMethod* callee = bx != 0 ? block(bx) : nullptr;
        if (callee && opcode::c(w) > callee->num_args) {
            add(i, "bad call", fmt::format("{} hands {} arguments to block method {}, which takes {}", text, opcode::c(w),
                                           bx, callee->num_args));
        }
    }

    // Ranges, jump targets, pairs and pool indices are checked even in words no path reaches;
    // unwritten reads, known callees and cell counts need a reached state.
    void check(uint32_t i) {
        const uint32_t w = m_.code[i];
        const std::string text = opcode::text(w);
        const flow::State& s = flow_.in(i);
        // Registers read: inside the window, and written on every path here.
        for (uint32_t r : flow_.reads(i)) {
            check_register(i, r, "reads");
            // Registers from num_regs up are left to the window check, so without a record a
            // register out of range gives one finding for the read, not two.
            if (r < m_.num_regs && s.reached && !s.written.test(r)) {
                add(i, "unwritten read", fmt::format("{} reads r{}, which some path from the entry never wrote",
                                                     text, r));
            }
        }
        // Registers written, and the ways out.
        flow_.each_way(i, [&](int64_t t, int written) {
            if (written != opcode::kNoRegister) check_register(i, uint32_t(written), "writes");
            // A target equal to n_ is also outside: it means running off the end of the code.
            if (t < 0 || t >= int64_t(n_)) {
                add(i, "bad jump", fmt::format("{} goes on at {}, outside the {} words", text, t, n_));
            } else if (second_[std::size_t(t)] && t != int64_t(i) + 1) {
                add(i, "bad jump", fmt::format("{} goes on at {}, the second word of a pair", text, t));
            }
        });
        if (const int opened = opcode::opened_register(w); opened != opcode::kNoRegister) {
            check_register(i, uint32_t(opened), "opens a cell over");
        }
        check_pair(i, w, text);
        check_pool(i, w, text, s);
        if (s.reached) check_callee(i, w, text);
    }

    void check_pair(uint32_t i, uint32_t w, const std::string& text) {
        if (!second_[i + 1] || i + 1 >= n_) return;
        const uint32_t next = m_.code[i + 1];
        const uint8_t o = opcode::op(w), no = opcode::op(next);
        bool ok = true;
        // The SEND after a SELFCALL must name the same a and b, and the RETURN after a PRIMITIVE
        // the same a. Other opcodes that form pairs pass without a comparison.
        if (o == uint8_t(Op::SELFCALL)) {
            ok = no == uint8_t(Op::SEND) && opcode::a(next) == opcode::a(w) && opcode::b(next) == opcode::b(w);
        } else if (o == uint8_t(Op::PRIMITIVE)) {
            ok = no == uint8_t(Op::RETURN) && opcode::a(next) == opcode::a(w);
        }
        if (!ok) add(i, "bad jump", fmt::format("{} is followed by {}, not its own second word", text, opcode::text(next)));
    }

    void check_pool(uint32_t i, uint32_t w, const std::string& text, const flow::State& s) {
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
                    // The constant carries its argument count in bits 24 to 31, beside the symbol
                    // id. The constant for #at:put: must hold 2 there, to agree with the count its
                    // name gives.
                    const uint32_t argc = static_cast<uint32_t>((sel.bits() >> 24) & 0xFF);
                    // The id is tested first because the name can be looked up only for an id the
                    // table holds.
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
                // With no block list there is nothing to compare Bx with, so it passes.
                if (s_.blocks && !block(k)) {
                    add(i, "bad index", fmt::format("{}: method {} is none of the {} block methods (1..{})", text, k,
                                                    s_.blocks->size(), s_.blocks->size()));
                }
                break;
            case Pool::Cell:
                // s.cells is what the poorest path offers: with 2 cells, indices 0 and 1 pass and
                // 2 is reported.
                if (s.reached && (k < 0 || uint32_t(k) >= s.cells)) {
                    add(i, "bad index", fmt::format("{}: cell {}, where some path has only {}", text, k, s.cells));
                }
                break;
        }
    }
};

}  // namespace

std::vector<Finding> verify_function(const RegMethod& m, const std::string& name, const Surroundings& s,
                                     const FunctionRecord* record) {
    return Walk(m, name, s, record).run();
}

void attach_records(std::vector<NamedFunction>& functions, const std::vector<FunctionRecord>& records,
                    const RegMethod* main, const std::vector<RegMethod>& blocks,
                    const std::vector<RegMethod>& methods) {
    for (NamedFunction& f : functions) {
        for (const FunctionRecord& r : records) {
            const RegMethod* of = nullptr;
            if (r.kind == FunctionRecord::Kind::Main) of = main;
            if (r.kind == FunctionRecord::Kind::Block && r.index < blocks.size()) of = &blocks[r.index];
            if (r.kind == FunctionRecord::Kind::Method && r.index < methods.size()) of = &methods[r.index];
            // Matching is by address, so `functions` must have been made from these same vectors;
            // a copy of a method would find no record. The first matching record wins, and
            // f.record points into `records`.
            if (of == f.method) {
                f.record = &r;
                break;
            }
        }
    }
}

// Lists methods, then blocks, then main. first_method and first_block leave leading functions out
// of the list, but those still count as makers of blocks, and K stays the index in the whole
// `blocks` vector.
std::vector<NamedFunction> name_functions(const RegMethod* main, const std::vector<RegMethod>& blocks,
                                          const std::vector<RegMethod>& methods, const SymbolTable& symbols,
                                          const std::function<std::string(uint32_t)>& class_name,
                                          std::size_t first_block, std::size_t first_method, uint32_t block_base) {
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
            const int64_t b = int64_t(opcode::sbx(w)) - 1 - int64_t(block_base);
            // The first function found to make a block keeps it; main is scanned first, then the
            // methods, then the blocks.
            if (b >= 0 && std::size_t(b) < blocks.size() && parent[std::size_t(b)] == -1) parent[std::size_t(b)] = who;
        }
    };
    if (main) note(*main, -2);
    for (std::size_t k = 0; k < methods.size(); ++k) note(methods[k], long(blocks.size() + k));
    for (std::size_t k = 0; k < blocks.size(); ++k) note(blocks[k], long(k));
    std::map<std::size_t, std::string> memo;
    // Follows the makers outward: blocks[2] made in blocks[0] made in Foo>>bar is "block 2 of
    // block 0 of Foo>>bar". The depth limit ends the recursion when blocks name each other as
    // makers in a circle.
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
    return fmt::format("{}: {}{}: {}: {}", f.function, f.before_optimizer ? "before the optimizer " : "", f.index,
                       f.kind, f.detail);
}

// Returns an empty string when nothing was found. `count` may be null; otherwise it receives the
// total over all functions.
std::string verify_all(const std::vector<NamedFunction>& functions, const Surroundings& s, std::size_t* count) {
    std::string out;
    std::size_t total = 0;
    for (const NamedFunction& f : functions) {
        const std::vector<Finding> found = verify_function(*f.method, f.name, s, f.record);
        if (found.empty()) continue;
        total += found.size();
        for (const Finding& x : found) out += finding_line(x) + "\n";
        out += fmt::format("listing of {} ({} registers, {} parameters):\n", f.name, f.method->num_regs,
                           f.method->num_args);
        out += listing_with_lines(*f.method);
        // Findings from before the optimizer index the record's code, which the listing above does
        // not show, so that code is listed as well. It goes into a copy, leaving the function as
        // it was.
        const bool before = std::any_of(found.begin(), found.end(), [](const Finding& x) { return x.before_optimizer; });
        if (before && f.record) {
            RegMethod m = *f.method;
            m.code = f.record->code;
            m.line_table = f.record->lines;
            out += fmt::format("listing of {} before the optimizer ({} registers of its own):\n", f.name,
                               f.record->own_regs);
            out += listing_with_lines(m);
        }
    }
    if (count) *count = total;
    return out;
}

}  // namespace morlix::verify
