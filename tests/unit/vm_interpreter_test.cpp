// The dispatch loop: loads, globals, class access, jumps, HALT, the interrupt
// poll, the end-of-code guard, frame limits and method registration.
#include "vm/interp/host_state.hpp"
#include "vm/jit/jit_state.hpp"
#include "vm_test_support.hpp"

using namespace morlix;
using namespace morlix::test;

namespace {

// Fixture for programs built with Asm and run through h(). A program leaves its answer in r0 and
// ends with HALT. The suite may run with a collection threshold of 0, so an object made from C++
// must be reachable from the VM before the next allocation.
class Interp : public VmTest {};
MORLIX_VM_TEST_SUITE(Interp);

}  // namespace

TEST_P(Interp, LoadsAndMoves) {
    struct Case {
        int32_t bx;
        int32_t expect;
    };
    // The cases sit at the edges of the signed 16-bit immediate. -1 is encoded as 0xFFFF and
    // -32768 as 0x8000, so a load that zero-extended would answer 65535 and 32768.
    for (Case c : {Case{0x7FFF, 32767}, Case{-1, -1}, Case{0, 0}, Case{-32768, -32768}}) {
        Asm a;
        // The value goes into r1 and reaches r0 only through MOVE, so one run checks both
        // instructions. The mask keeps the sign bits of a negative value out of the other fields
        // of the word.
        a.raw(opcode::abx(Op::LOADI, 1, uint32_t(c.bx) & 0xFFFF)).op(Op::MOVE, 0, 1).op(Op::HALT);
        EXPECT_EQ(int_of(h().run(a.done(2))), c.expect);
    }
    Asm a;
    uint32_t k = a.k(NanValue::from_double(2.5));
    a.opbx(Op::LOADK, 0, int32_t(k)).op(Op::HALT);
    VmResult r = h().run(a.done(1));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value.as_double(), 2.5);

    for (Op op : {Op::LOADNIL, Op::LOADTRUE, Op::LOADFALSE, Op::LOADSELF}) {
        Asm b;
        // r0 starts as 9, so a load that did nothing would show up as 9 and not pass for nil.
        b.loadi(0, 9).op(op, 0).op(Op::HALT);
        VmResult rr = h().run(b.done(1));
        // LOADSELF falls into the last branch with LOADNIL, because self is nil in a main program.
        NanValue want = op == Op::LOADTRUE ? NanValue::boolean(true)
                        : op == Op::LOADFALSE ? NanValue::boolean(false)
                                              : NanValue::nil();
        EXPECT_EQ(rr.value, want) << opcode::name(uint8_t(op));
    }
}

TEST_P(Interp, ConstantOutOfRangeIsAPanic) {
    Asm a;
    // Nothing was added to the constant pool, so index 3 meets a pool of size 0, and the message
    // reports both numbers.
    a.opbx(Op::LOADK, 0, 3).op(Op::HALT);
    EXPECT_EQ(error_text(h().run(a.done(1))), "VM panic: constant 3 of 0");
}

TEST_P(Interp, GlobalsReadBackAndDefaultToNil) {
    Asm a;
    // Global instructions name their variable through the constant pool, where the symbol's id is
    // stored as a small integer.
    uint32_t name = a.k(NanValue::small_int(int32_t(h().sym("counter"))));
    a.op(Op::GETGLOBAL, 1, name)   // unset: nil
        .loadi(2, 41)
        .op(Op::SETGLOBAL, 2, name)
        .op(Op::GETGLOBAL, 3, name)
        .op(Op::ADDI, 0, 3, 1)
        .op(Op::NOT, 4, 1)  // nil -> true
        .jumpif(4, 2)
        .loadi(0, -1)
        .op(Op::HALT);
    // NOT turns the unset global's nil into true, so the jump at index 6 lands on HALT at 8 and r0
    // keeps 41 + 1. Had the global held a true value, r0 would have been overwritten with -1.
    EXPECT_EQ(int_of(h().run(a.done(5))), 42);
}

