/*
 * Works out how many elements an Interval has, and the element at a given index from its start and
 * step. Both calculations try small integers first, then Floats, then exact rationals, and the
 * count is floor((to - from) / by) + 1.
 */
#include "vm/object/interval.hpp"

#include <cmath>

#include "vm/object/heap.hpp"
#include "vm/object/numbers.hpp"

namespace morlix {

namespace {

bool is_float_value(NanValue v) { return v.is_double(); }

}  // namespace

std::optional<IntervalInts> interval_ints(NanValue from, NanValue to, NanValue by) {
    if (!from.is_int() || !to.is_int() || !by.is_int()) return std::nullopt;
    return IntervalInts{from.as_int(), to.as_int(), by.as_int()};
}

mpz_class interval_count(const RegVM& vm, NanValue from, NanValue to, NanValue by) {
    if (auto ints = interval_ints(from, to, by)) return mpz_class(static_cast<long>(ints->size()));
    // Floats must branch off before to_rational, which accepts them too but can cut them to nine
    // decimal places.
    if (is_float_value(from) || is_float_value(to) || is_float_value(by)) {
        auto f = number_to_double(vm, from), t = number_to_double(vm, to), b = number_to_double(vm, by);
        if (!f || !t || !b || *b == 0.0) return 0;
        const double q = std::floor((*t - *f) / *b);
        // NaN fails every ordered comparison, so a plain q < 0 would let it reach the cast.
        if (!(q >= 0)) return 0;  // negative or NaN
        // Infinity also stops here; casting a double beyond the range of long is undefined.
        if (q >= 0x1p62) return mpz_class(1) << 62;
        return mpz_class(static_cast<long>(q)) + 1;
    }
    auto f = to_rational(vm, from), t = to_rational(vm, to), b = to_rational(vm, by);
    if (!f || !t || !b || sgn(*b) == 0) return 0;
    const mpq_class q = (*t - *f) / *b;
    if (sgn(q) < 0) return 0;
    mpz_class n;
    // From 1 to 2 by 1/3, q is 3 and the count 4.
    mpz_fdiv_q(n.get_mpz_t(), q.get_num_mpz_t(), q.get_den_mpz_t());
    return n + 1;
}

NanValue interval_element(RegVM& vm, NanValue from, NanValue by, int64_t i) {
    if (from.is_int() && by.is_int()) return vm.new_integer(int64_t(from.as_int()) + i * int64_t(by.as_int()));
    if (is_float_value(from) || is_float_value(by)) {
        const double f = number_to_double(vm, from).value_or(0.0), b = number_to_double(vm, by).value_or(0.0);
        // The first element is `from` itself, as the inlined loop starts.
        if (i == 0) return from;
        const double r = f + double(i) * b;
        return std::isnan(r) ? NanValue::from_bits(0x7FF8000000000000ull) : NanValue::from_double(r);
    }
    auto f = to_rational(vm, from), b = to_rational(vm, by);
    if (!f || !b) return NanValue::nil();
    // Whole results become integers: from 1/2 by 1/2, element 1 is the integer 1.
    return normalize_fraction(vm, *f + mpq_class(mpz_class(static_cast<long>(i))) * *b);
}

}  // namespace morlix
