// Sends: the inline cache, lookup order, primitive results on both routes,
// fallback, doesNotUnderstand:, comparison and operator sends, super sends,
// instances.
#include "vm_test_support.hpp"

using namespace morlix;
using namespace morlix::test;

namespace {

class Send : public VmTest {
protected:
    // A method answering the constant `v` (for any receiver, `argc` arguments).
    RegMethod answer(int32_t v, uint8_t argc = 0) {
        Asm a;
        a.loadi(argc, v).op(Op::RETURN, argc);
        return a.done(uint8_t(argc + 1), argc);
    }
    // Main program: send `sel` (argc args in r2..) to receiver constant `recv`.
    VmResult send_to(NanValue recv, std::string_view sel, std::vector<NanValue> args = {}) {
        Asm a;
        uint32_t k = a.k(recv);
        uint32_t s = a.k(h().selector(sel, uint32_t(args.size())));
        a.opbx(Op::LOADK, 1, int32_t(k));
        for (std::size_t i = 0; i < args.size(); ++i) a.opbx(Op::LOADK, uint32_t(2 + i), int32_t(a.k(args[i])));
        a.op(Op::SEND, 0, 1, s).op(Op::HALT);
        return h().run(a.done(uint8_t(2 + args.size())));
    }
    // Wraps `body` (which leaves its value in r0) in `[body] on: Exception do: [:e | e]`
    // and answers the handler's view: the exception's message via GETIVAR 0 of
    // a method on Exception.
    // An instance kept in a global (so collections keep and renumber it); the
    // handle reads its current reference whenever it is used.
    struct Obj {
        RegVM* vm;
        uint32_t key;
        operator NanValue() const { return vm->globals.at(key); }
    };
    Obj new_instance(uint32_t cls) {
        RegHeapObject::Instance inst{cls, std::vector<NanValue>(vm().classes[cls].ivar_count, NanValue::nil())};
        NanValue v = vm().alloc_object(std::move(inst));
        uint32_t key = 0xFFFF0000u + cls;
        vm().globals[key] = v;
        return Obj{&vm(), key};
    }
};
MORLIX_VM_TEST_SUITE(Send);

// A counter the test primitives bump, to see how often they ran.
int g_prim_calls = 0;

}  // namespace

TEST_P(Send, PolymorphicSiteHitsAndMissesKeepDispatchingRight) {
    // Five classes, each answering its own tag to #tag.
    std::vector<uint32_t> classes;
    for (int i = 0; i < 5; ++i) {
        uint32_t c = h().define_class("C" + std::to_string(i), kClassObject);
        h().define_method(c, "tag", answer(10 + i));
        classes.push_back(c);
    }
    std::vector<Obj> objs;
    for (uint32_t c : classes) objs.push_back(new_instance(c));
    // sum := 0. 3 times over [c0 c1 c2 c3 c4 c0 c1 ...] at one SEND site.
    vm().globals[1] = vm().new_array({});
    for (int round = 0; round < 3; ++round) {
        for (const Obj& o : objs) vm().object_as<RegHeapObject::Array>(vm().globals[1])->elements.push_back(o);
    }
    Asm a;
    uint32_t sel = a.k(h().selector("tag", 0));
    uint32_t g1 = a.k(NanValue::small_int(1));
    a.op(Op::GETGLOBAL, 1, g1)           // 0 array
        .op(Op::ARRSIZE, 2, 1)           // 1 n
        .loadi(3, 1)                     // 2 i
        .loadi(0, 0)                     // 3 sum
        .op(Op::ARRGET, 4, 1, 3)         // 4 loop
        .op(Op::SEND, 4, 4, sel)         // 5 the site
        .op(Op::ADD, 0, 0, 4)            // 6
        .op(Op::ADDI, 3, 3, 1)           // 7
        .op(Op::LE, 5, 3, 2)             // 8
        .jumpif(5, -5)                   // 9
        .op(Op::HALT);
    EXPECT_EQ(int_of(h().run(a.done(6))), 3 * (10 + 11 + 12 + 13 + 14));
    // The site keeps at most four receiver classes.
    const uint32_t main = uint32_t(vm().methods.size() - 1);
    const uint32_t s = h().sym("tag");
    // The site's slot is the one of its pair that find_send_slot names.
    const SendCacheSlot* found = find_send_slot(vm().send_cache, main, 5, s);
    ASSERT_NE(found, nullptr);
    const SendCacheSlot& slot = *found;
    EXPECT_TRUE(slot.matches(main, 5, s));
    EXPECT_EQ(slot.count, 4);
    EXPECT_EQ(slot.entries[0].class_key, classes[4]);
}

