// Register bytecode to x86-64.  Each bytecode register lives in one 64-bit
// virtual register holding its NanValue word; small-integer arithmetic works
// on the low 32 bits and tags the result once.  What the code cannot finish
// goes back to the interpreter:
//   - with state: the registers known at that point are stored into the
//     window and jit_deopt records the instruction, which the interpreter
//     then executes itself (type guards, overflow, non-Array receivers, the
//     interrupt flag, self calls that gave up, the end of the code); for a
//     zero divisor, an allocation that must wait for a collection and an
//     Array size that is a heap object (a LargeInteger: the interpreter
//     raises its error) or beyond the limit, jit_deopt_keep records it and
//     the method stays compiled;
//   - without state: the marker alone, and the interpreter runs the frame
//     from its start (arithmetic on a value that surely is no small
//     integer, a zero divisor), but only
//     where no store into an Array can have happened yet.
// A native self call (depth above 0) never writes the window: it answers
// the marker, and its caller gives up at the SELFCALL.
#include "vm/jit/translate.hpp"

#include <cstddef>
#include <functional>
#include <vector>

#include "vm/jit/deopt.hpp"
#include "vm/jit/helpers.hpp"
#include "vm/interp/opcode.hpp"

namespace morlix::jit {

using namespace asmjit;

namespace {

constexpr uint64_t kNil = NanValue::kNilBits;
constexpr uint64_t kFalse = NanValue::kFalseBits;
constexpr uint64_t kTrue = NanValue::kTrueBits;
constexpr uint64_t kIntTag = NanValue::kIntBase;

class Translator {
public:
    Translator(x86::Compiler& cc, const RegMethod& m, const MethodFlow& f, JitCells* cells)
        : cc_(cc), m_(m), f_(f), cells_(cells) {}

    void build() {
        func_ = cc_.addFunc(FuncSignatureT<uint64_t, void*, void*, void*, uint64_t>(CallConvId::kHost));
        window_ = cc_.newIntPtr("window");
        heap_ = cc_.newIntPtr("heap");
        vm_ = cc_.newIntPtr("vm");
        x86::Gp r0 = cc_.newUInt64("arg0");
        func_->setArg(0, window_);
        func_->setArg(1, heap_);
        func_->setArg(2, vm_);
        func_->setArg(3, r0);

        const uint32_t n = f_.n, nregs = f_.nregs;
        regs_.resize(nregs);
        for (uint32_t r = 0; r < nregs; ++r) regs_[r] = cc_.newUInt64("r%u", r);
        labels_.resize(n + 1);
        for (auto& l : labels_) l = cc_.newLabel();
        for (int keep = 0; keep < 2; ++keep) {
            deopt_[keep].resize(n + 1);
            deopt_used_[keep].assign(n + 1, 0);
        }
        fused_.assign(n + 1, 0);
        is_target_.assign(n + 1, 0);
        for (uint32_t i = 0; i < n; ++i) {
            int64_t t = 0;
            if (jump_target(m_.code[i], i, n, t) > 0) is_target_[t] = 1;
        }
        marker_ = cc_.newLabel();

        // Arguments of any kind: each use that needs a small integer tests it.
        const uint32_t nargs = std::min<uint32_t>(m_.num_args, nregs);
        for (uint32_t k = 0; k < nargs; ++k) {
            if (k == 0) {
                cc_.mov(regs_[0], r0);
            } else {
                cc_.mov(regs_[k], x86::qword_ptr(window_, int32_t(8 * k)));
            }
        }
        for (uint32_t r = nargs; r < nregs; ++r) {
            if (f_.entry_loaded[r]) cc_.mov(regs_[r], x86::qword_ptr(window_, int32_t(8 * r)));
        }
        setup_array_views();

        for (i_ = 0; i_ < n; ++i_) {
            cc_.bind(labels_[i_]);
            if (f_.reached[i_] && !fused_[i_]) instruction(m_.code[i_]);
        }
        cc_.bind(labels_[n]);
        if (f_.reached[n]) cc_.jmp(deopt(n));  // past the end: the interpreter reports it

        for (std::size_t k = 0; k < cold_.size(); ++k) cold_[k]();
        for (int keep = 0; keep < 2; ++keep) {
            for (uint32_t i = 0; i <= n; ++i) {
                if (deopt_used_[keep][i]) emit_deopt(i, keep != 0);
            }
        }
        cc_.bind(marker_);
        cc_.ret(imm64(kJitDeoptMarker));
        cc_.endFunc();
    }

private:
    x86::Compiler& cc_;
    const RegMethod& m_;
    const MethodFlow& f_;
    JitCells* cells_;
    FuncNode* func_ = nullptr;
    x86::Gp window_, heap_, vm_;
    std::vector<x86::Gp> regs_;
    std::vector<Label> labels_;
    std::vector<Label> deopt_[2];        // [keeps the code] by position
    std::vector<uint8_t> deopt_used_[2];
    std::vector<uint8_t> is_target_;  // some jump lands on the instruction
    std::vector<uint8_t> fused_;      // a conditional jump already emitted with its comparison
    Label marker_;
    uint32_t i_ = 0;
    // Per register used as an Array: the word last seen there and its
    // elements' address and count (see array_view).
    struct ArrayView {
        bool used = false;
        x86::Gp word, data, size;
    };
    std::vector<ArrayView> views_;
    x86::Mem view_slot_;
    // Code kept out of the straight line (cache misses), emitted at the end.
    std::vector<std::function<void()>> cold_;

