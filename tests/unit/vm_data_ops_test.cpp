// The data instructions, their wrong-operand behaviour, and method lookup.
#include "vm_test_support.hpp"

using namespace morlix;
using namespace morlix::test;

namespace {

// The objects under test live in VM globals 1 to 3, and every run loads them into r1 to r3 again.
// Bodies change arrays, byte arrays and dictionaries in place, so a test can read the global after
// a run to see the effect, and a later run in the same test starts from the changed object.
class DataOps : public VmTest {
protected:
    // Globals g1..g3 hold fixtures; r1 := g1, r2 := g2, r3 := g3, then `body`, then HALT r0.
    VmResult with_fixtures(const std::function<void(Asm&)>& body, uint8_t regs = 6) {
        // With the default of 6 registers a body has r4 and r5 as scratch. One that touches r6
        // must ask for more, as the padding cases do with 8. The body has to leave its answer in
        // r0.
        Asm a;
        for (uint32_t g = 1; g <= 3; ++g) a.op(Op::GETGLOBAL, g, a.k(NanValue::small_int(int32_t(g))));
        body(a);
        a.op(Op::HALT);
        return h().run(a.done(regs));
    }
    void set(uint32_t g, NanValue v) { vm().globals[g] = v; }
    NanValue get(uint32_t g) { return vm().globals[g]; }
};
MORLIX_VM_TEST_SUITE(DataOps);

class Lookup : public VmTest {};
MORLIX_VM_TEST_SUITE(Lookup);

// Builds a one-register method that answers v. Giving each definition its own number lets a test
// that runs a send tell which method was chosen.
RegMethod answer(int32_t v) {
    Asm a;
    a.loadi(0, v).op(Op::RETURN, 0);
    return a.done(1);
}

}  // namespace

// All the runs below share the one array in global 1, so their order matters: the refused store
// comes first, then the store that succeeds, then the append.
TEST_P(DataOps, ArrayAccessStaysInsideTheArray) {
    set(1, vm().new_array({NanValue::small_int(10), NanValue::small_int(20)}));
    struct Case {
        int32_t index;
        NanValue expect;
    };
    for (Case c : {Case{1, NanValue::small_int(10)}, Case{2, NanValue::small_int(20)}, Case{0, NanValue::nil()},
                   Case{3, NanValue::nil()}, Case{-1, NanValue::nil()}}) {
        // The operands are destination, array, index. Indices count from 1, so 1 answers 10 and 2
        // answers 20, while 0, 3 and -1 fall outside and answer nil instead of raising.
        VmResult r = with_fixtures([&](Asm& a) { a.loadi(4, c.index).op(Op::ARRGET, 0, 1, 4); });
        EXPECT_EQ(r.value, c.expect) << c.index;
    }
    // at:put: beyond the size raises, changes nothing and does not grow.
    VmResult beyond = with_fixtures([](Asm& a) { a.loadi(4, 3).loadi(5, 99).op(Op::ARRPUT, 1, 4, 5); });
    ASSERT_FALSE(beyond.ok());
    EXPECT_NE(beyond.error->message.find("index 3 of an Array of size 2"), std::string::npos) << beyond.error->message;
    // The same store with index 1 goes through. The size and the untouched 20 checked after it
    // therefore cover both this store and the refused one.
    with_fixtures([](Asm& a) { a.loadi(4, 1).loadi(5, 99).op(Op::ARRPUT, 1, 4, 5); });
    auto* arr = vm().object_as<RegHeapObject::Array>(get(1));
    ASSERT_EQ(arr->elements.size(), 2u);
    EXPECT_EQ(arr->elements[0].as_int(), 99);
    EXPECT_EQ(arr->elements[1].as_int(), 20);
    EXPECT_EQ(int_of(with_fixtures([](Asm& a) { a.op(Op::ARRSIZE, 0, 1); })), 2);
    // ARRADD is the operation that grows an array: the size goes from 2 to 3.
    with_fixtures([](Asm& a) { a.loadi(4, 7).op(Op::ARRADD, 1, 4); });
    EXPECT_EQ(vm().object_as<RegHeapObject::Array>(get(1))->elements.size(), 3u);
}

