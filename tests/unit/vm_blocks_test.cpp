// Blocks, upvalue cells, non-local return, exceptions, ensure blocks and
// stack traces.
#include "vm_test_support.hpp"

using namespace morlix;
using namespace morlix::test;

namespace {

class Blocks : public VmTest {
protected:
    // Adds a block method; answers its method index.
    uint32_t block(Asm& a, uint8_t regs, uint8_t args = 0, std::vector<std::string> upvalues = {}) {
        RegMethod m = a.done(regs, args);
        m.upvalue_names = std::move(upvalues);
        return h().add(std::move(m));
    }
    // A handler block [:e | <value>] answering small integer v.
    uint32_t handler_answering(int32_t v) {
        Asm a;
        a.loadi(1, v).op(Op::BLOCKRET, 1);
        return block(a, 2, 1);
    }
    // Main: [protected] on: <filter> do: [handler]; filter 0 means Exception.
    VmResult on_do(uint32_t protected_block, uint32_t handler_block, int32_t filter) {
        Asm a;
        a.opbx(Op::CLOSURE, 1, int32_t(protected_block)).opbx(Op::CLOSURE, 2, int32_t(handler_block));
        a.op(Op::PUSHHANDLER, 0, 1, 2);
        if (filter != 0) a.opbx(Op::SETHANDLERCLASS, 0, filter);
        a.op(Op::CALLBLOCK, 0, 1).op(Op::POPHANDLER).op(Op::HALT);
        return h().run(a.done(3));
    }
    // A block dividing 1 by 0.
    uint32_t divides_by_zero() {
        Asm a;
        a.loadi(0, 1).loadi(1, 0).op(Op::DIV, 0, 0, 1).op(Op::BLOCKRET, 0);
        return block(a, 2);
    }
};
MORLIX_VM_TEST_SUITE(Blocks);

}  // namespace

TEST_P(Blocks, CapturedCounterSharedAndClosed) {
    // method counter: c := 0. inc := [c := c + 1]. get := [c]. inc value. c := c + 10.
    //   ^Array with: inc with: get with: c
    Asm inc;
    inc.op(Op::GETUPVAL, 0, 0, 0).op(Op::ADDI, 0, 0, 1).op(Op::SETUPVAL, 0, 0, 0).op(Op::BLOCKRET, 0);
    uint32_t inc_m = block(inc, 1, 0, {"c"});
    Asm get;
    get.op(Op::GETUPVAL, 0, 0, 0).op(Op::BLOCKRET, 0);
    uint32_t get_m = block(get, 1, 0, {"c"});
    uint32_t cls = h().define_class("Holder", kClassObject);
    Asm m;
    m.loadi(0, 0)                              // c lives in r0 until boxed
        .op(Op::NEWUPVAL, 1, 0)                // r1 := cell for r0
        .op(Op::ADDUPVAL, 1)                   // slot 0
        .op(Op::MOVE, 3, 1)
        .opbx(Op::CLOSURE, 2, int32_t(inc_m))  // captures r3
        .op(Op::MOVE, 5, 1)
        .opbx(Op::CLOSURE, 4, int32_t(get_m))  // captures r5
        .op(Op::CALLBLOCK, 6, 2)               // c = 1
        .op(Op::GETUPVAL, 6, 0, 0)
        .op(Op::ADDI, 6, 6, 10)
        .op(Op::SETUPVAL, 0, 6, 0)             // c = 11 through the cell
        .op(Op::EXTENDED, 32, 7, 2)            // r7 := {inc. get. r4?} — operands r2, r3, r4
        .op(Op::RETURN, 7);
    h().define_method(cls, "make", m.done(8), true);
    Asm main;
    uint32_t make = main.k(h().selector("make", 0));
    main.opbx(Op::LOADCLASS, 1, int32_t(cls))
        .op(Op::SEND, 1, 1, make)        // r1 := {inc, cellref, get}
        .loadi(2, 1)
        .op(Op::ARRGET, 3, 1, 2)         // inc
        .loadi(2, 3)
        .op(Op::ARRGET, 4, 1, 2)         // get
        .op(Op::CALLBLOCK, 5, 3)         // 12 (closed cell)
        .op(Op::CALLBLOCK, 5, 3)         // 13
        .op(Op::CALLBLOCK, 0, 4)         // get sees 13
        .op(Op::HALT);
    EXPECT_EQ(int_of(h().run(main.done(6))), 13);
    EXPECT_TRUE(vm().open_upvalues.empty());
}

