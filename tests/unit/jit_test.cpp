// The method JIT on hand-assembled methods: the eligibility table, the
// thresholds and trace lines, the helpers' edge values, deoptimisation, and
// generated code agreeing with the interpreter (fixed cases and seeded
// random methods).
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "vm/interp/host_state.hpp"
#include "vm/jit/deopt.hpp"
#include "vm/jit/eligibility.hpp"
#include "vm/jit/helpers.hpp"
#include "vm/jit/jit_state.hpp"
#include "vm/object/printing.hpp"
#include "vm_test_support.hpp"

using namespace morlix;
using namespace morlix::test;

namespace {

class Jit : public VmTest {};
MORLIX_VM_TEST_SUITE(Jit);

// The "[JIT] " lines of a stretch of standard error.
std::string jit_lines(const std::string& all) {
    std::string out;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size() - 1;
        if (all.compare(start, 6, "[JIT] ") == 0) out += all.substr(start, end - start + 1);
        start = end + 1;
    }
    return out;
}

// A method that starts with a backward jump that is never taken, so that it
// counts as a loop and is compiled on its first entry.  Uses register `r`.
Asm looping(uint32_t r) {
    Asm a;
    a.op(Op::LOADFALSE, r).jumpif(r, -1);
    return a;
}

// Runs `m` with small-integer arguments in a fresh VM, with or without the
// JIT; answers the printed value or the error text.
std::string outcome(const RegMethod& m, std::vector<int32_t> args, bool jit, uint64_t gc_threshold,
                    int runs = 1) {
    VmHarness h(gc_threshold);
    h.vm().jit_disabled = !jit;
    RegMethod copy = m;
    uint32_t mi = h.add(std::move(copy));
    std::string last;
    for (int k = 0; k < runs; ++k) {
        for (std::size_t i = 0; i < args.size(); ++i) h.vm().registers[i] = NanValue::small_int(args[i]);
        VmResult r = h.run_index(mi);
        last = r.ok() ? format_value(h.vm(), r.value) : "error: " + r.error->to_string();
    }
    return last;
}

// Runs the one-parameter block `body` as `f := [:n | body]. f value: n`
// (the variable f in the block's upvalue slot 0, so that its SELFCALLs call
// the block itself) in a fresh VM, `runs` times; answers as outcome does.
std::string recursive_outcome(const RegMethod& body, int32_t n, bool jit, uint64_t gc_threshold, int runs = 1) {
    VmHarness h(gc_threshold);
    h.vm().jit_disabled = !jit;
    RegMethod copy = body;
    copy.upvalue_names = {"f"};
    const uint32_t bi = h.add(std::move(copy));
    Asm main;
    main.op(Op::LOADNIL, 0)                // f lives in r0
        .op(Op::NEWUPVAL, 1, 0)            // r1 := its cell
        .op(Op::ADDUPVAL, 1)
        .op(Op::MOVE, 3, 1)
        .opbx(Op::CLOSURE, 2, int32_t(bi))  // the block, capturing the cell
        .op(Op::MOVE, 0, 2)                // f := the block
        .op(Op::MOVE, 4, 2)
        .opbx(Op::LOADK, 5, int32_t(main.k(NanValue::small_int(n))))
        .op(Op::CALLBLOCK, 6, 4, 1)        // f value: n
        .op(Op::MOVE, 0, 6)
        .op(Op::HALT);
    const uint32_t mi = h.add(main.done(7));
    std::string last;
    for (int k = 0; k < runs; ++k) {
        VmResult r = h.run_index(mi);
        last = r.ok() ? format_value(h.vm(), r.value) : "error: " + r.error->to_string();
    }
    return last;
}

// The self call of a recursive block: the argument in r(w + 1), the result
// in r(d), the variable in upvalue 0, and the send it falls back on (of a
// one-argument selector; the variable never changes in these tests).
Asm& self_call(Asm& a, uint8_t d, uint8_t w) {
    const NanValue one_argument = NanValue::from_bits(NanValue::symbol(0).bits() | (uint64_t(1) << 24));
    return a.op(Op::SELFCALL, d, w, 0).op(Op::SEND, d, w, a.k(one_argument));
}

}  // namespace

TEST(JitEligibility, OpcodeTable) {
    const Op yes[] = {Op::HALT, Op::LOADI, Op::LOADK, Op::LOADNIL, Op::LOADTRUE, Op::LOADFALSE, Op::MOVE,
                      Op::ADD,  Op::SUB,   Op::MUL,   Op::MOD,     Op::ADDI,     Op::SUBI,      Op::LT,
                      Op::LE,   Op::GT,    Op::GE,    Op::EQ,      Op::NE,       Op::NOT,       Op::AND,
                      Op::OR,   Op::LTI,   Op::GEI,   Op::JUMP,    Op::JUMPIF,   Op::JUMPIFNOT, Op::RETURN,
                      Op::BLOCKRET, Op::ARRGET, Op::ARRPUT, Op::SELFCALL, Op::ODD, Op::EVEN, Op::BETWEEN};
    int supported = 0;
    for (int op = 0; op < 256; ++op) {
        if (jit::op_support(uint8_t(op)) != jit::OpSupport::No) ++supported;
    }
    for (Op op : yes) EXPECT_EQ(jit::op_support(uint8_t(op)), jit::OpSupport::Yes) << opcode::name(uint8_t(op));
    EXPECT_EQ(jit::op_support(uint8_t(Op::NEWARR)), jit::OpSupport::OutsideLoops);
    EXPECT_EQ(supported, int(std::size(yes)) + 1);
    for (Op op : {Op::LOADSELF, Op::DIV, Op::NEG, Op::INTDIV, Op::ARRSIZE, Op::SEND, Op::GETIVAR, Op::CLOSURE,
                  Op::DICTGET, Op::CALL}) {
        EXPECT_EQ(jit::op_support(uint8_t(op)), jit::OpSupport::No) << opcode::name(uint8_t(op));
    }
}