TEST_P(DataOps, StringAtAnswersCharacters) {
    // In UTF-8 the literal has 3 characters in 4 bytes. Index 4 answering nil shows that the index
    // counts characters, as a byte index would still be inside the text.
    auto at = [&](int32_t n) {
        return with_fixtures([&](Asm& a) {
            a.opbx(Op::NEWSTR, 4, int32_t(a.s("hé!"))).loadi(5, n).op(Op::ARRGET, 0, 4, 5);
        }).value;
    };
    auto* e = vm().object_as<RegHeapObject::Character>(at(2));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code_point, 0xE9u);
    EXPECT_EQ(at(4), NanValue::nil());
    EXPECT_EQ(at(0), NanValue::nil());
    // A string literal is no object: its ARRSIZE is 0.
    EXPECT_EQ(int_of(with_fixtures([](Asm& a) { a.opbx(Op::NEWSTR, 4, int32_t(a.s("hello"))).op(Op::ARRSIZE, 0, 4); })), 0);
    // The text takes 4 bytes in UTF-8, which is the length given to the HeapString, yet ARRSIZE
    // answers 3 because it counts characters.
    auto buf = std::make_shared<const std::string>("añb");
    set(1, vm().alloc_object(RegHeapObject::HeapString{buf, 0, 4, false}));
    EXPECT_EQ(int_of(with_fixtures([](Asm& a) { a.op(Op::ARRSIZE, 0, 1); })), 3);
}

// Reads and appends on the wrong kind of operand answer a harmless value and let the run go on to
// HALT. The fixtures are an integer in r1, nil in r2 and a Point in r3.
TEST_P(DataOps, WrongOperandsNeverRaise) {
    set(1, NanValue::small_int(5));
    set(2, NanValue::nil());
    set(3, vm().alloc_object(RegHeapObject::Point{NanValue::small_int(1), NanValue::small_int(2)}));
    struct Case {
        const char* what;
        std::function<void(Asm&)> body;
        // What r0 must hold at HALT. Where the instruction has no result, as with ARRADD and
        // DICTPUT, the body loads r0 first, and finding that number again shows that the run went
        // on and left r0 alone.
        NanValue expect;
    };
    const Case cases[] = {
        {"ARRGET on an integer", [](Asm& a) { a.loadi(4, 1).op(Op::ARRGET, 0, 1, 4); }, NanValue::nil()},
        {"ARRGET on a Point", [](Asm& a) { a.loadi(4, 1).op(Op::ARRGET, 0, 3, 4); }, NanValue::nil()},
        {"ARRGET with a nil index", [](Asm& a) { a.op(Op::NEWARR, 4, 2, 1).op(Op::ARRGET, 0, 4, 2); }, NanValue::nil()},
        {"ARRSIZE of nil", [](Asm& a) { a.op(Op::ARRSIZE, 0, 2); }, NanValue::small_int(0)},
        {"ARRSIZE of a Point", [](Asm& a) { a.op(Op::ARRSIZE, 0, 3); }, NanValue::small_int(0)},
        {"ARRADD to nil", [](Asm& a) { a.loadi(0, 3).op(Op::ARRADD, 2, 1); }, NanValue::small_int(3)},
        {"DICTGET on an integer", [](Asm& a) { a.op(Op::DICTGET, 0, 1, 1); }, NanValue::nil()},
        {"DICTHASKEY on nil", [](Asm& a) { a.op(Op::DICTHASKEY, 0, 2, 1); }, NanValue::boolean(false)},
        {"DICTPUT on nil", [](Asm& a) { a.loadi(0, 3).op(Op::DICTPUT, 2, 1, 1); }, NanValue::small_int(3)},
        {"NEWARR of a negative size", [](Asm& a) { a.loadi(4, -3).op(Op::NEWARR, 4, 4, 0).op(Op::ARRSIZE, 0, 4); },
         NanValue::small_int(0)},
        {"padding a non-string", [](Asm& a) { a.op(Op::MOVE, 4, 1).loadi(5, 3).op(Op::MOVE, 6, 1).op(Op::EXTENDED, 20, 0, 4); },
         NanValue::nil()},
        {"Message parts of a non-message", [](Asm& a) { a.op(Op::EXTENDED, 50, 0, 1); }, NanValue::nil()},
        {"Message arguments of a non-message", [](Asm& a) { a.op(Op::EXTENDED, 51, 0, 2); }, NanValue::nil()},
        {"unknown EXTENDED leaves the register", [](Asm& a) { a.loadi(0, 4).op(Op::EXTENDED, 99, 0, 1); },
         NanValue::small_int(4)},
        {"grammar from a non-string", [](Asm& a) { a.op(Op::GRAMMARFROM, 0, 1); }, NanValue::nil()},
        {"grammar find on a non-grammar", [](Asm& a) { a.op(Op::GRAMMARFIND, 0, 1, 2); }, NanValue::nil()},
        {"template render of non-strings", [](Asm& a) { a.op(Op::TMPLRENDER, 0, 1, 2); }, NanValue::nil()},
        {"DICTDO copies", [](Asm& a) { a.op(Op::DICTDO, 0, 1, 2); }, NanValue::small_int(5)},
        {"no-effect opcodes", [](Asm& a) {
             // r0 is the operand of all five opcodes, so one that wrote a result there would
             // replace the 6.
             a.loadi(0, 6).op(Op::NEWDICT, 0).op(Op::ARRSORT, 0).op(Op::ARRFIRST, 0).op(Op::ARRLAST, 0).op(Op::FILEIN, 0);
         },
         NanValue::small_int(6)},
    };
    for (const Case& c : cases) {
        // The padding case uses r4 to r6, one register more than the default size offers.
        VmResult r = with_fixtures(c.body, 8);
        // The error is read only when the assertion fails, which is the only time there is one to
        // print.
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error->to_string();
        EXPECT_EQ(r.value, c.expect) << c.what;
    }
}

