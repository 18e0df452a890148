// Number conversions: nearest-double rounding of big integers and rationals,
// the exact conversions, normalisation, literal parsing, and the slow paths
// on operands that only C++ code can build (HeapStrings, unnormalised
// objects).
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "vm/object/numbers.hpp"
#include "vm/object/printing.hpp"
#include "vm_test_support.hpp"

using namespace morlix;
using namespace morlix::test;

namespace {

// Shifts 1 left by e bits in place, which stays exact for exponents far beyond the range of a
// double.
mpz_class pow2(unsigned e) {
    mpz_class r = 1;
    mpz_mul_2exp(r.get_mpz_t(), r.get_mpz_t(), e);
    return r;
}

// GMP expects rationals in lowest terms with a positive denominator, and the two-argument
// constructor does not reduce. d must not be zero.
mpq_class ratio(const mpz_class& n, const mpz_class& d) {
    mpq_class q(n, d);
    q.canonicalize();
    return q;
}

// Converts without rounding, so 0.1 gives the binary fraction the double really holds and not
// 1/10. d must be finite.
mpq_class exact(double d) {
    mpq_class q;
    mpq_set_d(q.get_mpq_t(), d);
    return q;
}

// True when `r` is the double nearest to q, ties to even (finite range).
bool is_nearest(double r, const mpq_class& q) {
    // Returning early here keeps infinities and NaN away from exact(), which cannot represent
    // them.
    if (!std::isfinite(r)) return false;
    const double lo_d = std::nextafter(r, -INFINITY);
    const double hi_d = std::nextafter(r, INFINITY);
    // The bounds are the midpoints between r and its neighbours. Next to the largest finite double
    // one neighbour is infinite, so r - 1 or r + 1 stands in as the bound. The explicit mpq_class
    // gives both branches of the conditional the same type, since GMP arithmetic yields expression
    // objects.
    const mpq_class lo = std::isfinite(lo_d) ? mpq_class((exact(lo_d) + exact(r)) / 2) : mpq_class(exact(r) - 1);
    const mpq_class hi = std::isfinite(hi_d) ? mpq_class((exact(hi_d) + exact(r)) / 2) : mpq_class(exact(r) + 1);
    // Beyond a midpoint some other double is closer to q.
    if (q < lo || q > hi) return false;
    if (q == lo || q == hi) {
        // A tie: r must have an even last mantissa bit.
        uint64_t bits;
        // Copying the bytes is the well-defined way to look at the bits of a double.
        std::memcpy(&bits, &r, sizeof bits);
        return (bits & 1) == 0;
    }
    return true;
}

}  // namespace

TEST(NumberConversion, BigIntegersRoundToNearestEven) {
    struct Case {
        mpz_class value;
        double want;
    };
    // Between 2^53 and 2^54 doubles are 2 apart, so 2^53 + 1 is halfway between 2^53 and 2^53 + 2
    // and goes to the even 2^53. From 2^54 on they are 4 apart, which makes + 2 and + 6 the ties
    // there. 2^1024 - 2^971 is the largest finite double.
    const Case cases[] = {
        {pow2(60) - 1, 0x1p60},                  // GMP's get_d would truncate to 2^60 - 256
        {-(pow2(60) - 1), -0x1p60},
        {pow2(53) + 1, 0x1p53},                  // tie: even mantissa below
        {pow2(53) + 3, 0x1p53 + 4},              // tie: even mantissa above
        {pow2(54) + 2, 0x1p54},
        {pow2(54) + 6, 0x1p54 + 8},
        {pow2(54) + 3, 0x1p54 + 4},              // just above the tie
        {pow2(40), 0x1p40},
        {mpz_class("1000000000000000000000000000000"), 1e30},
        {pow2(1024) - pow2(971), 1.7976931348623157e308},
        {pow2(1024) - pow2(970), INFINITY},      // tie between DBL_MAX and 2^1024
        {pow2(5000), INFINITY},
        {-pow2(5000), -INFINITY},
        {mpz_class(0), 0.0},
    };
    for (const Case& c : cases) {
        // The comparison is exact, with no tolerance, and equal infinities compare as equal.
        EXPECT_EQ(bigint_to_double(c.value), c.want) << c.value.get_str();
    }
}