TEST(JitEligibility, MethodShapes) {
    struct Case {
        const char* what;
        RegMethod method;
        bool eligible;
    };
    auto build = [](auto&& f, uint8_t regs, uint8_t args = 0) {
        Asm a;
        f(a);
        return a.done(regs, args);
    };
    std::vector<Case> cases;
    cases.push_back({"empty", RegMethod{}, true});
    cases.push_back({"arithmetic", build([](Asm& a) { a.op(Op::ADD, 1, 0, 0).op(Op::RETURN, 1); }, 2, 1), true});
    cases.push_back({"send", build([](Asm& a) { a.op(Op::SEND, 0, 0, 0).op(Op::RETURN, 0); }, 1), false});
    cases.push_back({"NEWARR before the loop",
                     build([](Asm& a) { a.op(Op::NEWARR, 1, 3, 1).loadi(0, 1).jumpif(0, -1).op(Op::RETURN, 1); }, 2),
                     true});
    cases.push_back({"NEWARR inside the loop",
                     build([](Asm& a) { a.loadi(0, 1).op(Op::NEWARR, 1, 3, 1).jump(-2).op(Op::RETURN, 1); }, 2),
                     false});
    cases.push_back({"constant beyond the pool", build([](Asm& a) { a.opbx(Op::LOADK, 0, 0).op(Op::RETURN, 0); }, 1),
                     false});
    {
        Asm a;
        a.opbx(Op::LOADK, 0, int32_t(a.k(NanValue::object(0)))).op(Op::RETURN, 0);
        cases.push_back({"a heap reference among the constants", a.done(1), false});
    }
    cases.push_back({"register beyond the window", build([](Asm& a) { a.op(Op::MOVE, 0, 5).op(Op::RETURN, 0); }, 2),
                     false});
    cases.push_back({"self call",
                     build([](Asm& a) { self_call(a.op(Op::SUBI, 3, 0, 1), 1, 2).op(Op::BLOCKRET, 1); }, 4, 1), true});
    cases.push_back({"self call without the send after it",
                     build([](Asm& a) { a.op(Op::SUBI, 3, 0, 1).op(Op::SELFCALL, 1, 2, 0).op(Op::BLOCKRET, 1); }, 4, 1),
                     false});
    cases.push_back({"self call with two arguments",
                     build([](Asm& a) { self_call(a.op(Op::SUBI, 3, 0, 1), 1, 2).op(Op::BLOCKRET, 1); }, 4, 2), false});
    cases.push_back({"self call and an array store",
                     build([](Asm& a) { self_call(a.op(Op::ARRPUT, 0, 0, 0).op(Op::SUBI, 3, 0, 1), 1, 2).op(Op::BLOCKRET, 1); },
                           4, 1),
                     false});
    cases.push_back({"self call reading a register before writing it",
                     build([](Asm& a) { self_call(a, 1, 2).op(Op::BLOCKRET, 1); }, 4, 1), false});
    JitCompiler jc;
    for (const Case& c : cases) EXPECT_EQ(jc.can_compile(c.method), c.eligible) << c.what;
}

