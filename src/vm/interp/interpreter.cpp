// The interpreter loop.
//
// One function, dispatching with computed goto through a 256-entry table
// expanded from the opcode list.  The running activation's code pointer,
// register window and constant pool live in locals; they are reloaded
// whenever the loop takes up a frame (after every call, return, raise and
// handler entry).  Fast paths (small integers, loads, moves, jumps) are
// inline and allocate nothing; every other case calls an out-of-line
// member that answers a Flow:
//   Next  - go on with the next instruction of the same frame,
//   Enter - the frame stack changed: take up the top frame,
//   Done  - the run ended (value or VmError recorded).
// Before any out-of-line call that may push a frame, raise or collect, the
// loop writes the next instruction index back into the frame (SAVE_IP), so
// traces, handlers and callers see the right position.
#include <cassert>

#include <fmt/format.h>

#include "vm/interp/host_state.hpp"
#include "vm/object/equality.hpp"
#include "vm/object/heap.hpp"
#include "vm/interp/interp_internal.hpp"
#include "vm/jit/jit_state.hpp"
#include "vm/object/numbers.hpp"
#include "vm/interp/opcode.hpp"
#include "vm/interp/reg_vm.hpp"
#include "vm/jit/jit_call.hpp"

namespace morlix {

namespace {

// Float fast paths: two Floats, or a Float and a small integer (taken as a
// double, as the full arithmetic does).
[[gnu::always_inline]] inline bool float_operands(NanValue x, NanValue y, double& fx, double& fy) {
    if (x.is_double()) {
        fx = x.as_double();
        if (y.is_double()) {
            fy = y.as_double();
            return true;
        }
        if (!y.is_int()) return false;
        fy = double(y.as_int());
        return true;
    }
    if (!x.is_int() || !y.is_double()) return false;
    fx = double(x.as_int());
    fy = y.as_double();
    return true;
}

// Two Floats in registers: the arithmetic reads them from memory into the
// floating-point unit and stores its result from there, so that a chain of
// float operations does not pass each value through a general register as
// well (the tag tests read the words on their own).
using AliasedDouble = double __attribute__((may_alias));
[[gnu::always_inline]] inline double register_double(const NanValue* slot) {
    return *reinterpret_cast<const volatile AliasedDouble*>(slot);
}

// A Float result; a NaN whose bits would read as a boxed value becomes the
// quiet NaN, as in the full arithmetic.
[[gnu::always_inline]] inline NanValue float_result(double d) {
    // Only a NaN can read as a boxed value: every other result is stored as it is.
    if (d == d) [[likely]] return NanValue::from_double(d);
    const NanValue v = NanValue::from_double(d);
    return v.is_double() ? v : NanValue::from_bits(0x7FF8000000000000ull);
}

// A Float result stored straight from the floating-point unit (a NaN as
// float_result makes it).
[[gnu::always_inline]] inline void store_float(NanValue* slot, double d) {
    if (d == d) [[likely]] {
        *reinterpret_cast<volatile AliasedDouble*>(slot) = d;
        return;
    }
    *slot = float_result(d);
}

// nil, true and false equal only themselves (isNil, notNil, = nil).
[[gnu::always_inline]] inline bool equal_only_to_itself(NanValue x, NanValue y) {
    return x.is_nil() || y.is_nil() || x.is_bool() || y.is_bool();
}

// Whether = sent to x may run a method of the program: x is an Instance (of
// a class of the program, or not: the slow path asks) or a class of the
// program.  Every other receiver compares by the fast paths' rules.
[[gnu::always_inline]] inline bool may_answer_equality(const HeapStore& heap, NanValue x) {
    if (x.is_class()) return (x.as_class() & ~kClassSideBit) >= kBuiltinClassCount;
    return x.is_object() && x.as_index() < heap.size() && heap[x.as_index()].kind() == HeapKind::Instance;
}

// Only a HeapString can be a borrowed string (refused by stores into
// persistent structures): every other value is stored at once.
[[gnu::always_inline]] inline bool never_borrowed(const HeapStore& heap, NanValue v) {
    return !v.is_object() || v.as_index() >= heap.size() || heap[v.as_index()].kind() != HeapKind::HeapString;
}

// A String of the strings store and literal c of the method's string pool:
// whether x is such a String (and c lies in the pool), and then whether
// their bytes are equal.
template <class Store>
[[gnu::always_inline]] inline bool table_string_is_literal(const Store& strings, const std::vector<std::string>& pool,
                                                           NanValue x, uint32_t c, bool& eq) {
    if (!x.is_string() || x.as_index() >= strings.size() || c >= pool.size()) return false;
    const StringObject& a = strings[x.as_index()];
    eq = a.length() == pool[c].size() && a.as_str() == pool[c];
    return true;
}

// The frame's self as an Instance, or nullptr; its heap slot is looked up
// once per frame (and again after a collection, which clears it).
[[gnu::always_inline]] inline RegHeapObject::Instance* self_instance(Frame& f, HeapStore& heap) {
    RegHeapObject* o = f.self_object;
    if (!o) [[unlikely]] {
        const NanValue self = f.self();
        if (!self.is_object() || self.as_index() >= heap.size()) return nullptr;
        o = f.self_object = &heap[self.as_index()];
    }
    assert(f.self().is_object() && o == &heap[f.self().as_index()]);
    return o->as<RegHeapObject::Instance>();
}

// Whether `iv` and `n` are the variables of the frame's self (the loop keeps
// them while it runs the frame).
[[maybe_unused]] inline bool self_ivars_are(Frame& f, HeapStore& heap, const NanValue* iv, uint32_t n) {
    const RegHeapObject::Instance* inst = self_instance(f, heap);
    return inst && inst->ivars.data() == iv && inst->ivars.size() == n;
}

// Two references to Characters of one code point.
inline bool same_character(const HeapStore& heap, NanValue x, NanValue y) {
    if (x.as_index() >= heap.size() || y.as_index() >= heap.size()) return false;
    const auto* cx = heap[x.as_index()].as<RegHeapObject::Character>();
    const auto* cy = cx ? heap[y.as_index()].as<RegHeapObject::Character>() : nullptr;
    return cy && cx->code_point == cy->code_point;
}

}  // namespace

template <class B>
[[gnu::always_inline]] inline bool RegVM::push_block_inline(const B& block, NanValue* window, uint32_t base,
                                                           const NanValue* args, uint32_t argc,
                                                           uint32_t return_register) {
    if (block.method >= method_count_ || frames.size() > kMaxFrames - 1) return false;
    const ExecView& x = exec_view_[block.method];
    if (!window_fits(window, x.num_regs)) return false;
    // As many arguments as were sent, at most the parameters; the other
    // parameters start as nil.
    const uint32_t params = x.num_args;
    if (argc == params) {  // the usual few copied without a loop
        switch (argc) {
            case 3: window[2] = args[2]; [[fallthrough]];
            case 2: window[1] = args[1]; [[fallthrough]];
            case 1: window[0] = args[0]; [[fallthrough]];
            case 0: break;
            default:
                for (uint32_t i = 0; i < argc; ++i) window[i] = args[i];
        }
    } else {
        const uint32_t n = std::min(argc, params);
        for (uint32_t i = 0; i < n; ++i) window[i] = args[i];
        for (uint32_t i = n; i < params; ++i) window[i] = NanValue::nil();
    }
    frames.emplace_back().start_block(block, base, return_register, next_frame_id++);
    return true;
}

// A class-side method answering self or a constant (the accessor word `acc`
// of a site entry whose frame fits), sent to the class `r` by the SEND `w`
// whose register window is `R`: answered here, without a frame; false for
// every other accessor word.
[[gnu::always_inline]] inline bool answer_constant(NanValue* R, uint32_t w, NanValue r, uint32_t acc) {
    const uint32_t kind = acc & 0xFFu;
    if (kind < kAccessorSelf) return false;
    R[(w >> 16) & 0xFFu] = kind == kAccessorSelf ? r : accessor_constant(acc);
    return true;
}

// A plain accessor (the site entry `e`) sent to `inst`, the receiver `r`, by
// the SEND `w` whose register window is `R`: answered here, without a frame,
// when the frame it would have had fits and the index is the instance's;
// false, with nothing changed, otherwise (its method then runs as any other).
template <class I>
[[gnu::always_inline]] inline bool RegVM::answer_accessor(NanValue* R, uint32_t w, NanValue r, I& inst,
                                                         const SiteWay& e) {
    const uint32_t acc = e.accessor;
    const uint32_t idx = (acc >> 8) & 0xFFu;
    if (idx >= inst.ivars.size() || frames.size() > kMaxFrames - 1 || !window_fits(R, e.frame >> 16)) return false;
    NanValue* const fields = inst.ivars.data();
    const uint32_t a = (w >> 16) & 0xFFu;
    if ((acc & 0xFFu) == kAccessorGet) {
        R[a] = fields[idx];
        return true;
    }
    const NanValue v = R[((w >> 8) & 0xFFu) + 1 + ((acc >> 16) & 0xFFu)];
    if (!never_borrowed(heap, v)) return false;
    fields[idx] = v;
    R[a] = (acc & 0xFFu) == kAccessorSetSelf ? r : v;
    return true;
}

VmResult RegVM::execute_with_debug_inner() {
    void* dispatch[256];
    for (auto& d : dispatch) d = &&op_unknown;
#define MORLIX_SET_LABEL(name, num, ...) dispatch[num] = &&op_##name;
    MORLIX_OPCODES(MORLIX_SET_LABEL)
#undef MORLIX_SET_LABEL
    dispatch[interp::kGuardOpcode] = &&op_guard;
    dispatch[interp::kAccessorSendOpcode] = &&op_accessor_send;
#define MORLIX_SET_FUSED_TEST(name, num_if, num_ifnot) \
    dispatch[num_if] = &&op_##name##_true;             \
    dispatch[num_ifnot] = &&op_##name##_false;
    MORLIX_FUSED_TESTS(MORLIX_SET_FUSED_TEST)
#undef MORLIX_SET_FUSED_TEST
#define MORLIX_SET_FUSED_STEP(name, num) dispatch[num] = &&op_step_##name;
    MORLIX_FUSED_STEPS(MORLIX_SET_FUSED_STEP)
#undef MORLIX_SET_FUSED_STEP
#define MORLIX_SET_FUSED_PAIR(first, second, num) dispatch[num] = &&op_pair_##first##_##second;
    MORLIX_FUSED_FLOAT_PAIRS(MORLIX_SET_FUSED_PAIR)
#undef MORLIX_SET_FUSED_PAIR
#define MORLIX_SET_PLAIN_WORD(name, plain_of, num) dispatch[num] = &&op_##name;
    MORLIX_PLAIN_WORDS(MORLIX_SET_PLAIN_WORD)
    MORLIX_NAMED_IVAR_WORDS(MORLIX_SET_PLAIN_WORD)
#undef MORLIX_SET_PLAIN_WORD
#define MORLIX_SET_LEAF_WORD(name, num, label) dispatch[num] = &&label##_##name;
    MORLIX_LEAF_WORDS(MORLIX_SET_LEAF_WORD)
#undef MORLIX_SET_LEAF_WORD

    const std::atomic<bool>* const iflag = host->interrupt_flag.get();
    const uint32_t* code = nullptr;  // interpreter copy of the running method's code
    const uint32_t* pc = nullptr;    // next instruction
    NanValue* R = nullptr;           // register 0 of the running window
    // The running frame's instance variables once an access found them
    // (niv 0: not yet, or self is no Instance).  Forgotten whenever the loop
    // takes up a frame or comes back from an out-of-line call (which may
    // collect): nothing inline moves or reshapes an object.
    NanValue* iv = nullptr;
    uint32_t niv = 0;
    uintptr_t sb = 0;                // site bias of the running method's code (site_at)
    const NanValue* K = nullptr;     // the running method's constants
    // The Block an inline send found as its receiver (send_block's).
    const RegHeapObject::Block* sent_block = nullptr;
    // The leaf block running without a frame (leaf words only): pc runs its
    // leaf code and R is its window, while `code` and the top frame are the
    // sender's (its ip saved just after the send).
    const RegHeapObject::Block* leaf_block = nullptr;
    uint32_t w = 0;                  // the instruction being executed

#define A_ ((w >> 16) & 0xFFu)
#define B_ ((w >> 8) & 0xFFu)
#define C_ (w & 0xFFu)
#define SBX_ (int32_t(int16_t(uint16_t(w & 0xFFFFu))))
#define DISPATCH()                   \
    do {                             \
        w = *pc++;                   \
        goto* dispatch[w >> 24];     \
    } while (0)
#define SAVE_IP() (frames.back().ip = uint32_t(pc - code))
// The end of a fused comparison's fast path: A holds `taken_`; the next word,
// JUMPIF (SENSE true) or JUMPIFNOT (SENSE false) on A, is done here.
#define TEST_JUMP(taken_, SENSE)                    \
    do {                                            \
        if ((taken_) == SENSE) {                    \
            pc += opcode::sc(*pc);                  \
        } else {                                    \
            ++pc;                                   \
        }                                           \
        DISPATCH();                                 \
    } while (0)
#define RELOAD_REGS() (R = registers.data() + frames.back().base, niv = 0)
#define FLOW(expr)                          \
    do {                                    \
        Flow flow_ = (expr);                \
        if (flow_ == Flow::Next) {          \
            RELOAD_REGS();                  \
            DISPATCH();                     \
        }                                   \
        if (flow_ == Flow::Enter) goto frame_entry; \
        goto finished;                      \
    } while (0)
#define SLOW(expr)   \
    do {             \
        SAVE_IP();   \
        FLOW(expr);  \
    } while (0)
// A return to a caller frame when no upvalue is open (nothing to close): the
// frame goes and the value lands in its return register (a discarded result
// names no register of the file).  The caller is taken up here unless one of
// frame_entry's checks can apply (a throw or return pending, a caller that
// never ran); otherwise return_from_frame does it all.  Interrupts are polled
// where frames are entered and at backward jumps, which every long run
// passes through.
#define RETURN_VALUE(v)                                                                           \
    do {                                                                                          \
        const std::size_t depth_ = frames.size();                                                 \
        if (depth_ > 1 && (open_upvalues.empty() || open_upvalue_frame_max < depth_ - 1)) {       \
            const uint32_t dest_ = frames.back().return_register;                                 \
            frames.pop_back();                                                                    \
            if (dest_ < registers.size()) registers[dest_] = (v);                                 \
            const Frame& cf_ = frames.back();                                                     \
            if (pending_throw || pending_return || cf_.method >= method_count_) goto frame_entry; \
            const ExecView& x_ = exec_view_[cf_.method];                                          \
            /* a caller at instruction 0 never ran; one past its code is refused there */         \
            if (cf_.ip - 1 >= x_.size - 1) goto frame_entry;                                      \
            code = x_.code;                                                                       \
            sb = x_.site_bias;                                                                    \
            K = x_.constants;                                                                     \
            pc = code + cf_.ip;                                                                   \
            R = registers.data() + cf_.base;                                                      \
            niv = 0;                                                                              \
            DISPATCH();                                                                           \
        }                                                                                         \
        FLOW(return_from_frame(v));                                                               \
    } while (0)

frame_entry : {
    // The full take-up checks run only when one of them can apply: a pending
    // interrupt, throw or return, no frame, or a JIT decision at instruction 0.
    if (iflag->load(std::memory_order_relaxed) || pending_throw || pending_return || frames.empty() ||
        (frames.back().ip == 0 && !jit_disabled &&
         (frames.back().method >= method_count_ || jit_open_[frames.back().method]))) {
        // A compiled method or block entered by any other way than a cached
        // send runs natively here too when nothing else is due (and when its
        // code did not just hand this frame back at instruction 0).
        if (!iflag->load(std::memory_order_relaxed) && !pending_throw && !pending_return && !frames.empty() &&
            frames.back().ip == 0 && !jit_disabled && !jit->trace && !jit->interpret_frame) {
            const uint32_t mi = frames.back().method;
            if (mi < method_count_ && methods[mi].jit_state == 1 && mi < jit_code.size() && jit_code[mi]) {
                if (jit_run_native(mi, jit_code[mi], false) == Flow::Done) goto finished;
                goto frame_entry;
            }
        }
        if (take_up_frame() == Flow::Done) goto finished;
    }
    const Frame& f = frames.back();
    if (f.method >= method_count_) {
        throw VmPanic(fmt::format("frame runs method {} of {}", f.method, methods.size()));
    }
    const ExecView& x = exec_view_[f.method];
    code = x.code;
    sb = x.site_bias;
    K = x.constants;
    pc = code + std::min(f.ip, x.size - 1);
    R = registers.data() + f.base;
    niv = 0;
    DISPATCH();
}

op_unknown:
op_NOP:
op_NEWDICT:
op_ARRSORT:
op_ARRFIRST:
op_ARRLAST:
op_FILEIN:
op_CLOSEUPVAL:
    DISPATCH();

op_guard : {
    SAVE_IP();
    const Frame& f = frames.back();
    switch (A_) {
        case interp::kGuardBadJump:
            throw VmPanic(fmt::format("jump out of the code of method {} at instruction {}", f.method, f.ip - 1));
        case interp::kGuardBadConstant:
            throw VmPanic(fmt::format("constant {} of {}", int16_t(w & 0xFFFFu), exec_view_[f.method].constant_count));
        default:
            throw VmPanic(fmt::format("execution ran past the end of method {}", f.method));
    }
}

op_HALT:
    run_value_ = R[0];
    goto finished;

// ---- Loads and globals ----
op_LOADI:
    R[A_] = NanValue::small_int(SBX_);
    DISPATCH();
op_LOADK:
    // The index lies in the pool: a load of any other is a guard word in
    // the interpreter's copy of the code.
    R[A_] = K[SBX_];
    DISPATCH();
op_LOADNIL:
    R[A_] = NanValue::nil();
    DISPATCH();
op_LOADTRUE:
    R[A_] = NanValue::boolean(true);
    DISPATCH();
op_LOADFALSE:
    R[A_] = NanValue::boolean(false);
    DISPATCH();
op_MOVE:
    R[A_] = R[B_];
    DISPATCH();
op_LOADSELF:
    R[A_] = frames.back().self();
    DISPATCH();
op_LOADCLASS:
    R[A_] = NanValue::class_ref(static_cast<uint32_t>(SBX_));
    DISPATCH();
op_GETGLOBAL : {
    const ExecView& x = exec_view_[frames.back().method];
    if (B_ >= x.constant_count) {
        SAVE_IP();
        throw VmPanic(fmt::format("global name constant {} of {}", B_, x.constant_count));
    }
    auto it = globals.find(x.constants[B_].low32());
    R[A_] = it == globals.end() ? NanValue::nil() : it->second;
    DISPATCH();
}
op_SETGLOBAL : {
    const ExecView& x = exec_view_[frames.back().method];
    if (B_ >= x.constant_count) {
        SAVE_IP();
        throw VmPanic(fmt::format("global name constant {} of {}", B_, x.constant_count));
    }
    globals[x.constants[B_].low32()] = R[A_];
    DISPATCH();
}
op_NEWLARGEINT:
    SLOW(op_newlargeint(A_, SBX_));
op_NEWSTR:
    SLOW(op_newstr(A_, SBX_));
op_NEWCHAR:
    SLOW(op_newchar(A_, B_));

// ---- Arithmetic: small integers inline ----
op_ADD : {
    NanValue x = R[B_], y = R[C_];
    int32_t r;
    if (x.is_int() && y.is_int() && !__builtin_add_overflow(x.as_int(), y.as_int(), &r)) {
        R[A_] = NanValue::small_int(r);
        DISPATCH();
    }
    if (x.is_double() && y.is_double()) {
        store_float(&R[A_], register_double(&R[B_]) + register_double(&R[C_]));
        DISPATCH();
    }
    if (double fx, fy; float_operands(x, y, fx, fy)) {
        R[A_] = float_result(fx + fy);
        DISPATCH();
    }
    SLOW(arith_slow(uint8_t(Op::ADD), A_, B_, C_));
}
op_SUB : {
    NanValue x = R[B_], y = R[C_];
    int32_t r;
    if (x.is_int() && y.is_int() && !__builtin_sub_overflow(x.as_int(), y.as_int(), &r)) {
        R[A_] = NanValue::small_int(r);
        DISPATCH();
    }
    if (x.is_double() && y.is_double()) {
        store_float(&R[A_], register_double(&R[B_]) - register_double(&R[C_]));
        DISPATCH();
    }
    if (double fx, fy; float_operands(x, y, fx, fy)) {
        R[A_] = float_result(fx - fy);
        DISPATCH();
    }
    SLOW(arith_slow(uint8_t(Op::SUB), A_, B_, C_));
}
op_MUL : {
    NanValue x = R[B_], y = R[C_];
    int32_t r;
    if (x.is_int() && y.is_int() && !__builtin_mul_overflow(x.as_int(), y.as_int(), &r)) {
        R[A_] = NanValue::small_int(r);
        DISPATCH();
    }
    if (x.is_double() && y.is_double()) {
        store_float(&R[A_], register_double(&R[B_]) * register_double(&R[C_]));
        DISPATCH();
    }
    if (double fx, fy; float_operands(x, y, fx, fy)) {
        R[A_] = float_result(fx * fy);
        DISPATCH();
    }
    SLOW(arith_slow(uint8_t(Op::MUL), A_, B_, C_));
}
op_DIV : {
    NanValue x = R[B_], y = R[C_];
    if (x.is_int() && y.is_int() && y.as_int() != 0) {
        int64_t q = int64_t(x.as_int()) / y.as_int();
        if (q * y.as_int() == x.as_int() && q >= INT32_MIN && q <= INT32_MAX) {
            R[A_] = NanValue::small_int(int32_t(q));
            DISPATCH();
        }
    }
    if (x.is_double() && y.is_double()) {
        store_float(&R[A_], register_double(&R[B_]) / register_double(&R[C_]));
        DISPATCH();
    }
    if (double fx, fy; float_operands(x, y, fx, fy)) {
        R[A_] = float_result(fx / fy);
        DISPATCH();
    }
    SLOW(arith_slow(uint8_t(Op::DIV), A_, B_, C_));
}
op_MOD : {
    NanValue x = R[B_], y = R[C_];
    if (x.is_int() && y.is_int() && y.as_int() != 0) {
        int64_t d = y.as_int();
        int64_t r = int64_t(x.as_int()) % d;
        if (r < 0) r += d < 0 ? -d : d;
        R[A_] = NanValue::small_int(int32_t(r));
        DISPATCH();
    }
    SLOW(arith_slow(uint8_t(Op::MOD), A_, B_, C_));
}
op_INTDIV : {
    NanValue x = R[B_], y = R[C_];
    if (x.is_int() && y.is_int() && y.as_int() != 0) {
        int64_t d = y.as_int();
        int64_t q = int64_t(x.as_int()) / d;
        if (int64_t(x.as_int()) % d < 0) q += d > 0 ? -1 : 1;
        if (q >= INT32_MIN && q <= INT32_MAX) {
            R[A_] = NanValue::small_int(int32_t(q));
            DISPATCH();
        }
    }
    SLOW(arith_slow(uint8_t(Op::INTDIV), A_, B_, C_));
}
op_NEG : {
    NanValue x = R[B_];
    if (x.is_int() && x.as_int() != INT32_MIN) {
        R[A_] = NanValue::small_int(-x.as_int());
        DISPATCH();
    }
    if (x.is_double()) {  // the sign bit flips, NaNs included
        R[A_] = NanValue::from_bits(x.bits() ^ 0x8000000000000000ull);
        DISPATCH();
    }
    SLOW(arith_slow(uint8_t(Op::NEG), A_, B_, C_));
}
op_ADDI : {
    NanValue x = R[B_];
    int32_t r;
    if (x.is_int() && !__builtin_add_overflow(x.as_int(), int32_t(C_), &r)) {
        R[A_] = NanValue::small_int(r);
        DISPATCH();
    }
    if (x.is_double()) {
        R[A_] = float_result(x.as_double() + double(int32_t(C_)));
        DISPATCH();
    }
    SLOW(arith_slow(uint8_t(Op::ADDI), A_, B_, C_));
}
op_SUBI : {
    NanValue x = R[B_];
    int32_t r;
    if (x.is_int() && !__builtin_sub_overflow(x.as_int(), int32_t(C_), &r)) {
        R[A_] = NanValue::small_int(r);
        DISPATCH();
    }
    if (x.is_double()) {
        R[A_] = float_result(x.as_double() - double(int32_t(C_)));
        DISPATCH();
    }
    SLOW(arith_slow(uint8_t(Op::SUBI), A_, B_, C_));
}

// ---- Comparisons and logic ----
#define MORLIX_COMPARE(NAME, OP)                                          \
    op_##NAME : {                                                         \
        NanValue x = R[B_], y = R[C_];                                    \
        if (x.is_int() && y.is_int()) {                                   \
            R[A_] = NanValue::boolean(x.as_int() OP y.as_int());          \
            DISPATCH();                                                   \
        }                                                                 \
        if (double fx, fy; float_operands(x, y, fx, fy)) {                \
            R[A_] = NanValue::boolean(fx OP fy);                          \
            DISPATCH();                                                   \
        }                                                                 \
        SLOW(compare_slow(uint8_t(Op::NAME), A_, B_, C_));                \
    }
    MORLIX_COMPARE(LT, <)
    MORLIX_COMPARE(LE, <=)
    MORLIX_COMPARE(GT, >)
    MORLIX_COMPARE(GE, >=)
#undef MORLIX_COMPARE
// The comparisons fused with the jump after them (interp_internal.hpp).
#define MORLIX_COMPARE_TEST(NAME, OP, SENSE)                      \
    op_##NAME##_##SENSE : {                                       \
        NanValue x = R[B_], y = R[C_];                            \
        bool t_;                                                  \
        if (x.is_int() && y.is_int()) {                           \
            t_ = x.as_int() OP y.as_int();                        \
        } else if (double fx, fy; float_operands(x, y, fx, fy)) { \
            t_ = fx OP fy;                                        \
        } else {                                                  \
            SLOW(compare_slow(uint8_t(Op::NAME), A_, B_, C_));    \
        }                                                         \
        R[A_] = NanValue::boolean(t_);                            \
        TEST_JUMP(t_, SENSE);                                     \
    }
