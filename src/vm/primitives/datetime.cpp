// Clocks, wall-clock time, RFC 3339 parsing, time formatting and random
// numbers.  A point in time is an integer of Unix seconds.
#include <chrono>
#include <ctime>

#include "vm/interp/host_state.hpp"
#include "vm/primitives/prim_helpers.hpp"
#include "vm/primitives/support/datetime.hpp"
#include "vm/primitives/support/random.hpp"

namespace morlix::prim {

namespace {

// Time since the VM started; a reading before the start counts as zero.
std::chrono::nanoseconds elapsed(const RegVM& vm) {
    // The steady clock does not follow changes to the system time, so differences between two
    // readings stay meaningful when the wall clock is set.
    auto d = std::chrono::steady_clock::now() - vm.host->start_time;
    if (d.count() < 0) return std::chrono::nanoseconds(0);
    // The clock's own tick is up to the platform, so the difference is converted to nanoseconds
    // for both clock primitives to build on.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d);
}

// Integer division drops the unfinished millisecond: 1'999'999 ns answers 1.
PrimitiveResult prim_time_millisecond_clock(RegVM& vm, const NanValue&, const NanValue*, std::size_t) {
    return PrimitiveResult::Success(vm.new_integer(elapsed(vm).count() / 1'000'000));
}

// Counts from the same start as the millisecond clock, so the two can be compared; neither is a
// date.
PrimitiveResult prim_time_nanosecond_clock(RegVM& vm, const NanValue&, const NanValue*, std::size_t) {
    return PrimitiveResult::Success(vm.new_integer(elapsed(vm).count()));
}

PrimitiveResult prim_datetime_now(RegVM& vm, const NanValue&, const NanValue*, std::size_t) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Whole seconds, rounded toward the past for times before 1970.
    return PrimitiveResult::Success(vm.new_integer(static_cast<int64_t>(ts.tv_sec)));
}

// Text that parse_rfc3339 rejects gives Fail, just like a missing or non-string argument, so the
// caller cannot tell these cases apart from the result.
PrimitiveResult prim_datetime_parse(RegVM& vm, const NanValue&, const NanValue* args, std::size_t argc) {
    if (argc < 1) return PrimitiveResult::Fail();
    auto text = vm.get_str(args[0]);
    if (!text) return PrimitiveResult::Fail();
    auto seconds = datetime::parse_rfc3339(*text);
    if (!seconds) return PrimitiveResult::Fail();
    return PrimitiveResult::Success(vm.new_integer(*seconds));
}

// The receiver is the time and the argument the pattern. Utc is a template parameter so that both
// variants have the plain primitive signature and fit in the table.
template <bool Utc>
PrimitiveResult datetime_format(RegVM& vm, const NanValue& receiver, const NanValue* args, std::size_t argc) {
    if (argc < 1 || !receiver.is_int()) return PrimitiveResult::Fail();
    auto pattern = vm.get_str(args[0]);
    if (!pattern) return PrimitiveResult::Fail();
    // format_time finishes its own string before alloc_string runs, so the pattern's view into the
    // VM string is not used after the allocation.
    return PrimitiveResult::Success(vm.alloc_string(datetime::format_time(receiver.as_int(), *pattern, Utc)));
}

PrimitiveResult prim_random_next(RegVM&, const NanValue&, const NanValue*, std::size_t) {
    return PrimitiveResult::Success(float_value(random::next_unit_double()));
}

PrimitiveResult prim_random_next_int(RegVM&, const NanValue&, const NanValue* args, std::size_t argc) {
    if (argc < 1) return PrimitiveResult::Fail();
    // An argument that is not an integer counts as a bound of 1, which can only give 0.
    int64_t bound = args[0].is_int() ? args[0].as_int() : 1;
    // Zero must leave here, since the remainder below would divide by it.
    if (bound == 0) return PrimitiveResult::Success(NanValue::small_int(0));
    // A negative bound mirrors a positive one: a value in (bound, 0].
    uint64_t magnitude = static_cast<uint64_t>(bound < 0 ? -bound : bound);
    // The remainder lies in 0 to magnitude - 1, and the sign is put back afterwards. If the
    // remainder is 5, a bound of 6 answers 5 and a bound of -6 answers -5.
    auto r = static_cast<int64_t>(random::next_u64() % magnitude);
    return PrimitiveResult::Success(NanValue::small_int(static_cast<int32_t>(bound < 0 ? -r : r)));
}

constexpr PrimEntry kDatetimePrimitives[] = {
    {PRIM(time_millisecond_clock), prim_time_millisecond_clock},
    {PRIM(time_nanosecond_clock), prim_time_nanosecond_clock},
    {PRIM(datetime_now), prim_datetime_now},
    {PRIM(datetime_parse), prim_datetime_parse},
    {PRIM(datetime_format), datetime_format<false>},
    {PRIM(datetime_format_utc), datetime_format<true>},
    {PRIM(random_next), prim_random_next},
    {PRIM(random_next_int), prim_random_next_int},
};

}  // namespace

// The span points at a constant array with static lifetime, so callers may keep it.
std::span<const PrimEntry> datetime_primitives() { return kDatetimePrimitives; }

}  // namespace morlix::prim