TEST_P(Jit, ThresholdsAndTraceLines) {
    vm().jit->trace = true;
    // No loop, long enough to gain: interpreted nine times, compiled on the
    // tenth entry.
    Asm a;
    a.op(Op::ADDI, 1, 0, 1);
    for (int k = 0; k < 5; ++k) a.op(Op::ADDI, 1, 1, 3).op(Op::SUBI, 1, 1, 3);
    a.op(Op::RETURN, 1);
    uint32_t plain = h().add(a.done(2, 1));
    take_stderr();
    for (int k = 1; k <= 11; ++k) {
        vm().registers[0] = NanValue::small_int(k);
        EXPECT_EQ(int_of(h().run_index(plain)), k + 1);
        std::string err = take_stderr();
        if (k < 10) {
            EXPECT_EQ(err, "") << k;
        } else if (k == 10) {
            EXPECT_EQ(jit_lines(err),
                      fmt::format("[JIT] method {0} COMPILING (count=10, threshold=10, has_loop=false)\n"
                                  "[JIT] method {0} COMPILED OK\n",
                                  plain));
            EXPECT_NE(err.find("=== End IR ===\n"), std::string::npos);
        } else {
            EXPECT_EQ(err, fmt::format("[JIT] method {} EXECUTING\n", plain));
        }
    }
    // Too short to gain from native code: never counted nor compiled.
    Asm s;
    s.op(Op::ADDI, 1, 0, 1).op(Op::RETURN, 1);
    uint32_t short_one = h().add(s.done(2, 1));
    EXPECT_EQ(jit_lines(take_stderr()),
              fmt::format("[JIT] method {} REJECTED (has_loop=false): too short to gain\n", short_one));
    for (int k = 1; k <= 11; ++k) {
        vm().registers[0] = NanValue::small_int(k);
        EXPECT_EQ(int_of(h().run_index(short_one)), k + 1);
    }
    EXPECT_EQ(take_stderr(), "");
    EXPECT_EQ(vm().methods[short_one].jit_state, 2);
    EXPECT_EQ(vm().jit->call_counts[short_one], 0u);
    // A loop: compiled on the first entry.
    Asm b = looping(1);
    b.op(Op::RETURN, 0);
    uint32_t loop = h().add(b.done(2, 1));
    take_stderr();  // the registration line
    EXPECT_EQ(int_of(h().run_index(loop)), 11);
    EXPECT_EQ(jit_lines(take_stderr()),
              fmt::format("[JIT] method {0} COMPILING (count=1, threshold=1, has_loop=true)\n"
                          "[JIT] method {0} COMPILED OK\n",
                          loop));
    // With the JIT switched off nothing is counted or traced.
    vm().jit_disabled = true;
    Asm c = looping(1);
    c.op(Op::RETURN, 0);
    uint32_t off = h().add(c.done(2, 1));
    take_stderr();
    EXPECT_EQ(int_of(h().run_index(off)), 11);
    EXPECT_EQ(take_stderr(), "");
    EXPECT_EQ(vm().jit->call_counts[off], 0u);
    EXPECT_EQ(vm().methods[off].jit_state, 0);
}

TEST_P(Jit, DeoptimisationTraceAndResult) {
    vm().jit->trace = true;
    struct Case {
        const char* what;
        std::function<void(Asm&)> body;
        NanValue arg;
        std::string value;
        std::string trace;  // {0}: method index
    };
    const std::vector<Case> cases = {
        {"overflow resumes at the MUL",
         [](Asm& a) { a.loadi(1, 16).op(Op::MUL, 2, 0, 0).op(Op::MUL, 2, 2, 1).op(Op::RETURN, 2); },
         NanValue::small_int(65536), "68719476736",
         "[JIT] method {0} DEOPT (first run) at ip=3 - resuming interpreter\n[JIT] method {0} COMPILE FAILED\n"},
        {"arithmetic on an argument that is no small integer resumes at the ADDI",
         [](Asm& a) { a.op(Op::ADDI, 1, 0, 1).op(Op::RETURN, 1); }, NanValue::from_double(1.5), "2.5",
         "[JIT] method {0} DEOPT (first run) at ip=2 - resuming interpreter\n[JIT] method {0} COMPILE FAILED\n"},
        {"ADD of a float constant",
         [](Asm& a) {
             uint32_t k = a.k(NanValue::from_double(0.5));
             a.opbx(Op::LOADK, 1, int32_t(k)).op(Op::ADD, 1, 1, 0).op(Op::RETURN, 1);
         },
         NanValue::small_int(2), "2.5",
         "[JIT] method {0} DEOPT (first run, no state) - restarting from beginning\n"
         "[JIT] method {0} COMPILE FAILED\n"},
        {"falling off the end", [](Asm& a) { a.loadi(1, 1); }, NanValue::small_int(1),
         "error: VM panic: execution ran past the end of method {0}",
         "[JIT] method {0} DEOPT (first run) at ip=3 - resuming interpreter\n[JIT] method {0} COMPILE FAILED\n"},
    };
    for (const Case& c : cases) {
        Asm a = looping(3);
        c.body(a);
        uint32_t mi = h().add(a.done(4, 1));
        take_stderr();
        vm().registers[0] = c.arg;
        VmResult r = h().run_index(mi);
        std::string got = r.ok() ? format_value(vm(), r.value) : "error: " + r.error->to_string();
        EXPECT_EQ(got, fmt::format(fmt::runtime(c.value), mi)) << c.what;
        std::string lines = jit_lines(take_stderr());
        std::string want = fmt::format(fmt::runtime(c.trace), mi);
        EXPECT_NE(lines.find(want), std::string::npos) << c.what << "\n" << lines;
        EXPECT_EQ(vm().methods[mi].jit_state, 2) << c.what;
        EXPECT_FALSE(vm().jit->deopt_state.has_value()) << c.what;
        // Interpreted for good: no more trace.
        vm().registers[0] = c.arg;
        h().run_index(mi);
        EXPECT_EQ(jit_lines(take_stderr()), "") << c.what;
    }
}