TEST_P(Blocks, BlockActivationFillsMissingParametersWithNil) {
    // [:a :b | b isNil] value: 1 ; and CALLVALUE on a one-parameter block.
    Asm b2;
    b2.op(Op::LOADNIL, 2).op(Op::IDENTICAL, 2, 1, 2).op(Op::BLOCKRET, 2);
    uint32_t two = block(b2, 3, 2);
    Asm a;
    uint32_t v1 = a.k(h().selector("value:", 1));
    uint32_t val = a.k(h().selector("value", 0));
    a.opbx(Op::CLOSURE, 1, int32_t(two))
        .loadi(9, 77)  // garbage where a second argument would be
        .loadi(2, 1)
        .op(Op::SEND, 3, 1, v1)       // value: 1 -> b is nil
        .op(Op::CALLVALUE, 4, 1, val) // value -> a and b nil
        .op(Op::AND, 0, 3, 4)
        .op(Op::HALT);
    EXPECT_EQ(h().run(a.done(10)).value, NanValue::boolean(true));
}

TEST_P(Blocks, NonLocalReturnRunsEnsureBlocksOnce) {
    // Foo>>run  [^1] ensure: [count := count + 1]. ^2
    uint32_t gname = h().sym("count");
    vm().globals[gname] = NanValue::small_int(0);
    Asm ens;
    uint32_t gk = ens.k(NanValue::small_int(int32_t(gname)));
    ens.op(Op::GETGLOBAL, 0, gk).op(Op::ADDI, 0, 0, 1).op(Op::SETGLOBAL, 0, gk).op(Op::BLOCKRET, 0);
    uint32_t ens_m = block(ens, 1);
    Asm prot;
    prot.loadi(0, 1).op(Op::RETURN, 0).loadi(0, 99).op(Op::BLOCKRET, 0);
    uint32_t prot_m = block(prot, 1);
    uint32_t foo = h().define_class("Foo", kClassObject);
    Asm m;
    m.opbx(Op::CLOSURE, 1, int32_t(prot_m))
        .opbx(Op::CLOSURE, 2, int32_t(ens_m))
        .op(Op::PUSHENSURE, 0, 2)
        .op(Op::CALLBLOCK, 0, 1)
        .op(Op::POPENSURE)
        .loadi(0, 2)
        .op(Op::RETURN, 0);
    h().define_method(foo, "run", m.done(3), true);
    Asm main;
    uint32_t run = main.k(h().selector("run", 0));
    main.opbx(Op::LOADCLASS, 1, int32_t(foo)).op(Op::SEND, 0, 1, run).op(Op::ADDI, 0, 0, 10).op(Op::HALT);
    EXPECT_EQ(int_of(h().run(main.done(2))), 11);
    EXPECT_EQ(vm().globals[gname].as_int(), 1);
    EXPECT_TRUE(vm().ensures.empty());
    EXPECT_FALSE(vm().pending_return);
}

TEST_P(Blocks, CallBlockHandsOverTheArgumentCountOfC) {
    // [:a :b | b isNil] called with C arguments from the registers after it:
    // a parameter beyond C is nil whatever those registers hold.
    Asm second_nil;
    second_nil.op(Op::LOADNIL, 2).op(Op::EQ, 2, 2, 1).op(Op::BLOCKRET, 2);
    const uint32_t two = block(second_nil, 3, 2);
    // [:a | a]
    Asm first;
    first.op(Op::BLOCKRET, 0);
    const uint32_t one = block(first, 1, 1);
    auto call = [&](uint32_t blk, uint32_t c) {
        Asm main;
        main.opbx(Op::CLOSURE, 1, int32_t(blk)).loadi(2, 5).loadi(3, 6).op(Op::CALLBLOCK, 0, 1, c).op(Op::HALT);
        VmResult r = h().run(main.done(4));
        EXPECT_TRUE(r.ok()) << (r.error ? r.error->to_string() : "");
        return r.value;
    };
    EXPECT_EQ(call(two, 1), NanValue::boolean(true));
    EXPECT_EQ(call(two, 2), NanValue::boolean(false));
    EXPECT_EQ(call(one, 0), NanValue::nil());
    EXPECT_EQ(call(one, 1), NanValue::small_int(5));
    EXPECT_EQ(call(one, 3), NanValue::small_int(5));
}