    // ---- Small pieces ----------------------------------------------------

    x86::Gp imm64(uint64_t v) {
        x86::Gp t = cc_.newUInt64();
        cc_.mov(t, v);
        return t;
    }
    x86::Gp cells_ptr() { return imm64(reinterpret_cast<uint64_t>(cells_)); }

    // The deoptimisation (with state) of instruction i.
    Label deopt(uint32_t i) { return deopt_label(i, false); }
    // The same, for an instruction that the interpreter completes on the
    // method's behalf: the method stays compiled (only at depth 0; a native
    // self call gives up as usual).
    Label deopt_keep(uint32_t i) { return deopt_label(i, true); }
    Label deopt_label(uint32_t i, bool keep) {
        if (!deopt_used_[keep][i]) {
            deopt_[keep][i] = cc_.newLabel();
            deopt_used_[keep][i] = 1;
        }
        return deopt_[keep][i];
    }
    // A give-up without state where restarting the frame is sound.
    Label bail(uint32_t i) { return f_.effect[i] ? deopt(i) : marker_; }

    void jump_unless_int(const x86::Gp& v, const Label& fail) {
        x86::Gp t = cc_.newInt64();
        cc_.mov(t, v);
        cc_.sar(t, 50);
        cc_.cmp(t, -1);
        cc_.jne(fail);
    }
    // Operand r of the current instruction must be a small integer; answers
    // false when it surely is not (the caller then gives up for good).
    bool need_int(uint8_t r, const Label& fail) {
        switch (int_use(f_.kind(i_, r))) {
            case IntUse::Known: return true;
            case IntUse::Check: jump_unless_int(regs_[r], fail); return true;
            case IntUse::Never: return false;
        }
        return false;
    }
    uint8_t kinds(uint8_t r) const { return f_.kind(i_, r); }