TEST(NumberConversion, RationalsRoundToNearestEvenIncludingSubnormals) {
    struct Case {
        mpq_class value;
        double want;
    };
    // The smallest subnormal is 2^-1074, so 2^-1075 is exactly halfway to zero and rounds to the
    // even zero. (2^53 - 1) / 2^1075 is halfway between the largest subnormal and 2^-1022 and
    // rounds up. Rounding first to 53 bits and then again to a subnormal could get such cases
    // wrong.
    const Case cases[] = {
        {ratio(1, 3), 1.0 / 3.0},
        {ratio(-2, 3), -2.0 / 3.0},
        {ratio(1, 10), 0.1},
        {ratio(pow2(1074) + 1, pow2(1074)), 1.0},
        {ratio(1, pow2(1074)), 0x1p-1074},        // the smallest subnormal
        {ratio(1, pow2(1075)), 0.0},              // tie with zero: even
        {ratio(3, pow2(1076)), 0x1p-1074},        // 0.75 of the smallest
        {ratio(pow2(53) - 1, pow2(1075)), 0x1p-1022},  // rounds up into the normal range
        {ratio(1, pow2(1100)), 0.0},
        {ratio(pow2(2000), 3), INFINITY},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rational_to_double(c.value), c.want) << c.value.get_str();
    }
    // Random rationals and integers of many sizes: always the nearest double.
    std::mt19937_64 rng(12345);
    // The generator has a fixed seed, so a failure repeats with the same numbers.
    for (int i = 0; i < 3000; ++i) {
        mpz_class n = 0, d = 0;
        // One to three 64-bit pieces keep both parts below 2^192. Every quotient therefore stays
        // inside the finite range that is_nearest needs.
        const int nlimbs = 1 + int(rng() % 3), dlimbs = 1 + int(rng() % 3);
        for (int j = 0; j < nlimbs; ++j) n = (n << 64) + mpz_class(static_cast<unsigned long>(rng()));
        for (int j = 0; j < dlimbs; ++j) d = (d << 64) + mpz_class(static_cast<unsigned long>(rng()));
        // Dropping up to 119 bits varies the size of the numerator further, and can reduce it to
        // 0.
        n >>= unsigned(rng() % 120);
        // A zero denominator would make ratio() divide by zero.
        if (d == 0) d = 1;
        if (rng() & 1) n = -n;
        mpq_class q = ratio(n, d);
        EXPECT_TRUE(is_nearest(rational_to_double(q), q)) << q.get_str();
        if (n != 0) EXPECT_TRUE(is_nearest(bigint_to_double(n), mpq_class(n))) << n.get_str();
    }
}

TEST(NumberConversion, ExactConversions) {
    VmHarness h;
    RegVM& vm = h.vm();
    // Answers an optional: a value for each number kind, and nothing for nil, strings or an object
    // reference that is not valid.
    auto rat = [&](NanValue v) { return to_rational(vm, v); };
    EXPECT_EQ(*rat(NanValue::from_double(0.25)), mpq_class(1, 4));
    // Floats become rationals by way of nine decimals, so 0.1 gives 1/10 and not its longer binary
    // value. By the same rule 1e-10 is too small to leave a digit and gives 0.
    EXPECT_EQ(*rat(NanValue::from_double(0.1)), mpq_class(1, 10));
    EXPECT_EQ(*rat(NanValue::from_double(-0.5)), mpq_class(-1, 2));
    EXPECT_EQ(*rat(NanValue::from_double(1e-10)), 0);
    EXPECT_EQ(*rat(NanValue::from_double(NAN)), 0);
    // Infinity saturates the scaled 64-bit integer, which is then divided by 10^9.
    EXPECT_EQ(*rat(NanValue::from_double(INFINITY)), ratio(mpz_class(long(INT64_MAX)), 1000000000));
    EXPECT_EQ(*rat(NanValue::from_double(1e300)), exact(1e300));  // too large to scale: exact
    // Scaling by 10^9 would give -1e28, far outside 64 bits, so the float's exact value is used
    // instead.
    EXPECT_EQ(*rat(NanValue::from_double(-1e19)), exact(-1e19));
    EXPECT_EQ(*rat(NanValue::small_int(-7)), -7);
    EXPECT_FALSE(rat(NanValue::nil()).has_value());
    EXPECT_FALSE(rat(NanValue::string(0)).has_value());
    EXPECT_FALSE(rat(NanValue::object(12345)).has_value());

    // Conversion to an integer cuts towards zero, so -7.9 gives -7 where a floor would give -8.
    // NaN gives 0, and floats beyond 64 bits stop at the nearest 64-bit limit.
    auto big = [&](NanValue v) { return to_bigint(vm, v); };
    EXPECT_EQ(*big(NanValue::from_double(7.9)), 7);
    EXPECT_EQ(*big(NanValue::from_double(-7.9)), -7);
    EXPECT_EQ(*big(NanValue::from_double(NAN)), 0);
    EXPECT_EQ(*big(NanValue::from_double(1e300)), mpz_class(long(INT64_MAX)));
    EXPECT_EQ(*big(NanValue::from_double(-INFINITY)), mpz_class(long(INT64_MIN)));
    EXPECT_EQ(*big(NanValue::from_double(-0x1p63)), mpz_class(long(INT64_MIN)));
    NanValue frac = vm.alloc_object(RegHeapObject::Fraction{mpq_class(-7, 2)});
    // -7/2 is -3.5 and also cuts towards zero, giving -3.
    EXPECT_EQ(*big(frac), -3);
    EXPECT_EQ(*rat(frac), mpq_class(-7, 2));
    EXPECT_EQ(*number_to_double(vm, frac), -3.5);
    EXPECT_FALSE(big(NanValue::symbol(1)).has_value());
    // Booleans do not count as 0 or 1 in numeric conversions.
    EXPECT_FALSE(number_to_double(vm, NanValue::boolean(true)).has_value());
    EXPECT_TRUE(is_number(vm, frac));
    EXPECT_FALSE(is_number(vm, NanValue::nil()));
}

