// Object, reflection and perform primitives.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "prim_fixture.hpp"

using namespace morlix;

// Runs primitives by number through the fixture's call, receiver first and then the arguments, and
// checks the PrimitiveResult: a value, a fail, a throw or a send. A fail declines the call, while
// a throw carries a message and a class id, and sometimes an exception object. A send only
// describes the method to run next, so those tests inspect its entry, receiver and arguments and
// run nothing. Heap objects made by a test are held in handles, and get() gives the value to
// compare with. The standard input test runs in a child process and reports through its exit code.
class CorePrims : public test::PrimTest {};

TEST_F(CorePrims, PrintWritesPrintTextAndAnswersReceiver) {
    auto s = str("héllo");
    testing::internal::CaptureStdout();
    // 90 writes the bare text and 91 adds a newline, so the two calls together give
    // "héllohéllo\n".
    NanValue a = value(call(90, s));
    NanValue b = value(call(91, s));
    // Pushes out whatever stdio still buffers, so that the captured text holds the output of both
    // calls.
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "héllohéllo\n");
    EXPECT_EQ(a, s.get());
    EXPECT_EQ(b, s.get());
}

TEST_F(CorePrims, SignalThrowsTheExceptionObject) {
    uint32_t error_like = add_class("MyError", {"messageText"}, kClassError);
    auto msg = str("boom");
    // Instance variables follow the order given to add_class, so msg fills messageText, and the
    // throw takes its message from there.
    auto inst = keep(vm.alloc_object(RegHeapObject::Instance{error_like, {msg.get()}}));
    PrimitiveResult r = call(94, inst);
    ASSERT_EQ(r.kind(), PrimitiveResult::Kind::Throw);
    EXPECT_TRUE(r.has_object());
    EXPECT_EQ(r.value(), inst.get());
    EXPECT_EQ(r.class_id(), error_like);
    EXPECT_EQ(r.message(), "boom");

    // With messageText nil there is no text to use, so the message falls back to "Exception", as
    // it does for a receiver that is no exception at all.
    auto bare = keep(vm.alloc_object(RegHeapObject::Instance{error_like, {NanValue::nil()}}));
    EXPECT_EQ(throw_text(call(94, bare)), "Exception");
    // A SmallInteger can be signalled too, but the result then carries no object and class id 0.
    PrimitiveResult other = call(94, NanValue::small_int(3));
    EXPECT_EQ(throw_text(other), "Exception");
    EXPECT_FALSE(other.has_object());
    EXPECT_EQ(other.class_id(), 0u);
}

TEST_F(CorePrims, AsCharacterAnswersOneCharacterStringsOrNil) {
    EXPECT_EQ(text(value(call(326, NanValue::small_int(65)))), "A");
    EXPECT_EQ(text(value(call(326, NanValue::small_int(0x1F600)))), "😀");
    // The values sit on the edges of what a character may be: 55296 and 57343 are the first and
    // last surrogates (0xD800 and 0xDFFF), -1 lies below the range, and 1114112 (0x110000) is one
    // past the last code point. Each answers nil and does not fail.
    for (int32_t bad : {55296, 57343, -1, 1114112}) {
        EXPECT_TRUE(value(call(326, NanValue::small_int(bad))).is_nil()) << bad;
    }
    // An integer too large for a SmallInteger answers nil, and so does the Float 65.0, which is
    // not converted although it is a whole number.
    EXPECT_TRUE(value(call(326, big("10000000000"))).is_nil());
    EXPECT_TRUE(value(call(326, NanValue::from_double(65.0))).is_nil());
}