    // A := the small integer whose payload is in v32.
    void set_int(uint8_t a, const x86::Gp& v32) {
        x86::Gp t = cc_.newUInt64();
        cc_.mov(t.r32(), v32);
        cc_.or_(t, imm64(kIntTag));
        cc_.mov(regs_[a], t);
    }
    // A := true when the byte flag (0 or 1, zero-extended in flag64) is 1.
    void set_bool_from_flag(uint8_t a, const x86::Gp& flag64) {
        x86::Gp t = cc_.newUInt64();
        cc_.mov(t, flag64);
        cc_.shl(t, 32);
        cc_.add(t, imm64(kFalse));
        cc_.mov(regs_[a], t);
    }
    // A := true when condition `c` holds on the flags of the comparison
    // just made (mov and cmov leave the flags alone).  When the next
    // instruction is a conditional jump on A that no other jump lands on, it
    // is emitted here as a jump on those flags.
    void bool_result(uint8_t a, x86::CondCode c) {
        x86::Gp t = imm64(kTrue);
        cc_.mov(regs_[a], kFalse);
        cc_.cmov(c, regs_[a], t);
        const uint32_t next = i_ + 1;
        if (next >= f_.n || is_target_[next]) return;
        const uint32_t w = m_.code[next];
        const uint8_t op = opcode::op(w);
        if ((op != uint8_t(Op::JUMPIF) && op != uint8_t(Op::JUMPIFNOT)) || opcode::b(w) != a) return;
        int64_t target = 0;
        if (jump_target(w, next, f_.n, target) < 0) return;
        cc_.j(op == uint8_t(Op::JUMPIF) ? c : x86::negateCond(c), labels_[target]);
        fused_[next] = 1;
    }
    // 1 when register r holds nil or false, else 0.
    x86::Gp falsy(uint8_t r) {
        x86::Gp f = cc_.newUInt64();
        cc_.mov(f.r32(), 0);
        const uint8_t k = kinds(r);
        if ((k & (kKindNil | kKindBool)) == 0) return f;
        x86::Gp u = cc_.newUInt64();
        cc_.mov(u, regs_[r]);
        cc_.sub(u, imm64(kNil));
        cc_.ror(u, 32);  // nil -> 0, false -> 1
        cc_.cmp(u, 1);
        cc_.setbe(f.r8());
        return f;
    }
    // Calls a host function; answers its result in `ret` (a fresh register).
    void call_host(const void* fn, const FuncSignature& sig, std::initializer_list<x86::Gp> args,
                   const x86::Gp& ret) {
        InvokeNode* call = nullptr;
        cc_.invoke(&call, reinterpret_cast<uint64_t>(fn), sig);
        uint32_t k = 0;
        for (const x86::Gp& arg : args) call->setArg(k++, arg);
        call->setRet(0, ret);
    }
    // A := the word `res`, or give up at this instruction when it is the marker.
    void set_unless_marker(uint8_t a, const x86::Gp& res, bool keep = false) {
        cc_.cmp(res, imm64(kJitDeoptMarker));
        cc_.je(deopt_label(i_, keep));
        cc_.mov(regs_[a], res);
    }
    void poll_interrupt(const Label& fail) {
        x86::Gp p = cells_ptr();
        x86::Gp flag = cc_.newIntPtr();
        cc_.mov(flag, x86::qword_ptr(p, int32_t(offsetof(JitCells, interrupt))));
        cc_.cmp(x86::byte_ptr(flag), 0);
        cc_.jne(fail);
    }

    // ---- Instructions ----------------------------------------------------