TEST(NumberConversion, NormalisationAndLiteralParsing) {
    VmHarness h;
    RegVM& vm = h.vm();
    // The four values straddle both ends of the 32-bit range. The limits themselves stay small
    // integers, and one step further needs a LargeInteger object.
    EXPECT_EQ(normalize_bigint(vm, mpz_class(2147483647)), NanValue::small_int(INT32_MAX));
    EXPECT_EQ(normalize_bigint(vm, mpz_class(-2147483648L)), NanValue::small_int(INT32_MIN));
    EXPECT_NE(vm.object_as<RegHeapObject::LargeInteger>(normalize_bigint(vm, mpz_class(2147483648L))), nullptr);
    EXPECT_NE(vm.object_as<RegHeapObject::LargeInteger>(normalize_bigint(vm, mpz_class(-2147483649L))), nullptr);
    // A denominator of 1 collapses to an integer, so a whole result does not stay a Fraction.
    EXPECT_EQ(normalize_fraction(vm, mpq_class(6, 1)), NanValue::small_int(6));
    EXPECT_EQ(format_value(vm, normalize_fraction(vm, mpq_class(-3, 4))), "(-3/4)");

    struct Case {
        const char* text;
        const char* want;
        bool small;  // values that fit 32 bits are small integers
    };
    // The whole text must be one integer with an optional sign. Trailing letters, inner or leading
    // spaces, a lone sign and empty text all give 0 without an error.
    for (Case c : {Case{"12", "12", true}, Case{"-2147483648", "-2147483648", true}, Case{"+5", "5", true},
                   Case{"2147483648", "2147483648", false},
                   Case{"-99999999999999999999", "-99999999999999999999", false}, Case{"abc", "0", true},
                   Case{"1 2", "0", true}, Case{"", "0", true}, Case{"-", "0", true}, Case{"12x", "0", true},
                   Case{" 1", "0", true}}) {
        NanValue v = parse_integer_literal(vm, c.text);
        EXPECT_EQ(format_value(vm, v), c.want) << c.text;
        EXPECT_EQ(v.is_int(), c.small) << c.text;
    }
}

namespace {
// Fixture for tests that call the arithmetic and comparison functions directly on objects
// allocated from C++, without running bytecode.
class NumberObjects : public VmTest {};
MORLIX_VM_TEST_SUITE(NumberObjects);
}  // namespace

