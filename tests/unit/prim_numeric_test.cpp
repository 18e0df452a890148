// Numeric primitives.
#include <cmath>

#include "prim_fixture.hpp"

using namespace morlix;

// i and f make plain words, so a table can hold them across allocations without keep(); strings,
// fractions and large integers go through the fixture's rooted helpers.
class NumericPrims : public test::PrimTest {
protected:
    NanValue i(int32_t v) { return NanValue::small_int(v); }
    NanValue f(double v) { return NanValue::from_double(v); }
};

TEST_F(NumericPrims, FloatFunctions) {
    // An empty args list means the primitive is called with no argument, which 606 accepts: 100
    // gives 2.0 both alone and with base 10.
    struct Case {
        uint16_t id;
        NanValue receiver;
        std::vector<NanValue> args;
        double expected;
    };
    const Case cases[] = {
        {616, i(2), {}, 1.4142135623730951},
        {603, i(0), {}, -INFINITY},
        {606, i(100), {}, 2.0},
        {606, i(100), {i(10)}, 2.0},        // log: takes its argument as the base
        {606, i(8), {i(2)}, 3.0},
        {606, f(1000.0), {f(10.0)}, 3.0},
        {607, i(2), {i(10)}, 1024.0},
        {607, i(2), {f(0.5)}, 1.4142135623730951},
        {600, i(0), {}, 0.0},
        {601, i(0), {}, 1.0},
        {604, i(0), {}, 1.0},
    };
    for (const Case& c : cases) {
        // call() takes an initializer list, which cannot be made from a vector, so the primitive
        // is called directly on a copy of the row's arguments.
        std::vector<NanValue> a = c.args;
        PrimitiveResult r = vm.call_primitive(vm.primitives.get(c.id), c.receiver, a.data(), a.size());
        // EXPECT_DOUBLE_EQ allows a few units in the last place, and it accepts equal infinities,
        // which the 603 row needs.
        EXPECT_DOUBLE_EQ(float_of(value(std::move(r))), c.expected) << c.id;
    }
    // A NaN equals nothing, itself included, so this result cannot be a table row.
    EXPECT_TRUE(std::isnan(float_of(value(call(616, i(-1))))));
    // Receivers and arguments outside small integers and Floats decline.
    EXPECT_TRUE(call(600, big("10000000000")).is_fail());
    EXPECT_TRUE(call(605, fraction(1, 2)).is_fail());
    EXPECT_TRUE(call(607, i(2)).is_fail());
    EXPECT_TRUE(call(607, i(2), {str("x")}).is_fail());
    // An explicit nil is not taken for a missing argument: without one 606 succeeds, with nil it
    // declines.
    EXPECT_TRUE(call(606, i(2), {NanValue::nil()}).is_fail());
}

TEST_F(NumericPrims, Constants) {
    // Comparing bits demands the exact word. A floating comparison would let a neighbouring value
    // through and could not confirm a NaN.
    EXPECT_EQ(value(call(608, NanValue::class_ref(kClassFloat))).bits(), 0x400921FB54442D18ull);
    EXPECT_EQ(value(call(612, NanValue::class_ref(kClassFloat))).bits(), 0x4005BF0A8B145769ull);
    EXPECT_EQ(value(call(613, NanValue::nil())).bits(), 0x7FF0000000000000ull);
    EXPECT_EQ(value(call(614, NanValue::nil())).bits(), 0xFFF0000000000000ull);
    EXPECT_EQ(value(call(615, NanValue::nil())).bits(), 0x7FF8000000000000ull);
}

