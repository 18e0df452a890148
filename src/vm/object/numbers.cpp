// The number tower behind the arithmetic and comparison instructions: small
// integers, floats, LargeIntegers (GMP mpz) and Fractions (GMP mpq).
//
// GC safety: every function reads what it needs of its operands into C++
// numbers (mpz/mpq copies, doubles, texts) before it allocates a result, and
// never touches an operand's heap object after that allocation.
#include "vm/object/numbers.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "vm/object/heap.hpp"
#include "vm/interp/reg_vm.hpp"

namespace morlix {

static_assert(GMP_NUMB_BITS == 64, "limb extraction below assumes 64-bit limbs");

namespace {

// ---- Classification ---------------------------------------------------------

enum class NumKind : uint8_t { Int, Float, Large, Frac, Other };

NumKind num_kind(const RegVM& vm, NanValue v) {
    if (v.is_int()) return NumKind::Int;
    if (v.is_double()) return NumKind::Float;
    if (const RegHeapObject* o = vm.object_at(v)) {
        if (o->is<RegHeapObject::LargeInteger>()) return NumKind::Large;
        if (o->is<RegHeapObject::Fraction>()) return NumKind::Frac;
    }
    return NumKind::Other;
}

// Either form of String: a String of the strings store or a HeapString (the
// line of a line reader).  Both answer every String message alike.
bool is_text(const RegVM& vm, NanValue v) {
    return v.is_string() || vm.object_as<RegHeapObject::HeapString>(v) != nullptr;
}

bool is_exact(NumKind k) {
    return k == NumKind::Int || k == NumKind::Large || k == NumKind::Frac;
}

bool non_finite_float(NanValue v, NumKind k) {
    return k == NumKind::Float && !std::isfinite(v.as_double());
}

// A float result as a value.  A NaN whose bits fall into the boxed space
// would read back as another kind of value, so such NaNs become the quiet NaN.
NanValue make_float(double d) {
    NanValue v = NanValue::from_double(d);
    if (!v.is_double()) return NanValue::from_bits(0x7FF8000000000000ull);
    return v;
}

// Truncation toward zero to 64 bits with saturation; NaN gives 0.  The range
// tests come first so that no out-of-range double is ever cast.
int64_t saturating_trunc(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 0x1p63) return std::numeric_limits<int64_t>::max();
    if (d < -0x1p63) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

mpz_class mpz_of_int64(int64_t v) {
    return mpz_class(static_cast<long>(v));  // long is 64 bits on this platform
}

// ---- Values of each kind (callers have classified the operand) -------------

mpz_class int_value(const RegVM& vm, NanValue v, NumKind k) {
    if (k == NumKind::Int) return mpz_class(static_cast<long>(v.as_int()));
    return vm.object_as<RegHeapObject::LargeInteger>(v)->value;
}

double double_value(const RegVM& vm, NanValue v, NumKind k) {
    switch (k) {
        case NumKind::Int: return double(v.as_int());
        case NumKind::Float: return v.as_double();
        case NumKind::Large: return bigint_to_double(vm.object_as<RegHeapObject::LargeInteger>(v)->value);
        case NumKind::Frac: return rational_to_double(vm.object_as<RegHeapObject::Fraction>(v)->value);
        case NumKind::Other: break;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

// The rational of a finite float: truncated to nine decimal places, or the
// exact value of the double when it is too large for that scaling (the
// saturated nine-decimal form would be a plainly wrong number there).
mpq_class float_rational(double x) {
    const double t = x * 1e9;
    if (std::isnan(x)) return mpq_class(0);
    if (std::isfinite(x) && (t >= 0x1p63 || t < -0x1p63)) {
        mpq_class q;
        mpq_set_d(q.get_mpq_t(), x);
        return q;
    }
    mpq_class q(mpz_of_int64(saturating_trunc(t)), mpz_class(1000000000));
    q.canonicalize();
    return q;
}

mpq_class rational_value(const RegVM& vm, NanValue v, NumKind k) {
    switch (k) {
        case NumKind::Int: return mpq_class(static_cast<long>(v.as_int()));
        case NumKind::Float: return float_rational(v.as_double());
        case NumKind::Large: return mpq_class(vm.object_as<RegHeapObject::LargeInteger>(v)->value);
        case NumKind::Frac: return vm.object_as<RegHeapObject::Fraction>(v)->value;
        case NumKind::Other: break;
    }
    return mpq_class(0);
}

int sign_of(int c) {
    return (c > 0) - (c < 0);
}

// q compared with an integer (small or Large), without copying either.
int rational_cmp_integer(const RegVM& vm, const mpq_class& q, NanValue v, NumKind k) {
    if (k == NumKind::Int) return sign_of(mpq_cmp_si(q.get_mpq_t(), v.as_int(), 1));
    return sign_of(mpq_cmp_z(q.get_mpq_t(), vm.object_as<RegHeapObject::LargeInteger>(v)->value.get_mpz_t()));
}

// Three-way exact comparison of two exact numbers (no copies of the values).
int exact_cmp(const RegVM& vm, NanValue a, NumKind ka, NanValue b, NumKind kb) {
    auto frac = [&](NanValue v) -> const mpq_class& { return vm.object_as<RegHeapObject::Fraction>(v)->value; };
    auto large = [&](NanValue v) -> const mpz_class& { return vm.object_as<RegHeapObject::LargeInteger>(v)->value; };
    if (ka == NumKind::Frac && kb == NumKind::Frac) return sign_of(mpq_cmp(frac(a).get_mpq_t(), frac(b).get_mpq_t()));
    if (ka == NumKind::Frac) return rational_cmp_integer(vm, frac(a), b, kb);
    if (kb == NumKind::Frac) return -rational_cmp_integer(vm, frac(b), a, ka);
    if (ka == NumKind::Int && kb == NumKind::Int) return (a.as_int() > b.as_int()) - (a.as_int() < b.as_int());
    if (ka == NumKind::Int) return -sign_of(mpz_cmp_si(large(b).get_mpz_t(), a.as_int()));
    if (kb == NumKind::Int) return sign_of(mpz_cmp_si(large(a).get_mpz_t(), b.as_int()));
    return sign_of(mpz_cmp(large(a).get_mpz_t(), large(b).get_mpz_t()));
}

// Which number world a pair of numeric operands computes in.
enum class World : uint8_t { Integer, Rational, Float };

World world_of(NanValue a, NumKind ka, NanValue b, NumKind kb) {
    if (ka == NumKind::Frac || kb == NumKind::Frac) {
        return (non_finite_float(a, ka) || non_finite_float(b, kb)) ? World::Float : World::Rational;
    }
    if (ka == NumKind::Float || kb == NumKind::Float) return World::Float;
    return World::Integer;
}

// floor(x / y) for y != 0.
mpz_class rational_floor_div(const mpq_class& x, const mpq_class& y) {
    mpq_class q = x / y;
    mpz_class f;
    mpz_fdiv_q(f.get_mpz_t(), q.get_num_mpz_t(), q.get_den_mpz_t());
    return f;
}

// ---- Add, subtract, multiply -----------------------------------------------

enum class BasicOp : uint8_t { Add, Sub, Mul };

template <class T>
T apply(BasicOp op, const T& x, const T& y) {
    switch (op) {
        case BasicOp::Add: return x + y;
        case BasicOp::Sub: return x - y;
        case BasicOp::Mul: return x * y;
    }
    return x;
}

ArithResult arith_basic(RegVM& vm, BasicOp op, NanValue a, NanValue b) {
    const NumKind ka = num_kind(vm, a);
    const NumKind kb = num_kind(vm, b);
    if (ka == NumKind::Other || kb == NumKind::Other) return ArithResult::send();
    if (ka == NumKind::Int && kb == NumKind::Int) {
        // 64 bits cannot overflow for 32-bit operands; new_integer boxes the
        // result only when it leaves the small range.
        return ArithResult::of(vm.new_integer(apply<int64_t>(op, a.as_int(), b.as_int())));
    }
    switch (world_of(a, ka, b, kb)) {
        case World::Integer: {
            mpz_class r = apply<mpz_class>(op, int_value(vm, a, ka), int_value(vm, b, kb));
            return ArithResult::of(normalize_bigint(vm, r));
        }
        case World::Rational: {
            mpq_class r = apply<mpq_class>(op, rational_value(vm, a, ka), rational_value(vm, b, kb));
            return ArithResult::of(normalize_fraction(vm, r));
        }
        case World::Float: break;
    }
    return ArithResult::of(make_float(apply<double>(op, double_value(vm, a, ka), double_value(vm, b, kb))));
}

// 'ab' * 3 with the string (either form) on the left; the result is always a
// new string-table entry.  Nothing is allocated before the text is copied.
ArithResult repeat_string(RegVM& vm, std::string_view text, int32_t count) {
    const uint64_t n = count > 0 ? uint64_t(count) : 0;
    const uint64_t total = uint64_t(text.size()) * n;
    // Sizes and indices in the language are small integers, so a longer
    // string could not be used anyway.
    if (total > uint64_t(std::numeric_limits<int32_t>::max())) {
        return ArithResult::raise("String repetition result too large");
    }
    vm.check_string_size(total);  // before any memory is taken
    std::string out;
    out.reserve(static_cast<std::size_t>(total));
    for (uint64_t i = 0; i < n; ++i) out.append(text);
    return ArithResult::of(vm.alloc_string(std::move(out)));
}

}  // namespace

// ---- Conversions -------------------------------------------------------------

namespace {

// The double nearest to mag * 2^exp2 (mag > 0), ties to even; `sticky` says
// that a non-zero tail lies below mag's last bit (callers guarantee then that
// mag has more bits than a double keeps).  Subnormal results are rounded once,
// at their own precision.
double round_scaled(const mpz_t mag, long exp2, bool sticky) {
    const long bits = static_cast<long>(mpz_sizeinbase(mag, 2));
    const long top = bits - 1 + exp2;  // exponent of the leading bit
    long prec = 53;
    if (top < -1022) prec = 53 - (-1022 - top);
    const long drop = bits - prec;
    long scale;
    double kept_d;
    if (drop <= 0) {
        kept_d = mpz_get_d(mag);  // at most 53 bits: exact
        scale = exp2;
    } else {
        mpz_t q;
        mpz_init(q);
        mpz_fdiv_q_2exp(q, mag, static_cast<mp_bitcnt_t>(drop));
        uint64_t kept = mpz_size(q) ? mpz_getlimbn(q, 0) : 0;  // below 2^53
        mpz_clear(q);
        const bool half = mpz_tstbit(mag, static_cast<mp_bitcnt_t>(drop - 1)) != 0;
        const bool below = sticky || mpz_scan1(mag, 0) < static_cast<mp_bitcnt_t>(drop - 1);
        if (half && (below || (kept & 1))) ++kept;
        kept_d = static_cast<double>(kept);  // at most 2^53: exact
        scale = exp2 + drop;
    }
    // ldexp takes an int; anything beyond these bounds is 0 or infinity anyway.
    if (scale > 100000) scale = 100000;
    if (scale < -100000) scale = -100000;
    return std::ldexp(kept_d, static_cast<int>(scale));
}

}  // namespace

double bigint_to_double(const mpz_class& v) {
    const int sign = mpz_sgn(v.get_mpz_t());
    if (sign == 0) return 0.0;
    mpz_class mag = abs(v);
    const double d = round_scaled(mag.get_mpz_t(), 0, false);
    return sign < 0 ? -d : d;
}

double rational_to_double(const mpq_class& v) {
    const int sign = mpq_sgn(v.get_mpq_t());
    if (sign == 0) return 0.0;
    mpz_class num = abs(v.get_num());
    const mpz_class& den = v.get_den();
    // Scale so that the integer quotient has at least 65 bits: more than a
    // double keeps, so the remainder only ever acts as the sticky bit.
    const long nb = static_cast<long>(mpz_sizeinbase(num.get_mpz_t(), 2));
    const long db = static_cast<long>(mpz_sizeinbase(den.get_mpz_t(), 2));
    const long s = 66 - (nb - db);
    mpz_class n = num, d = den;
    if (s >= 0) {
        mpz_mul_2exp(n.get_mpz_t(), n.get_mpz_t(), static_cast<mp_bitcnt_t>(s));
    } else {
        mpz_mul_2exp(d.get_mpz_t(), d.get_mpz_t(), static_cast<mp_bitcnt_t>(-s));
    }
    mpz_class q, r;
    mpz_fdiv_qr(q.get_mpz_t(), r.get_mpz_t(), n.get_mpz_t(), d.get_mpz_t());
    const double out = round_scaled(q.get_mpz_t(), -s, mpz_sgn(r.get_mpz_t()) != 0);
    return sign < 0 ? -out : out;
}

NanValue normalize_bigint(RegVM& vm, const mpz_class& v) {
    if (mpz_fits_sint_p(v.get_mpz_t())) {
        const long x = mpz_get_si(v.get_mpz_t());
        if (x >= INT32_MIN && x <= INT32_MAX) return NanValue::small_int(static_cast<int32_t>(x));
    }
    return vm.alloc_object(RegHeapObject::LargeInteger{v});
}

NanValue normalize_fraction(RegVM& vm, const mpq_class& v) {
    if (v.get_den() == 1) return normalize_bigint(vm, v.get_num());
    return vm.alloc_object(RegHeapObject::Fraction{v});
}

std::optional<mpq_class> to_rational(const RegVM& vm, NanValue v) {
    const NumKind k = num_kind(vm, v);
    if (k == NumKind::Other) return std::nullopt;
    return rational_value(vm, v, k);
}

std::optional<mpz_class> to_bigint(const RegVM& vm, NanValue v) {
    const NumKind k = num_kind(vm, v);
    switch (k) {
        case NumKind::Int:
        case NumKind::Large: return int_value(vm, v, k);
        case NumKind::Frac: {
            const mpq_class& q = vm.object_as<RegHeapObject::Fraction>(v)->value;
            mpz_class t;
            mpz_tdiv_q(t.get_mpz_t(), q.get_num_mpz_t(), q.get_den_mpz_t());
            return t;
        }
        case NumKind::Float: return mpz_of_int64(saturating_trunc(v.as_double()));
        case NumKind::Other: break;
    }
    return std::nullopt;
}

std::optional<double> number_to_double(const RegVM& vm, NanValue v) {
    const NumKind k = num_kind(vm, v);
    if (k == NumKind::Other) return std::nullopt;
    return double_value(vm, v, k);
}

bool is_number(const RegVM& vm, NanValue v) {
    return num_kind(vm, v) != NumKind::Other;
}

std::optional<bool> number_is_zero(const RegVM& vm, NanValue v) {
    switch (num_kind(vm, v)) {
        case NumKind::Int: return v.as_int() == 0;
        case NumKind::Float: return v.as_double() == 0.0;
        case NumKind::Large: return sgn(vm.object_as<RegHeapObject::LargeInteger>(v)->value) == 0;
        case NumKind::Frac: return sgn(vm.object_as<RegHeapObject::Fraction>(v)->value) == 0;
        case NumKind::Other: break;
    }
    return std::nullopt;
}

NanValue parse_integer_literal(RegVM& vm, const std::string& text) {
    std::size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    bool ok = i < text.size();
    for (std::size_t j = i; j < text.size(); ++j) ok = ok && text[j] >= '0' && text[j] <= '9';
    mpz_class v;
    // GMP would skip embedded white space, so the text is checked above.
    if (!ok || v.set_str(text.substr(i), 10) != 0) return NanValue::small_int(0);
    if (text[0] == '-') v = -v;
    return normalize_bigint(vm, v);
}

// ---- Arithmetic instructions ----------------------------------------------------

ArithResult arith_add(RegVM& vm, NanValue a, NanValue b) {
    return arith_basic(vm, BasicOp::Add, a, b);
}

ArithResult arith_sub(RegVM& vm, NanValue a, NanValue b) {
    return arith_basic(vm, BasicOp::Sub, a, b);
}

ArithResult arith_mul(RegVM& vm, NanValue a, NanValue b) {
    if (b.is_int()) {
        // A Symbol repeats as its name does, into a String.
        if (a.is_string() || a.is_symbol()) {
            auto text = vm.get_text(a);
            if (!text) return ArithResult::of(NanValue::nil());
            return repeat_string(vm, std::string(*text), b.as_int());
        }
        if (a.is_object()) {
            const RegHeapObject* o = vm.object_at(a);
            if (!o) return ArithResult::of(NanValue::nil());
            if (auto text = o->as_str()) return repeat_string(vm, std::string(*text), b.as_int());
            if (!o->is<RegHeapObject::LargeInteger>() && !o->is<RegHeapObject::Fraction>()) {
                return ArithResult::of(NanValue::nil());
            }
        }
    }
    return arith_basic(vm, BasicOp::Mul, a, b);
}

ArithResult arith_div(RegVM& vm, NanValue a, NanValue b) {
    const NumKind ka = num_kind(vm, a);
    const NumKind kb = num_kind(vm, b);
    if (ka == NumKind::Int && kb == NumKind::Int) {
        const int64_t x = a.as_int(), y = b.as_int();
        if (y == 0) return ArithResult::zero_divide();
        if (x % y == 0) return ArithResult::of(vm.new_integer(x / y));  // -2^31 / -1 boxes
        mpq_class q(static_cast<long>(x), static_cast<long>(y));
        q.canonicalize();
        return ArithResult::of(normalize_fraction(vm, q));
    }
    if (ka == NumKind::Other || kb == NumKind::Other) {
        // With an object operand the exact division reports the non-number;
        // without one (nil, booleans, symbols, classes, strings of either
        // form) / is sent.
        if ((a.is_object() && !is_text(vm, a)) || (b.is_object() && !is_text(vm, b))) {
            return ArithResult::raise("Division requires numeric operands");
        }
        return ArithResult::send();
    }
    if (ka != NumKind::Float && kb != NumKind::Float) {
        mpq_class y = rational_value(vm, b, kb);
        if (sgn(y) == 0) return ArithResult::zero_divide();
        mpq_class q = rational_value(vm, a, ka) / y;
        return ArithResult::of(normalize_fraction(vm, q));
    }
    const double x = double_value(vm, a, ka);
    const double y = double_value(vm, b, kb);
    // 1 / 0.0 is infinity, but a zero divisor met with an exact object raises.
    const bool exact_object = ka == NumKind::Large || ka == NumKind::Frac || kb == NumKind::Large || kb == NumKind::Frac;
    if (exact_object && y == 0.0) return ArithResult::zero_divide();
    return ArithResult::of(make_float(x / y));
}

namespace {

// MOD and INTDIV beyond two small integers: the floored quotient, or its
// partner remainder x - y * floor(x / y), exact for integers and fractions.
// Floats: floor with 64-bit saturation (1 // 0.0 is 9223372036854775807), and
// fmod for the remainder; neither raises.
ArithResult floored_division(RegVM& vm, NanValue a, NumKind ka, NanValue b, NumKind kb, bool remainder) {
    switch (world_of(a, ka, b, kb)) {
        case World::Integer: {
            mpz_class y = int_value(vm, b, kb);
            if (sgn(y) == 0) return ArithResult::zero_divide();
            mpz_class q, r;
            mpz_fdiv_qr(q.get_mpz_t(), r.get_mpz_t(), int_value(vm, a, ka).get_mpz_t(), y.get_mpz_t());
            return ArithResult::of(normalize_bigint(vm, remainder ? r : q));
        }
        case World::Rational: {
            mpq_class y = rational_value(vm, b, kb);
            if (sgn(y) == 0) return ArithResult::zero_divide();
            mpq_class x = rational_value(vm, a, ka);
            mpz_class q = rational_floor_div(x, y);
            if (!remainder) return ArithResult::of(normalize_bigint(vm, q));
            mpq_class r = x - y * mpq_class(q);
            return ArithResult::of(normalize_fraction(vm, r));
        }
        case World::Float: break;
    }
    const double x = double_value(vm, a, ka), y = double_value(vm, b, kb);
    if (remainder) return ArithResult::of(make_float(std::fmod(x, y)));
    return ArithResult::of(normalize_bigint(vm, mpz_of_int64(saturating_trunc(std::floor(x / y)))));
}

}  // namespace

ArithResult arith_mod(RegVM& vm, NanValue a, NanValue b) {
    const NumKind ka = num_kind(vm, a);
    const NumKind kb = num_kind(vm, b);
    if (ka == NumKind::Int && kb == NumKind::Int) {
        const int64_t y = b.as_int();
        if (y == 0) return ArithResult::zero_divide();
        int64_t r = int64_t(a.as_int()) % y;
        if (r < 0) r += y < 0 ? -y : y;
        return ArithResult::of(NanValue::small_int(static_cast<int32_t>(r)));
    }
    if (ka == NumKind::Other || kb == NumKind::Other) return ArithResult::send();
    return floored_division(vm, a, ka, b, kb, true);
}

ArithResult arith_intdiv(RegVM& vm, NanValue a, NanValue b) {
    const NumKind ka = num_kind(vm, a);
    const NumKind kb = num_kind(vm, b);
    if (ka == NumKind::Int && kb == NumKind::Int) {
        const int64_t x = a.as_int(), y = b.as_int();
        if (y == 0) return ArithResult::zero_divide();
        int64_t q = x / y;
        if (x % y < 0) q += y > 0 ? -1 : 1;
        return ArithResult::of(vm.new_integer(q));  // -2^31 // -1 boxes
    }
    // A non-number sends // like the other operators, so a class of the
    // program can answer it and everything else reaches doesNotUnderstand:.
    if (ka == NumKind::Other || kb == NumKind::Other) return ArithResult::send();
    return floored_division(vm, a, ka, b, kb, false);
}

ArithResult arith_neg(RegVM& vm, NanValue a) {
    switch (num_kind(vm, a)) {
        case NumKind::Int: return ArithResult::of(vm.new_integer(-int64_t(a.as_int())));
        case NumKind::Float:
            // The sign bit flips, NaNs included; bit 63 is outside the box
            // mask, so the word stays a float.
            return ArithResult::of(NanValue::from_bits(a.bits() ^ 0x8000000000000000ull));
        case NumKind::Large: {
            mpz_class v = -vm.object_as<RegHeapObject::LargeInteger>(a)->value;
            return ArithResult::of(normalize_bigint(vm, v));
        }
        case NumKind::Frac: {
            mpq_class v = -vm.object_as<RegHeapObject::Fraction>(a)->value;
            return ArithResult::of(normalize_fraction(vm, v));
        }
        case NumKind::Other: break;
    }
    return ArithResult::send();
}

// ---- Comparisons ---------------------------------------------------------------

namespace {

template <class T>
int cmp3(T x, T y) {
    return x < y ? -1 : (x > y ? 1 : 0);
}

CompareResult relation(CompareOp op, int c) {
    bool r = false;
    switch (op) {
        case CompareOp::Lt: r = c < 0; break;
        case CompareOp::Le: r = c <= 0; break;
        case CompareOp::Gt: r = c > 0; break;
        case CompareOp::Ge: r = c >= 0; break;
    }
    return r ? CompareResult::True : CompareResult::False;
}

CompareResult double_relation(CompareOp op, double x, double y) {
    bool r = false;
    switch (op) {
        case CompareOp::Lt: r = x < y; break;
        case CompareOp::Le: r = x <= y; break;
        case CompareOp::Gt: r = x > y; break;
        case CompareOp::Ge: r = x >= y; break;
    }
    return r ? CompareResult::True : CompareResult::False;
}

// Byte-wise order (unsigned bytes; a proper prefix is smaller).
int text_cmp(std::string_view x, std::string_view y) {
    return cmp3(x.compare(y), 0);  // char_traits<char>::compare orders as unsigned char
}

}  // namespace

CompareResult compare_values(RegVM& vm, CompareOp op, NanValue a, NanValue b) {
    if (a.is_int() && b.is_int()) return relation(op, cmp3(a.as_int(), b.as_int()));
    if (a.is_object() && b.is_object()) {
        const RegHeapObject* x = vm.object_at(a);
        const RegHeapObject* y = vm.object_at(b);
        if (!x || !y) return CompareResult::False;
        auto* cx = x->as<RegHeapObject::Character>();
        auto* cy = y->as<RegHeapObject::Character>();
        if (cx && cy) return relation(op, cmp3(cx->code_point, cy->code_point));
        auto sx = x->as_str();
        auto sy = y->as_str();
        if (sx && sy) return relation(op, text_cmp(*sx, *sy));
    }
    // Two Strings, of the strings store or a line's HeapString on one side.
    if ((a.is_string() || b.is_string()) && is_text(vm, a) && is_text(vm, b)) {
        auto sx = vm.get_str(a);
        auto sy = vm.get_str(b);
        if (!sx || !sy) return CompareResult::False;
        return relation(op, text_cmp(*sx, *sy));
    }
    // A Symbol orders by its name, against a Symbol or a string.
    if (a.is_symbol() || b.is_symbol()) {
        auto sx = vm.get_text(a);
        auto sy = vm.get_text(b);
        if (sx && sy) return relation(op, text_cmp(*sx, *sy));
    }
    const NumKind ka = num_kind(vm, a);
    const NumKind kb = num_kind(vm, b);
    if (ka == NumKind::Other || kb == NumKind::Other) return CompareResult::Send;
    if (is_exact(ka) && is_exact(kb)) return relation(op, exact_cmp(vm, a, ka, b, kb));
    return double_relation(op, double_value(vm, a, ka), double_value(vm, b, kb));
}

bool compare_immediate(RegVM& vm, CompareOp op, NanValue a, int32_t imm) {
    const NumKind k = num_kind(vm, a);
    if (k == NumKind::Other) return false;
    const NanValue c = NanValue::small_int(imm);
    if (k == NumKind::Float) return double_relation(op, a.as_double(), double(imm)) == CompareResult::True;
    return relation(op, exact_cmp(vm, a, k, c, NumKind::Int)) == CompareResult::True;
}

std::optional<bool> numbers_equal(const RegVM& vm, NanValue a, NanValue b) {
    // Floats by IEEE value: 0.0 = -0.0; a NaN equals only its own word.
    if (a.is_double() && b.is_double()) return a == b || a.as_double() == b.as_double();
    const NumKind ka = num_kind(vm, a);
    const NumKind kb = num_kind(vm, b);
    // Normalised results never make a LargeInteger equal a small integer or
    // a Fraction equal an integer; comparing by value keeps = right for
    // unnormalised objects too.
    if (is_exact(ka) && is_exact(kb)) return exact_cmp(vm, a, ka, b, kb) == 0;
    if (ka != NumKind::Other && kb != NumKind::Other) return false;  // 1 = 1.0 is false
    return std::nullopt;
}

}  // namespace morlix