TEST_P(Jit, ArithmeticAndComparisonsAgreeWithTheInterpreter) {
    const int32_t kMin = INT32_MIN, kMax = INT32_MAX;
    struct Case {
        Op op;
        int32_t x, y;
    };
    const std::vector<Case> cases = {
        {Op::MOD, -7, 2},    {Op::MOD, 7, -2},     {Op::MOD, -7, -2},   {Op::MOD, kMin, -1},
        {Op::MOD, kMin, 7},  {Op::MOD, 5, 0},      {Op::MOD, kMax, kMin}, {Op::ADD, kMax, 1},
        {Op::SUB, kMin, 1},  {Op::MUL, kMin, -1},  {Op::MUL, -46341, 46341}, {Op::LT, -1, 0},
        {Op::GE, kMin, kMax}, {Op::EQ, 3, 3},      {Op::NE, 3, 4},      {Op::LE, 4, 4},
    };
    for (const Case& c : cases) {
        Asm a = looping(3);
        uint32_t kx = a.k(NanValue::small_int(c.x)), ky = a.k(NanValue::small_int(c.y));
        a.opbx(Op::LOADK, 0, int32_t(kx)).opbx(Op::LOADK, 1, int32_t(ky)).op(c.op, 2, 0, 1).op(Op::RETURN, 2);
        RegMethod m = a.done(4);
        const std::string want = outcome(m, {}, false, GetParam());
        EXPECT_EQ(outcome(m, {}, true, GetParam()), want) << opcode::name(uint8_t(c.op)) << " " << c.x << " " << c.y;
    }
    // A divisor loaded just before the MOD takes the 32-bit path.
    for (int32_t x : {kMin, -7, -1, 0, 7, kMax}) {
        for (int32_t k : {2, -2, 7, -7, 1, -1, 0, 32767, -32768}) {
            Asm a = looping(3);
            uint32_t kx = a.k(NanValue::small_int(x));
            a.opbx(Op::LOADK, 0, int32_t(kx)).loadi(1, k).op(Op::MOD, 2, 0, 1).op(Op::RETURN, 2);
            RegMethod m = a.done(4);
            EXPECT_EQ(outcome(m, {}, true, GetParam()), outcome(m, {}, false, GetParam())) << x << " \\\\ " << k;
        }
    }
    // Euclidean remainder, as the interpreter computes it.
    Asm a = looping(3);
    a.loadi(1, 2).op(Op::MOD, 2, 0, 1).op(Op::RETURN, 2);
    EXPECT_EQ(outcome(a.done(4, 1), {-7}, true, GetParam()), "1");
}

TEST_P(Jit, EqualityAndTruthOfOtherValues) {
    // Values besides small integers and Booleans: nil, floats, symbols.
    const NanValue values[] = {NanValue::nil(), NanValue::boolean(true), NanValue::boolean(false),
                               NanValue::small_int(1), NanValue::from_double(1.0), NanValue::from_double(2.5),
                               NanValue::symbol(3)};
    for (NanValue x : values) {
        for (NanValue y : values) {
            for (Op op : {Op::EQ, Op::NE, Op::AND, Op::OR}) {
                Asm a = looping(4);
                uint32_t kx = a.k(x), ky = a.k(y);
                a.opbx(Op::LOADK, 0, int32_t(kx)).opbx(Op::LOADK, 1, int32_t(ky)).op(op, 2, 0, 1);
                // JUMPIF on the raw value too: everything but nil and false is true.
                a.loadi(3, 0).jumpifnot(0, 2).loadi(3, 1).op(Op::NOT, 1, 2).op(Op::AND, 2, 1, 3).op(Op::RETURN, 2);
                RegMethod m = a.done(5);
                EXPECT_EQ(outcome(m, {}, true, GetParam()), outcome(m, {}, false, GetParam()))
                    << opcode::name(uint8_t(op)) << " " << debug_value_string(x) << " " << debug_value_string(y);
            }
        }
    }
}