TEST_P(Send, SitesAreIdentifiedExactly) {
    // Two sites whose (method << 16) ^ selector ^ (ip << 8) would coincide:
    // ip 1 with selector s and ip 2 with selector s ^ 0x300.
    uint32_t c = h().define_class("K", kClassObject);
    while (h().symbols().size() < 0x400) h().sym("pad" + std::to_string(h().symbols().size()));
    uint32_t s1 = h().sym("alpha");
    std::string other;
    for (int i = 0;; ++i) {
        other = "beta" + std::to_string(i);
        if (h().sym(other) == (s1 ^ 0x300u)) break;
        if (h().symbols().size() > 0x2000) GTEST_SKIP();
    }
    h().define_method(c, "alpha", answer(1));
    h().define_method(c, other, answer(2));
    auto o = new_instance(c);
    Asm a;
    uint32_t ko = a.k(o);
    uint32_t k1 = a.k(NanValue::from_bits(NanValue::kSymbolBits | s1));
    uint32_t k2 = a.k(NanValue::from_bits(NanValue::kSymbolBits | (s1 ^ 0x300u)));
    a.opbx(Op::LOADK, 1, int32_t(ko))  // 0
        .op(Op::SEND, 2, 1, k1)        // 1
        .op(Op::SEND, 3, 1, k2)        // 2
        .op(Op::MUL, 0, 2, 3)          // 1 * 2
        .op(Op::ADD, 0, 0, 3)          // + 2 = 4
        .op(Op::HALT);
    uint32_t mi = h().add(a.done(4));
    EXPECT_EQ(int_of(vm().run(mi)), 4);
    vm().frames.clear();
    EXPECT_EQ(int_of(vm().run(mi)), 4);  // from the cache
}

TEST_P(Send, PrimitiveResultsOnABoundSend) {
    uint32_t c = h().define_class("P", kClassObject);
    auto o = new_instance(c);
    vm().primitives.set(900, [](RegVM&, const NanValue&, const NanValue* args, std::size_t argc) {
        ++g_prim_calls;
        return PrimitiveResult::Success(NanValue::small_int(int32_t(argc) * 100 + args[0].as_int()));
    });
    vm().primitives.set(901, [](RegVM&, const NanValue&, const NanValue*, std::size_t) {
        ++g_prim_calls;
        return PrimitiveResult::Fail();
    });
    vm().primitives.set(902, [](RegVM&, const NanValue&, const NanValue*, std::size_t) {
        return PrimitiveResult::Throw("boom", kClassZeroDivide);
    });
    vm().primitives.set(903, [](RegVM&, const NanValue&, const NanValue*, std::size_t) {
        return PrimitiveResult::SandboxViolation("file_read", "/etc/x", "file read access denied by sandbox policy");
    });
    h().bind_primitive(c, "ok:", 900);
    h().bind_primitive(c, "declines", 901);
    h().bind_primitive(c, "declinesTo:", 901);
    h().bind_primitive(c, "raises", 902);
    h().bind_primitive(c, "denied", 903);
    vm().primitives.set(911, [](RegVM&, const NanValue& rcv, const NanValue*, std::size_t) {
        return PrimitiveResult::ThrowObject(rcv, "thrown", 0);
    });
    h().bind_primitive(c, "throwsSelf", 911);

    EXPECT_EQ(int_of(send_to(o, "ok:", {NanValue::small_int(5)})), 105);

    // A builtin class whose own row binds the primitive while a Smalltalk
    // method of the selector sits on a superclass: the primitive runs first;
    // when it declines the method runs, and the site then goes straight to it.
    h().bind_primitive(kClassInteger, "declines", 901);
    h().define_method(kClassNumber, "declines", answer(77));
    g_prim_calls = 0;
    Asm loop;
    uint32_t ks = loop.k(h().selector("declines", 0));
    loop.loadi(1, 5).loadi(2, 0).loadi(0, 0);
    loop.op(Op::SEND, 3, 1, ks).op(Op::ADD, 0, 0, 3).op(Op::ADDI, 2, 2, 1).op(Op::LTI, 4, 2, 3).jumpif(4, -4).op(Op::HALT);
    EXPECT_EQ(int_of(h().run(loop.done(5))), 3 * 77);
    EXPECT_EQ(g_prim_calls, 1);
    // For a class of the program, Smalltalk methods on the chain come first.
    h().define_method(kClassObject, "declines", answer(88));
    g_prim_calls = 0;
    EXPECT_EQ(int_of(send_to(o, "declines")), 88);
    EXPECT_EQ(g_prim_calls, 0);

    // Fail without any method: doesNotUnderstand: - here none exists either,
    // so the catchable "Method not found".
    VmResult r = send_to(o, "declinesTo:", {NanValue::small_int(1)});
    EXPECT_EQ(error_text(r).substr(0, 56), "unhandled exception: Method not found: #declinesTo: (sel");

    // Sandbox denial: the line on standard error and the same text as the
    // unhandled exception.
    take_stderr();
    VmResult d = send_to(o, "denied");
    EXPECT_EQ(take_stderr(), "sandbox: file_read on '/etc/x': file read access denied by sandbox policy\n");
    EXPECT_EQ(error_text(d),
              "unhandled exception: sandbox: file_read on '/etc/x': file read access denied by sandbox policy\n"
              "  at <script>");
    EXPECT_EQ(error_text(send_to(o, "raises")).substr(0, 25), "unhandled exception: boom");

    // A thrown object is what the handler receives: [o throwsSelf] on: Exception do: [:e | e]
    Asm prot;
    uint32_t ts = prot.k(h().selector("throwsSelf", 0));
    uint32_t g = prot.k(NanValue::small_int(int32_t(o.key)));
    prot.op(Op::GETGLOBAL, 1, g).op(Op::SEND, 0, 1, ts).op(Op::BLOCKRET, 0);
    uint32_t prot_m = h().add(prot.done(2));
    Asm hb;
    hb.op(Op::BLOCKRET, 0);
    uint32_t hb_m = h().add(hb.done(1, 1));
    Asm main;
    main.opbx(Op::CLOSURE, 1, int32_t(prot_m)).opbx(Op::CLOSURE, 2, int32_t(hb_m));
    main.op(Op::PUSHHANDLER, 0, 1, 2).op(Op::CALLBLOCK, 0, 1).op(Op::POPHANDLER).op(Op::HALT);
    VmResult caught = h().run(main.done(3));
    ASSERT_TRUE(caught.ok());
    EXPECT_EQ(caught.value, NanValue(o));
}

