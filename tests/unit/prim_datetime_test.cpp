// Clock, date-time and random primitives.
#include <cstdlib>
#include <ctime>
#include <set>

#include "prim_fixture.hpp"
#include "vm/interp/host_state.hpp"

using namespace morlix;

// Checks the clock, date-time and random primitives, whose answers vary from run to run. Where a
// result cannot be known beforehand, the tests check order, range or closeness to the C library's
// clock; fixed instants are compared exactly. Some tests change state that outlasts a call, namely
// the VM's start time and the TZ variable.
class DateTimePrims : public test::PrimTest {
protected:
    NanValue i(int32_t v) { return NanValue::small_int(v); }
};

TEST_F(DateTimePrims, ClocksNeverDecrease) {
    NanValue time = NanValue::class_ref(kClassTime);
    int64_t a = std::stoll(big_of(value(call(62, time))));
    int64_t b = std::stoll(big_of(value(call(62, time))));
    EXPECT_GE(a, 0);
    EXPECT_GE(b, a);
    int64_t n1 = std::stoll(big_of(value(call(63, time))));
    int64_t n2 = std::stoll(big_of(value(call(63, time))));
    // Strictly greater, so two calls in a row must differ by at least one nanosecond.
    EXPECT_GT(n2, n1);
    // Clocks measure from the VM's start; long runs answer LargeIntegers.
    vm.host->start_time -= std::chrono::seconds(10);
    EXPECT_GE(std::stoll(big_of(value(call(63, time)))), 10'000'000'000ll);
    vm.host->start_time += std::chrono::hours(1);  // a start in the future counts as zero
    EXPECT_EQ(value(call(62, time)), i(0));
}

TEST_F(DateTimePrims, NowAndParse) {
    NanValue dt = NanValue::class_ref(kClassDateTime);
    int64_t now = std::stoll(big_of(value(call(180, dt))));
    // Allows two seconds of difference between the two clock readings.
    EXPECT_LE(std::llabs(now - static_cast<int64_t>(std::time(nullptr))), 2);
    EXPECT_EQ(value(call(181, dt, {str("1970-01-01T00:00:00Z")})), i(0));
    // Midnight at +01:00 is 23:00 UTC on the day before, so both texts name one instant.
    EXPECT_EQ(value(call(181, dt, {str("2024-01-01T00:00:00+01:00")})),
              value(call(181, dt, {heap_str("2023-12-31T23:00:00Z")})));
    EXPECT_EQ(big_of(value(call(181, dt, {str("2100-01-01T00:00:00Z")}))), "4102444800");
    EXPECT_TRUE(call(181, dt, {str("yesterday")}).is_fail());
    EXPECT_TRUE(call(181, dt, {i(42)}).is_fail());
    EXPECT_TRUE(call(181, dt).is_fail());
}

TEST_F(DateTimePrims, Formatting) {
    EXPECT_EQ(text(value(call(184, i(0), {str("%Y-%m-%d %H:%M:%S")}))), "1970-01-01 00:00:00");
    // One second before the epoch falls on the previous day, so negative times must round down and
    // not towards zero.
    EXPECT_EQ(text(value(call(184, i(-1), {str("%Y-%m-%d")}))), "1969-12-31");
    EXPECT_EQ(text(value(call(184, i(86399), {str("%H:%M:%S")}))), "23:59:59");
    // An unknown directive and a lone % at the end are copied through unchanged.
    EXPECT_EQ(text(value(call(184, i(0), {str("%Z %q %")}))), "UTC %q %");
    // 182 formats in local time, so the zone is fixed first, and tzset makes the C library read
    // it.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(text(value(call(182, i(0), {str("%Y-%m-%dT%H:%M:%S%:z")}))), "1970-01-01T00:00:00+00:00");
    unsetenv("TZ");
    tzset();
    // 2147483648 is one more than the largest SmallInteger.
    EXPECT_TRUE(call(182, big("2147483648"), {str("%Y")}).is_fail());
    EXPECT_TRUE(call(184, i(0), {symbol("%Y")}).is_fail());
    EXPECT_TRUE(call(184, i(0)).is_fail());
}

TEST_F(DateTimePrims, RandomNumbers) {
    NanValue random = NanValue::class_ref(kClassRandom);
    for (int n = 0; n < 1000; ++n) {
        double d = float_of(value(call(190, random)));
        ASSERT_GE(d, 0.0);
        ASSERT_LT(d, 1.0);
    }
    std::set<int32_t> seen;
    for (int n = 0; n < 1000; ++n) {
        int32_t v = int_of(value(call(191, random, {i(6)})));
        ASSERT_GE(v, 0);
        ASSERT_LT(v, 6);
        seen.insert(v);
    }
    // With 1000 even draws, the chance of missing one of six values is negligible.
    EXPECT_EQ(seen.size(), 6u);
    // Bound 1 leaves only 0, and a zero or non-integer bound also answers 0 and does not fail.
    for (NanValue bound : {i(1), i(0), str("x").get(), NanValue::nil()}) {
        EXPECT_EQ(value(call(191, random, {bound})), i(0));
    }
    // A negative bound mirrors the range: -3 gives -2, -1 or 0.
    for (int n = 0; n < 100; ++n) {
        int32_t v = int_of(value(call(191, random, {i(-3)})));
        ASSERT_GT(v, -3);
        ASSERT_LE(v, 0);
    }
    EXPECT_TRUE(call(191, random).is_fail());
}