TEST_P(Jit, ArraysInLoops) {
    // sieve-like: a := Array new: n; fill with i * i; sum; also an index
    // beyond the end (nil) and a non-Array receiver (the interpreter answers).
    Asm a;
    a.op(Op::NEWARR, 1, 0, 0)   // 0: r1 := Array new: r0
        .loadi(2, 1)            // 1: i := 1
        .op(Op::LE, 3, 2, 0)    // 2: loop head
        .jumpifnot(3, 5)        // 3
        .op(Op::MUL, 4, 2, 2)   // 4
        .op(Op::ARRPUT, 1, 2, 4)  // 5
        .op(Op::ADDI, 2, 2, 1)  // 6
        .jump(-5)               // 7
        .loadi(5, 0)            // 8: sum := 0
        .loadi(2, 1)            // 9
        .op(Op::LE, 3, 2, 0)    // 10
        .jumpifnot(3, 5)        // 11
        .op(Op::ARRGET, 4, 1, 2)  // 12
        .op(Op::ADD, 5, 5, 4)   // 13
        .op(Op::ADDI, 2, 2, 1)  // 14
        .jump(-5)               // 15
        .op(Op::ARRGET, 4, 1, 2)  // 16: one past the end: nil
        .op(Op::EQ, 4, 4, 6)    // 17: nil = nil (r6 never written... read from the window)
        .jumpif(4, 2)           // 18
        .loadi(5, -1)           // 19
        .op(Op::RETURN, 5);     // 20
    RegMethod m = a.done(7, 1);
    // (30000: the sum outgrows small integers; too slow with a collection
    // before every allocation.)
    for (int32_t n : {0, 1, 10, 1000, GetParam() == 0 ? 1000 : 30000}) {
        EXPECT_EQ(outcome(m, {n}, true, GetParam()), outcome(m, {n}, false, GetParam())) << n;
    }
    // ARRGET on something that is no Array deoptimises; the interpreter answers.
    Asm b = looping(3);
    uint32_t k = b.k(NanValue::from_double(1.5));
    b.opbx(Op::LOADK, 1, int32_t(k)).op(Op::ARRGET, 2, 1, 0).op(Op::RETURN, 2);
    RegMethod mb = b.done(4, 1);
    EXPECT_EQ(outcome(mb, {1}, true, GetParam()), outcome(mb, {1}, false, GetParam()));
    // An Array argument (and a nil one, passed along) keeps the code native:
    // count the elements that are not nil, again and again.
    Asm c = looping(3);
    c.loadi(4, 0)                 // 2: count := 0
        .loadi(2, 1)              // 3: i := 1
        .op(Op::ARRGET, 5, 0, 2)  // 4: loop head: e := arr at: i
        .op(Op::EQ, 6, 5, 1)      // 5: e = nil (the second argument)
        .jumpif(6, 5)             // 6
        .op(Op::ADDI, 4, 4, 1)    // 7
        .op(Op::ADDI, 2, 2, 1)    // 8
        .jump(-5)                 // 9
        .op(Op::RETURN, 4)        // 10 (not reached)
        .op(Op::RETURN, 4);       // 11: the first nil ends the count
    uint32_t mc = h().add(c.done(7, 2));
    const NanValue arr = vm().new_array({NanValue::small_int(1), NanValue::small_int(2), NanValue::small_int(3),
                                         NanValue::small_int(4), NanValue::nil(), NanValue::nil()});
    for (int run = 0; run < 3; ++run) {
        vm().registers[0] = arr;
        vm().registers[1] = NanValue::nil();
        EXPECT_EQ(int_of(h().run_index(mc)), 4) << run;
        EXPECT_EQ(vm().methods[mc].jit_state, 1) << run;
    }
}

TEST_P(Jit, SelfCallsRecurseNativelyAndOverflowLikeTheInterpreter) {
    // f := [:n | n < 2 ifTrue: [n] ifFalse: [(f value: n - 1) + (f value: n - 2)]]
    Asm fib;
    fib.op(Op::LTI, 1, 0, 2).jumpifnot(1, 2).op(Op::BLOCKRET, 0).op(Op::SUBI, 3, 0, 1);
    self_call(fib, 4, 2).op(Op::SUBI, 3, 0, 2);
    self_call(fib, 5, 2).op(Op::ADD, 1, 4, 5).op(Op::BLOCKRET, 1);
    RegMethod mf = fib.done(6, 1);
    EXPECT_EQ(recursive_outcome(mf, 20, true, GetParam(), 12), "6765");

    // f := [:n | n < 1 ifTrue: [base] ifFalse: [n combine (f value: n - 1)]]
    auto down_to_zero = [](Op combine, int32_t base) {
        Asm a;
        a.op(Op::GEI, 1, 0, 1).jumpif(1, 3).loadi(1, base).op(Op::BLOCKRET, 1).op(Op::SUBI, 4, 0, 1);
        self_call(a, 2, 3).op(combine, 1, 0, 2).op(Op::BLOCKRET, 1);
        return a.done(5, 1);
    };
    RegMethod ms = down_to_zero(Op::ADD, 0);
    for (int32_t n : {100, 8000, 8190, 8191, 8192, 20000}) {
        EXPECT_EQ(recursive_outcome(ms, n, true, GetParam(), 11), recursive_outcome(ms, n, false, GetParam(), 11))
            << n;
    }
    // Overflow deep inside the recursion: the whole call is made again by
    // the interpreter, which overflows into a LargeInteger.
    RegMethod mbig = down_to_zero(Op::MUL, 1);
    EXPECT_EQ(recursive_outcome(mbig, 25, true, GetParam(), 11), "15511210043330985984000000");
}

// The value and the "[JIT] " lines of two runs of `m` in a fresh VM (the
// collector's pacing not planned yet), each with its own arguments, and the
// method's state after them.
struct TracedRuns {
    std::string first, second, lines;
    int state = 0;
};
TracedRuns traced_runs(const RegMethod& m, std::vector<int32_t> first, std::vector<int32_t> second,
                       uint64_t gc_threshold) {
    VmHarness h(gc_threshold);
    h.vm().jit->trace = true;
    RegMethod copy = m;
    uint32_t mi = h.add(std::move(copy));
    TracedRuns out;
    testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    for (int k = 0; k < 2; ++k) {
        const std::vector<int32_t>& args = k == 0 ? first : second;
        for (std::size_t i = 0; i < args.size(); ++i) h.vm().registers[i] = NanValue::small_int(args[i]);
        VmResult r = h.run_index(mi);
        (k == 0 ? out.first : out.second) = r.ok() ? format_value(h.vm(), r.value) : "error: " + r.error->to_string();
    }
    out.lines = jit_lines(testing::internal::GetCapturedStderr());
    testing::internal::CaptureStderr();
    out.state = h.vm().methods[mi].jit_state;
    return out;
}