// Unlike the reads above, a store that cannot be carried out must raise, since otherwise the value
// would be lost silently. The message names the receiver's kind and, where it has one, its size.
TEST_P(DataOps, StoresThatCannotHappenRaise) {
    set(1, NanValue::small_int(5));
    set(2, vm().alloc_object(RegHeapObject::Interval{1, 5, 1}));
    set(3, vm().alloc_object(RegHeapObject::Point{NanValue::small_int(1), NanValue::small_int(2)}));
    struct Case {
        const char* what;
        std::function<void(Asm&)> body;
        const char* message;  // a part of the error text
    };
    // The Interval and String cases use an index within the size, so it is the kind of receiver
    // that refuses the store. The Interval from 1 to 5 by 1 has 5 elements, which gives the size
    // in its message.
    const Case cases[] = {
        {"an integer", [](Asm& a) { a.loadi(4, 1).op(Op::ARRPUT, 1, 4, 4); }, "index 1 of an Integer"},
        {"an Interval", [](Asm& a) { a.loadi(4, 2).op(Op::ARRPUT, 2, 4, 4); }, "Interval of size 5"},
        {"a Point", [](Asm& a) { a.loadi(4, 1).op(Op::ARRPUT, 3, 4, 4); }, "a Point: it has no indexed elements"},
        {"a String literal", [](Asm& a) { a.opbx(Op::NEWSTR, 5, int32_t(a.s("abc"))).loadi(4, 1).op(Op::ARRPUT, 5, 4, 4); },
         "String of size 3: strings are immutable"},
        {"an Array at 0", [](Asm& a) { a.loadi(4, 2).op(Op::NEWARR, 5, 4, 0).loadi(4, 0).op(Op::ARRPUT, 5, 4, 4); },
         "index 0 of an Array of size 2"},
        {"an Array at a String", [](Asm& a) {
             // r4 is first the size of the new array and then the String used as index, so NEWARR
             // has to run before NEWSTR overwrites it.
             a.loadi(4, 2).op(Op::NEWARR, 5, 4, 0).opbx(Op::NEWSTR, 4, int32_t(a.s("x"))).op(Op::ARRPUT, 5, 4, 4);
         },
         "the index must be an Integer"},
    };
    for (const Case& c : cases) {
        VmResult r = with_fixtures(c.body, 8);
        // Stops here when nothing was raised, because the next line reads the error.
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_NE(r.error->message.find(c.message), std::string::npos) << c.what << ": " << r.error->message;
    }
}