    void instruction(uint32_t w) {
        const uint32_t i = i_;
        const uint8_t op = opcode::op(w);
        const uint8_t a = opcode::a(w), b = opcode::b(w), c = opcode::c(w);
        switch (static_cast<Op>(op)) {
            case Op::HALT: {
                // HALT ends the run with register 0.  In the run's only frame
                // (and outside native self calls) returning the value does
                // the same; elsewhere the interpreter ends the run.
                x86::Gp p = cells_ptr();
                cc_.cmp(x86::dword_ptr(p, int32_t(offsetof(JitCells, halt_returns))), 0);
                cc_.je(deopt(i));
                cc_.cmp(x86::dword_ptr(p, int32_t(offsetof(JitCells, depth))), 0);
                cc_.jne(deopt(i));
                cc_.ret(regs_[0]);
                return;
            }
            case Op::LOADI:
                cc_.mov(regs_[a], kIntTag | uint32_t(int32_t(opcode::sbx(w))));
                return;
            case Op::LOADK:
                cc_.mov(regs_[a], m_.constants[opcode::sbx(w)].bits());
                return;
            case Op::LOADNIL: cc_.mov(regs_[a], kNil); return;
            case Op::LOADTRUE: cc_.mov(regs_[a], kTrue); return;
            case Op::LOADFALSE: cc_.mov(regs_[a], kFalse); return;
            case Op::MOVE:
                if (a != b) cc_.mov(regs_[a], regs_[b]);
                return;
            case Op::ADD: case Op::SUB: case Op::MUL: {
                if (int_use(kinds(b)) == IntUse::Never || int_use(kinds(c)) == IntUse::Never) {
                    cc_.jmp(bail(i));
                    return;
                }
                need_int(b, deopt(i));
                need_int(c, deopt(i));
                x86::Gp t = cc_.newInt32();
                cc_.mov(t, regs_[b].r32());
                if (op == uint8_t(Op::ADD)) cc_.add(t, regs_[c].r32());
                else if (op == uint8_t(Op::SUB)) cc_.sub(t, regs_[c].r32());
                else cc_.imul(t, regs_[c].r32());
                cc_.jo(deopt(i));
                set_int(a, t);
                return;
            }
            case Op::ADDI: case Op::SUBI: {
                if (int_use(kinds(b)) == IntUse::Never) {
                    cc_.jmp(bail(i));
                    return;
                }
                need_int(b, deopt(i));
                x86::Gp t = cc_.newInt32();
                cc_.mov(t, regs_[b].r32());
                if (op == uint8_t(Op::ADDI)) cc_.add(t, int32_t(c));
                else cc_.sub(t, int32_t(c));
                cc_.jo(deopt(i));
                set_int(a, t);
                return;
            }
            case Op::MOD: mod(a, b, c); return;
            case Op::LT: case Op::LE: case Op::GT: case Op::GE: {
                if (!need_int(b, deopt(i)) || !need_int(c, deopt(i))) {
                    cc_.jmp(deopt(i));
                    return;
                }
                cc_.cmp(regs_[b].r32(), regs_[c].r32());
                bool_result(a, op == uint8_t(Op::LT)   ? x86::CondCode::kL
                               : op == uint8_t(Op::LE) ? x86::CondCode::kLE
                               : op == uint8_t(Op::GT) ? x86::CondCode::kG
                                                       : x86::CondCode::kGE);
                return;
            }
            case Op::LTI: case Op::GEI: {
                if (!need_int(b, deopt(i))) {
                    cc_.jmp(deopt(i));
                    return;
                }
                cc_.cmp(regs_[b].r32(), int32_t(c));
                bool_result(a, op == uint8_t(Op::LTI) ? x86::CondCode::kL : x86::CondCode::kGE);
                return;
            }
            case Op::EQ: case Op::NE: equality(op == uint8_t(Op::EQ), a, b, c); return;
            case Op::NOT:
                unless_object_or_class(b, deopt(i));
                set_bool_from_flag(a, falsy(b));
                return;
            case Op::ODD: case Op::EVEN:
                if (!need_int(b, deopt(i))) {
                    cc_.jmp(deopt(i));
                    return;
                }
                cc_.test(regs_[b].r32(), 1);
                bool_result(a, op == uint8_t(Op::ODD) ? x86::CondCode::kNZ : x86::CondCode::kZ);
                return;
            case Op::BETWEEN: between(a, b, c); return;
            case Op::AND: case Op::OR: {
                unless_object_or_class(b, deopt(i));
                x86::Gp fb = falsy(b);
                x86::Gp fc = falsy(c);
                // AND: true unless either is falsy; OR: true unless both are.
                if (op == uint8_t(Op::AND)) cc_.or_(fb, fc);
                else cc_.and_(fb, fc);
                cc_.xor_(fb, 1);
                set_bool_from_flag(a, fb);
                return;
            }
            case Op::JUMP: {
                int64_t t = 0;
                if (jump_target(w, i, f_.n, t) < 0) {
                    cc_.jmp(deopt(i));
                    return;
                }
                if (opcode::sj(w) < 0) poll_interrupt(deopt(i));
                cc_.jmp(labels_[t]);
                return;
            }
            case Op::JUMPIF: case Op::JUMPIFNOT: {
                int64_t t = 0;
                if (jump_target(w, i, f_.n, t) < 0) {
                    cc_.jmp(deopt(i));
                    return;
                }
                conditional_jump(op == uint8_t(Op::JUMPIF), b, labels_[t]);
                return;
            }
            case Op::RETURN: {
                // From a block with a home method RETURN leaves the home
                // method: the interpreter does that.
                x86::Gp p = cells_ptr();
                cc_.cmp(x86::dword_ptr(p, int32_t(offsetof(JitCells, nonlocal_return))), 0);
                cc_.jne(deopt(i));
                cc_.ret(regs_[a]);
                return;
            }
            case Op::BLOCKRET: cc_.ret(regs_[a]); return;
            case Op::NEWARR: newarr(a, b, c); return;
            case Op::ARRGET: arrget(a, b, c); return;
            case Op::ARRPUT: arrput(a, b, c); return;
            case Op::SELFCALL: selfcall(a, b, c); return;
            case Op::EXTENDED:
                // ZEROSTEP, the one sub-operation admitted: the interpreter raises.
                cc_.jmp(deopt(i));
                return;
            default:
                cc_.jmp(deopt(i));  // not reached: eligibility admits no other opcode
                return;
        }
    }