#define MORLIX_COMPARE_IMMEDIATE_TEST(NAME, OP, SENSE)         \
    op_##NAME##_##SENSE : {                                    \
        NanValue x = R[B_];                                    \
        bool t_;                                               \
        if (x.is_int()) {                                      \
            t_ = x.as_int() OP int32_t(C_);                    \
        } else if (x.is_double()) {                            \
            t_ = x.as_double() OP double(int32_t(C_));         \
        } else {                                               \
            SLOW(compare_slow(uint8_t(Op::NAME), A_, B_, C_)); \
        }                                                      \
        R[A_] = NanValue::boolean(t_);                         \
        TEST_JUMP(t_, SENSE);                                  \
    }
// EQUAL is true for EQ, false for NE.  nil as the left operand (the isNil,
// notNil and ifNil: tests) is decided before the number cases.  A receiver
// whose = may be the program's own takes the slow path, whatever the
// argument.
#define MORLIX_EQUALITY_TEST(NAME, EQUAL, SENSE)               \
    op_##NAME##_##SENSE : {                                    \
        NanValue x = R[B_], y = R[C_];                         \
        bool eq_;                                              \
        if (x.is_nil()) {                                      \
            eq_ = y.is_nil();                                  \
        } else if (may_answer_equality(heap, x)) {             \
            SLOW(compare_slow(uint8_t(Op::NAME), A_, B_, C_)); \
        } else if (x == y) {                                   \
            eq_ = true;                                        \
        } else if (x.is_int() && y.is_int()) {                 \
            eq_ = x.as_int() == y.as_int();                    \
        } else if (x.is_double() && y.is_double()) {           \
            eq_ = x.as_double() == y.as_double();              \
        } else if (equal_only_to_itself(x, y)) {               \
            eq_ = false;                                       \
        } else if (!table_strings_equal(strings, x, y, eq_)) { \
            SLOW(compare_slow(uint8_t(Op::NAME), A_, B_, C_)); \
        }                                                      \
        const bool t_ = eq_ == EQUAL;                          \
        R[A_] = NanValue::boolean(t_);                         \
        TEST_JUMP(t_, SENSE);                                  \
    }