TEST_P(DataOps, DictionariesAndKeys) {
    set(1, vm().alloc_object(RegHeapObject::Dictionary{}));
    // d at: 1 put: #x. d at: 'k' put: 2. d at: 1.5 put: 3. d at: 2.5 put: 4
    uint32_t x = h().sym("x");
    // ARRPUT and DICTPUT both store into the dictionary in r1. The four keys 1, 'k', 1.5 and 2.5
    // must stay apart: if 1.5 were cut to 1 it would replace the first entry, and if the two
    // doubles shared a key the final DICTGET would answer 4 instead of 3.
    VmResult r = with_fixtures([&](Asm& a) {
        uint32_t kx = a.k(NanValue::symbol(x));
        uint32_t k15 = a.k(NanValue::from_double(1.5));
        uint32_t k25 = a.k(NanValue::from_double(2.5));
        a.loadi(4, 1).opbx(Op::LOADK, 5, int32_t(kx)).op(Op::ARRPUT, 1, 4, 5);
        a.opbx(Op::NEWSTR, 4, int32_t(a.s("k"))).loadi(5, 2).op(Op::ARRPUT, 1, 4, 5);
        a.opbx(Op::LOADK, 4, int32_t(k15)).loadi(5, 3).op(Op::DICTPUT, 1, 4, 5);
        a.opbx(Op::LOADK, 4, int32_t(k25)).loadi(5, 4).op(Op::DICTPUT, 1, 4, 5);
        a.opbx(Op::LOADK, 4, int32_t(k15)).op(Op::DICTGET, 0, 1, 4);
    });
    EXPECT_EQ(int_of(r), 3);
    auto* d = vm().object_as<RegHeapObject::Dictionary>(get(1));
    EXPECT_EQ(d->map.size(), 4u);
    EXPECT_EQ(*d->map.find(DictKey::integer(1)), NanValue::symbol(x));
    // A HeapString key finds the literal's entry.
    auto buf = std::make_shared<const std::string>("k");
    set(2, vm().alloc_object(RegHeapObject::HeapString{buf, 0, 1, false}));
    // The key in r2 is a separate heap object with the text "k", so finding 2 shows that strings
    // are compared by content and not by identity.
    EXPECT_EQ(int_of(with_fixtures([](Asm& a) { a.op(Op::ARRGET, 0, 1, 2); })), 2);
    EXPECT_EQ(with_fixtures([](Asm& a) { a.op(Op::DICTHASKEY, 0, 1, 2); }).value, NanValue::boolean(true));
    EXPECT_EQ(int_of(with_fixtures([](Asm& a) { a.op(Op::DICTNEW, 4).op(Op::ARRSIZE, 0, 4); })), 0);
}

TEST_P(DataOps, ByteArraysAndIntervals) {
    set(1, vm().alloc_object(RegHeapObject::ByteArray{{0, 0}}));
    set(2, vm().alloc_object(RegHeapObject::Interval{1, 10, 3}));
    set(3, vm().alloc_object(RegHeapObject::Interval{10, 1, 1}));
    with_fixtures([](Asm& a) {
        a.loadi(4, 1).loadi(5, 300).op(Op::ARRPUT, 1, 4, 5);  // low 8 bits: 44
        // Byte 2 is written twice, first with a Character and then with a String, so only the 90
        // of "Z" remains to be checked. A raise in either earlier store would end the run before
        // that last one.
        a.loadi(4, 2).loadi(5, 'A').op(Op::NEWCHAR, 5, 5).op(Op::ARRPUT, 1, 4, 5);
        a.loadi(4, 2).opbx(Op::NEWSTR, 5, int32_t(a.s("Z"))).op(Op::ARRPUT, 1, 4, 5);  // a literal's first byte
    });
    auto* ba = vm().object_as<RegHeapObject::ByteArray>(get(1));
    // 300 is 256 + 44, and the byte keeps the 44.
    EXPECT_EQ(ba->bytes[0], 44);
    EXPECT_EQ(ba->bytes[1], 90);
    EXPECT_EQ(int_of(with_fixtures([](Asm& a) { a.loadi(4, 1).op(Op::ARRGET, 0, 1, 4); })), 44);
    // From 1 to 10 by 3 gives 1, 4, 7, 10, hence 4 elements.
    EXPECT_EQ(int_of(with_fixtures([](Asm& a) { a.op(Op::ARRSIZE, 0, 2); })), 4);
    // Counting up from 10 to 1 yields nothing, so the size is 0 and not negative.
    EXPECT_EQ(int_of(with_fixtures([](Asm& a) { a.op(Op::ARRSIZE, 0, 3); })), 0);
    set(3, vm().alloc_object(RegHeapObject::Interval{1, 5, 0}));
    // A step of 0 counts as empty too, rather than dividing by zero or never ending.
    EXPECT_EQ(int_of(with_fixtures([](Asm& a) { a.op(Op::ARRSIZE, 0, 3); })), 0);
    // Interval at: answers its element inside, nil outside.
    EXPECT_EQ(int_of(with_fixtures([](Asm& a) { a.loadi(4, 3).op(Op::ARRGET, 0, 2, 4); })), 7);
    // Index 3 above gave 1 + 2 * 3 = 7; index 5 is past the 4 elements.
    EXPECT_EQ(with_fixtures([](Asm& a) { a.loadi(4, 5).op(Op::ARRGET, 0, 2, 4); }).value, NanValue::nil());
}