    void mod(uint8_t a, uint8_t b, uint8_t c) {
        const uint32_t i = i_;
        if (!need_int(b, deopt(i)) || !need_int(c, deopt(i))) {
            cc_.jmp(deopt(i));
            return;
        }
        // A divisor loaded just before by LOADI (and no jump landing in
        // between) is known: neither 0 nor -1 allows a 32-bit division.
        const int32_t k = constant_before(c);
        if (k != 0 && k != -1) {
            x86::Gp x = cc_.newInt32(), rem = cc_.newInt32(), d = cc_.newInt32();
            cc_.mov(x, regs_[b].r32());
            cc_.mov(d, k);
            cc_.cdq(rem, x);
            cc_.idiv(rem, x, d);
            x86::Gp up = cc_.newInt32();
            cc_.mov(up, rem);
            cc_.add(up, k < 0 ? -k : k);
            cc_.test(rem, rem);
            cc_.cmovs(rem, up);
            set_int(a, rem);
            return;
        }
        // 64-bit division: INT32_MIN by -1 cannot trap, and a zero divisor
        // never reaches idiv: the interpreter raises the error at the MOD.
        x86::Gp y = cc_.newInt64();
        cc_.movsxd(y, regs_[c].r32());
        cc_.test(y, y);
        cc_.jz(deopt_keep(i));
        x86::Gp x = cc_.newInt64();
        x86::Gp rem = cc_.newInt64();
        cc_.movsxd(x, regs_[b].r32());
        cc_.cqo(rem, x);
        cc_.idiv(rem, x, y);
        // A negative remainder moves up by the divisor's magnitude, so the
        // result is never negative (as the interpreter computes it).
        x86::Gp mag = cc_.newInt64();
        cc_.mov(mag, y);
        cc_.neg(mag);
        cc_.cmovs(mag, y);
        x86::Gp up = cc_.newInt64();
        cc_.lea(up, x86::ptr(rem, mag));
        cc_.test(rem, rem);
        cc_.cmovs(rem, up);
        set_int(a, rem.r32());
    }

    // The value LOADI put into register r at the previous instruction when
    // that is the only way into this one; 0 when not known.
    int32_t constant_before(uint8_t r) const {
        if (i_ == 0 || is_target_[i_]) return 0;
        const uint32_t w = m_.code[i_ - 1];
        if (opcode::op(w) != uint8_t(Op::LOADI) || opcode::a(w) != r) return 0;
        return opcode::sbx(w);
    }

    void equality(bool eq, uint8_t a, uint8_t b, uint8_t c) {
        const uint32_t i = i_;
        const uint8_t kb = kinds(b), kc = kinds(c);
        if (kb == kKindInt && kc == kKindInt) {
            cc_.cmp(regs_[b].r32(), regs_[c].r32());
            bool_result(a, eq ? x86::CondCode::kE : x86::CondCode::kNE);
            return;
        }
        // A receiver that is an object or a class may answer = itself (a
        // class of the program, an instance of one): the interpreter asks.
        // Otherwise the same word is equal; nil, true or false against
        // another word, and two different small integers, are unequal; other
        // values are compared by the interpreter.
        unless_object_or_class(b, deopt(i));
        Label same = cc_.newLabel(), differ = cc_.newLabel(), done = cc_.newLabel();
        cc_.cmp(regs_[b], regs_[c]);
        cc_.je(same);
        const uint8_t immediates = kKindNil | kKindBool;
        if ((kb & ~immediates) == 0 || (kc & ~immediates) == 0) {
            cc_.jmp(differ);
        } else {
            for (uint8_t r : {b, c}) {
                if ((kinds(r) & immediates) == 0) continue;
                x86::Gp t = cc_.newUInt64();
                cc_.mov(t, regs_[r]);
                cc_.shr(t, 32);
                cc_.sub(t.r32(), int32_t(NanValue::kNilBits >> 32));
                cc_.cmp(t.r32(), 2);
                cc_.jbe(differ);
            }
            if ((kb & kKindInt) && (kc & kKindInt)) {
                x86::Gp t = cc_.newUInt64();
                cc_.mov(t, regs_[b]);
                cc_.and_(t, regs_[c]);
                cc_.sar(t, 50);
                cc_.cmp(t, -1);
                cc_.je(differ);
            }
            cc_.jmp(deopt(i));
        }
        cc_.bind(same);
        cc_.mov(regs_[a], eq ? kTrue : kFalse);
        cc_.jmp(done);
        cc_.bind(differ);
        cc_.mov(regs_[a], eq ? kFalse : kTrue);
        cc_.bind(done);
    }