// EQUAL is true for EQSTR, false for NESTR.
#define MORLIX_LITERAL_TEST(NAME, EQUAL, SENSE)                                                                \
    op_##NAME##_##SENSE : {                                                                                     \
        bool eq_;                                                                                               \
        if (!table_string_is_literal(strings, methods[frames.back().method].strings, R[B_], C_, eq_)) {         \
            SLOW(literal_equality_slow(EQUAL, A_, B_, C_));                                                     \
        }                                                                                                       \
        const bool t_ = eq_ == EQUAL;                                                                           \
        R[A_] = NanValue::boolean(t_);                                                                          \
        TEST_JUMP(t_, SENSE);                                                                                   \
    }
#define MORLIX_BOTH_SENSES(M, NAME, ARG) M(NAME, ARG, true) M(NAME, ARG, false)
    MORLIX_BOTH_SENSES(MORLIX_COMPARE_TEST, LT, <)
    MORLIX_BOTH_SENSES(MORLIX_COMPARE_TEST, LE, <=)
    MORLIX_BOTH_SENSES(MORLIX_COMPARE_TEST, GT, >)
    MORLIX_BOTH_SENSES(MORLIX_COMPARE_TEST, GE, >=)
    MORLIX_BOTH_SENSES(MORLIX_COMPARE_IMMEDIATE_TEST, LTI, <)
    MORLIX_BOTH_SENSES(MORLIX_COMPARE_IMMEDIATE_TEST, GEI, >=)
    MORLIX_BOTH_SENSES(MORLIX_EQUALITY_TEST, EQ, true)
    MORLIX_BOTH_SENSES(MORLIX_EQUALITY_TEST, NE, false)
    MORLIX_BOTH_SENSES(MORLIX_LITERAL_TEST, EQSTR, true)
    MORLIX_BOTH_SENSES(MORLIX_LITERAL_TEST, NESTR, false)