TEST_P(Blocks, NestedBlockReturnLeavesTheMethod) {
    // Foo>>find  #(1 2 3) do: [:x | [^x * 10] value]. ^0   (nested ^ returns from find)
    Asm inner;
    inner.op(Op::GETUPVAL, 0, 0, 0).loadi(1, 10).op(Op::MUL, 0, 0, 1).op(Op::RETURN, 0);
    uint32_t inner_m = block(inner, 2, 0, {"x"});
    Asm outer;
    outer.op(Op::NEWUPVAL, 1, 0).op(Op::ADDUPVAL, 1).op(Op::MOVE, 3, 1).opbx(Op::CLOSURE, 2, int32_t(inner_m));
    outer.op(Op::CALLBLOCK, 4, 2).op(Op::BLOCKRET, 4);
    uint32_t outer_m = block(outer, 5, 1);
    uint32_t foo = h().define_class("Finder", kClassObject);
    Asm m;
    m.opbx(Op::CLOSURE, 1, int32_t(outer_m)).loadi(2, 7).op(Op::CALLBLOCK, 3, 1, 1).loadi(0, 0).op(Op::RETURN, 0);
    h().define_method(foo, "find", m.done(4), true);
    Asm main;
    uint32_t find = main.k(h().selector("find", 0));
    main.opbx(Op::LOADCLASS, 1, int32_t(foo)).op(Op::SEND, 0, 1, find).op(Op::HALT);
    EXPECT_EQ(int_of(h().run(main.done(2))), 70);
}

TEST_P(Blocks, ReturnFromAGoneHomeIsCatchable) {
    // Foo>>make ^[^5]     main: [ (Foo make) value ] on: Exception do: [:e | 3]
    Asm ret;
    ret.loadi(0, 5).op(Op::RETURN, 0);
    uint32_t ret_m = block(ret, 1);
    uint32_t foo = h().define_class("Maker", kClassObject);
    Asm m;
    m.opbx(Op::CLOSURE, 0, int32_t(ret_m)).op(Op::RETURN, 0);
    h().define_method(foo, "make", m.done(1), true);
    Asm prot;
    uint32_t make = prot.k(h().selector("make", 0));
    uint32_t val = prot.k(h().selector("value", 0));
    prot.opbx(Op::LOADCLASS, 1, int32_t(foo)).op(Op::SEND, 1, 1, make).op(Op::CALLVALUE, 0, 1, val).op(Op::BLOCKRET, 0);
    uint32_t prot_m = block(prot, 2);
    EXPECT_EQ(int_of(on_do(prot_m, handler_answering(3), 0)), 3);
    // Unhandled it names the error.
    Asm main;
    uint32_t make2 = main.k(h().selector("make", 0));
    uint32_t val2 = main.k(h().selector("value", 0));
    main.opbx(Op::LOADCLASS, 1, int32_t(foo)).op(Op::SEND, 1, 1, make2).op(Op::CALLVALUE, 0, 1, val2).op(Op::HALT);
    EXPECT_EQ(error_text(h().run(main.done(2))),
              "unhandled exception: CannotReturn: block's home context has already returned\n  at <script>\n  at <script>");
}

TEST_P(Blocks, HandlerClassWalkAndOnDoValue) {
    uint32_t zd = divides_by_zero();
    EXPECT_EQ(int_of(on_do(zd, handler_answering(7), kClassZeroDivide)), 7);
    EXPECT_EQ(int_of(on_do(zd, handler_answering(7), kClassError)), 7);
    EXPECT_EQ(int_of(on_do(zd, handler_answering(7), 0)), 7);
    EXPECT_EQ(error_text(on_do(zd, handler_answering(7), kClassMessageNotUnderstood)).substr(0, 37),
              "unhandled exception: Division by zero");
    // An error the VM raises without a class of its own (CALLBLOCK on a
    // SmallInteger) is an Error: caught without a filter and by Error, not
    // by a more special class.
    Asm bad;
    bad.loadi(1, 3).op(Op::CALLBLOCK, 0, 1).op(Op::BLOCKRET, 0);
    uint32_t bad_m = block(bad, 2);
    EXPECT_EQ(int_of(on_do(bad_m, handler_answering(0), 0)), 0);
    EXPECT_EQ(int_of(on_do(bad_m, handler_answering(5), kClassError)), 5);
    EXPECT_EQ(error_text(on_do(bad_m, handler_answering(0), kClassZeroDivide)).substr(0, 44),
              "unhandled exception: CALLBLOCK on non-object");
    // A program class under Error, and MessageNotUnderstood, are caught by Error.
    uint32_t mine = h().define_class("MyError", kClassError, {"messageText"});
    for (uint32_t cls : {mine, uint32_t(kClassMessageNotUnderstood)}) {
        Asm t;
        t.op(Op::NEW, 1, 0, cls).op(Op::THROW, 1).op(Op::BLOCKRET, 1);
        uint32_t t_m = block(t, 2);
        EXPECT_EQ(int_of(on_do(t_m, handler_answering(4), kClassError)), 4);
        EXPECT_NE(error_text(on_do(t_m, handler_answering(4), kClassZeroDivide)).find("unhandled exception: Exception"),
                  std::string::npos);
    }
}