TEST_P(Interp, ClassLoadsAndGetClass) {
    Asm a;
    // The operand is stored as 0xFFFF and widened to 0xFFFFFFFF. Zero extension would give class
    // 65535 instead.
    a.opbx(Op::LOADCLASS, 0, -1).op(Op::HALT);  // sign-extended
    EXPECT_EQ(h().run(a.done(1)).value, NanValue::class_ref(0xFFFFFFFFu));

    // Runs a fresh program for each value: the constant goes into r1 and GETCLASS writes its class
    // into r0.
    auto cls_of = [&](NanValue v) {
        Asm b;
        uint32_t k = b.k(v);
        b.opbx(Op::LOADK, 1, int32_t(k)).op(Op::GETCLASS, 0, 1).op(Op::HALT);
        return h().run(b.done(2)).value;
    };
    EXPECT_EQ(cls_of(NanValue::small_int(3)), NanValue::class_ref(kClassInteger));
    EXPECT_EQ(cls_of(NanValue::from_double(3.5)), NanValue::class_ref(kClassFloat));
    EXPECT_EQ(cls_of(NanValue::boolean(false)), NanValue::class_ref(kClassBoolean));
    EXPECT_EQ(cls_of(NanValue::nil()), NanValue::class_ref(kClassUndefinedObject));
    EXPECT_EQ(cls_of(NanValue::symbol(1)), NanValue::class_ref(kClassSymbol));
    EXPECT_EQ(cls_of(NanValue::class_ref(4)), NanValue::class_ref(4));
    // A plain class reference answers itself, but the same reference with the side bit set answers
    // nil, as does an object index that refers to nothing.
    EXPECT_EQ(cls_of(NanValue::class_ref(4 | kClassSideBit)), NanValue::nil());
    EXPECT_EQ(cls_of(NanValue::object(100000)), NanValue::nil());
    EXPECT_EQ(cls_of(NanValue::from_bits(0x7FFC000800000000ull)), NanValue::nil());
    NanValue frac = vm().alloc_object(RegHeapObject::Fraction{mpq_class(1, 2)});
    vm().globals[1] = frac;  // keeps it alive while the threshold is 0
    EXPECT_EQ(cls_of(vm().globals[1]), NanValue::class_ref(kClassNumber));
    // Storing the exception in the same global slot roots it for the next run and drops the
    // fraction.
    vm().globals[1] = vm().alloc_object(RegHeapObject::Exception{"x", 0});
    EXPECT_EQ(cls_of(vm().globals[1]), NanValue::class_ref(kClassObject));

    Asm s;
    s.opbx(Op::NEWSTR, 1, int32_t(s.s("lit"))).op(Op::GETCLASS, 0, 1).op(Op::HALT);
    EXPECT_EQ(h().run(s.done(2)).value, NanValue::class_ref(kClassString));
}

TEST_P(Interp, JumpsAreRelativeToTheJumpItself) {
    // r0 counts down from 5 with a backward JUMPIF; a forward JUMP skips a trap.
    Asm a;
    a.loadi(0, 5);      // 0
    a.loadi(1, 0);      // 1
    a.op(Op::SUBI, 0, 0, 1);  // 2  loop:
    a.op(Op::ADDI, 1, 1, 10); // 3
    a.op(Op::LTI, 2, 0, 1);   // 4  r2 := r0 < 1
    // r2 becomes true only when r0 reaches 0, so the body runs five times and r1 ends at 5 * 10 =
    // 50. The offset counts from the jump's own index: 5 - 3 = 2.
    a.jumpifnot(2, -3);       // 5  back to 2
    a.jump(2);                // 6  to 8
    a.loadi(1, -1);           // 7  skipped
    a.op(Op::MOVE, 0, 1);     // 8
    a.op(Op::HALT);
    EXPECT_EQ(int_of(h().run(a.done(3))), 50);
}

TEST_P(Interp, HaltLeavesFramesAndUnknownOpcodesAreSkipped) {
    Asm a;
    // The second unknown word has every operand bit set although the method owns a single
    // register, so skipping it must not touch the registers its operands would name.
    a.raw(0x05000000u).raw(0xC8FFFFFFu).loadi(0, 7).op(Op::HALT);
    EXPECT_EQ(int_of(h().run(a.done(1))), 7);
    EXPECT_EQ(vm().frames.size(), 1u);
    EXPECT_EQ(opcode::text(0x05000000u), "UNKNOWN(r0, r0, r0)");
}