#undef MORLIX_BOTH_SENSES
#undef MORLIX_COMPARE_TEST
#undef MORLIX_COMPARE_IMMEDIATE_TEST
#undef MORLIX_EQUALITY_TEST
// The step of a counting loop (interp_internal.hpp): ADDI, then the
// comparison with the limit, its JUMPIFNOT past the loop and the JUMP back
// (which polls interrupts), when counter and limit are small integers; else
// the ADDI alone, or the ADDI and then the comparison as the next word.
#define MORLIX_STEP(NAME, OP)                                                              \
    op_step_##NAME : {                                                                     \
        NanValue x = R[B_];                                                                \
        int32_t r;                                                                         \
        if (!x.is_int() || __builtin_add_overflow(x.as_int(), int32_t(C_), &r)) goto op_ADDI; \
        R[A_] = NanValue::small_int(r);                                                    \
        const uint32_t cw = *pc;                                                           \
        const NanValue limit = R[cw & 0xFFu];                                              \
        if (!limit.is_int()) DISPATCH();                                                   \
        const bool go = r OP limit.as_int();                                               \
        R[(cw >> 16) & 0xFFu] = NanValue::boolean(go);                                     \
        if (!go) {                                                                         \
            pc += 3;                                                                       \
            DISPATCH();                                                                    \
        }                                                                                  \
        pc += 2;                                                                           \
        pc += opcode::sj(*pc);                                                             \
        if (iflag->load(std::memory_order_relaxed)) goto jump_poll;                        \
        DISPATCH();                                                                        \
    }
    MORLIX_STEP(LE, <=)
    MORLIX_STEP(LT, <)
#undef MORLIX_STEP
// A Float pair (interp_internal.hpp): the first word's Float path with its
// result kept for the second, whose other operand must be a Float too; on
// every other path the first word alone (its plain handler), or the first
// done and the second left to run as the next word.
#define MORLIX_PAIR_OP_ADD +
#define MORLIX_PAIR_OP_SUB -
#define MORLIX_PAIR_OP_MUL *
#define MORLIX_FLOAT_PAIR(FIRST, SECOND, num)                                                   \
    op_pair_##FIRST##_##SECOND : {                                                              \
        if (!(R[B_].is_double() && R[C_].is_double())) goto op_##FIRST;                         \
        const double d = register_double(&R[B_]) MORLIX_PAIR_OP_##FIRST register_double(&R[C_]); \
        if (d != d) goto op_##FIRST;                                                            \
        *reinterpret_cast<volatile AliasedDouble*>(&R[A_]) = d;                                 \
        const uint32_t a = A_;                                                                  \
        const uint32_t sw = *pc;                                                                \
        const uint32_t s_b = (sw >> 8) & 0xFFu, s_c = sw & 0xFFu;                                \
        if ((s_b != a && !R[s_b].is_double()) || (s_c != a && !R[s_c].is_double())) DISPATCH();     \
        const double l = s_b == a ? d : register_double(&R[s_b]);                                \
        const double r = s_c == a ? d : register_double(&R[s_c]);                                \
        store_float(&R[(sw >> 16) & 0xFFu], l MORLIX_PAIR_OP_##SECOND r);                       \
        ++pc;                                                                                   \
        DISPATCH();                                                                             \
    }
    MORLIX_FUSED_FLOAT_PAIRS(MORLIX_FLOAT_PAIR)
#undef MORLIX_FLOAT_PAIR
#undef MORLIX_PAIR_OP_ADD
#undef MORLIX_PAIR_OP_SUB
#undef MORLIX_PAIR_OP_MUL
op_LTI : {
    NanValue x = R[B_];
    if (x.is_int()) {
        R[A_] = NanValue::boolean(x.as_int() < int32_t(C_));
        DISPATCH();
    }
    if (x.is_double()) {
        R[A_] = NanValue::boolean(x.as_double() < double(int32_t(C_)));
        DISPATCH();
    }
    SLOW(compare_slow(uint8_t(Op::LTI), A_, B_, C_));
}
op_GEI : {
    NanValue x = R[B_];
    if (x.is_int()) {
        R[A_] = NanValue::boolean(x.as_int() >= int32_t(C_));
        DISPATCH();
    }
    if (x.is_double()) {
        R[A_] = NanValue::boolean(x.as_double() >= double(int32_t(C_)));
        DISPATCH();
    }
    SLOW(compare_slow(uint8_t(Op::GEI), A_, B_, C_));
}
// A receiver whose = may be the program's own takes the slow path,
// whatever the argument (itself, nil, true, false included).
op_EQ : {
    NanValue x = R[B_], y = R[C_];
    if (x.is_nil()) {  // isNil, ifNil: (nil equals nil alone)
        R[A_] = NanValue::boolean(y.is_nil());
        DISPATCH();
    }
    if (may_answer_equality(heap, x)) SLOW(compare_slow(uint8_t(Op::EQ), A_, B_, C_));
    if (x == y) {
        R[A_] = NanValue::boolean(true);
        DISPATCH();
    }
    if (x.is_int() && y.is_int()) {
        R[A_] = NanValue::boolean(x.as_int() == y.as_int());
        DISPATCH();
    }
    if (x.is_double() && y.is_double()) {  // by IEEE value: 0.0 = -0.0
        R[A_] = NanValue::boolean(x.as_double() == y.as_double());
        DISPATCH();
    }
    if (equal_only_to_itself(x, y)) {
        R[A_] = NanValue::boolean(false);
        DISPATCH();
    }
    if (bool eq; table_strings_equal(strings, x, y, eq)) {
        R[A_] = NanValue::boolean(eq);
        DISPATCH();
    }
    SLOW(compare_slow(uint8_t(Op::EQ), A_, B_, C_));
}
op_NE : {
    NanValue x = R[B_], y = R[C_];
    if (x.is_nil()) {  // notNil
        R[A_] = NanValue::boolean(!y.is_nil());
        DISPATCH();
    }
    if (may_answer_equality(heap, x)) SLOW(compare_slow(uint8_t(Op::NE), A_, B_, C_));
    if (x == y) {
        R[A_] = NanValue::boolean(false);
        DISPATCH();
    }
    if (x.is_int() && y.is_int()) {
        R[A_] = NanValue::boolean(x.as_int() != y.as_int());
        DISPATCH();
    }
    if (x.is_double() && y.is_double()) {  // by IEEE value: 0.0 = -0.0
        R[A_] = NanValue::boolean(x.as_double() != y.as_double());
        DISPATCH();
    }
    if (equal_only_to_itself(x, y)) {
        R[A_] = NanValue::boolean(true);
        DISPATCH();
    }
    if (bool eq; table_strings_equal(strings, x, y, eq)) {
        R[A_] = NanValue::boolean(!eq);
        DISPATCH();
    }
    SLOW(compare_slow(uint8_t(Op::NE), A_, B_, C_));
}
// The plain words of the reference run.
op_PLAIN_EQ:
    SLOW(compare_slow(uint8_t(Op::EQ), A_, B_, C_));