TEST_P(Blocks, NestedHandlersAndRaisingInsideAHandler) {
    // [[1/0] on: ZeroDivide do: [:e | nil foo]] on: Exception do: [:e | 9]
    uint32_t zd = divides_by_zero();
    Asm inner_h;
    uint32_t foo = inner_h.k(h().selector("foo", 0));
    inner_h.op(Op::LOADNIL, 1).op(Op::SEND, 1, 1, foo).op(Op::BLOCKRET, 1);
    uint32_t inner_h_m = block(inner_h, 2, 1);
    Asm inner;
    inner.opbx(Op::CLOSURE, 1, int32_t(zd)).opbx(Op::CLOSURE, 2, int32_t(inner_h_m));
    inner.op(Op::PUSHHANDLER, 0, 1, 2).opbx(Op::SETHANDLERCLASS, 0, kClassZeroDivide);
    inner.op(Op::CALLBLOCK, 0, 1).op(Op::POPHANDLER).op(Op::BLOCKRET, 0);
    uint32_t inner_m = block(inner, 3);
    EXPECT_EQ(int_of(on_do(inner_m, handler_answering(9), 0)), 9);
    EXPECT_TRUE(vm().handlers.empty());
    // Only the outer one matches a class-0 error: the inner record goes with it.
    Asm sends;
    uint32_t foo2 = sends.k(h().selector("foo", 0));
    sends.op(Op::LOADNIL, 1).op(Op::SEND, 0, 1, foo2).op(Op::BLOCKRET, 0);
    uint32_t sends_m = block(sends, 2);
    Asm inner2;
    inner2.opbx(Op::CLOSURE, 1, int32_t(sends_m)).opbx(Op::CLOSURE, 2, int32_t(handler_answering(1)));
    inner2.op(Op::PUSHHANDLER, 0, 1, 2).opbx(Op::SETHANDLERCLASS, 0, kClassZeroDivide);
    inner2.op(Op::CALLBLOCK, 0, 1).op(Op::POPHANDLER).op(Op::BLOCKRET, 0);
    EXPECT_EQ(int_of(on_do(block(inner2, 3), handler_answering(9), 0)), 9);
    EXPECT_TRUE(vm().handlers.empty());
}