TEST_F(CorePrims, IsKindOfWalksTheChain) {
    NanValue number = NanValue::class_ref(kClassNumber);
    struct Case {
        NanValue receiver;
        uint32_t cls;
        bool expected;
    };
    auto frac = fraction(1, 2);
    auto ch = chr('a');
    auto li = big("10000000000");
    // The last two rows tell a class from its instances: a reference to Integer is an Object, but
    // it is not an Integer.
    const Case cases[] = {
        {NanValue::small_int(3), kClassInteger, true},
        {NanValue::small_int(3), kClassNumber, true},
        {NanValue::small_int(3), kClassObject, true},
        {NanValue::small_int(3), kClassString, false},
        {NanValue::from_double(1.5), kClassNumber, true},
        {NanValue::nil(), kClassUndefinedObject, true},
        {frac, kClassNumber, true},   // its own class
        {ch, kClassCharacter, true},  // its own class
        {ch, kClassString, true},     // Character descends from String
        {li, kClassInteger, true},
        {NanValue::class_ref(kClassInteger), kClassObject, true},
        {NanValue::class_ref(kClassInteger), kClassInteger, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bool_of(value(call(330, c.receiver, {NanValue::class_ref(c.cls)}))), c.expected)
            << builtin_class_name(c.cls);
    }
    // A class-side reference never matches; a non-class argument is false.
    EXPECT_FALSE(bool_of(value(call(330, NanValue::small_int(1), {NanValue::class_ref(kClassInteger | kClassSideBit)}))));
    EXPECT_FALSE(bool_of(value(call(330, NanValue::small_int(1), {NanValue::small_int(1)}))));
    // Leaving the argument out declines the call, unlike an argument of the wrong kind, which
    // answers false.
    EXPECT_TRUE(call(330, NanValue::small_int(1)).is_fail());
    (void)number;
}

TEST_F(CorePrims, RespondsToFindsBindingsAndClassSide) {
    EXPECT_TRUE(bool_of(value(call(331, NanValue::small_int(1), {symbol("bitAnd:")}))));
    EXPECT_TRUE(bool_of(value(call(331, NanValue::small_int(1), {symbol("printNl")}))));
    EXPECT_FALSE(bool_of(value(call(331, NanValue::small_int(1), {symbol("noSuchThing")}))));
    auto ch = chr('a');
    EXPECT_TRUE(bool_of(value(call(331, ch, {symbol("isLetter")}))));
    // A class answers for its class side, inherited Object protocol included.
    EXPECT_TRUE(bool_of(value(call(331, NanValue::class_ref(kClassFloat), {symbol("pi")}))));
    EXPECT_TRUE(bool_of(value(call(331, NanValue::class_ref(kClassFloat), {symbol("printNl")}))));
    EXPECT_FALSE(bool_of(value(call(331, NanValue::class_ref(kClassFloat), {symbol("sin")}))));
    // A compiled class-side method counts too.
    uint32_t cls = add_class("Widget", {});
    // The method is never run. It exists only to give class_methods an index to hold.
    RegMethod m;
    m.code = {0};
    uint32_t idx = vm.add_method(std::move(m));
    vm.classes[cls].class_methods[sym("make")] = idx;
    EXPECT_TRUE(bool_of(value(call(331, NanValue::class_ref(cls), {symbol("make")}))));
    // The selector must be a Symbol. A String with the same text makes the primitive fail and does
    // not answer false.
    EXPECT_TRUE(call(331, NanValue::small_int(1), {str("bitAnd:")}).is_fail());
}

TEST_F(CorePrims, HashIsConsistentWithEquality) {
    auto h = [&](NanValue v) { return int_of(value(call(332, v))); };
    EXPECT_EQ(h(NanValue::nil()), 0);
    EXPECT_EQ(h(NanValue::boolean(true)), 1);
    EXPECT_EQ(h(NanValue::boolean(false)), 2);
    EXPECT_EQ(h(NanValue::small_int(-7)), -7);
    // A Symbol hashes to its own id, so the text takes no part. Small integers hash to themselves,
    // which means 1 and true share a hash; equal values must agree, but unequal ones may collide.
    EXPECT_EQ(h(symbol("abc")), int32_t(sym("abc")));
    auto a = str("abc");
    auto b = str("abc");
    // heap_str builds the other kind of string. Equal text must hash alike across both kinds, or a
    // lookup with one would miss a key stored with the other.
    auto c = heap_str("abc");
    EXPECT_EQ(h(a), h(b));
    EXPECT_EQ(h(a), h(c));
    EXPECT_NE(h(a), h(str("abd")));
    EXPECT_EQ(h(chr('x')), h(chr('x')));
    EXPECT_EQ(h(big("10000000000")), h(big("10000000000")));
    // 2/6 equals 1/3, so both must give one hash.
    EXPECT_EQ(h(fraction(1, 3)), h(fraction(2, 6)));
    // 0.0 and -0.0 compare equal although their bits differ, so hashing the raw bits would break
    // this.
    EXPECT_EQ(h(NanValue::from_double(0.0)), h(NanValue::from_double(-0.0)));
    EXPECT_NE(h(NanValue::from_double(1.5)), h(NanValue::from_double(2.5)));
    // Collections and Points by contents.
    EXPECT_EQ(h(array({str("a"), NanValue::small_int(1)})), h(array({heap_str("a"), NanValue::small_int(1)})));
    EXPECT_NE(h(array({str("a"), NanValue::small_int(1)})), h(array({str("a"), NanValue::small_int(2)})));
}