TEST_P(Send, MoreThanEightArgumentsReachABoundPrimitiveAsEight) {
    uint32_t c = h().define_class("P9", kClassObject);
    auto o = new_instance(c);
    vm().primitives.set(904, [](RegVM&, const NanValue&, const NanValue* args, std::size_t argc) {
        int32_t sum = 0;
        for (std::size_t i = 0; i < argc; ++i) sum += args[i].as_int();
        return PrimitiveResult::Success(NanValue::small_int(int32_t(argc) * 1000 + sum));
    });
    h().bind_primitive(c, "a:b:c:d:e:f:g:h:i:", 904);
    std::vector<NanValue> args;
    for (int i = 1; i <= 9; ++i) args.push_back(NanValue::small_int(i));
    EXPECT_EQ(int_of(send_to(o, "a:b:c:d:e:f:g:h:i:", args)), 8 * 1000 + 36);
}

TEST_P(Send, PerformStyleSendResults) {
    uint32_t c = h().define_class("Q", kClassObject);
    auto o = new_instance(c);
    uint32_t target = h().define_method(c, "plus:", [] {
        Asm a;
        a.op(Op::ADDI, 1, 0, 100).op(Op::RETURN, 1);
        return a.done(2, 1);
    }());
    static uint32_t s_target;
    s_target = target;
    // 905 answers Send(Bytecode) of plus: with its own argument.
    vm().primitives.set(905, [](RegVM&, const NanValue& rcv, const NanValue* args, std::size_t) {
        return PrimitiveResult::Send({args[0]}, MethodEntry::bytecode(s_target), rcv);
    });
    // 906 answers Send(Primitive 904-like summer) with twelve arguments.
    vm().primitives.set(907, [](RegVM&, const NanValue&, const NanValue*, std::size_t argc) {
        return PrimitiveResult::Success(NanValue::small_int(int32_t(argc)));
    });
    vm().primitives.set(906, [](RegVM&, const NanValue& rcv, const NanValue*, std::size_t) {
        return PrimitiveResult::Send(std::vector<NanValue>(12, NanValue::nil()), MethodEntry::primitive(907), rcv);
    });
    // 908 answers Send(Primitive 901-like Fail): counts as Fail of the performer.
    vm().primitives.set(909, [](RegVM&, const NanValue&, const NanValue*, std::size_t) { return PrimitiveResult::Fail(); });
    vm().primitives.set(908, [](RegVM&, const NanValue& rcv, const NanValue*, std::size_t) {
        return PrimitiveResult::Send({}, MethodEntry::primitive(909), rcv);
    });
    h().bind_primitive(c, "viaMethod:", 905);
    h().bind_primitive(c, "viaPrimitive", 906);
    h().bind_primitive(c, "viaFailing", 908);
    h().define_method(kClassObject, "viaFailing", answer(-5));
    EXPECT_EQ(int_of(send_to(o, "viaMethod:", {NanValue::small_int(3)})), 103);
    EXPECT_EQ(int_of(send_to(o, "viaPrimitive")), 12);
    EXPECT_EQ(int_of(send_to(o, "viaFailing")), -5);

    // The PRIMITIVE instruction: Fail and a missing id give nil; Send works.
    Asm a;
    uint32_t ko = a.k(o);
    a.opbx(Op::LOADK, 2, int32_t(ko)).loadi(3, 4).op(Op::PRIMITIVE, 1, 255, 1);  // no primitive 255
    a.op(Op::MOVE, 5, 1).opbx(Op::LOADK, 2, int32_t(ko)).op(Op::PRIMITIVE, 1, 250, 0);
    a.op(Op::MOVE, 6, 1).op(Op::NOT, 7, 5).op(Op::NOT, 8, 6).op(Op::AND, 0, 7, 8).op(Op::HALT);
    vm().primitives.set(250, [](RegVM&, const NanValue&, const NanValue*, std::size_t) { return PrimitiveResult::Fail(); });
    EXPECT_EQ(h().run(a.done(9)).value, NanValue::boolean(true));
    vm().primitives.set(251, [](RegVM&, const NanValue& rcv, const NanValue* args, std::size_t) {
        return PrimitiveResult::Send({args[0]}, MethodEntry::bytecode(s_target), rcv);
    });
    Asm b;
    uint32_t kb = b.k(o);
    b.opbx(Op::LOADK, 2, int32_t(kb)).loadi(3, 7).op(Op::PRIMITIVE, 1, 251, 1).op(Op::MOVE, 0, 1).op(Op::HALT);
    EXPECT_EQ(int_of(h().run(b.done(4))), 107);
}