op_PLAIN_NE:
    SLOW(compare_slow(uint8_t(Op::NE), A_, B_, C_));
op_PLAIN_GETIVAR:
    SLOW(op_getivar_slow(A_, C_));
op_PLAIN_SETIVAR:
    SLOW(op_setivar(B_, C_));
// The words of a method rebound by name (rebind_by_name).
op_NAMED_GETIVAR:
    SLOW(op_named_ivar(false, A_, C_));
op_NAMED_SETIVAR:
    SLOW(op_named_ivar(true, B_, C_));
op_EQSTR:
op_NESTR : {
    // A string literal compared with a String: byte for byte, the literal
    // read from the pool.  Every other receiver takes the slow path, which
    // makes the literal and compares as = and ~= do.
    const bool equal = (w >> 24) == uint8_t(Op::EQSTR);
    if (bool eq; table_string_is_literal(strings, methods[frames.back().method].strings, R[B_], C_, eq)) {
        R[A_] = NanValue::boolean(eq == equal);
        DISPATCH();
    }
    SLOW(literal_equality_slow(equal, A_, B_, C_));
}
op_IDENTICAL : {
    // Characters are identical when their code points are (as if they were
    // immediate values): two different words are read only when both are
    // object references.
    const NanValue x = R[B_], y = R[C_];
    R[A_] = NanValue::boolean(x == y || (x.is_object() && y.is_object() && same_character(heap, x, y)));
    DISPATCH();
}
// An object or a class as the receiver may be one of the program that
// answers the message itself: the slow path asks.
op_NOT : {
    const NanValue x = R[B_];
    if (!x.is_object_or_class()) {
        R[A_] = NanValue::boolean(x.is_falsy());
        DISPATCH();
    }
    SLOW(logic_slow(uint8_t(Op::NOT), A_, B_, C_));
}
op_AND : {
    const NanValue x = R[B_];
    if (!x.is_object_or_class()) {
        R[A_] = NanValue::boolean(!x.is_falsy() && !R[C_].is_falsy());
        DISPATCH();
    }
    SLOW(logic_slow(uint8_t(Op::AND), A_, B_, C_));
}
op_OR : {
    const NanValue x = R[B_];
    if (!x.is_object_or_class()) {
        R[A_] = NanValue::boolean(!x.is_falsy() || !R[C_].is_falsy());
        DISPATCH();
    }
    SLOW(logic_slow(uint8_t(Op::OR), A_, B_, C_));
}
op_ODD : {
    const NanValue x = R[B_];
    if (x.is_int()) {
        R[A_] = NanValue::boolean((x.as_int() & 1) != 0);
        DISPATCH();
    }
    SLOW(parity_slow(A_, B_, true));
}
op_EVEN : {
    const NanValue x = R[B_];
    if (x.is_int()) {
        R[A_] = NanValue::boolean((x.as_int() & 1) == 0);
        DISPATCH();
    }
    SLOW(parity_slow(A_, B_, false));
}
op_BETWEEN : {
    const NanValue x = R[B_], lo = R[C_], hi = R[C_ + 1];
    if (x.is_int() && lo.is_int() && hi.is_int()) {
        R[A_] = NanValue::boolean(lo.as_int() <= x.as_int() && x.as_int() <= hi.as_int());
        DISPATCH();
    }
    SLOW(between_slow(A_, B_, C_));
}

// ---- Jumps: offsets are relative to the jump itself ----
op_JUMP : {
    const int32_t off = opcode::sj(w);
    pc = pc - 1 + off;
    if (off < 0 && iflag->load(std::memory_order_relaxed)) goto jump_poll;
    DISPATCH();
}
jump_poll : {
    // An interrupt at a backward jump: the interrupted loop resumes at the
    // jump's target (pc) after the handler.
    SAVE_IP();
    Flow f = poll_interrupt();
    if (f == Flow::Enter) goto frame_entry;
    if (f == Flow::Done) goto finished;
    DISPATCH();
}
op_JUMPIF:
    if (!R[B_].is_falsy()) pc = pc - 1 + opcode::sc(w);
    DISPATCH();
op_JUMPIFNOT:
    if (R[B_].is_falsy()) pc = pc - 1 + opcode::sc(w);
    DISPATCH();

// ---- Calls and returns ----
op_SEND: {
    // The inline send: the site's entry for the receiver's class names a
    // primitive, a plain accessor (answered here) or a bytecode method (its
    // frame is pushed and taken up here).  Anything else -- a miss, a block
    // receiver, a frame that would not fit -- goes to op_send, which does the
    // whole send, so both paths have one behaviour.
    const NanValue r = R[B_];
    // An instance receiver is looked up once: for its class key and for a
    // plain accessor below.
    RegHeapObject::Instance* inst = nullptr;
    RegHeapObject* slot = nullptr;
    uint32_t k;
    if (r.is_object() && r.as_index() < heap.size()) {
        slot = &heap[r.as_index()];
        if ((inst = slot->as<RegHeapObject::Instance>()) != nullptr) {
            k = inst->class_id;
        } else if ((sent_block = slot->as<RegHeapObject::Block>()) != nullptr) {
            goto send_block;
        } else if (slot->kind() == HeapKind::Exception) {
            // An exception made by the VM is keyed by its own class id.
            goto send_full;
        } else {
            k = heap_kind_class(slot->kind());
        }
    } else if (!fast_class_key(r, k)) {
        goto send_full;
    }
    const SiteWay* e = site_at(sb, pc)->ways.data();
    if (e->class_key != k) {
        ++e;
        if (e->class_key != k) goto send_full;
    }
    if (e->target & kSitePrimitive) {
        // Float sqrt and Array size answer here; everything else, and any
        // other receiver, is the primitive's call.
        const uint32_t quick = e->frame >> kQuickShift;
        if (quick == kQuickFloatSqrt && r.is_double()) {
            R[A_] = NanValue::from_double(std::sqrt(r.as_double()));
            DISPATCH();
        }
        if (quick == kQuickArraySize && r.is_object() && r.as_index() < heap.size()) {
            if (const auto* arr = heap[r.as_index()].as<RegHeapObject::Array>()) {
                R[A_] = NanValue::small_int(static_cast<int32_t>(arr->elements.size()));
                DISPATCH();
            }
        }
        SAVE_IP();
        FLOW(send_cached_primitive(A_, B_, C_, e->target & ~kSitePrimitive, (e->frame >> 8) & 0xFFu));
    }
    // The callee's frame fits.
    if (frames.size() > kMaxFrames - 1 || !window_fits(R, e->frame >> 16)) goto send_full;
    if (e->accessor != 0 && (inst ? answer_accessor(R, w, r, *inst, *e) : answer_constant(R, w, r, e->accessor))) DISPATCH();
    {
        const uint32_t target = e->target;
        const uint32_t fw = e->frame;
        NanValue* const nR = R + (fw & 0xFFu);
        // The site's argument count is the callee's parameter count; the
        // usual few arguments are copied without a loop.
        const NanValue* const args = R + B_ + 1;
        switch (const uint32_t n = (fw >> 8) & 0xFFu) {
            case 3:
                nR[2] = args[2];
                [[fallthrough]];
            case 2:
                nR[1] = args[1];
                [[fallthrough]];
            case 1:
                nR[0] = args[0];
                [[fallthrough]];
            case 0:
                break;
            default:
                for (uint32_t i = 0; i < n; ++i) nR[i] = args[i];
        }
        Frame& cf = frames.back();
        cf.ip = uint32_t(pc - code);  // the caller goes on after the send
        const uint32_t base = cf.base;
        // An instance receiver's heap slot is the new frame's self slot.
        frames.emplace_back(target, base + (fw & 0xFFu), base + A_, r, next_frame_id++).self_object =
            inst ? slot : nullptr;
        // The new activation is taken up here unless one of frame_entry's
        // checks applies (the frame is valid and at instruction 0).
        if (iflag->load(std::memory_order_relaxed) || pending_throw || pending_return ||
            (!jit_disabled && jit_open_[target])) {
            // A compiled method runs here; its caller goes on at once.
            if (methods[target].jit_state == 1 && !jit_disabled && !iflag->load(std::memory_order_relaxed) &&
                !pending_throw && !pending_return) {
                const Flow jf = jit_enter_pushed();
                if (jf == Flow::Next) {
                    RELOAD_REGS();
                    DISPATCH();
                }
                if (jf == Flow::Done) goto finished;
            }
            goto frame_entry;
        }
        const ExecView& x = exec_view_[target];
        code = x.code;
        sb = x.site_bias;
        K = x.constants;
        pc = code;
        R = nR;
        niv = 0;
        DISPATCH();
    }
}
op_accessor_send : {
    // A SEND at a site with an entry naming a plain accessor: sent to an
    // instance of that entry's class, the accessor answers here, on its own
    // (kept apart from the plain SEND, its few values stay in machine
    // registers); everything else is the plain SEND.
    const NanValue r = R[B_];
    if (r.is_object() && r.as_index() < heap.size()) {
        if (auto* inst = heap[r.as_index()].as<RegHeapObject::Instance>()) {
            const SiteWay* e = site_at(sb, pc)->ways.data();
            if (e->class_key != inst->class_id) ++e;
            if (e->class_key == inst->class_id && e->accessor != 0 && answer_accessor(R, w, r, *inst, *e)) {
                DISPATCH();
            }
        }
    }
    goto op_SEND;
}
send_full:
    SAVE_IP();
    FLOW(op_send(A_, B_, C_));