TEST_P(DataOps, PaddingAndSmallArrays) {
    // EXTENDED takes r4 as the first of three consecutive registers: text, width and pad string.
    // Sub-operation 20 pads on the left and 21 on the right.
    auto pad = [&](const char* text, int32_t width, const char* with, uint32_t sub) {
        VmResult r = with_fixtures([&](Asm& a) {
            a.opbx(Op::NEWSTR, 4, int32_t(a.s(text))).loadi(5, width).opbx(Op::NEWSTR, 6, int32_t(a.s(with)));
            a.op(Op::EXTENDED, sub, 0, 4);
        }, 8);
        return std::string(*vm().get_str(r.value));
    };
    EXPECT_EQ(pad("7", 3, "0", 20), "007");
    EXPECT_EQ(pad("7", 3, "0", 21), "700");
    // Text already as wide as asked comes back whole, never cut, and a negative width behaves the
    // same way.
    EXPECT_EQ(pad("abcd", 2, "0", 20), "abcd");
    EXPECT_EQ(pad("ab", -1, "0", 20), "ab");
    // The width counts characters, so the two-byte "é" needs two more to reach 3. An empty pad
    // string falls back to spaces.
    EXPECT_EQ(pad("é", 3, "", 20), "  é");
    // Sub-operation 32 gathers r4 to r6, in that order, into a new array.
    VmResult r = with_fixtures([](Asm& a) { a.loadi(4, 1).loadi(5, 2).loadi(6, 3).op(Op::EXTENDED, 32, 0, 4); }, 8);
    auto* arr = vm().object_as<RegHeapObject::Array>(r.value);
    ASSERT_NE(arr, nullptr);
    ASSERT_EQ(arr->elements.size(), 3u);
    EXPECT_EQ(arr->elements[2].as_int(), 3);
}

TEST_P(DataOps, BorrowedLinesAreRefusedByStores) {
    auto buf = std::make_shared<const std::string>("line");
    set(1, vm().new_array({NanValue::nil()}));
    set(2, vm().alloc_object(RegHeapObject::HeapString{buf, 0, 4, true}));
    // Drops what was captured so far, so that the check after the run sees only this run's output.
    take_stderr();
    // Index 1 exists in the one-element array, so only the borrowed mark, the last field of the
    // HeapString, can cause the refusal.
    VmResult r = with_fixtures([](Asm& a) { a.loadi(4, 1).op(Op::ARRPUT, 1, 4, 2); });
    EXPECT_EQ(error_text(r),
              "unhandled exception: Error: cannot store borrowed string in persistent structure. Use 'copy' to create "
              "an owned copy.");
    EXPECT_NE(take_stderr().find("cannot store borrowed string"), std::string::npos);
    // ARRADD makes no such check.
    EXPECT_TRUE(with_fixtures([](Asm& a) { a.op(Op::ARRADD, 1, 2); }).ok());
}

// ---- Lookup -------------------------------------------------------------------------