TEST_F(CorePrims, ClassNamedAndAllClasses) {
    EXPECT_EQ(value(call(333, NanValue::class_ref(kClassSystem), {str("Integer")})),
              NanValue::class_ref(kClassInteger));
    // The name has to be a String: a Symbol answers nil just as an unknown name does, and only a
    // missing argument fails.
    EXPECT_TRUE(value(call(333, NanValue::class_ref(kClassSystem), {symbol("Integer")})).is_nil());
    EXPECT_TRUE(value(call(333, NanValue::class_ref(kClassSystem), {str("Nope")})).is_nil());
    EXPECT_TRUE(call(333, NanValue::class_ref(kClassSystem)).is_fail());
    add_class("Zebra", {});
    auto names = texts(value(call(336, NanValue::class_ref(kClassSystem))));
    // The list holds 52 built-in classes, indices 0 to 51, and then Zebra at 52, since added
    // classes come last. A new built-in class shifts these numbers.
    ASSERT_EQ(names.size(), 53u);
    EXPECT_EQ(names[0], "Object");
    EXPECT_EQ(names[51], "ParseTree");
    EXPECT_EQ(names[52], "Zebra");
}

TEST_F(CorePrims, SelectorQueries) {
    // Turns the answered symbols into names and sorts them, so that the checks do not depend on
    // the order the primitive lists them in.
    auto selectors = [&](NanValue r) {
        std::vector<std::string> out;
        for (NanValue s : elements(r)) out.push_back(vm.symbol_names[s.as_symbol()]);
        std::sort(out.begin(), out.end());
        return out;
    };
    // 334 lists only what Point itself binds, while 335 adds what it inherits.
    auto point = selectors(value(call(334, NanValue::class_ref(kClassPoint))));
    EXPECT_EQ(point, (std::vector<std::string>{"print", "printNl", "x", "x:", "y", "y:"}));
    auto all = selectors(value(call(335, NanValue::class_ref(kClassPoint))));
    EXPECT_TRUE(std::find(all.begin(), all.end(), "perform:") != all.end());
    // Both Point and Object bind printNl, yet an overridden selector is listed once.
    EXPECT_EQ(std::count(all.begin(), all.end(), "printNl"), 1);
    // A class-side reference or an id with no class behind it answers an empty Array; only a
    // receiver that is no class reference fails.
    EXPECT_TRUE(elements(value(call(334, NanValue::class_ref(kClassPoint | kClassSideBit)))).empty());
    EXPECT_TRUE(elements(value(call(335, NanValue::class_ref(kClassPoint | kClassSideBit)))).empty());
    EXPECT_TRUE(elements(value(call(334, NanValue::class_ref(4000)))).empty());
    EXPECT_TRUE(call(334, NanValue::small_int(1)).is_fail());
}