send_block : {
    // value:, value:value: or value:value:value: sent to a block: its
    // activation is pushed here.  Every other send to a block goes to
    // op_send.
    const SiteWay* bw = site_at(sb, pc)->ways.data();
    if (bw->class_key != kClassBlock) {
        ++bw;
        if (bw->class_key != kClassBlock) goto send_full;
    }
    if (!(bw->target & kSiteBlockValue)) goto send_full;
    const uint32_t fw = bw->frame;
    // A leaf block runs here, without a frame, on the window its frame
    // would have had, when that frame would have been pushed as it is.
    if (sent_block->method < method_count_) {
        const LeafEntry& le = leaf_entries_[sent_block->method];
        const uint32_t argc = (fw >> 8) & 0xFFu;
        if (le.code && argc == le.num_args && frames.size() <= kMaxFrames - 1) {
            // One answering one arithmetic or comparison of its two
            // parameters (a fold's, a sort's) answers two small integers at
            // once.
            if (const uint8_t q = le.quick) {
                NanValue x = R[B_ + 1], y = R[B_ + 2];
                if (q & kQuickBlockSwapped) std::swap(x, y);
                if (NanValue out; x.is_int() && y.is_int() &&
                                  quick_block_answer(q & ~kQuickBlockSwapped, x.as_int(), y.as_int(), out)) {
                    R[A_] = out;
                    DISPATCH();
                }
            }
            if (NanValue* const W = R + (fw & 0xFFu); window_fits(W, le.num_regs)) {
                const NanValue* const args = R + B_ + 1;
                switch (argc) {
                    case 3: W[2] = args[2]; [[fallthrough]];
                    case 2: W[1] = args[1]; [[fallthrough]];
                    case 1: W[0] = args[0]; [[fallthrough]];
                    default: break;
                }
                SAVE_IP();
                leaf_block = sent_block;
                R = W;
                pc = le.code;
                DISPATCH();
            }
        }
    }
    SAVE_IP();
    const uint32_t base = frames.back().base;
    if (!push_block_inline(*sent_block, R + (fw & 0xFFu), base + (fw & 0xFFu), R + B_ + 1, (fw >> 8) & 0xFFu,
                           base + A_)) {
        goto send_full;
    }
    goto take_up_pushed;
}
take_up_pushed : {
    // An activation the loop pushed itself is taken up here unless one
    // of frame_entry's checks applies (the frame is valid and at
    // instruction 0).
    const Frame& nf = frames.back();
    if (iflag->load(std::memory_order_relaxed) || pending_throw || pending_return ||
        (!jit_disabled && jit_open_[nf.method])) {
        goto frame_entry;
    }
    const ExecView& x = exec_view_[nf.method];
    code = x.code;
    sb = x.site_bias;
    K = x.constants;
    pc = code;
    R = registers.data() + nf.base;
    niv = 0;
    DISPATCH();
}
op_SUPERSEND:
    SLOW(op_supersend(A_, B_, C_));
op_CALL:
    SLOW(op_call(A_, SBX_));
op_SELFCALL:
    // A recursive block calls itself through the variable in upvalue C: while
    // the variable holds the running block, a frame of that block is started
    // on the window after the running one's and taken up here, as value:
    // would (anything unusual is op_selfcall's), and the caller goes on after
    // the SEND that follows.
    // Otherwise the variable's value goes to B, the SEND's receiver, and the
    // SEND runs as it would alone.
    {
        NanValue held;
        const RegHeapObject::Block* self_block = self_call_block(C_, held);
        if (!self_block) [[unlikely]] {
            R[B_] = held;
            DISPATCH();
        }
        ++pc;
        SAVE_IP();
        const uint32_t base = frames.back().base;
        const uint32_t nregs = exec_view_[frames.back().method].num_regs;
        if (!push_block_inline(*self_block, R + nregs, base + nregs, R + B_ + 1, 1, base + A_)) {
            FLOW(op_selfcall(A_, B_ + 1, 1));
        }
    }
    {
        // The same method goes on from its first word in the new window.
        const Frame& nf = frames.back();
        if (iflag->load(std::memory_order_relaxed) || pending_throw || pending_return ||
            (!jit_disabled && jit_open_[nf.method])) {
            goto frame_entry;
        }
        pc = code;
        R = registers.data() + nf.base;
        niv = 0;
        DISPATCH();
    }
op_PRIMITIVE:
    SLOW(op_primitive(A_, B_, C_));
op_RETURN : {
    const NanValue v = R[A_];
    if (frames.back().home_depth != 0) SLOW(non_local_return(v));
    RETURN_VALUE(v);
}
op_BLOCKRET : {
    const NanValue v = R[A_];
    RETURN_VALUE(v);
}

// ---- Instances ----
op_GETIVAR : {
    if (C_ < niv) {
        assert(self_ivars_are(frames.back(), heap, iv, niv));
        R[A_] = iv[C_];
        DISPATCH();
    }
    if (auto* inst = self_instance(frames.back(), heap)) {
        iv = inst->ivars.data();
        niv = static_cast<uint32_t>(inst->ivars.size());
        if (C_ < niv) {
            R[A_] = iv[C_];
            DISPATCH();
        }
    }
    SLOW(op_getivar_slow(A_, C_));
}
op_SETIVAR : {
    const NanValue v = R[B_];
    if (never_borrowed(heap, v)) {
        if (C_ < niv) {
            assert(self_ivars_are(frames.back(), heap, iv, niv));
            iv[C_] = v;
            DISPATCH();
        }
        if (auto* inst = self_instance(frames.back(), heap)) {
            iv = inst->ivars.data();
            niv = static_cast<uint32_t>(inst->ivars.size());
            if (C_ < niv) {
                iv[C_] = v;
                DISPATCH();
            }
        }
    }
    SLOW(op_setivar(B_, C_));
}
op_NEW:
    SLOW(op_new(A_, B_, C_));
op_INIT:
    SLOW(op_init(A_, B_, C_));
op_GETCLASS:
    op_getclass(A_, B_);
    DISPATCH();

// ---- Blocks and upvalues ----
op_ADDUPVAL:
    op_addupval(A_);
    DISPATCH();
op_RENEWUPVAL:
    SLOW(op_renewupval(B_, C_));
op_NEWUPVAL:
    SLOW(op_newupval(A_, B_, C_));
op_GETUPVAL:
    R[A_] = op_getupval(C_);
    DISPATCH();
op_SETUPVAL : {
    // A closed cell, or an open one whose activation is still there.
    const NanValue v = R[B_];
    const Frame& fr = frames.back();
    if (never_borrowed(heap, v) && C_ < fr.upvalue_count && fr.upvalue_ids[C_] < heap.size()) {
        if (auto* u = heap[fr.upvalue_ids[C_]].as<RegHeapObject::Upvalue>()) {
            if (!u->open) {
                u->closed = v;
                DISPATCH();
            }
            if (u->frame_index < frames.size() && frames[u->frame_index].frame_id == u->frame_id) {
                set_reg_abs(uint64_t(frames[u->frame_index].base) + u->reg, v);
                DISPATCH();
            }
        }
    }
    SLOW(op_setupval(B_, C_));
}
op_GETUPVALREF:
    R[A_] = op_getupvalref(C_);
    DISPATCH();
op_CLOSURE:
    SLOW(op_closure(A_, SBX_));
op_CALLBLOCK:
    SLOW(op_callblock(A_, B_, C_));