TEST_P(Send, DoesNotUnderstandGetsAMessage) {
    uint32_t c = h().define_class("D", kClassObject);
    auto o = new_instance(c);
    // D>>doesNotUnderstand: aMessage  ^(aMessage arguments) at: 2  (plus the selector check)
    Asm dnu;
    uint32_t ks = dnu.k(NanValue::symbol(h().sym("frob:with:")));
    dnu.op(Op::EXTENDED, 51, 1, 0)  // r1 := arguments
        .loadi(2, 2)
        .op(Op::ARRGET, 3, 1, 2)     // second argument
        .op(Op::EXTENDED, 50, 4, 0)  // r4 := selector
        .opbx(Op::LOADK, 5, int32_t(ks))
        .op(Op::IDENTICAL, 6, 4, 5)
        .jumpif(6, 2)
        .loadi(3, -1)
        .op(Op::RETURN, 3);
    h().define_method(c, "doesNotUnderstand:", dnu.done(7, 1));
    EXPECT_EQ(int_of(send_to(o, "frob:with:", {NanValue::small_int(1), NanValue::small_int(99)})), 99);
}

TEST_P(Send, MethodNotFoundTextShowsTheClassSideBit) {
    while (vm().classes.size() < 60) h().define_class("Filler" + std::to_string(vm().classes.size()), kClassObject);
    uint32_t c = h().define_class("Sixty", kClassObject);
    ASSERT_EQ(c, 60u);
    EXPECT_EQ(error_text(send_to(NanValue::class_ref(c), "nothingHere")),
              "unhandled exception: Method not found: #nothingHere (selector=#nothingHere, class=Sixty class)\n"
              "  at <script>");
    EXPECT_EQ(error_text(send_to(NanValue::small_int(1), "nothingHere")),
              "unhandled exception: Method not found: #nothingHere (selector=#nothingHere, class=Integer)\n"
              "  at <script>");
    EXPECT_EQ(error_text(send_to(NanValue::from_bits(0x7FFC000900000001ull), "nothingHere")),
              "unhandled exception: SEND to unknown value type: 7ffc000900000001\n  at <script>");
}