TEST_P(Blocks, EnsureRunsOnNormalExitAndBeforeHandlersAndBeforeAnUnhandledEnd) {
    uint32_t gname = h().sym("log");
    auto logger = [&](int digit) {
        // log := log * 10 + digit
        Asm a;
        uint32_t gk = a.k(NanValue::small_int(int32_t(gname)));
        a.op(Op::GETGLOBAL, 0, gk).loadi(1, 10).op(Op::MUL, 0, 0, 1).op(Op::ADDI, 0, 0, uint32_t(digit));
        a.op(Op::SETGLOBAL, 0, gk).op(Op::BLOCKRET, 0);
        return block(a, 2, digit == 3 ? 1 : 0);
    };
    uint32_t ens = logger(2);
    uint32_t handler = logger(3);
    uint32_t zd = divides_by_zero();
    // [[1/0] ensure: [log 2]] on: ZeroDivide do: [log 3]
    Asm prot;
    prot.opbx(Op::CLOSURE, 1, int32_t(zd)).opbx(Op::CLOSURE, 2, int32_t(ens));
    prot.op(Op::PUSHENSURE, 0, 2).op(Op::CALLBLOCK, 0, 1).op(Op::POPENSURE).op(Op::BLOCKRET, 0);
    uint32_t prot_m = block(prot, 3);
    vm().globals[gname] = NanValue::small_int(1);
    on_do(prot_m, handler, kClassZeroDivide);
    EXPECT_EQ(vm().globals[gname].as_int(), 123);
    // Normal exit: [5] ensure: [log 2] answers 5 and logs once.
    Asm five;
    five.loadi(0, 5).op(Op::BLOCKRET, 0);
    uint32_t five_m = block(five, 1);
    Asm normal;
    normal.opbx(Op::CLOSURE, 1, int32_t(five_m)).opbx(Op::CLOSURE, 2, int32_t(ens));
    normal.op(Op::PUSHENSURE, 0, 2).op(Op::CALLBLOCK, 0, 1).op(Op::POPENSURE).op(Op::HALT);
    vm().globals[gname] = NanValue::small_int(1);
    EXPECT_EQ(int_of(h().run(normal.done(3))), 5);
    EXPECT_EQ(vm().globals[gname].as_int(), 12);
    // Unhandled: the ensure block still runs before the run ends.
    Asm lost;
    lost.opbx(Op::CLOSURE, 1, int32_t(zd)).opbx(Op::CLOSURE, 2, int32_t(ens));
    lost.op(Op::PUSHENSURE, 0, 2).op(Op::CALLBLOCK, 0, 1).op(Op::POPENSURE).op(Op::HALT);
    vm().globals[gname] = NanValue::small_int(1);
    EXPECT_EQ(error_text(h().run(lost.done(3))).substr(0, 37), "unhandled exception: Division by zero");
    EXPECT_EQ(vm().globals[gname].as_int(), 12);
}

TEST_P(Blocks, HandlerBlockIsABlockOfItsHomeMethod) {
    // Exception>>messageText ^messageText   (first instance variable)
    Asm mt;
    mt.op(Op::GETIVAR, 0, 0, 0).op(Op::RETURN, 0);
    h().define_method(kClassException, "messageText", mt.done(1));
    // [:e | e messageText]: the exception is the block's argument.
    Asm arg;
    uint32_t sel = arg.k(h().selector("messageText", 0));
    arg.op(Op::MOVE, 1, 0).op(Op::SEND, 1, 1, sel).op(Op::BLOCKRET, 1);
    VmResult r = on_do(divides_by_zero(), block(arg, 2, 1), kClassZeroDivide);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*vm().get_str(r.value), "Division by zero");
    // Foo>>run   [1/0] on: ZeroDivide do: [:e | self]    answers the Foo;
    // Foo>>early [1/0] on: ZeroDivide do: [:e | ^5]. ^9  answers 5.
    const uint32_t dz = divides_by_zero();
    Asm self_block;
    self_block.op(Op::LOADSELF, 1).op(Op::BLOCKRET, 1);
    const uint32_t self_m = block(self_block, 2, 1);
    Asm ret_block;
    ret_block.loadi(1, 5).op(Op::RETURN, 1).op(Op::BLOCKRET, 1);
    const uint32_t ret_m = block(ret_block, 2, 1);
    uint32_t foo = h().define_class("Foo", kClassObject);
    auto method = [&](uint32_t handler, int32_t after) {
        Asm m;
        m.opbx(Op::CLOSURE, 1, int32_t(dz)).opbx(Op::CLOSURE, 2, int32_t(handler));
        m.op(Op::PUSHHANDLER, 0, 1, 2).opbx(Op::SETHANDLERCLASS, 0, int32_t(kClassZeroDivide));
        m.op(Op::CALLBLOCK, 0, 1).op(Op::POPHANDLER);
        if (after != 0) m.loadi(0, after);
        m.op(Op::RETURN, 0);
        return m.done(3);
    };
    h().define_method(foo, "run", method(self_m, 0));
    h().define_method(foo, "early", method(ret_m, 9));
    Asm main;
    uint32_t run = main.k(h().selector("run", 0));
    uint32_t early = main.k(h().selector("early", 0));
    main.op(Op::NEW, 1, 0, foo)
        .op(Op::SEND, 2, 1, run)
        .op(Op::IDENTICAL, 3, 2, 1)  // the Foo itself
        .op(Op::SEND, 4, 1, early)
        .loadi(5, 5)
        .op(Op::EQ, 6, 4, 5)
        .op(Op::AND, 0, 3, 6)
        .op(Op::HALT);
    EXPECT_EQ(h().run(main.done(7)).value, NanValue::boolean(true));
    EXPECT_TRUE(vm().handlers.empty());
}