TEST_P(Interp, RunningPastTheCodeIsAPanicNotUndefinedBehaviour) {
    Asm a;
    a.loadi(0, 1);  // no terminator
    // Read before the run, because running adds the method to the table and this size becomes its
    // index.
    std::size_t next = vm().methods.size();
    EXPECT_EQ(error_text(h().run(a.done(1))), fmt::format("VM panic: execution ran past the end of method {}", next));
    Asm b;
    // Both bad jumps are followed by a HALT, so only a check of the jump target itself can produce
    // the message. This one aims at index -100, the conditional one below at 1 + 100 = 101.
    b.jump(-100).op(Op::HALT);
    EXPECT_NE(error_text(h().run(b.done(1))).find("jump out of the code"), std::string::npos);
    Asm c;
    c.loadi(0, 1).jumpif(0, 100).op(Op::HALT);
    EXPECT_NE(error_text(h().run(c.done(1))).find("jump out of the code"), std::string::npos);
    // An empty method and a method index beyond the table.
    EXPECT_NE(error_text(h().run(Asm().done(1))).find("past the end"), std::string::npos);
    // Calls the VM directly, since the harness would first add a real method and use its index.
    VmResult r = vm().run(100000);
    EXPECT_NE(error_text(r).find("VM panic: frame runs method 100000"), std::string::npos);
}

TEST_P(Interp, LiteralsThatAllocate) {
    Asm a;
    // 65536 does not fit the signed 16-bit immediate of LOADI, so it has to come from the constant
    // pool.
    uint32_t k65536 = a.k(NanValue::small_int(65536));
    a.opbx(Op::NEWLARGEINT, 1, int32_t(a.s("-2147483648")))
        .loadi(2, -32768)
        .opbx(Op::LOADK, 3, int32_t(k65536))
        .op(Op::MUL, 2, 2, 3)  // -2147483648 computed
        .op(Op::EQ, 0, 1, 2)
        .op(Op::HALT);
    EXPECT_EQ(h().run(a.done(4)).value, NanValue::boolean(true));

    Asm b;
    // The value needs more than 64 bits, so the result must be a LargeInteger that keeps every
    // digit.
    b.opbx(Op::NEWLARGEINT, 0, int32_t(b.s("-123456789012345678901"))).op(Op::HALT);
    VmResult rb = h().run(b.done(1));
    auto* big = vm().object_as<RegHeapObject::LargeInteger>(rb.value);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->value.get_str(), "-123456789012345678901");

    Asm c;
    // Text that is not an integer gives 0 and does not end the run with an error.
    c.opbx(Op::NEWLARGEINT, 0, int32_t(c.s("abc"))).op(Op::HALT);
    EXPECT_EQ(int_of(h().run(c.done(1))), 0);

    // 0xD800 is a surrogate and 0x110000 lies one past the last Unicode code point, so both become
    // the replacement character 0xFFFD, while 65 passes through unchanged.
    for (auto [cp, want] : {std::pair<int32_t, uint32_t>{0xD800, 0xFFFD}, {65, 65}, {0x110000, 0xFFFD}}) {
        Asm d;
        uint32_t k = d.k(NanValue::small_int(cp));
        d.opbx(Op::LOADK, 1, int32_t(k)).op(Op::NEWCHAR, 0, 1).op(Op::HALT);
        VmResult rd = h().run(d.done(2));
        auto* ch = vm().object_as<RegHeapObject::Character>(rd.value);
        ASSERT_NE(ch, nullptr);
        EXPECT_EQ(ch->code_point, want);
    }

    Asm e;
    e.opbx(Op::NEWSTR, 0, int32_t(e.s("héllo"))).op(Op::HALT);
    VmResult re = h().run(e.done(1));
    EXPECT_EQ(*vm().get_str(re.value), "héllo");
}

