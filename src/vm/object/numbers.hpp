#pragma once
// Numbers: the slow paths of the arithmetic and comparison instructions and
// the exact-arithmetic helpers.
//
// The interpreter handles two small integers inline (no overflow) and calls
// these functions for every other operand pair, including small-integer
// overflow.  Each function reads its operands first and then may allocate
// (LargeInteger, Fraction or string results), so it may collect; the operands
// it was given are not used after that.
//
// Number kinds: small integer (signed 32 bits), float (double), LargeInteger
// (heap, any integer outside 32 bits) and Fraction (heap, lowest terms,
// positive denominator, never integral).  Every integer result that fits 32
// bits is a small integer; every rational with denominator 1 is an integer.
#include <cstdint>
#include <optional>
#include <string>

#include <gmpxx.h>

#include "vm/object/equality.hpp"
#include "vm/object/value.hpp"

namespace morlix {

class RegVM;

// The outcome of an arithmetic slow path.
struct ArithResult {
    enum class Kind : uint8_t {
        Value,       // `value` is the result
        Send,        // an operand is not a number: the instruction sends its
                     // selector (+ - * / \\ negated) to the left operand instead
        ZeroDivide,  // raise "Division by zero" with class ZeroDivide (45)
        Raise,       // raise `error` as an exception without class (class 0)
        Fatal,       // end the run unhandled with `error` (no handler sees it)
    };
    Kind kind = Kind::Value;
    NanValue value;
    const char* error = nullptr;  // static text for Raise and Fatal

    static ArithResult of(NanValue v) { return {Kind::Value, v, nullptr}; }
    static ArithResult send() { return {Kind::Send, NanValue::nil(), nullptr}; }
    static ArithResult zero_divide() { return {Kind::ZeroDivide, NanValue::nil(), "Division by zero"}; }
    static ArithResult raise(const char* text) { return {Kind::Raise, NanValue::nil(), text}; }
    static ArithResult fatal(const char* text) { return {Kind::Fatal, NanValue::nil(), text}; }
};

// Operand rules shared by the slow paths below:
// - a float met with a LargeInteger works on the LargeInteger's nearest double;
// - a Fraction met with an integer or a finite float stays exact (the float
//   enters through to_rational); a non-finite float makes the result a float;
// - an operand that is no number answers Send (INTDIV: Fatal), except where
//   a function says otherwise.

// ADD and ADDI (the immediate passed as a small integer): any operands.
ArithResult arith_add(RegVM& vm, NanValue a, NanValue b);
// SUB and SUBI.
ArithResult arith_sub(RegVM& vm, NanValue a, NanValue b);
// MUL, including string repetition ('ab' * 3) with the string on the left;
// another object kind or an invalid reference times a small integer is nil.
ArithResult arith_mul(RegVM& vm, NanValue a, NanValue b);
// DIV: exact for integers and fractions ("Division requires numeric operands"
// is a Raise when a non-number meets an object operand; non-numbers without
// an object operand are Send).
// A float divisor of zero raises ZeroDivide when the other operand is a
// LargeInteger or a Fraction, and gives the IEEE result otherwise.
ArithResult arith_div(RegVM& vm, NanValue a, NanValue b);
// MOD: Euclidean remainder for small integers, fmod for floats, the exact
// floored remainder (partner of INTDIV) for LargeIntegers and Fractions.
ArithResult arith_mod(RegVM& vm, NanValue a, NanValue b);
// INTDIV: Euclidean for small integers, floor for exact operands, floor with
// 64-bit saturation for floats; Send for a non-number.
ArithResult arith_intdiv(RegVM& vm, NanValue a, NanValue b);
// NEG.
ArithResult arith_neg(RegVM& vm, NanValue a);

// The relational instructions.
enum class CompareOp : uint8_t { Lt, Le, Gt, Ge };
// The outcome of a comparison slow path: a boolean, or Send when an operand
// is not comparable here (the instruction sends < <= > >= to the left operand).
enum class CompareResult : uint8_t { False, True, Send };
// LT LE GT GE for any operand pair: exact between integers and fractions, by
// double value when a float takes part (NaN: false), strings byte-wise.
CompareResult compare_values(RegVM& vm, CompareOp op, NanValue a, NanValue b);
// LTI (op Lt) and GEI (op Ge) with an immediate 0..255: never a send.
bool compare_immediate(RegVM& vm, CompareOp op, NanValue a, int32_t imm);
// = between two numbers: floats by IEEE value (0.0 = -0.0), integers and
// Fractions by value, an exact number never equal to a float (1 = 1.0 is
// false); nothing when either operand is no number.
std::optional<bool> numbers_equal(const RegVM& vm, NanValue a, NanValue b);

// ---- Exact arithmetic helpers (primitives use them too) --------------------

// A small integer when it fits, else a new LargeInteger.  May collect.
NanValue normalize_bigint(RegVM& vm, const mpz_class& v);
// An integer when the denominator is 1, else a new Fraction (`v` must be in
// lowest terms, as every mpq operation leaves it).  May collect.
NanValue normalize_fraction(RegVM& vm, const mpq_class& v);
// Small integer, LargeInteger, Fraction, or a float truncated to nine
// decimals (0.1 is 1/10); a finite float too large for that scaling converts
// exactly, NaN gives 0 and the infinities saturate.
std::optional<mpq_class> to_rational(const RegVM& vm, NanValue v);
// Small integer, LargeInteger, Fraction (truncated) or float (truncated,
// saturated to 64 bits).
std::optional<mpz_class> to_bigint(const RegVM& vm, NanValue v);
// The double value of a number (small integer, float, LargeInteger, Fraction),
// rounded to nearest, ties to even.
std::optional<double> number_to_double(const RegVM& vm, NanValue v);
// The nearest double (ties to even; infinity beyond the double range).
// GMP's own get_d truncates, so never use it for these.
double bigint_to_double(const mpz_class& v);
double rational_to_double(const mpq_class& v);
// True for small integers, floats, LargeIntegers and Fractions.
bool is_number(const RegVM& vm, NanValue v);
// Whether a number is zero by value, whatever its class (0, 0.0 and -0.0
// are; NaN and the infinities are not); nothing when v is no number.
std::optional<bool> number_is_zero(const RegVM& vm, NanValue v);
// A LargeInteger/small integer from decimal text with an optional sign (0 when
// the text is not exactly that: no spaces, at least one digit).  May collect.
NanValue parse_integer_literal(RegVM& vm, const std::string& text);

}  // namespace morlix