TEST_P(Blocks, UnhandledTraceText) {
    // Bar>>foo calls a block that throws a string; lines and file are shown.
    Asm thrower;
    thrower.line(3).opbx(Op::NEWSTR, 0, int32_t(thrower.s("bad"))).op(Op::THROW, 0).op(Op::BLOCKRET, 0);
    RegMethod tm = thrower.done(1);
    tm.source_file = "t.st";
    uint32_t thrower_m = h().add(std::move(tm));
    uint32_t bar = h().define_class("Bar", kClassObject);
    Asm foo;
    foo.line(7).opbx(Op::CLOSURE, 1, int32_t(thrower_m)).line(8).op(Op::CALLBLOCK, 0, 1).op(Op::RETURN, 0);
    RegMethod fm = foo.done(2);
    fm.source_file = "t.st";
    h().define_method(bar, "foo", std::move(fm));
    Asm main;
    uint32_t sel = main.k(h().selector("foo", 0));
    main.line(1).op(Op::NEW, 1, 0, bar).line(2).op(Op::SEND, 0, 1, sel).op(Op::HALT);
    VmResult r = h().run(main.done(2));
    // THROW of a string literal raises "Unknown exception"; the main program
    // has no file (no line-table entry 0 either way for line 2).
    EXPECT_EQ(error_text(r),
              "unhandled exception: Unknown exception\n"
              "  at <script> (t.st:3)\n"
              "  at Bar>>foo (t.st:8)\n"
              "  at <script> (line 2)");
}

TEST_P(Blocks, BlockCallErrorsAndUpvalueLimits) {
    auto call = [&](Op op, NanValue v) {
        Asm a;
        uint32_t k = a.k(v);
        uint32_t val = a.k(h().selector("value", 0));
        a.opbx(Op::LOADK, 1, int32_t(k)).op(op, 0, 1, op == Op::CALLVALUE ? val : 0).op(Op::HALT);
        return error_text(h().run(a.done(2)));
    };
    EXPECT_EQ(call(Op::CALLBLOCK, NanValue::small_int(3)), "unhandled exception: CALLBLOCK on non-object\n  at <script>");
    EXPECT_EQ(call(Op::CALLBLOCK, NanValue::object(999999)),
              "unhandled exception: CALLBLOCK: invalid object ID\n  at <script>");
    EXPECT_EQ(call(Op::CALLVALUE, NanValue::nil()), "unhandled exception: CALLVALUE on non-object\n  at <script>");
    Asm arr;
    arr.op(Op::NEWARR, 1, 2, 1).op(Op::CALLBLOCK, 0, 1).op(Op::HALT);
    EXPECT_EQ(error_text(h().run(arr.done(2))), "unhandled exception: CALLBLOCK on non-block\n  at <script>");
    Asm arr2;
    uint32_t val = arr2.k(h().selector("value", 0));
    arr2.op(Op::NEWARR, 1, 2, 1).op(Op::CALLVALUE, 0, 1, val).op(Op::HALT);
    EXPECT_EQ(error_text(h().run(arr2.done(2))), "unhandled exception: CALLVALUE on non-block/non-instance\n  at <script>");

    // Seventeen ADDUPVALs: the last is ignored and reading slot 16 gives nil.
    Asm many;
    for (int i = 0; i < 17; ++i) many.op(Op::NEWUPVAL, 1, 2).op(Op::ADDUPVAL, 1);
    many.op(Op::GETUPVAL, 0, 0, 16).op(Op::HALT);
    EXPECT_EQ(h().run(many.done(3)).value, NanValue::nil());
    EXPECT_EQ(vm().frames.back().upvalue_count, 16);
}

TEST_P(Blocks, HeapLimitStopsClosureCreation) {
    Asm b;
    b.op(Op::BLOCKRET, 0);
    uint32_t bm = block(b, 1);
    vm().heap_limit = vm().heap.size() + vm().strings.size() + 1;
    Asm a;
    a.opbx(Op::CLOSURE, 0, int32_t(bm)).opbx(Op::CLOSURE, 0, int32_t(bm)).op(Op::HALT);
    std::size_t count = vm().heap.size() + vm().strings.size() + 1;
    EXPECT_EQ(error_text(h().run(a.done(1))),
              fmt::format("heap limit exceeded: {} objects (limit: {})", count, vm().heap_limit));
}