TEST_P(Jit, InstructionsLeftToTheInterpreterKeepTheMethodCompiled) {
    struct Case {
        const char* what;
        RegMethod method;
        std::vector<int32_t> first, second;
    };
    std::vector<Case> cases;
    {
        // r0 \\ r1 summed over 1..r0; the divisor 0 raises at the MOD.
        Asm a;
        a.loadi(2, 0).loadi(3, 1)
            .op(Op::LE, 4, 3, 0)        // 2
            .jumpifnot(4, 5)            // 3
            .op(Op::MOD, 4, 3, 1)       // 4
            .op(Op::ADD, 2, 2, 4)       // 5
            .op(Op::ADDI, 3, 3, 1)      // 6
            .jump(-5)                   // 7
            .op(Op::RETURN, 2);         // 8
        cases.push_back({"a zero divisor in a loop", a.done(5, 2), {10, 0}, {10, 3}});
    }
    {
        Asm a;
        a.op(Op::MOD, 2, 0, 1).op(Op::LOADFALSE, 3).jumpif(3, -1).op(Op::RETURN, 2);
        cases.push_back({"a zero divisor at instruction 0", a.done(4, 2), {7, 0}, {7, -2}});
    }
    {
        // Array new: r0, filled with squares, then summed.
        Asm a;
        a.op(Op::NEWARR, 1, 0, 0).loadi(2, 1).loadi(3, 0)
            .op(Op::LE, 4, 2, 0)         // 3
            .jumpifnot(4, 7)             // 4
            .op(Op::MUL, 4, 2, 2)        // 5
            .op(Op::ARRPUT, 1, 2, 4)     // 6
            .op(Op::ARRGET, 4, 1, 2)     // 7
            .op(Op::ADD, 3, 3, 4)        // 8
            .op(Op::ADDI, 2, 2, 1)       // 9
            .jump(-7)                    // 10
            .op(Op::RETURN, 3);          // 11
        cases.push_back({"the run's first allocation at instruction 0", a.done(5, 1), {100}, {7}});
    }
    {
        // The main program's shape: a loop, then HALT with the value in r0.
        Asm a = looping(1);
        a.loadi(0, 0).loadi(2, 1)
            .op(Op::LTI, 1, 2, 101)
            .jumpifnot(1, 4)
            .op(Op::ADD, 0, 0, 2)
            .op(Op::ADDI, 2, 2, 1)
            .jump(-4)
            .op(Op::HALT);
        cases.push_back({"HALT after a loop in the run's only frame", a.done(3), {}, {}});
    }
    for (const Case& c : cases) {
        const TracedRuns jit = traced_runs(c.method, c.first, c.second, GetParam());
        const std::string first = outcome(c.method, c.first, false, GetParam());
        const std::string second = outcome(c.method, c.second, false, GetParam());
        EXPECT_EQ(jit.first, first) << c.what;
        EXPECT_EQ(jit.second, second) << c.what;
        // Without the trace a frame can take the loop's shorter way into code.
        EXPECT_EQ(outcome(c.method, c.first, true, GetParam(), 3), first) << c.what;
        EXPECT_EQ(outcome(c.method, c.second, true, GetParam(), 3), second) << c.what;
        EXPECT_EQ(jit.state, 1) << c.what << "\n" << jit.lines;
        EXPECT_EQ(jit.lines.find("DEOPT"), std::string::npos) << c.what << "\n" << jit.lines;
        EXPECT_EQ(jit.lines.find("COMPILE FAILED"), std::string::npos) << c.what << "\n" << jit.lines;
        EXPECT_NE(jit.lines.find("EXECUTING"), std::string::npos) << c.what << "\n" << jit.lines;
    }
    EXPECT_NE(traced_runs(cases[0].method, {10, 0}, {10, 3}, GetParam()).first.find("Division by zero"),
              std::string::npos);
    EXPECT_EQ(traced_runs(cases[3].method, {}, {}, GetParam()).first, "5050");
}

