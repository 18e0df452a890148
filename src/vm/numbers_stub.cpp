// Minimal number support until the full numeric tower lands (this file is
// replaced by numbers.cpp): small integers through 64-bit arithmetic,
// floats, LargeInteger results; everything else sends its selector.
#include <cmath>

#include "vm/heap.hpp"
#include "vm/numbers.hpp"
#include "vm/reg_vm.hpp"

namespace morlix {

namespace {

// Widens a small integer or float to double. An empty result tells the callers that the operand is
// something else, a LargeInteger object included, and in most of them that leads to a message
// send.
std::optional<double> as_double(NanValue v) {
    if (v.is_int()) return double(v.as_int());
    if (v.is_double()) return v.as_double();
    return std::nullopt;
}

template <class IntOp, class DblOp>
ArithResult simple(RegVM& vm, NanValue a, NanValue b, IntOp iop, DblOp dop) {
    // Widening comes before the operation, so 2147483647 + 1 gives 2147483648 instead of
    // overflowing 32 bits; new_integer gets the full result.
    if (a.is_int() && b.is_int()) return ArithResult::of(vm.new_integer(iop(int64_t(a.as_int()), int64_t(b.as_int()))));
    auto x = as_double(a);
    auto y = as_double(b);
    if (x && y) return ArithResult::of(NanValue::from_double(dop(*x, *y)));
    return ArithResult::send();
}

}  // namespace

ArithResult arith_add(RegVM& vm, NanValue a, NanValue b) {
    return simple(vm, a, b, [](int64_t x, int64_t y) { return x + y; }, [](double x, double y) { return x + y; });
}

ArithResult arith_sub(RegVM& vm, NanValue a, NanValue b) {
    return simple(vm, a, b, [](int64_t x, int64_t y) { return x - y; }, [](double x, double y) { return x - y; });
}

ArithResult arith_mul(RegVM& vm, NanValue a, NanValue b) {
    return simple(vm, a, b, [](int64_t x, int64_t y) { return x * y; }, [](double x, double y) { return x * y; });
}

ArithResult arith_div(RegVM& vm, NanValue a, NanValue b) {
    if (a.is_int() && b.is_int()) {
        if (b.as_int() == 0) return ArithResult::zero_divide();
        int64_t x = a.as_int(), y = b.as_int();
        // The quotient stays an integer only when it is exact: 6 / 3 gives 2, while 7 / 2 falls
        // through to the float 3.5.
        if (x % y == 0) return ArithResult::of(vm.new_integer(x / y));
        return ArithResult::of(NanValue::from_double(double(x) / double(y)));
    }
    auto x = as_double(a);
    auto y = as_double(b);
    if (x && y) return ArithResult::of(NanValue::from_double(*x / *y));
    return ArithResult::send();
}

ArithResult arith_mod(RegVM& vm, NanValue a, NanValue b) {
    if (a.is_int() && b.is_int()) {
        int64_t y = b.as_int();
        if (y == 0) return ArithResult::zero_divide();
        int64_t r = int64_t(a.as_int()) % y;
        // C++ gives the remainder the dividend's sign, so adding the divisor's magnitude brings it
        // into 0..|y|-1: -7 mod 3 goes from -1 to 2, and -7 mod -3 also gives 2.
        if (r < 0) r += y < 0 ? -y : y;
        return ArithResult::of(vm.new_integer(r));
    }
    auto x = as_double(a);
    auto y = as_double(b);
    if (x && y) return ArithResult::of(NanValue::from_double(std::fmod(*x, *y)));
    return ArithResult::send();
}

ArithResult arith_intdiv(RegVM& vm, NanValue a, NanValue b) {
    if (a.is_int() && b.is_int()) {
        int64_t x = a.as_int(), y = b.as_int();
        if (y == 0) return ArithResult::zero_divide();
        int64_t q = x / y, r = x % y;
        // Moves the truncated quotient to match the non-negative remainder of arith_mod, so that q
        // * y + r == x holds: -7 by 3 goes from -2 to -3, and -7 by -3 from 2 to 3.
        if (r < 0) q += y > 0 ? -1 : 1;
        return ArithResult::of(vm.new_integer(q));
    }
    auto x = as_double(a);
    auto y = as_double(b);
    if (x && y) return ArithResult::of(vm.new_integer(int64_t(std::floor(*x / *y))));
    // Unlike the other binary operators here, a non-number ends in a fatal result and not in a
    // send.
    return ArithResult::fatal("Integer division requires numeric operands");
}

ArithResult arith_neg(RegVM& vm, NanValue a) {
    // Negated in 64 bits because -(-2147483648) does not fit in 32.
    if (a.is_int()) return ArithResult::of(vm.new_integer(-int64_t(a.as_int())));
    if (a.is_double()) return ArithResult::of(NanValue::from_double(-a.as_double()));
    return ArithResult::send();
}

// Integers are compared as doubles too, which is exact for 32-bit values. A NaN operand makes all
// four comparisons False, not Send.
CompareResult compare_values(RegVM& vm, CompareOp op, NanValue a, NanValue b) {
    auto x = as_double(a);
    auto y = as_double(b);
    if (!x || !y) return CompareResult::Send;
    bool r = false;
    switch (op) {
        case CompareOp::Lt: r = *x < *y; break;
        case CompareOp::Le: r = *x <= *y; break;
        case CompareOp::Gt: r = *x > *y; break;
        case CompareOp::Ge: r = *x >= *y; break;
    }
    return r ? CompareResult::True : CompareResult::False;
}

// Only Lt is told apart and any other op is evaluated as >=, so callers must pass Lt or Ge. A
// non-number yields false, with no sign that a send is needed.
bool compare_immediate(RegVM& vm, CompareOp op, NanValue a, int32_t imm) {
    auto x = as_double(a);
    if (!x) return false;
    return op == CompareOp::Lt ? *x < imm : *x >= imm;
}

bool values_equal(const RegVM& vm, NanValue a, NanValue b) {
    if (a == b) return true;
    // Distinct string values can still hold the same text, so their contents are compared.
    if (a.is_string() || b.is_string()) {
        auto x = vm.get_str(a);
        auto y = vm.get_str(b);
        return x && y && *x == *y;
    }
    return false;
}

NanValue normalize_bigint(RegVM& vm, const mpz_class& v) {
    // The range test keeps the int32_t cast lossless: 2147483647 stays a small integer, 2147483648
    // becomes a LargeInteger.
    if (v.fits_sint_p() && v >= INT32_MIN && v <= INT32_MAX) return NanValue::small_int(int32_t(v.get_si()));
    return vm.alloc_object(RegHeapObject::LargeInteger{v});
}

NanValue normalize_fraction(RegVM& vm, const mpq_class& v) {
    // Relies on `v` being in canonical form: an unreduced 4/2 has denominator 2 and would be
    // stored as a Fraction instead of the integer 2.
    if (v.get_den() == 1) return normalize_bigint(vm, v.get_num());
    return vm.alloc_object(RegHeapObject::Fraction{v});
}

std::optional<mpq_class> to_rational(const RegVM& vm, NanValue v) {
    if (v.is_int()) return mpq_class(v.as_int());
    return std::nullopt;
}

std::optional<mpz_class> to_bigint(const RegVM& vm, NanValue v) {
    if (v.is_int()) return mpz_class(v.as_int());
    // The value is copied into the result, so it does not depend on the heap object afterwards.
    if (auto* l = vm.object_as<RegHeapObject::LargeInteger>(v)) return l->value;
    return std::nullopt;
}

std::optional<double> number_to_double(const RegVM& vm, NanValue v) {
    return as_double(v);
}

bool is_number(const RegVM& vm, NanValue v) {
    return v.is_int() || v.is_double();
}

NanValue parse_integer_literal(RegVM& vm, const std::string& text) {
    mpz_class v;
    std::string t = text;
    // GMP's set_str rejects a leading plus sign, so it is removed first.
    if (!t.empty() && t[0] == '+') t.erase(0, 1);
    // Text that does not parse, such as "12x" or a lone "+", becomes 0 without an error.
    if (t.empty() || v.set_str(t, 10) != 0) v = 0;
    return normalize_bigint(vm, v);
}

}  // namespace morlix