// Halves round away from zero, for Floats and Fractions alike: 2.5 gives 3, -2.5 gives -3 and 5/2
// gives 3. Large finite Floats convert exactly (1e20 keeps its 21 digits), whereas the infinities
// give the 64-bit limits and NaN gives 0.
TEST_F(NumericPrims, RoundingEveryKind) {
    struct Case {
        NanValue receiver;
        const char* floor;
        const char* ceiling;
        const char* rounded;
    };
    const Case cases[] = {
        {f(3.7), "3", "4", "4"},
        {f(-3.7), "-4", "-3", "-4"},
        {f(3.2), "3", "4", "3"},
        {f(-3.2), "-4", "-3", "-3"},
        {f(2.5), "2", "3", "3"},
        {f(-2.5), "-3", "-2", "-3"},
        {f(0.5), "0", "1", "1"},
        {f(1e10), "10000000000", "10000000000", "10000000000"},
        {f(1e20), "100000000000000000000", "100000000000000000000", "100000000000000000000"},
        {f(-1e19), "-10000000000000000000", "-10000000000000000000", "-10000000000000000000"},
        {f(NAN), "0", "0", "0"},
        {f(INFINITY), "9223372036854775807", "9223372036854775807", "9223372036854775807"},
        {f(-INFINITY), "-9223372036854775808", "-9223372036854775808", "-9223372036854775808"},
        {fraction(7, 2), "3", "4", "4"},
        {fraction(-7, 2), "-4", "-3", "-4"},
        {fraction(5, 2), "2", "3", "3"},
        {fraction(-5, 2), "-3", "-2", "-3"},
        {fraction(1, 3), "0", "1", "0"},
        {fraction(-1, 3), "-1", "0", "0"},
        {i(5), "5", "5", "5"},
    };
    for (const Case& c : cases) {
        // Rounding may allocate: re-read the receiver for each call.
        auto r = keep(c.receiver);
        // big_of turns the result into text at once, before the next call can allocate and
        // renumber it. It reads small and large integers alike, so the table need not say which is
        // returned.
        EXPECT_EQ(big_of(value(call(609, r))), c.floor);
        EXPECT_EQ(big_of(value(call(610, r))), c.ceiling);
        EXPECT_EQ(big_of(value(call(611, r))), c.rounded);
    }
    auto li = big("123456789012345678901234567890");
    EXPECT_EQ(value(call(610, li)), li.get());  // the same object
    // The numerator is odd, so the fraction is already in lowest terms and needs no
    // canonicalize(). Its floor is itself beyond 64 bits.
    auto huge = keep(vm.alloc_object(RegHeapObject::Fraction{mpq_class("100000000000000000000000001/2")}));
    EXPECT_EQ(big_of(value(call(609, huge))), "50000000000000000000000000");
    EXPECT_TRUE(call(609, str("1")).is_fail());
    EXPECT_TRUE(call(611, NanValue::nil()).is_fail());
}

// The second operand of 617 is a signed count: positive shifts left, negative shifts right. Right
// shifts round down, so 7 by -2 gives 1, while -5 by -40 gives -1 and not 0. The INT32_MIN row
// matters because that count has no 32-bit negation.
TEST_F(NumericPrims, BitOperations) {
    struct Case {
        uint16_t id;
        int32_t a, b;
        const char* expected;
    };
    const Case cases[] = {
        {618, 6, 3, "2"},
        {619, 6, 3, "7"},
        {620, -1, 5, "-6"},
        {617, 1, 30, "1073741824"},
        {617, 1, 31, "2147483648"},
        {617, -1, 31, "-2147483648"},
        {617, 3, 40, "3298534883328"},
        {617, 0, 2000000000, "0"},
        {617, -8, -1, "-4"},
        {617, 5, -40, "0"},
        {617, -5, -40, "-1"},
        {617, -5, INT32_MIN, "-1"},
        {617, 7, -2, "1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(big_of(value(call(c.id, i(c.a), {i(c.b)}))), c.expected) << c.id << " " << c.a << " " << c.b;
    }
    // A Float declines even when its value is whole.
    EXPECT_TRUE(call(618, i(3), {f(1.0)}).is_fail());
    EXPECT_TRUE(call(618, big("10000000000"), {i(1)}).is_fail());
    EXPECT_TRUE(call(619, i(3)).is_fail());
    // Shifts that would build enormous integers decline.
    EXPECT_TRUE(call(617, i(1), {i(2000000000)}).is_fail());
}

TEST_F(NumericPrims, AtMakesPoints) {
    // 804 builds the point, and 800 and 801 read back its first and second coordinate. It is kept
    // because the checks below use it after further calls.
    auto p = keep(value(call(804, i(3), {i(4)})));
    EXPECT_EQ(value(call(800, p)), i(3));
    EXPECT_EQ(value(call(801, p)), i(4));
    // Coordinates need not be numbers; nil is stored and read back as it is.
    auto q = keep(value(call(804, f(1.5), {NanValue::nil()})));
    EXPECT_TRUE(value(call(801, q)).is_nil());
    // Both coordinates survive the collection that the allocation starts.
    auto s = str("x");
    // s is passed as a Ref, so its current word is read when the call is made.
    auto r = keep(value(call(804, s, {s})));
    EXPECT_EQ(text(value(call(800, r))), "x");
    EXPECT_TRUE(call(804, i(3)).is_fail());
}