TEST_P(Send, ComparisonAndOperatorSendsOnNonNumbers) {
    auto binop = [&](Op op, NanValue x, NanValue y) {
        Asm a;
        uint32_t kx = a.k(x), ky = a.k(y);
        a.opbx(Op::LOADK, 1, int32_t(kx)).opbx(Op::LOADK, 2, int32_t(ky)).op(op, 0, 1, 2).op(Op::HALT);
        return h().run(a.done(3));
    };
    EXPECT_EQ(error_text(binop(Op::LT, NanValue::nil(), NanValue::small_int(3))),
              "unhandled exception: Method not found: #< (selector=#<, class=UndefinedObject)\n  at <script>");
    EXPECT_EQ(error_text(binop(Op::ADD, NanValue::nil(), NanValue::small_int(1))),
              "unhandled exception: Method not found: #+ (selector=#+, class=UndefinedObject)\n  at <script>");
    // A class that defines the operators answers them.
    uint32_t v = h().define_class("Vec", kClassObject);
    auto o = new_instance(v);
    h().define_method(v, "+", [] {
        Asm a;
        a.op(Op::ADDI, 1, 0, 100).op(Op::RETURN, 1);
        return a.done(2, 1);
    }());
    h().define_method(v, "<", answer(42, 1));
    EXPECT_EQ(int_of(binop(Op::ADD, o, NanValue::small_int(1))), 101);
    EXPECT_EQ(int_of(binop(Op::LT, o, NanValue::small_int(1))), 42);
    // ADDI sends + with the immediate; NEG sends negated.
    h().define_method(v, "negated", answer(-9));
    Asm a;
    uint32_t ko = a.k(o);
    a.opbx(Op::LOADK, 1, int32_t(ko)).op(Op::ADDI, 2, 1, 5).op(Op::NEG, 3, 1).op(Op::ADD, 0, 2, 3).op(Op::HALT);
    EXPECT_EQ(int_of(h().run(a.done(4))), 105 - 9);
    // LTI never sends.
    Asm b;
    b.op(Op::LOADNIL, 1).op(Op::LTI, 0, 1, 3).op(Op::HALT);
    EXPECT_EQ(h().run(b.done(2)).value, NanValue::boolean(false));
}

TEST_P(Send, SuperSendsAndRecursion) {
    uint32_t a_cls = h().define_class("A", kClassObject);
    uint32_t b_cls = h().define_class("B", a_cls);
    h().define_method(a_cls, "val", answer(1));
    // B>>val  ^super val + 10
    Asm bv;
    uint32_t sel = bv.k(h().selector("val", 0));
    bv.op(Op::LOADSELF, 1).op(Op::SUPERSEND, 1, 1, sel).op(Op::ADDI, 0, 1, 10).op(Op::RETURN, 0);
    h().define_method(b_cls, "val", bv.done(2));
    auto o = new_instance(b_cls);
    EXPECT_EQ(int_of(send_to(o, "val")), 11);

    // B>>missing  ^super nope
    Asm bm;
    uint32_t nope = bm.k(h().selector("nope", 0));
    bm.op(Op::LOADSELF, 1).op(Op::SUPERSEND, 0, 1, nope).op(Op::RETURN, 0);
    h().define_method(b_cls, "missing", bm.done(2));
    EXPECT_EQ(error_text(send_to(o, "missing")),
              "unhandled exception: Super method not found (selector=#nope, class=B)\n"
              "  at B>>missing\n  at <script>");
    Asm top;
    uint32_t n2 = top.k(h().selector("nope", 0));
    top.op(Op::SUPERSEND, 0, 0, n2).op(Op::HALT);
    EXPECT_EQ(error_text(h().run(top.done(2))), "unhandled exception: super called outside method\n  at <script>");

    // B>>count: n  (recursion keeps self): n = 0 ifTrue: [^self]. ^self count: n - 1
    Asm sc;
    const uint32_t kc = sc.k(h().selector("count:", 1));
    sc.op(Op::LTI, 1, 0, 1).jumpifnot(1, 3).op(Op::LOADSELF, 2).op(Op::RETURN, 2);
    sc.op(Op::LOADSELF, 2).op(Op::SUBI, 3, 0, 1).op(Op::SEND, 1, 2, kc).op(Op::RETURN, 1);
    h().define_method(b_cls, "count:", sc.done(4, 1));
    EXPECT_EQ(send_to(o, "count:", {NanValue::small_int(5)}).value, o);
}