    // Gives up at `fail` when register r holds an object or a class: one of
    // the program may answer the message itself (the interpreter asks).
    void unless_object_or_class(uint8_t r, const Label& fail) {
        if ((kinds(r) & kKindOther) == 0) return;
        x86::Gp t = cc_.newUInt64();
        cc_.mov(t, regs_[r]);
        cc_.and_(t, imm64(NanValue::kObjectOrClassMask));
        cc_.cmp(t, imm64(NanValue::kObjectBits));
        cc_.je(fail);
    }

    // A := lo <= B <= hi for three small integers (lo in C, hi in C+1).
    void between(uint8_t a, uint8_t b, uint8_t c) {
        const uint32_t i = i_;
        const uint8_t hi = uint8_t(c + 1);
        if (!need_int(b, deopt(i)) || !need_int(c, deopt(i)) || !need_int(hi, deopt(i))) {
            cc_.jmp(deopt(i));
            return;
        }
        x86::Gp f = cc_.newUInt64();
        Label done = cc_.newLabel();
        cc_.mov(f.r32(), 0);
        cc_.cmp(regs_[b].r32(), regs_[c].r32());
        cc_.jl(done);
        cc_.cmp(regs_[b].r32(), regs_[hi].r32());
        cc_.jg(done);
        cc_.mov(f.r32(), 1);
        cc_.bind(done);
        set_bool_from_flag(a, f);
    }

    void conditional_jump(bool when_true, uint8_t b, const Label& target) {
        const uint8_t k = kinds(b);
        if ((k & (kKindNil | kKindBool)) == 0) {
            // Surely truthy.
            if (when_true) cc_.jmp(target);
            return;
        }
        if ((k & ~kKindBool) == 0) {
            cc_.cmp(regs_[b], imm64(kTrue));
            if (when_true) cc_.je(target);
            else cc_.jne(target);
            return;
        }
        x86::Gp u = cc_.newUInt64();
        cc_.mov(u, regs_[b]);
        cc_.sub(u, imm64(kNil));
        cc_.ror(u, 32);  // nil -> 0, false -> 1
        cc_.cmp(u, 1);
        if (when_true) cc_.ja(target);
        else cc_.jbe(target);
    }

    void newarr(uint8_t a, uint8_t b, uint8_t c) {
        // The helper reads the size word as the interpreter does (a heap
        // object, which may be a LargeInteger, is left to the interpreter).
        x86::Gp count = c != 0 ? imm64(kIntTag | b) : regs_[b];
        x86::Gp res = cc_.newUInt64();
        call_host(reinterpret_cast<const void*>(&jit_newarr_checked),
                  FuncSignatureT<uint64_t, void*, uint64_t>(CallConvId::kHost), {vm_, count}, res);
        // What the helper leaves (an allocation that needs a collection
        // first, a size the interpreter refuses) is the interpreter's.
        set_unless_marker(a, res, true);
    }