TEST_F(CorePrims, PerformBuildsSends) {
    // The selector is taken off the arguments: the send has receiver 12, the entry bound to
    // bitAnd: and the single argument 10. The answer 8 is not computed here.
    PrimitiveResult r = call(353, NanValue::small_int(12), {symbol("bitAnd:"), NanValue::small_int(10)});
    ASSERT_EQ(r.kind(), PrimitiveResult::Kind::Send);
    EXPECT_EQ(r.send_entry(), MethodEntry::primitive(618));
    EXPECT_EQ(r.value(), NanValue::small_int(12));
    ASSERT_EQ(r.send_args().size(), 1u);
    EXPECT_EQ(r.send_args()[0], NanValue::small_int(10));

    // Any number of arguments, as many as the selector takes.
    const NanValue nine = symbol("a:b:c:d:e:f:g:h:i:");
    // Binds the nine-part selector so that the lookup finds it. Primitive 90 is never run, and as
    // it prints with no arguments, the 9 expected below has to come from the selector and not from
    // the entry.
    vm.unified_methods.rows[kClassInteger].methods[nine.as_symbol()] = MethodEntry::primitive(90);
    auto args = array({NanValue::small_int(1), NanValue::small_int(2), NanValue::small_int(3),
                       NanValue::small_int(4), NanValue::small_int(5), NanValue::small_int(6),
                       NanValue::small_int(7), NanValue::small_int(8), NanValue::small_int(9)});
    PrimitiveResult many = call(355, NanValue::small_int(1), {nine, args});
    ASSERT_EQ(many.kind(), PrimitiveResult::Kind::Send);
    EXPECT_EQ(many.send_args().size(), 9u);
    // Fewer are refused with an Error before anything runs.
    PrimitiveResult few = call(355, NanValue::small_int(1),
                               {nine, array({NanValue::small_int(1), NanValue::small_int(2)})});
    EXPECT_EQ(throw_text(few),
              "perform:withArguments: wrong number of arguments for #a:b:c:d:e:f:g:h:i: (expected 9, got 2)");
    EXPECT_EQ(few.class_id(), uint32_t(kClassError));
    // More are not refused: the send takes the first ones, from the Array
    // and from the with: arguments alike.
    PrimitiveResult unary = call(355, NanValue::small_int(1), {symbol("printNl"), args});
    ASSERT_EQ(unary.kind(), PrimitiveResult::Kind::Send);
    EXPECT_TRUE(unary.send_args().empty());
    PrimitiveResult binary =
        call(354, NanValue::small_int(12), {symbol("bitAnd:"), NanValue::small_int(10), NanValue::small_int(99)});
    ASSERT_EQ(binary.kind(), PrimitiveResult::Kind::Send);
    EXPECT_EQ(binary.send_entry(), MethodEntry::primitive(618));
    EXPECT_EQ(binary.send_args(), std::vector<NanValue>{NanValue::small_int(10)});

    // A class performs its class-side protocol.
    PrimitiveResult pi = call(352, NanValue::class_ref(kClassFloat), {symbol("pi")});
    ASSERT_EQ(pi.kind(), PrimitiveResult::Kind::Send);
    EXPECT_EQ(pi.send_entry(), MethodEntry::primitive(608));
}

TEST_F(CorePrims, PerformErrorsAndFailures) {
    struct Case {
        uint16_t id;
        std::vector<NanValue> args;
        const char* text;
    };
    // The text is a real selector, so the errors below come from the argument's kind and not from
    // a failed lookup.
    auto s = str("bitAnd:");
    auto notarray = str("x");
    const Case cases[] = {
        {352, {s}, "perform: argument must be a Symbol"},
        {353, {s, NanValue::nil()}, "perform:with: first argument must be a Symbol"},
        {354, {s, NanValue::nil(), NanValue::nil()}, "perform:with:with: first argument must be a Symbol"},
        {355, {s, NanValue::nil()}, "perform:withArguments: first argument must be a Symbol"},
        {355, {symbol("x"), notarray}, "perform:withArguments: second argument must be an Array"},
        {352, {symbol("zork")}, "perform: method not found: #zork"},
        {353, {symbol("zork"), NanValue::nil()}, "perform:with: method not found: #zork"},
    };
    // The argument lists differ in length, so this goes through vm.call_primitive with a pointer
    // and a count.
    for (const Case& c : cases) {
        std::vector<NanValue> a = c.args;
        PrimitiveFn fn = vm.primitives.get(c.id);
        PrimitiveResult r = vm.call_primitive(fn, NanValue::small_int(1), a.data(), a.size());
        EXPECT_EQ(throw_text(r), c.text);
        // These errors carry only text and no exception object.
        EXPECT_FALSE(r.has_object());
    }
    // A word that is no valid value has no class.
    NanValue bogus = NanValue::from_bits(0x7FFC000800000000ull);
    EXPECT_EQ(throw_text(call(352, bogus, {symbol("x")})), "perform: cannot determine receiver's class");
    // An object value whose index names no heap object is treated like the invalid word above.
    EXPECT_EQ(throw_text(call(352, NanValue::object(999999), {symbol("x")})),
              "perform: cannot determine receiver's class");
    // Too few arguments decline.
    EXPECT_TRUE(call(352, NanValue::small_int(1)).is_fail());
    // Too few arguments fail without a message, in contrast to the thrown errors for arguments of
    // the wrong kind.
    EXPECT_TRUE(call(354, NanValue::small_int(1), {symbol("x"), NanValue::nil()}).is_fail());
}