TEST_P(Lookup, InstanceAndClassSideAlongTheChain) {
    // The chain is B, then A, then Object. B starts without methods of its own, so what it answers
    // at first is inherited.
    uint32_t a = h().define_class("A", kClassObject);
    uint32_t b = h().define_class("B", a);
    uint32_t foo = h().sym("foo"), make = h().sym("make"), bar = h().sym("bar"), pr = h().sym("printNl");
    uint32_t m_foo = h().define_method(a, "foo", answer(1));
    // The last argument puts the method on the class side.
    uint32_t m_make = h().define_method(a, "make", answer(2), true);
    uint32_t m_bar = h().define_method(kClassObject, "bar", answer(3));
    h().bind_primitive(kClassObject, "printNl", 91);

    EXPECT_EQ(vm().lookup_method_unified(b, foo), MethodEntry::bytecode(m_foo));
    EXPECT_EQ(vm().lookup_method_unified(b, bar), MethodEntry::bytecode(m_bar));
    EXPECT_EQ(vm().lookup_method_unified(b, pr), MethodEntry::primitive(91));
    // Defined only after the same lookup has answered the primitive, so an answer remembered from
    // before would fail the next check. The nearer bytecode method must win over the binding on
    // Object.
    uint32_t m_pr = h().define_method(b, "printNl", answer(4));
    EXPECT_EQ(vm().lookup_method_unified(b, pr), MethodEntry::bytecode(m_pr));
    EXPECT_FALSE(vm().lookup_method_unified(b, h().sym("nothing")));

    EXPECT_EQ(vm().lookup_class_method(b, make), m_make);
    EXPECT_EQ(vm().lookup_class_method(b, bar), m_bar);  // Object's instance side
    // foo is on A's instance side, which a class-side search does not consult; of the instance
    // sides only Object's serves, as bar shows.
    EXPECT_FALSE(vm().lookup_class_method(b, foo));
    // Builtin bindings on the class side end with Object's instance side too.
    EXPECT_EQ(vm().unified_methods.lookup_class_method(kClassArray, pr), MethodEntry::primitive(91));

    // The search begins above the given class: from B it finds A's foo, while from A it skips A's
    // own foo and finds none.
    EXPECT_EQ(vm().lookup_super_method(b, foo), m_foo);
    EXPECT_FALSE(vm().lookup_super_method(a, pr));  // only a binding on Object
    EXPECT_FALSE(vm().lookup_super_method(a, foo));
}

TEST_P(Lookup, BuiltinChainsAndMetaclassRows) {
    uint32_t sz = h().sym("size");
    h().bind_primitive(kClassString, "size", 300);
    h().bind_primitive(kClassError, "signal", 94);
    // Symbol and Character inherit from String, just as the two error classes below inherit from
    // Error.
    EXPECT_EQ(vm().lookup_method_unified(kClassSymbol, sz), MethodEntry::primitive(300));
    EXPECT_EQ(vm().lookup_method_unified(kClassCharacter, sz), MethodEntry::primitive(300));
    EXPECT_EQ(vm().lookup_method_unified(kClassZeroDivide, h().sym("signal")), MethodEntry::primitive(94));
    EXPECT_EQ(vm().lookup_method_unified(kClassMessageNotUnderstood, h().sym("signal")), MethodEntry::primitive(94));
    // A row with a metaclass answers class-side sends from the metaclass row.
    uint32_t acct = h().define_class("Account", kClassObject);
    uint32_t meta = h().define_class("Account class", kClassObject);
    // The link is set by hand here. The 7 stored in the metaclass row is only compared and never
    // run, so no such method needs to exist.
    vm().unified_methods.rows[acct].metaclass = meta;
    vm().unified_methods.rows[meta].methods[h().sym("open")] = MethodEntry::bytecode(7);
    EXPECT_EQ(vm().unified_methods.lookup_class_method(acct, h().sym("open")), MethodEntry::bytecode(7));
}

TEST_P(Lookup, SendFindsTheNearestDefinitionForBuiltinReceivers) {
    // A prelude-style method on Integer replaces nothing on Number; an Integer
    // receiver runs it without trying the primitive bound on Number.
    h().bind_primitive(kClassNumber, "twice", 910);
    // The primitive answers -1 and the Integer method 22, so the result shows which one ran.
    vm().primitives.set(910, [](RegVM&, const NanValue&, const NanValue*, std::size_t) {
        return PrimitiveResult::Success(NanValue::small_int(-1));
    });
    h().define_method(kClassInteger, "twice", answer(22));
    Asm a;
    uint32_t s = a.k(h().selector("twice", 0));
    a.loadi(1, 5).op(Op::SEND, 2, 1, s);
    uint32_t f = a.k(NanValue::from_double(1.5));
    // r1 is reused for the double, which is fine because the first answer is already in r2. The
    // double has no method of its own and reaches the primitive on Number. The sum is 21 only if
    // each receiver took its own path; the primitive for both would give -2.
    a.opbx(Op::LOADK, 1, int32_t(f)).op(Op::SEND, 3, 1, s).op(Op::ADD, 0, 2, 3).op(Op::HALT);
    EXPECT_EQ(int_of(h().run(a.done(4))), 22 - 1);
}