TEST_P(Interp, InterruptRunsHandlerAtBackwardJumpOnly) {
    // Handler block: counter global := counter + 1.
    uint32_t gname = h().sym("hits");
    Asm hb;
    uint32_t gk = hb.k(NanValue::small_int(int32_t(gname)));
    hb.op(Op::GETGLOBAL, 0, gk).op(Op::ADDI, 0, 0, 1).op(Op::SETGLOBAL, 0, gk).op(Op::BLOCKRET, 0);
    uint32_t hm = h().add(hb.done(1));
    // The counter must start as an integer: an unset global reads as nil, and ADDI on nil would
    // send a message instead of adding.
    vm().globals[gname] = NanValue::small_int(0);
    vm().host->interrupt_handler = vm().alloc_object(RegHeapObject::Block{hm, 0, 0, NanValue::nil(), {}});

    // A primitive the script calls to "press Ctrl-C".
    vm().primitives.set(5, [](RegVM& v, const NanValue&, const NanValue*, std::size_t) {
        v.host->interrupt_flag->store(true);
        return PrimitiveResult::Success(NanValue::nil());
    });
    Asm a;
    uint32_t gk2 = a.k(NanValue::small_int(int32_t(gname)));
    // The flag goes up before either loop starts. The first loop takes r0 to 3 through JUMPIF, and
    // the second takes it to 5 through JUMP.
    a.op(Op::PRIMITIVE, 3, 5, 0);  // 0: flag set
    a.loadi(0, 0);                 // 1
    a.op(Op::ADDI, 0, 0, 1);       // 2: cond loop (JUMPIF back) does not poll
    a.op(Op::LTI, 1, 0, 3);        // 3
    a.jumpif(1, -2);               // 4
    a.op(Op::GETGLOBAL, 2, gk2);   // 5: still 0 here
    a.op(Op::LTI, 1, 0, 5);        // 6: loop with a JUMP back edge, 2 more iterations
    a.jumpifnot(1, 3);             // 7 -> 10
    a.op(Op::ADDI, 0, 0, 1);       // 8
    a.jump(-3);                    // 9 -> 6, polls
    a.op(Op::GETGLOBAL, 1, gk2);   // 10
    a.op(Op::MUL, 0, 2, 0);        // 11: hits before the JUMP * 100 + after
    a.loadi(4, 100);
    // Packs both readings into one integer as r2 * 100 + r1. A poll in the first loop would give
    // 101, and a flag left up after the handler ran would give 2, because the JUMP is taken twice.
    a.op(Op::MUL, 0, 2, 4).op(Op::ADD, 0, 0, 1);
    a.op(Op::HALT);
    // hits before = 0, hits after = 1
    EXPECT_EQ(int_of(h().run(a.done(5))), 1);
    EXPECT_FALSE(vm().host->interrupt_flag->load());
}

TEST_P(Interp, InterruptWithoutHandlerIsDropped) {
    // The program has no jump, yet the flag must be down after the run, so a request with no
    // handler cannot linger into a later one.
    vm().host->interrupt_flag->store(true);
    Asm a;
    a.loadi(0, 3).op(Op::HALT);
    EXPECT_EQ(int_of(h().run(a.done(1))), 3);
    EXPECT_FALSE(vm().host->interrupt_flag->load());
}

namespace {

// A main program of `regs` registers sending `down: n` to the class Down,
// whose class-side method of `regs` registers sends `down: n - 1` to itself
// until n is 0.
VmResult run_down(VmHarness& h, int32_t n, uint8_t regs) {
    const uint32_t cls = h.define_class("Down", kClassObject);
    Asm m;
    const uint32_t k = m.k(h.selector("down:", 1));
    // The argument arrives in r0. SEND takes its receiver from r2 and its argument from r3, right
    // after it, and writes the answer to r1. With n = 0 the method returns at index 2 without
    // sending.
    m.op(Op::LTI, 1, 0, 1)       // 0
        .jumpifnot(1, 2)         // 1
        .op(Op::RETURN, 0)       // 2
        .op(Op::LOADSELF, 2)     // 3
        .op(Op::SUBI, 3, 0, 1)   // 4
        .op(Op::SEND, 1, 2, k)   // 5
        .op(Op::RETURN, 1);      // 6
    h.define_method(cls, "down:", m.done(regs, 1), true);
    Asm main;
    const uint32_t km = main.k(h.selector("down:", 1));
    // The depth comes from the constant pool because 100000 is too large for a LOADI immediate.
    const uint32_t kn = main.k(NanValue::small_int(n));
    main.opbx(Op::LOADCLASS, 1, int32_t(cls)).opbx(Op::LOADK, 2, int32_t(kn)).op(Op::SEND, 0, 1, km).op(Op::HALT);
    return h.run(main.done(regs));
}

}  // namespace

TEST_P(Interp, StackOverflowAfter8192Frames) {
    // The main frame and the n + 1 frames of down: n .. down: 0, each of
    // four registers.
    EXPECT_EQ(int_of(run_down(h(), 8190, 4)), 0);
    // HALT leaves the main frame on the stack, and it would count against the limit in the next
    // run.
    vm().frames.clear();
    VmResult over = run_down(h(), 8191, 4);
    // With n = 8191 the program needs 8193 frames. The reported reg_base, 8192 * 4 = 32768, is
    // where the refused frame would have begun.
    EXPECT_EQ(error_text(over), fmt::format("stack overflow: 8192 frames, reg_base={}", 8192 * 4));
}