TEST_F(CorePrims, NilSizeAndIsNil) {
    EXPECT_EQ(value(call(500, NanValue::nil())), NanValue::small_int(0));
    EXPECT_EQ(value(call(501, NanValue::nil())), NanValue::boolean(true));
}

// Every primitive sees eight argument slots: the arguments sent, then nil, also
// when a call with more arguments used the same slots before it.
TEST_F(CorePrims, ArgumentSlotsPastTheArgumentsAreNil) {
    // A lambda can become a plain function pointer only if it captures nothing, so the record
    // lives in a static. It is cleared first because a static outlives one run of the test.
    static std::vector<std::vector<NanValue>> seen;
    seen.clear();
    PrimitiveFn record = [](RegVM&, const NanValue& receiver, const NanValue* args, std::size_t) {
        seen.emplace_back(1, receiver);
        // Copies all eight slots whatever the count says, which is valid only because of the
        // guarantee under test.
        seen.back().insert(seen.back().end(), args, args + 8);
        return PrimitiveResult::Success(NanValue::nil());
    };
    std::vector<NanValue> eight;
    for (int32_t i = 1; i <= 8; ++i) eight.push_back(NanValue::small_int(i));
    // Full calls come before shorter ones so that old values would show. After 8 the call with 0
    // must see eight nils, and the call with 3 must see 1, 2, 3 and then five nils.
    const std::size_t counts[] = {8, 0, 3, 8, 1, 0};
    for (std::size_t n : counts) {
        vm.call_primitive(record, NanValue::small_int(-1), eight.data(), n);
        // One receiver and eight slots make nine entries, so argument i is found at i + 1.
        ASSERT_EQ(seen.back().size(), 9u);
        EXPECT_EQ(seen.back()[0], NanValue::small_int(-1));
        for (std::size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(seen.back()[i + 1], i < n ? eight[i] : NanValue::nil()) << n << " arguments, slot " << i;
        }
    }
    // Each call has to give its argument slots back, or the depth would grow with every call.
    EXPECT_EQ(vm.prim_arg_depth, 0u);
}

// Reading standard input replaces the process's stdin, so it runs in a child.
class StdinPrims : public test::PrimTest {
protected:
    // Answers a bool because it runs in the child, where only the exit status gets back to the
    // test.
    bool lines_then_rest() {
        char path[] = "/tmp/morlix_stdin_XXXXXX";
        int fd = mkstemp(path);
        // Covers a CRLF ending, an empty line, a byte that is not valid UTF-8, and a last line
        // with no newline. The write leaves out the literal's closing NUL.
        const char data[] = "first\r\nsecond\n\nbad\xFF\nrest\nof it";
        if (fd < 0 || write(fd, data, sizeof data - 1) < 0) return false;
        close(fd);
        if (!std::freopen(path, "r", stdin)) return false;
        // The open stream keeps the file readable after its name is gone, so nothing stays behind
        // in /tmp.
        unlink(path);
        NanValue stdin_class = NanValue::class_ref(kClassStdin);
        std::vector<std::string> got;
        for (int n = 0; n < 3; ++n) got.push_back(text(value(call(93, stdin_class))));
        // The invalid line answers nil but is still consumed, so the rest starts at "rest". At the
        // end of input both primitives answer an empty string, not nil.
        bool bad_is_nil = value(call(93, stdin_class)).is_nil();
        std::string rest = text(value(call(95, stdin_class)));
        std::string at_end = text(value(call(93, stdin_class)));
        std::string all_again = text(value(call(95, stdin_class)));
        return got == std::vector<std::string>{"first", "second", ""} && bad_is_nil &&
               rest == "rest\nof it" && at_end.empty() && all_again.empty();
    }
};

TEST_F(StdinPrims, LinesThenRest) {
    // The threadsafe style starts the test program afresh for the child, so the child does not
    // inherit the state of threads in the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(lines_then_rest() ? 0 : 1), testing::ExitedWithCode(0), "");
}