TEST_P(Jit, NativeSelfCallsEndBeforeTheThreadsStackDoes) {
    // f := [:n | n < 1 ifTrue: [0] ifFalse: [n + (f value: n - 1) + r3 + ... + r40 - 38 * 7]]:
    // forty registers live across the self call.
    Asm a;
    a.op(Op::GEI, 1, 0, 1).jumpif(1, 3).loadi(1, 0).op(Op::BLOCKRET, 1);
    for (uint32_t r = 3; r <= 40; ++r) a.loadi(r, 7);
    a.op(Op::SUBI, 42, 0, 1);
    self_call(a, 2, 41).op(Op::ADD, 2, 2, 0);
    for (uint32_t r = 3; r <= 40; ++r) a.op(Op::ADD, 2, 2, r);
    a.loadi(1, 38 * 7).op(Op::SUB, 2, 2, 1).op(Op::BLOCKRET, 2);
    const RegMethod m = a.done(43, 1);
    // The machine stack of a thread with 256 KB holds a few thousand native
    // activations; the interpreter's frames go to 8,192.
    struct Job {
        const RegMethod* m;
        uint64_t threshold;
        std::vector<std::string> got;
    } job{&m, GetParam(), {}};
    auto body = [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        for (int32_t n : {2000, 8000, 8190, 8191, 9000}) {
            j->got.push_back(recursive_outcome(*j->m, n, true, j->threshold, 11));
        }
        return nullptr;
    };
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, std::size_t(256) << 10), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, body, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    const int32_t ns[] = {2000, 8000, 8190, 8191, 9000};
    ASSERT_EQ(job.got.size(), std::size(ns));
    for (std::size_t k = 0; k < std::size(ns); ++k) {
        EXPECT_EQ(job.got[k], recursive_outcome(m, ns[k], false, GetParam(), 11)) << ns[k];
    }
    EXPECT_EQ(job.got[1], std::to_string(8000 * 8001 / 2));
}

TEST_P(Jit, InterruptStopsACompiledEndlessLoop) {
    vm().jit->trace = true;
    vm().host->pause_on_interrupt = true;
    Asm a;
    a.loadi(1, 1).op(Op::MOVE, 0, 1).jump(-1);
    uint32_t mi = h().add(a.done(2));
    take_stderr();
    std::thread poke([flag = vm().host->interrupt_flag] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        flag->store(true);
    });
    VmResult r = h().run_index(mi);
    poke.join();
    EXPECT_EQ(error_text(r), "execution paused");
    EXPECT_NE(jit_lines(take_stderr()).find(fmt::format("[JIT] method {} DEOPT (first run) at ip=2", mi)),
              std::string::npos);
}

TEST_P(Jit, HelpersEdgeValues) {
    // (Allocated first: a collection renumbers the heap.)
    const NanValue str = vm().alloc_object(RegHeapObject::OrderedCollection{});
    HeapStore& heap = vm().heap;
    const uint64_t before = heap.size();
    const uint64_t arr = jit_newarr(&heap, 3);
    EXPECT_EQ(heap.size(), before + 1);
    EXPECT_EQ(arr, NanValue::kObjectBits | before);
    const uint32_t id = uint32_t(arr);
    EXPECT_EQ(vm().object_as<RegHeapObject::Array>(NanValue::from_bits(arr))->elements.size(), 3u);
    for (int64_t count : {0, -5}) {
        const uint64_t e = jit_newarr(&heap, count);
        EXPECT_EQ(vm().object_as<RegHeapObject::Array>(NanValue::from_bits(e))->elements.size(), 0u);
    }
    jit_arrput(&heap, id, 3, NanValue::small_int(7).bits());
    jit_arrput(&heap, id, 4, NanValue::small_int(8).bits());  // out of range: nothing
    jit_arrput(&heap, id, 0, NanValue::small_int(8).bits());
    EXPECT_EQ(jit_arrget(&heap, id, 3), NanValue::small_int(7).bits());
    for (int64_t pos : {int64_t(0), int64_t(-1), int64_t(4), INT64_MIN}) {
        EXPECT_EQ(jit_arrget(&heap, id, pos), NanValue::kNilBits) << pos;
    }
    EXPECT_EQ(jit_arrget(&heap, id, 1), NanValue::kNilBits);
    EXPECT_EQ(jit_arrget(&heap, str.as_index(), 1), NanValue::kNilBits);
    EXPECT_EQ(jit_arrget(&heap, uint32_t(heap.size()), 1), NanValue::kNilBits);
    // The checked forms leave other receivers to the interpreter.
    EXPECT_EQ(jit_arrget_checked(&heap, str.bits(), 1), kJitDeoptMarker);
    EXPECT_EQ(jit_arrget_checked(&heap, NanValue::small_int(1).bits(), 1), kJitDeoptMarker);
    EXPECT_EQ(jit_arrget_checked(&heap, arr, 3), NanValue::small_int(7).bits());
    EXPECT_EQ(jit_arrput_checked(&heap, str.bits(), 1, NanValue::nil().bits()), 1u);
    EXPECT_EQ(jit_arrput_checked(&heap, arr, 1, NanValue::nil().bits()), 0u);
    uint64_t view[2] = {0, 0};
    EXPECT_EQ(jit_array_view(&heap, arr, view), 1u);
    EXPECT_EQ(view[1], 3u);
    EXPECT_EQ(reinterpret_cast<NanValue*>(view[0])[2], NanValue::small_int(7));
    for (uint64_t other : {str.bits(), NanValue::nil().bits(), NanValue::small_int(int32_t(id)).bits()}) {
        EXPECT_EQ(jit_array_view(&heap, other, view), 0u);
    }
    // Allocation is left to the interpreter when a collection is due, the
    // array is beyond the limit or the size is a heap object (a LargeInteger
    // is refused there).
    EXPECT_EQ(jit_newarr_checked(&vm(), NanValue::small_int(int32_t(RegVM::kMaxArrayElements) + 1).bits()),
              kJitDeoptMarker);
    EXPECT_EQ(jit_newarr_checked(&vm(), str.bits()), kJitDeoptMarker);
    const uint64_t made = jit_newarr_checked(&vm(), NanValue::small_int(2).bits());
    EXPECT_EQ(made == kJitDeoptMarker, vm().needs_alloc_check());
    if (made != kJitDeoptMarker) {
        EXPECT_EQ(vm().object_as<RegHeapObject::Array>(NanValue::from_bits(made))->elements.size(), 2u);
    }
    // Any other word sizes an empty Array, as in the interpreter.
    for (NanValue other : {NanValue::nil(), NanValue::from_double(3.5), NanValue::small_int(-3)}) {
        const uint64_t e = jit_newarr_checked(&vm(), other.bits());
        if (e == kJitDeoptMarker) continue;  // a collection is due
        EXPECT_EQ(vm().object_as<RegHeapObject::Array>(NanValue::from_bits(e))->elements.size(), 0u);
    }
    EXPECT_EQ(jit_add_overflow(nullptr, 1, 2), kJitDeoptMarker);
    EXPECT_EQ(jit_mul_overflow(nullptr, 1, 2), kJitDeoptMarker);
    // Two deoptimisations before the loop handles one: the second position holds.
    EXPECT_EQ(jit_deopt(&vm(), nullptr, 5, 2), kJitDeoptMarker);
    EXPECT_EQ(jit_deopt(&vm(), nullptr, 9, 2), kJitDeoptMarker);
    ASSERT_TRUE(vm().jit->deopt_state.has_value());
    EXPECT_TRUE(vm().jit->deopt_state->empty());
    EXPECT_EQ(vm().jit->deopt_ip, 9u);
    vm().jit->deopt_state.reset();
}