TEST_P(Interp, RegisterLimitOverflowsBeforeFrameLimit) {
    // The depth exceeds both limits, so stopping at 4112 frames, well under 8192, shows that the
    // register limit acted first.
    VmResult r = run_down(h(), 100000, 255);
    // 4112 frames of 255 registers end at 1,048,560; the next would pass 1,048,576.
    EXPECT_EQ(error_text(r), "stack overflow: 4112 frames, reg_base=1048560");
}

TEST_P(Interp, RunGrowsRegistersAndFrameIdsNeverRepeat) {
    // Ten registers are too few for a method that declares 201, so run must grow the file before
    // r200 is written.
    vm().registers.resize(10);
    Asm a;
    a.loadi(200, 5).op(Op::MOVE, 0, 200).op(Op::HALT);
    EXPECT_EQ(int_of(h().run(a.done(201))), 5);
    // HALT keeps the frame, so its id can be read here. Emptying the stack afterwards must not
    // restart the numbering.
    uint64_t first = vm().frames.back().frame_id;
    vm().frames.clear();
    Asm b;
    b.op(Op::HALT);
    h().run(b.done(1));
    EXPECT_GT(vm().frames.back().frame_id, first);
}

TEST_P(Interp, AddMethodFindsLoopsAndJitEligibility) {
    Asm a;
    // -3 & 0xFF is 253, the 8-bit form of -3, and it must still count as a backward jump. The
    // method is only added and not run, so the target lying before the code does not matter.
    a.loadi(0, 1).jumpifnot(0, -3 & 0xFF).op(Op::RETURN, 0);
    uint32_t m1 = h().add(a.done(1));
    EXPECT_TRUE(vm().methods[m1].has_loop);
    EXPECT_EQ(vm().methods[m1].jit_state, 0);

    Asm b;
    b.jump(5).op(Op::RETURN, 0);
    uint32_t m2 = h().add(b.done(1));
    EXPECT_FALSE(vm().methods[m2].has_loop);

    Asm c;
    c.op(Op::SEND, 0, 0, 0).op(Op::RETURN, 0);  // SEND is not translated
    uint32_t m3 = h().add(c.done(1));
    EXPECT_EQ(vm().methods[m3].jit_state, 2);
    // The call counters are indexed by method, so they have to grow with each method added.
    EXPECT_EQ(vm().jit->call_counts.size(), vm().methods.size());
    EXPECT_TRUE(vm().methods[m1].line_table.empty());
    // Line information is kept in the VM's own table, indexed by method, with one entry for each
    // of the three instructions.
    EXPECT_EQ(vm().line_tables[m1].size(), 3u);
}

TEST_P(Interp, JitTraceLinesOfACompiledLoop) {
    vm().jit->trace = true;
    Asm a;
    a.loadi(0, 0).op(Op::ADDI, 0, 0, 1).op(Op::LTI, 1, 0, 3).jumpif(1, -2).op(Op::RETURN, 0);
    uint32_t mi = h().add(a.done(2));
    // Drains what was written so far, so the first comparison sees only the output of the run.
    take_stderr();
    // Takes the captured stderr and keeps the lines that begin with "[JIT] ", so unrelated output
    // cannot break the exact comparisons.
    auto jit_lines = [&] {
        std::string out, all = take_stderr();
        std::size_t start = 0;
        while (start < all.size()) {
            std::size_t end = all.find('\n', start);
            if (all.compare(start, 6, "[JIT] ") == 0) out += all.substr(start, end - start + 1);
            start = end + 1;
        }
        return out;
    };
    // The loop counts r0 up to 3. The method has a loop, so its threshold is 1 and the first call
    // already compiles it.
    EXPECT_EQ(int_of(vm().run(mi)), 3);
    EXPECT_EQ(jit_lines(), fmt::format("[JIT] method {0} COMPILING (count=1, threshold=1, has_loop=true)\n"
                                       "[JIT] method {0} COMPILED OK\n",
                                       mi));
    EXPECT_EQ(vm().methods[mi].jit_state, 1);
    vm().frames.clear();
    // The method is now in state 1, so the second run logs only its execution and does not compile
    // again.
    EXPECT_EQ(int_of(vm().run(mi)), 3);
    EXPECT_EQ(jit_lines(), fmt::format("[JIT] method {} EXECUTING\n", mi));
}