op_CALLVALUE : {
    // value sent to a block: its activation is pushed here when it fits.
    // Sent to an instance, the site's entry for its class (remembered by
    // op_callvalue) names the method: a plain accessor answers here, any
    // other method's frame is pushed here.
    const NanValue v = R[B_];
    if (v.is_object() && v.as_index() < heap.size()) {
        RegHeapObject& o = heap[v.as_index()];
        if (const auto* blk = o.as<RegHeapObject::Block>()) {
            const Frame& cf = frames.back();
            const uint32_t base = cf.base;
            const uint32_t sender_regs = exec_view_[cf.method].num_regs;
            SAVE_IP();
            // A leaf block runs here, without a frame, on the window its
            // frame would have had.
            if (blk->method < method_count_) {
                const LeafEntry& le = leaf_entries_[blk->method];
                if (le.code && le.num_args == 0 && frames.size() <= kMaxFrames - 1 &&
                    window_fits(R + sender_regs, le.num_regs)) {
                    leaf_block = blk;
                    R += sender_regs;
                    pc = le.code;
                    DISPATCH();
                }
            }
            if (push_block_inline(*blk, R + sender_regs, base + sender_regs, nullptr, 0, base + A_)) {
                goto take_up_pushed;
            }
        } else if (auto* inst = o.as<RegHeapObject::Instance>()) {
            const SiteWay* e = site_at(sb, pc)->ways.data();
            const uint32_t k = inst->class_id;
            if (e->class_key != k) ++e;
            if (e->class_key == k && frames.size() <= kMaxFrames - 1 && window_fits(R, e->frame >> 16)) {
                const uint32_t acc = e->accessor;
                if ((acc & 0xFFu) == kAccessorGet && ((acc >> 8) & 0xFFu) < inst->ivars.size()) {
                    R[A_] = inst->ivars[(acc >> 8) & 0xFFu];
                    DISPATCH();
                }
                SAVE_IP();
                const uint32_t base = frames.back().base;
                frames.emplace_back(e->target, base + (e->frame & 0xFFu), base + A_, v, next_frame_id++);
                goto take_up_pushed;
            }
        }
    }
    SLOW(op_callvalue(A_, B_, C_));
}

// ---- Exceptions and ensure blocks ----
op_PUSHHANDLER:
    SLOW(op_pushhandler(A_, C_));
op_POPHANDLER:
    if (!handlers.empty()) handlers.pop_back();
    DISPATCH();
op_SETHANDLERCLASS:
    if (!handlers.empty()) handlers.back().class_filter = SBX_;
    DISPATCH();
op_SETHANDLERVALUE:
    if (!handlers.empty()) {
        handlers.back().by_value = true;
        handlers.back().filter_value = R[A_];
    }
    DISPATCH();
op_THROW:
    SLOW(op_throw(A_));
op_PUSHENSURE:
    ensures.push_back(EnsureEntry{static_cast<uint32_t>(frames.size()), R[B_]});
    DISPATCH();
op_POPENSURE:
    SLOW(op_popensure());

// ---- Data instructions ----
op_NEWARR:
    SLOW(op_newarr(A_, B_, C_));
op_ARRGET : {
    // Arrays with a small-integer index are the common case.
    const NanValue coll = R[B_], idx = R[C_];
    if (coll.is_object() && idx.is_int() && coll.as_index() < heap.size()) {
        if (auto* arr = heap[coll.as_index()].as<RegHeapObject::Array>()) {
            const int64_t n = idx.as_int();
            R[A_] = (n >= 1 && uint64_t(n) <= arr->elements.size()) ? arr->elements[n - 1] : NanValue::nil();
            DISPATCH();
        }
    }
    SLOW(op_arrget(A_, B_, C_));
}
op_ARRPUT : {
    // Arrays with a small-integer index and a value that is no borrowed
    // string are the common case.
    const NanValue coll = R[A_], idx = R[B_], v = R[C_];
    if (never_borrowed(heap, v) && coll.is_object() && idx.is_int() && coll.as_index() < heap.size()) {
        if (auto* arr = heap[coll.as_index()].as<RegHeapObject::Array>()) {
            const int64_t n = idx.as_int();
            if (n >= 1 && uint64_t(n) <= arr->elements.size()) {
                arr->elements[n - 1] = v;
                DISPATCH();
            }
        }
    }
    SLOW(op_arrput(A_, B_, C_));
}
op_ARRSIZE:
    op_arrsize(A_, B_);
    DISPATCH();
op_ARRADD:
    op_arradd(A_, B_);
    DISPATCH();
op_DICTNEW:
    SLOW(op_dictnew(A_));
op_DICTGET:
    op_dictget(A_, B_, C_);
    DISPATCH();
op_DICTPUT:
    SLOW(op_dictput(A_, B_, C_));
op_DICTHASKEY:
    op_dicthaskey(A_, B_, C_);
    DISPATCH();
op_DICTDO:
op_DICTKEYSVALUESDO:
    SAVE_IP();
    R[A_] = R[B_];
    DISPATCH();
op_GRAMMARFROM:
    SLOW(op_grammarfrom(A_, B_));
op_GRAMMARFIND:
    SLOW(op_grammarfind(A_, B_, C_));
op_TMPLRENDER:
    SLOW(op_tmplrender(A_, B_, C_));
op_EXTENDED:
    SLOW(op_extended(A_, B_, C_));

// ---- Leaf blocks (see MORLIX_LEAF_WORDS) ----
leaf_LOADK:
    R[A_] = exec_view_[leaf_block->method].constants[SBX_];
    DISPATCH();
leaf_LOADSELF:
    // The frame's self: its receiver is nil, so the block's self.
    R[A_] = leaf_block->captured_self;
    DISPATCH();
leaf_GETUPVAL : {
    // As op_getupval reads the frame's slot, whose cells are the block's
    // first kMaxFrameUpvalues; an open cell of the frame index the block's
    // frame would have had is left to that frame.
    const uint32_t c = C_;
    NanValue v = NanValue::nil();
    if (c < leaf_block->upvalue_ids.size() && c < kMaxFrameUpvalues) {
        const uint32_t id = leaf_block->upvalue_ids.data()[c];
        if (const auto* u = id < heap.size() ? heap[id].as<RegHeapObject::Upvalue>() : nullptr) {
            if (!u->open) {
                v = u->closed;
            } else if (u->frame_index < frames.size()) {
                v = reg_abs(uint64_t(frames[u->frame_index].base) + u->reg);
            } else if (u->frame_index == frames.size()) {
                goto leaf_frame;
            }
        }
    }
    R[A_] = v;
    DISPATCH();
}
leaf_GETIVAR : {
    const NanValue self = leaf_block->captured_self;
    if (!self.is_object() || self.as_index() >= heap.size()) goto leaf_frame;
    const auto* inst = heap[self.as_index()].as<RegHeapObject::Instance>();
    if (!inst || C_ >= inst->ivars.size()) goto leaf_frame;
    R[A_] = inst->ivars[C_];
    DISPATCH();
}
#define MORLIX_LEAF_ARITH(NAME, OP, CHECKED)                                    \
    leaf_##NAME : {                                                             \
        const NanValue p = R[B_], q = R[C_];                                    \
        int32_t r;                                                              \
        double fx, fy;                                                          \
        if (p.is_int() && q.is_int() && !CHECKED(p.as_int(), q.as_int(), &r)) { \
            R[A_] = NanValue::small_int(r);                                     \
        } else if (float_operands(p, q, fx, fy)) {                              \
            R[A_] = float_result(fx OP fy);                                     \
        } else {                                                                \
            goto leaf_frame;                                                    \
        }                                                                       \
        DISPATCH();                                                             \
    }
    MORLIX_LEAF_ARITH(ADD, +, __builtin_add_overflow)
    MORLIX_LEAF_ARITH(SUB, -, __builtin_sub_overflow)
    MORLIX_LEAF_ARITH(MUL, *, __builtin_mul_overflow)