    // Registers that ARRGET or ARRPUT use as the Array get a view that
    // starts empty (the marker word, which no Array reference equals).
    void setup_array_views() {
        views_.resize(f_.nregs);
        for (uint32_t i = 0; i < f_.n; ++i) {
            if (!f_.reached[i]) continue;
            const uint32_t w = m_.code[i];
            if (opcode::op(w) == uint8_t(Op::ARRGET)) views_[opcode::b(w)].used = true;
            if (opcode::op(w) == uint8_t(Op::ARRPUT)) views_[opcode::a(w)].used = true;
        }
        bool any = false;
        for (ArrayView& v : views_) {
            if (!v.used) continue;
            any = true;
            v.word = cc_.newUInt64();
            v.data = cc_.newIntPtr();
            v.size = cc_.newUInt64();
            cc_.mov(v.word, kJitDeoptMarker);
            cc_.mov(v.data, 0);
            cc_.mov(v.size, 0);
        }
        if (any) view_slot_ = cc_.newStack(16, 8);
    }

    // Makes the view of register r current for the word in it: when the
    // word differs from the one seen last, the helper is asked (out of
    // line); a word that is no Array gives up at this instruction.  Answers
    // the zero-based index of the 1-based position in `pos`, which the
    // caller compares with the view's size.
    x86::Gp array_view(uint8_t r, uint8_t pos) {
        const uint32_t i = i_;
        ArrayView& v = views_[r];
        Label miss = cc_.newLabel(), back = cc_.newLabel();
        cc_.cmp(regs_[r], v.word);
        cc_.jne(miss);
        cc_.bind(back);
        x86::Gp idx = cc_.newInt64();
        cc_.movsxd(idx, regs_[pos].r32());
        cc_.sub(idx, 1);
        const x86::Gp word = regs_[r], data = v.data, size = v.size, vword = v.word;
        cold_.push_back([this, i, miss, back, word, data, size, vword] {
            cc_.bind(miss);
            x86::Gp p = cc_.newIntPtr();
            cc_.lea(p, view_slot_);
            x86::Gp ok = cc_.newUInt32();
            call_host(reinterpret_cast<const void*>(&jit_array_view),
                      FuncSignatureT<uint32_t, void*, uint64_t, void*>(CallConvId::kHost), {heap_, word, p}, ok);
            cc_.test(ok, ok);
            cc_.jz(deopt(i));
            cc_.mov(vword, word);
            x86::Mem slot = view_slot_;
            cc_.mov(data, slot);
            slot.addOffset(8);
            cc_.mov(size, slot);
            cc_.jmp(back);
        });
        return idx;
    }

    void arrget(uint8_t a, uint8_t b, uint8_t c) {
        const uint32_t i = i_;
        if (!need_int(c, deopt(i))) {
            cc_.jmp(deopt(i));
            return;
        }
        x86::Gp idx = array_view(b, c);
        // Beyond either end: nil.
        Label outside = cc_.newLabel(), done = cc_.newLabel();
        cc_.cmp(idx, views_[b].size);
        cc_.jae(outside);
        x86::Gp res = cc_.newUInt64();
        cc_.mov(res, x86::qword_ptr(views_[b].data, idx, 3));
        cc_.mov(regs_[a], res);
        cc_.jmp(done);
        cc_.bind(outside);
        cc_.mov(regs_[a], kNil);
        cc_.bind(done);
    }

    void arrput(uint8_t a, uint8_t b, uint8_t c) {
        const uint32_t i = i_;
        if (!need_int(b, deopt(i))) {
            cc_.jmp(deopt(i));
            return;
        }
        Label done = cc_.newLabel();
        if (kinds(c) & kKindOther) {
            // An object may be a borrowed line string: the helper decides.
            Label plain = cc_.newLabel();
            x86::Gp t = cc_.newUInt64();
            cc_.mov(t, regs_[c]);
            cc_.and_(t, imm64(NanValue::kTagMask));
            cc_.cmp(t, imm64(NanValue::kObjectBits));
            cc_.jne(plain);
            x86::Gp pos = cc_.newInt64();
            cc_.movsxd(pos, regs_[b].r32());
            x86::Gp res = cc_.newUInt32();
            call_host(reinterpret_cast<const void*>(&jit_arrput_checked),
                      FuncSignatureT<uint32_t, void*, uint64_t, int64_t, uint64_t>(CallConvId::kHost),
                      {heap_, regs_[a], pos, regs_[c]}, res);
            cc_.test(res, res);
            cc_.jnz(deopt(i));
            cc_.jmp(done);
            cc_.bind(plain);
        }
        x86::Gp idx = array_view(a, b);
        // Beyond either end: the interpreter raises the error.
        cc_.cmp(idx, views_[a].size);
        cc_.jae(deopt(i));
        cc_.mov(x86::qword_ptr(views_[a].data, idx, 3), regs_[c]);
        cc_.bind(done);
    }

