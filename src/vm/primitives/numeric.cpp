// Numeric primitives: the floating-point functions, rounding of every number
// kind, bit operations on small integers, the Float constants and `@`.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "vm/primitives/prim_helpers.hpp"

namespace morlix::prim {

namespace {

// A small integer or a Float as a double; nothing for every other word.
std::optional<double> small_number(NanValue v) {
    // A small integer fits in 32 bits and so converts to double exactly. Large integers and
    // fractions get no answer, which makes the callers below fail.
    if (v.is_int()) return static_cast<double>(v.as_int());
    if (v.is_double()) return v.as_double();
    return std::nullopt;
}

// F is a compile-time argument, so each function gets its own primitive with the plain signature
// the table needs.
template <double (*F)(double)>
PrimitiveResult unary_float(RegVM&, const NanValue& receiver, const NanValue*, std::size_t) {
    auto x = small_number(receiver);
    if (!x) return PrimitiveResult::Fail();
    // Results outside a function's domain are not failures: the square root of -1 is NaN and goes
    // out as a Success.
    return PrimitiveResult::Success(float_value(F(*x)));
}

// The std functions are overloaded, so these wrappers give unary_float one unambiguous
// double(double) function to name.
double fn_sin(double x) { return std::sin(x); }
double fn_cos(double x) { return std::cos(x); }
double fn_tan(double x) { return std::tan(x); }
double fn_log(double x) { return std::log(x); }
double fn_exp(double x) { return std::exp(x); }
double fn_sqrt(double x) { return std::sqrt(x); }

// log10, and log: whose argument is the base (x ln / base ln).
PrimitiveResult prim_float_log10(RegVM&, const NanValue& receiver, const NanValue* args,
                                 std::size_t argc) {
    auto x = small_number(receiver);
    if (!x) return PrimitiveResult::Fail();
    if (argc == 0) return PrimitiveResult::Success(float_value(std::log10(*x)));
    auto base = small_number(args[0]);
    if (!base) return PrimitiveResult::Fail();
    // For 8 with base 2 this is 2.079 / 0.693, about 3. The quotient of two rounded logarithms may
    // miss an exact integer in the last digit.
    return PrimitiveResult::Success(float_value(std::log(*x) / std::log(*base)));
}

PrimitiveResult prim_float_raised_to(RegVM&, const NanValue& receiver, const NanValue* args,
                                     std::size_t argc) {
    auto x = small_number(receiver);
    // The argument count is tested before args[0] is read below.
    if (!x || argc < 1) return PrimitiveResult::Fail();
    auto y = small_number(args[0]);
    if (!y) return PrimitiveResult::Fail();
    // The answer is a Float even for two integers: 2 raised to 3 gives 8.0.
    return PrimitiveResult::Success(float_value(std::pow(*x, *y)));
}

// Bits is the whole value word, so the constant is exact to the bit and involves no arithmetic;
// receiver and arguments are ignored.
template <uint64_t Bits>
PrimitiveResult float_constant(RegVM&, const NanValue&, const NanValue*, std::size_t) {
    return PrimitiveResult::Success(NanValue::from_bits(Bits));
}

enum class Rounding { Floor, Ceiling, Round };

// The integer a double rounds to.  Finite values are exact however large;
// the infinities saturate at the signed 64-bit bounds and NaN gives 0, so
// every Float has an integer answer.
NanValue round_double(RegVM& vm, double x, Rounding mode) {
    // NaN and the infinities must leave before the code below, because GMP cannot build an integer
    // from them.
    if (std::isnan(x)) return NanValue::small_int(0);
    if (std::isinf(x)) {
        return vm.new_integer(x > 0 ? std::numeric_limits<int64_t>::max()
                                    : std::numeric_limits<int64_t>::min());
    }
    // For -2.5, Floor gives -3, Ceiling -2 and Round -3.
    double r = mode == Rounding::Floor ? std::floor(x)
               : mode == Rounding::Ceiling ? std::ceil(x)
                                           : std::round(x);  // halves away from zero
    // Both bounds are exact as doubles, and the test must precede the cast, since converting an
    // out-of-range double to int32_t is undefined.
    if (r >= -2147483648.0 && r <= 2147483647.0) return NanValue::small_int(static_cast<int32_t>(r));
    // r is already integral here, so the conversion to mpz_class drops nothing.
    return normalize_bigint(vm, mpz_class(r));
}

// Exact rounding of a rational n/d (d > 0).
mpz_class round_rational(const mpq_class& q, Rounding mode) {
    const mpz_class& n = q.get_num();
    const mpz_class& d = q.get_den();
    mpz_class result;
    switch (mode) {
        case Rounding::Floor:
            // Rounds the quotient toward minus infinity: -7/2 gives -4, where truncation would
            // give -3.
            mpz_fdiv_q(result.get_mpz_t(), n.get_mpz_t(), d.get_mpz_t());
            break;
        case Rounding::Ceiling:
            mpz_cdiv_q(result.get_mpz_t(), n.get_mpz_t(), d.get_mpz_t());
            break;
        case Rounding::Round: {
            // Truncate, then step away from zero when the remainder is at
            // least half: |2r| >= d.
            mpz_class rem;
            // For -7/2 the quotient is -3 and the remainder -1, carrying the sign of n, hence the
            // abs below. Twice 1 reaches d = 2, so the result steps to -4, matching std::round on
            // -3.5.
            mpz_tdiv_qr(result.get_mpz_t(), rem.get_mpz_t(), n.get_mpz_t(), d.get_mpz_t());
            mpz_class twice = abs(rem) * 2;
            // The direction comes from n, not from result, which may be 0 and have lost the sign:
            // -1/2 truncates to 0 and must become -1.
            if (twice >= d) result += (sgn(n) < 0 ? -1 : 1);
            break;
        }
    }
    return result;
}

template <Rounding Mode>
PrimitiveResult prim_round(RegVM& vm, const NanValue& receiver, const NanValue*, std::size_t) {
    // Integers, small or large, are their own rounding in every mode and come back as the same
    // value.
    if (receiver.is_int()) return PrimitiveResult::Success(receiver);
    if (receiver.is_double()) return PrimitiveResult::Success(round_double(vm, receiver.as_double(), Mode));
    if (vm.object_as<RegHeapObject::LargeInteger>(receiver)) return PrimitiveResult::Success(receiver);
    if (const auto* f = vm.object_as<RegHeapObject::Fraction>(receiver)) {
        mpz_class r = round_rational(f->value, Mode);
        return PrimitiveResult::Success(normalize_bigint(vm, r));
    }
    return PrimitiveResult::Fail();
}

// Left shifts that would build integers beyond this many bits decline
// instead of exhausting memory.
constexpr int32_t kMaxShiftBits = 1 << 20;

PrimitiveResult prim_bitshift(RegVM& vm, const NanValue& receiver, const NanValue* args,
                              std::size_t argc) {
    // Both operands must be small integers; a large integer receiver fails here.
    if (argc < 1 || !receiver.is_int() || !args[0].is_int()) return PrimitiveResult::Fail();
    const int64_t x = receiver.as_int();
    const int32_t n = args[0].as_int();
    if (n < 0) {
        // Arithmetic right shift: floor(x / 2^-n), 0 or -1 once -n reaches 31.
        int64_t count = -static_cast<int64_t>(n);
        // Shifting an int64_t by 64 or more is undefined. The cap changes no answer, as x has only
        // its sign left well before 63.
        if (count > 63) count = 63;
        return PrimitiveResult::Success(NanValue::small_int(static_cast<int32_t>(x >> count)));
    }
    // Zero is answered ahead of the size limit, so shifting it by a huge count still gives 0
    // rather than failing.
    if (x == 0) return PrimitiveResult::Success(NanValue::small_int(0));
    if (n < 32) {
        // x is at most 2^31 in magnitude and n at most 31, so the product stays within 2^62 and
        // cannot overflow. Multiplying also avoids left-shifting a negative number.
        int64_t shifted = x * (int64_t{1} << n);
        // 1 shifted by 30 is 1073741824 and stays small; by 31 it is 2147483648, one too many, and
        // falls through to the big integer path.
        if (shifted >= INT32_MIN && shifted <= INT32_MAX) {
            return PrimitiveResult::Success(NanValue::small_int(static_cast<int32_t>(shifted)));
        }
    }
    // The limit applies to the shift count itself, and a count of exactly 1048576 is still
    // accepted.
    if (n > kMaxShiftBits) return PrimitiveResult::Fail();
    // x came from a 32-bit value, so the cast to long is lossless even where long has 32 bits.
    mpz_class big(static_cast<long>(x));
    mpz_mul_2exp(big.get_mpz_t(), big.get_mpz_t(), static_cast<mp_bitcnt_t>(n));
    return PrimitiveResult::Success(normalize_bigint(vm, big));
}

// Works on two's complement 32-bit words, so negatives take part with their sign bits: -1 and 255
// give 255. The result always fits a small integer again.
template <int32_t (*Op)(int32_t, int32_t)>
PrimitiveResult bit_op(RegVM&, const NanValue& receiver, const NanValue* args, std::size_t argc) {
    if (argc < 1 || !receiver.is_int() || !args[0].is_int()) return PrimitiveResult::Fail();
    return PrimitiveResult::Success(NanValue::small_int(Op(receiver.as_int(), args[0].as_int())));
}

int32_t op_and(int32_t a, int32_t b) { return a & b; }
int32_t op_or(int32_t a, int32_t b) { return a | b; }
int32_t op_xor(int32_t a, int32_t b) { return a ^ b; }

PrimitiveResult prim_number_at(RegVM& vm, const NanValue& receiver, const NanValue* args,
                               std::size_t argc) {
    // Only the count is checked; receiver and argument go into the Point as they are, in that
    // order.
    if (argc < 1) return PrimitiveResult::Fail();
    // The allocation traces the new Point's fields, so both stay valid.
    return PrimitiveResult::Success(vm.alloc_object(RegHeapObject::Point{receiver, args[0]}));
}

// float_sqrt and sqrt share one function, and the three rounding ids share prim_round, so a change
// to either reaches all of its ids.
constexpr PrimEntry kNumericPrimitives[] = {
    {PRIM(float_sin), unary_float<fn_sin>},
    {PRIM(float_cos), unary_float<fn_cos>},
    {PRIM(float_tan), unary_float<fn_tan>},
    {PRIM(float_log), unary_float<fn_log>},
    {PRIM(float_exp), unary_float<fn_exp>},
    {PRIM(float_sqrt), unary_float<fn_sqrt>},
    {PRIM(float_log10), prim_float_log10},
    {PRIM(float_raised_to), prim_float_raised_to},
    {PRIM(float_pi), float_constant<0x400921FB54442D18ull>},
    {PRIM(number_floor), prim_round<Rounding::Floor>},
    {PRIM(number_ceiling), prim_round<Rounding::Ceiling>},
    {PRIM(number_rounded), prim_round<Rounding::Round>},
    {PRIM(float_e), float_constant<0x4005BF0A8B145769ull>},
    {PRIM(float_infinity), float_constant<0x7FF0000000000000ull>},
    {PRIM(float_negative_infinity), float_constant<0xFFF0000000000000ull>},
    {PRIM(float_nan), float_constant<0x7FF8000000000000ull>},
    {PRIM(sqrt), unary_float<fn_sqrt>},
    {PRIM(bit_shift), prim_bitshift},
    {PRIM(bit_and), bit_op<op_and>},
    {PRIM(bit_or), bit_op<op_or>},
    {PRIM(bit_xor), bit_op<op_xor>},
    {PRIM(number_at), prim_number_at},
};

}  // namespace

std::span<const PrimEntry> numeric_primitives() { return kNumericPrimitives; }

}  // namespace morlix::prim