#undef MORLIX_LEAF_ARITH
leaf_DIV : {
    const NanValue p = R[B_], q = R[C_];
    double fx, fy;
    if (p.is_int() && q.is_int() && q.as_int() != 0) {
        const int64_t d = int64_t(p.as_int()) / q.as_int();
        if (d * q.as_int() == p.as_int() && d >= INT32_MIN && d <= INT32_MAX) {
            R[A_] = NanValue::small_int(int32_t(d));
            DISPATCH();
        }
    }
    if (!float_operands(p, q, fx, fy)) goto leaf_frame;
    R[A_] = float_result(fx / fy);
    DISPATCH();
}
leaf_MOD : {
    const NanValue p = R[B_], q = R[C_];
    if (!p.is_int() || !q.is_int() || q.as_int() == 0) goto leaf_frame;
    const int64_t d = q.as_int();
    int64_t r = int64_t(p.as_int()) % d;
    if (r < 0) r += d < 0 ? -d : d;
    R[A_] = NanValue::small_int(int32_t(r));
    DISPATCH();
}
leaf_INTDIV : {
    const NanValue p = R[B_], q = R[C_];
    if (!p.is_int() || !q.is_int() || q.as_int() == 0) goto leaf_frame;
    const int64_t d = q.as_int();
    int64_t r = int64_t(p.as_int()) / d;
    if (int64_t(p.as_int()) % d < 0) r += d > 0 ? -1 : 1;
    if (r < INT32_MIN || r > INT32_MAX) goto leaf_frame;
    R[A_] = NanValue::small_int(int32_t(r));
    DISPATCH();
}
leaf_NEG : {
    const NanValue p = R[B_];
    if (p.is_int() && p.as_int() != INT32_MIN) {
        R[A_] = NanValue::small_int(-p.as_int());
    } else if (p.is_double()) {  // the sign bit flips, NaNs included
        R[A_] = NanValue::from_bits(p.bits() ^ 0x8000000000000000ull);
    } else {
        goto leaf_frame;
    }
    DISPATCH();
}
#define MORLIX_LEAF_IMMEDIATE(NAME, OP, CHECKED)                        \
    leaf_##NAME : {                                                     \
        const NanValue p = R[B_];                                       \
        int32_t r;                                                      \
        if (p.is_int() && !CHECKED(p.as_int(), int32_t(C_), &r)) {      \
            R[A_] = NanValue::small_int(r);                             \
        } else if (p.is_double()) {                                     \
            R[A_] = float_result(p.as_double() OP double(int32_t(C_))); \
        } else {                                                        \
            goto leaf_frame;                                            \
        }                                                               \
        DISPATCH();                                                     \
    }
    MORLIX_LEAF_IMMEDIATE(ADDI, +, __builtin_add_overflow)
    MORLIX_LEAF_IMMEDIATE(SUBI, -, __builtin_sub_overflow)
#undef MORLIX_LEAF_IMMEDIATE
#define MORLIX_LEAF_COMPARE(NAME, OP)                            \
    leaf_##NAME : {                                              \
        const NanValue p = R[B_], q = R[C_];                     \
        double fx, fy;                                           \
        if (p.is_int() && q.is_int()) {                          \
            R[A_] = NanValue::boolean(p.as_int() OP q.as_int()); \
        } else if (float_operands(p, q, fx, fy)) {               \
            R[A_] = NanValue::boolean(fx OP fy);                 \
        } else {                                                 \
            goto leaf_frame;                                     \
        }                                                        \
        DISPATCH();                                              \
    }
    MORLIX_LEAF_COMPARE(LT, <)
    MORLIX_LEAF_COMPARE(LE, <=)
    MORLIX_LEAF_COMPARE(GT, >)
    MORLIX_LEAF_COMPARE(GE, >=)
#undef MORLIX_LEAF_COMPARE
#define MORLIX_LEAF_COMPARE_IMMEDIATE(NAME, OP)                              \
    leaf_##NAME : {                                                          \
        const NanValue p = R[B_];                                            \
        if (p.is_int()) {                                                    \
            R[A_] = NanValue::boolean(p.as_int() OP int32_t(C_));            \
        } else if (p.is_double()) {                                          \
            R[A_] = NanValue::boolean(p.as_double() OP double(int32_t(C_))); \
        } else {                                                             \
            goto leaf_frame;                                                 \
        }                                                                    \
        DISPATCH();                                                          \
    }
    MORLIX_LEAF_COMPARE_IMMEDIATE(LTI, <)
    MORLIX_LEAF_COMPARE_IMMEDIATE(GEI, >=)
#undef MORLIX_LEAF_COMPARE_IMMEDIATE
// As the loop's EQ and NE: the same tests in the same order.
#define MORLIX_LEAF_EQUALITY(NAME, EQUAL)                     \
    leaf_##NAME : {                                           \
        const NanValue p = R[B_], q = R[C_];                  \
        bool eq;                                              \
        if (p.is_nil()) {                                     \
            eq = q.is_nil();                                  \
        } else if (may_answer_equality(heap, p)) {            \
            goto leaf_frame;                                  \
        } else if (p == q) {                                  \
            eq = true;                                        \
        } else if (p.is_int() && q.is_int()) {                \
            eq = p.as_int() == q.as_int();                    \
        } else if (p.is_double() && q.is_double()) {          \
            eq = p.as_double() == q.as_double();              \
        } else if (equal_only_to_itself(p, q)) {              \
            eq = false;                                       \
        } else if (!table_strings_equal(strings, p, q, eq)) { \
            goto leaf_frame;                                  \
        }                                                     \
        R[A_] = NanValue::boolean(eq == EQUAL);               \
        DISPATCH();                                           \
    }
    MORLIX_LEAF_EQUALITY(EQ, true)
    MORLIX_LEAF_EQUALITY(NE, false)
#undef MORLIX_LEAF_EQUALITY
leaf_IDENTICAL : {
    const NanValue p = R[B_], q = R[C_];
    R[A_] = NanValue::boolean(p == q || (p.is_object() && q.is_object() && same_character(heap, p, q)));
    DISPATCH();
}
leaf_NOT : {
    const NanValue p = R[B_];
    if (p.is_object_or_class()) goto leaf_frame;
    R[A_] = NanValue::boolean(p.is_falsy());
    DISPATCH();
}
leaf_AND : {
    const NanValue p = R[B_];
    if (p.is_object_or_class()) goto leaf_frame;
    R[A_] = NanValue::boolean(!p.is_falsy() && !R[C_].is_falsy());
    DISPATCH();
}
leaf_OR : {
    const NanValue p = R[B_];
    if (p.is_object_or_class()) goto leaf_frame;
    R[A_] = NanValue::boolean(!p.is_falsy() || !R[C_].is_falsy());
    DISPATCH();
}
leaf_ODD : {
    const NanValue p = R[B_];
    if (!p.is_int()) goto leaf_frame;
    R[A_] = NanValue::boolean((p.as_int() & 1) != 0);
    DISPATCH();
}
leaf_EVEN : {
    const NanValue p = R[B_];
    if (!p.is_int()) goto leaf_frame;
    R[A_] = NanValue::boolean((p.as_int() & 1) == 0);
    DISPATCH();
}
leaf_BETWEEN : {
    const NanValue p = R[B_], lo = R[C_], hi = R[C_ + 1];
    if (!p.is_int() || !lo.is_int() || !hi.is_int()) goto leaf_frame;
    R[A_] = NanValue::boolean(lo.as_int() <= p.as_int() && p.as_int() <= hi.as_int());
    DISPATCH();
}
leaf_ARRGET : {
    const NanValue coll = R[B_], idx = R[C_];
    if (!coll.is_object() || !idx.is_int() || coll.as_index() >= heap.size()) goto leaf_frame;
    const auto* arr = heap[coll.as_index()].as<RegHeapObject::Array>();
    if (!arr) goto leaf_frame;
    const int64_t i = idx.as_int();
    R[A_] = (i >= 1 && uint64_t(i) <= arr->elements.size()) ? arr->elements[i - 1] : NanValue::nil();
    DISPATCH();
}
// Forward only, to a word of the code (see leaf_code_of).
leaf_JUMP:
    pc += opcode::sj(w) - 1;
    DISPATCH();
leaf_JUMPIF:
    if (!R[B_].is_falsy()) pc += opcode::sc(w) - 1;
    DISPATCH();
leaf_JUMPIFNOT:
    if (R[B_].is_falsy()) pc += opcode::sc(w) - 1;
    DISPATCH();
leaf_BLOCKRET : {
    // The answer goes to the sender's send, whose frame is on top again.
    const NanValue v = R[A_];
    const Frame& sf = frames.back();
    pc = code + sf.ip;
    R = registers.data() + sf.base;
    R[(pc[-1] >> 16) & 0xFFu] = v;
    DISPATCH();
}
leaf_frame : {
    // A leaf word needs more than its inline case: nothing but registers of
    // the window has changed, so the block's frame is pushed as the send
    // would have pushed it (it fits: that was checked before the block ran),
    // with the arguments from the send's registers, and runs the block from
    // its first word.
    const Frame& sf = frames.back();
    const uint32_t sw = code[sf.ip - 1];
    const uint32_t base = sf.base;
    const uint32_t sender_regs = exec_view_[sf.method].num_regs;
    R = registers.data() + base;
    pc = code + sf.ip;
    const uint32_t argc = exec_view_[leaf_block->method].num_args;
    if (!push_block_inline(*leaf_block, R + sender_regs, base + sender_regs, R + ((sw >> 8) & 0xFFu) + 1, argc,
                           base + ((sw >> 16) & 0xFFu))) {
        throw VmPanic("a leaf block's frame did not fit after all");
    }
    goto take_up_pushed;
}

finished:
    if (run_error_) {
        VmResult r{NanValue::nil(), std::move(run_error_)};
        run_error_.reset();
        return r;
    }
    return VmResult{run_value_, std::nullopt};

#undef A_
#undef B_
#undef C_
#undef SBX_
#undef DISPATCH
#undef SAVE_IP
#undef TEST_JUMP
#undef RELOAD_REGS
#undef FLOW
#undef SLOW
#undef RETURN_VALUE
}

}  // namespace morlix