TEST_P(Send, InstancesNewInitAndIvars) {
    uint32_t c = h().define_class("Pt", kClassObject, {"x", "y"});
    // Pt>>init  x := 3. y := 4      Pt>>sum ^x + y
    Asm init;
    init.loadi(0, 3).op(Op::SETIVAR, 0, 0, 0).loadi(0, 4).op(Op::SETIVAR, 0, 0, 1).op(Op::RETURN, 0);
    h().define_method(c, "init", init.done(1));
    Asm sum;
    sum.op(Op::GETIVAR, 0, 0, 0).op(Op::GETIVAR, 1, 0, 1).op(Op::ADD, 0, 0, 1).op(Op::RETURN, 0);
    h().define_method(c, "sum", sum.done(2));
    Asm a;
    uint32_t kinit = a.k(h().selector("init", 0));
    uint32_t ksum = a.k(h().selector("sum", 0));
    a.op(Op::NEW, 1, 0, c).op(Op::INIT, 2, 1, kinit).op(Op::SEND, 0, 2, ksum).op(Op::HALT);
    EXPECT_EQ(int_of(h().run(a.done(3))), 7);

    Asm bad;
    bad.loadi(1, 5).op(Op::NEW, 0, 1, 0).op(Op::HALT);
    EXPECT_EQ(error_text(h().run(bad.done(2))),
              "unhandled exception: NEW: register does not contain a class reference\n  at <script>");
    Asm bad2;
    bad2.op(Op::NEW, 0, 0, 200).op(Op::HALT);
    EXPECT_EQ(error_text(h().run(bad2.done(1))),
              fmt::format("unhandled exception: NEW: invalid class_id 200 (classes.len()={})\n  at <script>",
                          vm().classes.size()));

    // A borrowed line may not be stored into an instance variable.
    auto buf = std::make_shared<const std::string>("line");
    vm().globals[7] = vm().alloc_object(RegHeapObject::HeapString{buf, 0, 4, true});
    Asm store;
    uint32_t g = store.k(NanValue::small_int(7));
    store.op(Op::GETGLOBAL, 0, g).op(Op::SETIVAR, 0, 0, 0).op(Op::RETURN, 0);
    h().define_method(c, "keep", store.done(1));
    auto pt = new_instance(c);
    take_stderr();
    VmResult r = send_to(pt, "keep");
    EXPECT_EQ(error_text(r),
              "unhandled exception: Error: cannot store borrowed string in persistent structure. Use 'copy' to "
              "create an owned copy.");
    EXPECT_EQ(take_stderr(),
              "Error: cannot store borrowed string in persistent structure. Use 'copy' to create an owned copy.\n");
}

TEST_P(Send, ModuleMessagesAtRunTime) {
    auto run_module = [&](std::string_view sel, NanValue arg) {
        Asm a;
        uint32_t ks = a.k(h().selector(sel, 1));
        a.opbx(Op::LOADCLASS, 1, kClassModule);
        if (arg.is_string()) {
            a.opbx(Op::NEWSTR, 2, int32_t(a.s(std::string(*vm().get_str(arg)))));
        } else {
            a.opbx(Op::LOADK, 2, int32_t(a.k(arg)));
        }
        a.op(Op::SEND, 0, 1, ks).op(Op::HALT);
        return h().run(a.done(3));
    };
    // name:, import: and export: answer nil, as they do written with the
    // class's name; name: registers the module and makes it current.
    NanValue text = vm().alloc_string("Http");
    EXPECT_EQ(run_module("name:", text).value, NanValue::nil());
    auto index = vm().modules.find("Http");
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(vm().current_module, *index);
    NanValue known = vm().alloc_string("Core");
    EXPECT_EQ(run_module("import:", known).value, NanValue::nil());
    EXPECT_EQ(vm().modules.modules[*index].imports, std::vector<uint32_t>{0});
    NanValue unknown = vm().alloc_string("Nowhere");
    EXPECT_EQ(run_module("import:", unknown).value, NanValue::nil());
}