    void selfcall(uint8_t a, uint8_t b, uint8_t slot) {
        const uint32_t i = i_;
        // The interpreter polls the interrupt flag on every frame entry.
        poll_interrupt(deopt(i));
        // The activation the interpreter entered calls itself only while the
        // variable (upvalue `slot`) still holds its block; the interpreter
        // sends value: to whatever it holds otherwise.  Native callees run
        // the same block, and nothing in native code assigns the variable.
        {
            x86::Gp p = cells_ptr();
            Label native = cc_.newLabel();
            cc_.cmp(x86::dword_ptr(p, int32_t(offsetof(JitCells, depth))), 0);
            cc_.jne(native);
            x86::Gp s = cc_.newUInt32(), holds = cc_.newUInt32();
            cc_.mov(s, uint32_t(slot));
            call_host(reinterpret_cast<const void*>(&jit_self_call_holds),
                      FuncSignatureT<uint32_t, void*, uint32_t>(CallConvId::kHost), {vm_, s}, holds);
            cc_.test(holds, holds);
            cc_.jz(deopt(i));
            cc_.bind(native);
        }
        // Native recursion stops where the interpreter's frames would run
        // out: the interpreter then makes the call and reports the overflow.
        x86::Gp p = cells_ptr();
        x86::Gp d = cc_.newUInt32();
        const int32_t depth = int32_t(offsetof(JitCells, depth));
        cc_.mov(d, x86::dword_ptr(p, depth));
        cc_.cmp(d, x86::dword_ptr(p, int32_t(offsetof(JitCells, depth_limit))));
        cc_.jae(deopt(i));
        // Nor may it outrun the machine stack.
        cc_.cmp(x86::rsp, x86::qword_ptr(p, int32_t(offsetof(JitCells, stack_limit))));
        cc_.jb(deopt(i));
        cc_.inc(d);
        cc_.mov(x86::dword_ptr(p, depth), d);
        InvokeNode* call = nullptr;
        cc_.invoke(&call, func_->label(),
                   FuncSignatureT<uint64_t, void*, void*, void*, uint64_t>(CallConvId::kHost));
        x86::Gp res = cc_.newUInt64();
        call->setArg(0, window_);
        call->setArg(1, heap_);
        call->setArg(2, vm_);
        call->setArg(3, regs_[b + 1]);
        call->setRet(0, res);
        x86::Gp q = cells_ptr();
        cc_.dec(x86::dword_ptr(q, depth));
        // A callee that gave up: this activation gives up at the SELFCALL,
        // and the interpreter makes the whole call again.
        set_unless_marker(a, res);
        cc_.jmp(labels_[i + 2]);
    }

    void emit_deopt(uint32_t i, bool keep) {
        cc_.bind(deopt_[keep][i]);
        x86::Gp p = cells_ptr();
        cc_.cmp(x86::dword_ptr(p, int32_t(offsetof(JitCells, depth))), 0);
        cc_.jne(marker_);
        for (uint32_t r = 0; r < f_.nregs; ++r) {
            if (f_.assigned[i][r]) cc_.mov(x86::qword_ptr(window_, int32_t(8 * r)), regs_[r]);
        }
        x86::Gp pos = cc_.newUInt32(), nregs = cc_.newUInt32();
        cc_.mov(pos, i);
        cc_.mov(nregs, f_.nregs);
        x86::Gp res = cc_.newUInt64();
        call_host(reinterpret_cast<const void*>(keep ? &jit_deopt_keep : &jit_deopt),
                  FuncSignatureT<uint64_t, void*, void*, uint32_t, uint32_t>(CallConvId::kHost),
                  {vm_, window_, pos, nregs}, res);
        cc_.ret(res);
    }
};

}  // namespace

void translate(x86::Compiler& cc, const RegMethod& method, const MethodFlow& flow, JitCells* cells) {
    Translator(cc, method, flow, cells).build();
}

}  // namespace morlix::jit