TEST_P(NumberObjects, HeapStringsCompareAndRepeat) {
    // Builds a HeapString that covers the whole of a shared buffer, from offset 0 for the length
    // of the text. The result is not rooted, so the caller must root it before allocating again.
    auto line = [&](const char* text) {
        return vm().alloc_object(RegHeapObject::HeapString{std::make_shared<const std::string>(text), 0,
                                                           uint32_t(std::strlen(text)), true});
    };
    // Each value is rooted before the next one is allocated, because with a threshold of 0 that
    // allocation can collect it.
    GcRoot ab(vm(), line("ab"));
    GcRoot abc(vm(), line("abc"));
    GcRoot lit(vm(), vm().alloc_string("ab"));
    // The operands are different kinds of string, so their words differ and only a comparison of
    // the bytes can make them equal.
    EXPECT_TRUE(values_equal(vm(), ab.get(), lit.get()));
    EXPECT_FALSE(values_equal(vm(), abc.get(), lit.get()));
    EXPECT_EQ(compare_values(vm(), CompareOp::Lt, ab.get(), abc.get()), CompareResult::True);
    EXPECT_EQ(compare_values(vm(), CompareOp::Ge, ab.get(), abc.get()), CompareResult::False);
    // A string reference and a HeapString compare by bytes, either way round.
    EXPECT_EQ(compare_values(vm(), CompareOp::Lt, lit.get(), abc.get()), CompareResult::True);
    EXPECT_EQ(compare_values(vm(), CompareOp::Gt, abc.get(), lit.get()), CompareResult::True);
    EXPECT_EQ(compare_values(vm(), CompareOp::Ge, lit.get(), ab.get()), CompareResult::True);
    EXPECT_EQ(compare_values(vm(), CompareOp::Lt, ab.get(), lit.get()), CompareResult::False);
    // Repeating a (borrowed) line answers a string-table entry.
    ArithResult r = arith_mul(vm(), ab.get(), NanValue::small_int(2));
    ASSERT_EQ(r.kind, ArithResult::Kind::Value);
    // "ab" repeated twice must come back as an ordinary string reference, although its operand was
    // a heap object.
    EXPECT_TRUE(r.value.is_string());
    EXPECT_EQ(*vm().get_str(r.value), "abab");
}

TEST_P(NumberObjects, UnnormalisedObjectsStillCompareAndNormaliseByValue) {
    // Primitives may hand over a LargeInteger that fits 32 bits.
    GcRoot five(vm(), vm().alloc_object(RegHeapObject::LargeInteger{mpz_class(5)}));
    // Equality is checked in both orders, since each order puts the object on a different side of
    // the comparison.
    EXPECT_TRUE(values_equal(vm(), five.get(), NanValue::small_int(5)));
    EXPECT_TRUE(values_equal(vm(), NanValue::small_int(5), five.get()));
    EXPECT_EQ(compare_values(vm(), CompareOp::Lt, five.get(), NanValue::small_int(6)), CompareResult::True);
    // The object operand must not leak into the result: 5 + 1 comes back as the small integer 6.
    ArithResult r = arith_add(vm(), five.get(), NanValue::small_int(1));
    EXPECT_EQ(r.value, NanValue::small_int(6));
    r = arith_neg(vm(), five.get());
    EXPECT_EQ(r.value, NanValue::small_int(-5));
}

TEST_P(NumberObjects, ResultsSurviveCollectionDuringTheirOwnAllocation) {
    // Each operation allocates its result after reading its operands; with
    // threshold 0 the collection before that allocation drops the operands.
    GcRoot big(vm(), parse_integer_literal(vm(), "100000000000000000000"));
    GcRoot third(vm(), normalize_fraction(vm(), mpq_class(1, 3)));
    // 10^20 + 1/3 is (3 * 10^20 + 1) / 3, so the digits show whether both operands were read
    // before they could be freed.
    ArithResult sum = arith_add(vm(), big.get(), third.get());
    ASSERT_EQ(sum.kind, ArithResult::Kind::Value);
    // The sum is used again by the division below, which allocates, so it needs a root of its own.
    GcRoot keep(vm(), sum.value);
    EXPECT_EQ(format_value(vm(), keep.get()), "(300000000000000000001/3)");
    ArithResult q = arith_intdiv(vm(), keep.get(), NanValue::small_int(1));
    EXPECT_EQ(format_value(vm(), q.value), "100000000000000000000");
    ArithResult m = arith_mod(vm(), big.get(), NanValue::small_int(7));
    // GMP works out the expected remainder independently. 10^20 leaves 2 when divided by 7, which
    // fits a small integer.
    EXPECT_EQ(m.value, NanValue::small_int(int32_t(mpz_class(mpz_class("100000000000000000000") % 7).get_si())));
}