TEST_P(Jit, CompilingTwiceAnswersTheFirstEntry) {
    Asm a = looping(1);
    a.op(Op::RETURN, 0);
    RegMethod m = a.done(2, 1);
    auto first = vm().jit->compiler.compile_with_dump(77, m, false);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(vm().jit->compiler.compile_with_dump(77, m, false), first);
}

// Seeded random methods over the translated opcodes: straight-line code
// with forward conditional jumps and array traffic, compared between the
// interpreter and generated code.
TEST_P(Jit, RandomMethodsAgreeWithTheInterpreter) {
    std::mt19937 rng(20261212);
    auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    const NanValue constants[] = {NanValue::small_int(0),        NanValue::small_int(-1),
                                  NanValue::small_int(INT32_MAX), NanValue::small_int(INT32_MIN),
                                  NanValue::small_int(46341),    NanValue::from_double(-2.5),
                                  NanValue::nil(),               NanValue::boolean(true)};
    const Op binary[] = {Op::ADD, Op::SUB, Op::MUL, Op::MOD, Op::LT, Op::LE, Op::GT, Op::GE,
                         Op::EQ,  Op::NE,  Op::AND, Op::OR};
    const int kMethods = GetParam() == 0 ? 60 : 300;
    for (int t = 0; t < kMethods; ++t) {
        constexpr uint32_t kRegs = 6;  // r0 argument, r5 an Array
        Asm a = looping(1);
        a.op(Op::NEWARR, 5, 4, 1);
        for (uint32_t r = 1; r < 5; ++r) {
            if (pick(4) != 0) a.loadi(r, pick(201) - 100);  // else nil, as the window holds it
        }
        const int len = 6 + pick(14);
        for (int k = 0; k < len; ++k) {
            const uint32_t d = uint32_t(pick(5)), x = uint32_t(pick(5)), y = uint32_t(pick(5));
            switch (pick(10)) {
                case 0: a.loadi(d, pick(2001) - 1000); break;
                case 1: a.opbx(Op::LOADK, d, int32_t(a.k(constants[pick(8)]))); break;
                case 2: a.op(pick(2) ? Op::ADDI : Op::SUBI, d, x, uint32_t(pick(256))); break;
                case 3: a.op(pick(2) ? Op::LTI : Op::GEI, d, x, uint32_t(pick(256))); break;
                case 4: a.op(Op::ARRGET, d, 5, x); break;
                case 5: a.op(Op::ARRPUT, 5, x, y); break;
                case 6: a.op(pick(2) ? Op::JUMPIF : Op::JUMPIFNOT, 0, x, uint32_t(1 + pick(4))); break;
                case 7: a.op(pick(2) ? Op::NOT : Op::MOVE, d, x); break;
                default: a.op(binary[pick(12)], d, x, y); break;
            }
        }
        a.op(Op::RETURN, uint32_t(pick(5)));
        a.op(Op::RETURN, 0).op(Op::RETURN, 0).op(Op::RETURN, 0).op(Op::RETURN, 0);  // jump landings
        RegMethod m = a.done(kRegs, 1);
        const int32_t arg = pick(3) == 0 ? INT32_MAX - pick(3) : pick(41) - 20;
        EXPECT_EQ(outcome(m, {arg}, true, GetParam()), outcome(m, {arg}, false, GetParam()))
            << "method " << t << " argument " << arg;
    }
}
