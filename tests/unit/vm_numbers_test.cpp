// The arithmetic, comparison and equality instructions over every number
// kind, run through the interpreter (inline fast paths and slow paths alike),
// with collection at every allocation as a second pass.
#include <cmath>
#include <limits>

#include "vm/object/numbers.hpp"
#include "vm/object/printing.hpp"
#include "vm_test_support.hpp"

using namespace morlix;
using namespace morlix::test;

namespace {

// Operand notation of the case tables:
//   5, -2147483648          small integer (LOADK)
//   4294967296             anything outside 32 bits: LargeInteger (NEWLARGEINT)
//   2.5, -0.0, nan, inf    float (anything with '.', 'e', "nan" or "inf")
//   3/4, -1/3              Fraction made by DIV of two integers
//   'ab'                   string literal (NEWSTR)
//   $a                     Character (NEWCHAR)
//   #(1 2), #()            Array of small integers (NEWARR + ARRPUT)
//   nil true false #sym    immediates
//   obj:N str:N            invalid object / string references
class Numbers : public VmTest {
protected:
    // Emits code that leaves `spec` in register r; registers from `scratch`
    // upwards are free for temporaries.
    void emit(Asm& a, uint32_t r, const std::string& spec, uint32_t scratch) {
        // Adds the value to the constant pool and loads it into r, for values that need no
        // instruction of their own.
        auto k = [&](NanValue v) { a.opbx(Op::LOADK, r, int32_t(a.k(v))); };
        // The order of these tests matters. "true" and "false" contain an 'e' and would be taken
        // for floats further down, and a quoted string could hold a '/' or a '.', so the words and
        // the prefixed forms are matched before the numbers.
        if (spec == "nil") {
            a.op(Op::LOADNIL, r);
        } else if (spec == "true") {
            a.op(Op::LOADTRUE, r);
        } else if (spec == "false") {
            a.op(Op::LOADFALSE, r);
        } else if (spec == "#sym") {
            k(NanValue::symbol(h().sym("sym")));
        } else if (spec.rfind("obj:", 0) == 0) {
            // The index goes into the reference unchecked, which lets a table name an object that
            // does not exist, such as 99999.
            k(NanValue::object(uint32_t(std::stoul(spec.substr(4)))));
        } else if (spec.rfind("str:", 0) == 0) {
            k(NanValue::string(uint32_t(std::stoul(spec.substr(4)))));
        } else if (spec[0] == '\'') {
            // Drops the two quotes, so '' gives an empty literal.
            a.opbx(Op::NEWSTR, r, int32_t(a.s(spec.substr(1, spec.size() - 2))));
        } else if (spec[0] == '$') {
            // NEWCHAR reads its code point from a register, so the code is first loaded into
            // scratch. Only one byte of the text is used, which limits this form to ASCII.
            a.opbx(Op::LOADK, scratch, int32_t(a.k(NanValue::small_int(int32_t(spec[1])))));
            a.op(Op::NEWCHAR, r, scratch);
        } else if (spec.rfind("#(", 0) == 0) {
            std::vector<std::string> elems;
            // Removes the leading "#(" and the closing bracket: "#(1 2)" has six characters and
            // leaves the three of "1 2". For "#()" nothing is left, the loop does not run and the
            // array stays empty.
            std::string inner = spec.substr(2, spec.size() - 3);
            for (std::size_t p = 0; p < inner.size();) {
                std::size_t q = inner.find(' ', p);
                if (q == std::string::npos) q = inner.size();
                elems.push_back(inner.substr(p, q - p));
                p = q + 1;
            }
            a.op(Op::NEWARR, r, uint32_t(elems.size()), 1);
            for (std::size_t i = 0; i < elems.size(); ++i) {
                // The element goes into scratch and its index into scratch + 1, so temporaries for
                // the element itself start at scratch + 2.
                emit(a, scratch, elems[i], scratch + 2);
                // ARRPUT counts from 1, hence i + 1.
                a.opbx(Op::LOADK, scratch + 1, int32_t(a.k(NanValue::small_int(int32_t(i + 1)))));
                a.op(Op::ARRPUT, r, scratch + 1, scratch);
            }
        } else if (auto slash = spec.find('/'); slash != std::string::npos) {
            // The numerator is built in r and the denominator in scratch, with temporaries above
            // both so that neither overwrites the other. DIV then reduces the result, so "2/4"
            // becomes 1/2, and a text that divides evenly would give an integer and not a
            // Fraction.
            emit(a, r, spec.substr(0, slash), scratch + 1);
            emit(a, scratch, spec.substr(slash + 1), scratch + 1);
            a.op(Op::DIV, r, r, scratch);
        } else if (spec.find_first_of(".e") != std::string::npos || spec.find("nan") != std::string::npos ||
                   spec.find("inf") != std::string::npos) {
            // stod also reads "nan", "inf", exponents and the sign of "-0.0".
            k(NanValue::from_double(std::stod(spec)));
        } else {
            // stoll throws when a number does not fit 64 bits. Texts of more than 18 characters
            // are therefore replaced by a number that only has to lie outside 32 bits, and the
            // original text is what reaches NEWLARGEINT.
            long long v = std::stoll(spec.size() > 18 ? "9999999999" : spec);
            if (v >= INT32_MIN && v <= INT32_MAX) {
                k(NanValue::small_int(int32_t(v)));
            } else {
                a.opbx(Op::NEWLARGEINT, r, int32_t(a.s(spec)));
            }
        }
    }

    // The result in the table's notation: i:5 f:2.5 L:4294967296 q:(1/2)
    // s:'ab' true false nil, or err:<text> for an ended run.
    std::string describe(const VmResult& r) {
        // An ended run carries no usable value, so the error is handled before the value is looked
        // at.
        if (!r.ok()) return "err:" + r.error->message;
        NanValue v = r.value;
        if (v.is_int()) return "i:" + std::to_string(v.as_int());
        if (v.is_double()) return "f:" + format_double(v.as_double());
        // object_as answers null when v is not an object of that kind, so each test also works on
        // values of other kinds. The prefixes tell apart results that print alike, for example a
        // small 5 from a LargeInteger 5.
        if (vm().object_as<RegHeapObject::LargeInteger>(v)) return "L:" + format_value(vm(), v);
        if (vm().object_as<RegHeapObject::Fraction>(v)) return "q:" + format_value(vm(), v);
        if (v.is_string()) return "s:" + format_value(vm(), v);
        return format_value(vm(), v);
    }

    // Runs `lhs OP rhs` (rhs is the immediate for ADDI/SUBI/LTI/GEI; unused
    // by NEG) and describes the result.
    std::string run_op(Op op, const std::string& lhs, const std::string& rhs) {
        Asm a;
        // The left operand is in r1, the right one in r2 and the answer in r0, which leaves r3 and
        // up for temporaries.
        emit(a, 1, lhs, 3);
        const bool immediate = op == Op::ADDI || op == Op::SUBI || op == Op::LTI || op == Op::GEI;
        // NEG has no second operand and its tables pass an empty text, which emit could not parse
        // as a number.
        if (op == Op::NEG) {
            a.op(Op::NEG, 0, 1);
        } else if (immediate) {
            // The immediate is read as unsigned and goes straight into the operand field, so
            // tables keep it between 0 and 255 and write a negative step with SUBI.
            a.op(op, 0, 1, uint32_t(std::stoul(rhs)));
        } else {
            emit(a, 2, rhs, 3);
            a.op(op, 0, 1, 2);
        }
        a.op(Op::HALT);
        return describe(h().run(a.done(12)));
    }

    struct Case {
        const char* lhs;
        Op op;
        const char* rhs;
        const char* want;  // an "err:" text is matched as a prefix
    };
    // Runs every case and reports each failure with its operands and operator, so one wrong entry
    // does not hide the others.
    void check(std::initializer_list<Case> cases) {
        for (const Case& c : cases) {
            std::string got = run_op(c.op, c.lhs, c.rhs);
            std::string want = c.want;
            std::string label = fmt::format("{} {} {}", c.lhs, opcode::name(uint8_t(c.op)), c.rhs);
            if (want.rfind("err:", 0) == 0) {
                // Cutting the result to the length of the expected text lets a table leave out
                // whatever the message says after it.
                EXPECT_EQ(got.substr(0, want.size()), want) << label << " gave " << got;
            } else {
                EXPECT_EQ(got, want) << label;
            }
        }
    }
};
MORLIX_VM_TEST_SUITE(Numbers);

// Starts with "err:", so check() treats it as a prefix like any other expected error.
constexpr const char* kZeroDivide = "err:Division by zero";

}  // namespace

TEST_P(Numbers, AddSubtractOverflowIntoLargeIntegersAndBack) {
    // Results one step past either 32-bit limit become LargeIntegers, and results that come back
    // inside the range become small integers again, even when an operand was large. Equal values
    // therefore have one form whichever way they were computed.
    check({
        {"2147483647", Op::ADD, "1", "L:2147483648"},
        {"-2147483648", Op::ADD, "-1", "L:-2147483649"},
        {"-2147483648", Op::SUB, "1", "L:-2147483649"},
        {"2147483647", Op::SUB, "-1", "L:2147483648"},
        {"2147483648", Op::SUB, "1", "i:2147483647"},
        {"-2147483649", Op::ADD, "1", "i:-2147483648"},
        {"-4294967296", Op::ADD, "4294967296", "i:0"},
        {"4294967296", Op::ADD, "4294967296", "L:8589934592"},
        {"2147483647", Op::ADDI, "1", "L:2147483648"},
        {"2147483647", Op::ADDI, "255", "L:2147483902"},
        {"-2147483648", Op::SUBI, "1", "L:-2147483649"},
        {"2147483648", Op::SUBI, "1", "i:2147483647"},
        {"-2147483649", Op::ADDI, "1", "i:-2147483648"},
        {"5", Op::SUBI, "7", "i:-2"},
    });
}

TEST_P(Numbers, MultiplyOverflowsBothWays) {
    // 46341 is the first integer whose square passes 2147483647, and -32768 * 65536 is exactly the
    // lowest small integer, so it must not be promoted. 2^62 squared is 2^124, which would also
    // overflow 64-bit arithmetic.
    check({
        {"65536", Op::MUL, "65536", "L:4294967296"},
        {"-65536", Op::MUL, "65536", "L:-4294967296"},
        {"-32768", Op::MUL, "65536", "i:-2147483648"},
        {"46341", Op::MUL, "46341", "L:2147488281"},
        {"-2147483648", Op::MUL, "-1", "L:2147483648"},
        {"4611686018427387904", Op::MUL, "4611686018427387904", "L:21267647932558653966460912964485513216"},
        {"4294967296", Op::MUL, "0", "i:0"},
        {"-4294967296", Op::MUL, "-1", "L:4294967296"},
    });
}

TEST_P(Numbers, DivisionIsExactAndNormalised) {
    // Quotients of exact numbers stay exact: 6 / 4 gives 3/2, and 1/6 + 1/3 gives 1/2. The sign
    // moves to the numerator, and a whole result becomes an integer again. -2147483648 / -1 has
    // its own case because its quotient does not fit 32 bits.
    check({
        {"6", Op::DIV, "3", "i:2"},
        {"6", Op::DIV, "4", "q:(3/2)"},
        {"1", Op::DIV, "-2", "q:(-1/2)"},
        {"-6", Op::DIV, "-4", "q:(3/2)"},
        {"-2147483648", Op::DIV, "-1", "L:2147483648"},
        {"-2147483648", Op::DIV, "2", "i:-1073741824"},
        {"1/2", Op::ADD, "1/2", "i:1"},
        {"1/3", Op::MUL, "3", "i:1"},
        {"2/3", Op::MUL, "3/2", "i:1"},
        {"1/2", Op::SUB, "1/2", "i:0"},
        {"1/2", Op::DIV, "1/4", "i:2"},
        {"2", Op::DIV, "1/2", "i:4"},
        {"1/6", Op::ADD, "1/3", "q:(1/2)"},
        {"4294967296", Op::DIV, "2", "L:2147483648"},
        {"4294967296", Op::DIV, "4294967296", "i:1"},
        {"4294967296", Op::DIV, "3", "q:(4294967296/3)"},
        {"1/4294967296", Op::MUL, "4294967296", "i:1"},
        {"-1/3", Op::NEG, "", "q:(1/3)"},
        {"1/2", Op::ADDI, "1", "q:(3/2)"},
        {"-1/2", Op::SUBI, "1", "q:(-3/2)"},
    });
}

TEST_P(Numbers, DivisionByZeroOutcomes) {
    // An integer zero divisor raises when the dividend is exact. When either side is a float next
    // to a small integer or another float, IEEE rules apply and give an infinity or NaN. INTDIV
    // turns that float into an integer, so 1 // 0.0 stops at the largest 64-bit value and 0 //
    // 0.0, a NaN, gives 0.
    check({
        {"1", Op::DIV, "0", kZeroDivide},
        {"0", Op::DIV, "0", kZeroDivide},
        {"1", Op::MOD, "0", kZeroDivide},
        {"1", Op::INTDIV, "0", kZeroDivide},
        {"1/2", Op::DIV, "0", kZeroDivide},
        {"4294967296", Op::DIV, "0", kZeroDivide},
        {"4294967296", Op::MOD, "0", kZeroDivide},
        {"4294967296", Op::INTDIV, "0", kZeroDivide},
        {"1/2", Op::MOD, "0", kZeroDivide},
        {"1/2", Op::INTDIV, "0", kZeroDivide},
        // A float zero divisor raises only next to an exact object.
        {"1/2", Op::DIV, "0.0", kZeroDivide},
        {"4294967296", Op::DIV, "-0.0", kZeroDivide},
        {"1/2", Op::MOD, "0.0", kZeroDivide},
        {"1", Op::DIV, "0.0", "f:inf"},
        {"-1", Op::DIV, "0.0", "f:-inf"},
        {"1", Op::DIV, "-0.0", "f:-inf"},
        {"0", Op::DIV, "0.0", "f:NaN"},
        {"1.5", Op::DIV, "0", "f:inf"},
        {"1.0", Op::MOD, "0", "f:NaN"},
        {"1", Op::MOD, "0.0", "f:NaN"},
        {"4294967296", Op::MOD, "0.0", "f:NaN"},
        {"1", Op::INTDIV, "0.0", "L:9223372036854775807"},
        {"-1", Op::INTDIV, "0.0", "L:-9223372036854775808"},
        {"0", Op::INTDIV, "0.0", "i:0"},
    });
}

TEST_P(Numbers, EuclideanDivisionOnSmallIntegers) {
    // The remainder is never negative, whatever the signs: -7 = -4 * 2 + 1 and -7 = 4 * -2 + 1.
    // -2147483648 with divisor -1 needs care because the C++ operators overflow there, so the
    // quotient becomes a LargeInteger and the remainder 0.
    check({
        {"7", Op::INTDIV, "2", "i:3"},       {"-7", Op::INTDIV, "2", "i:-4"},
        {"7", Op::INTDIV, "-2", "i:-3"},     {"-7", Op::INTDIV, "-2", "i:4"},
        {"7", Op::MOD, "2", "i:1"},          {"-7", Op::MOD, "2", "i:1"},
        {"7", Op::MOD, "-2", "i:1"},         {"-7", Op::MOD, "-2", "i:1"},
        {"-6", Op::MOD, "4", "i:2"},         {"-3", Op::MOD, "2", "i:1"},
        {"5", Op::MOD, "-1", "i:0"},         {"-2147483648", Op::MOD, "-1", "i:0"},
        {"-2147483648", Op::INTDIV, "-1", "L:2147483648"},
        {"-2147483648", Op::MOD, "2147483647", "i:2147483646"},
    });
}

TEST_P(Numbers, QuotientAndRemainderRebuildTheDividend) {
    // For small integers (a // b) * b + (a \\ b) = a with 0 <= a \\ b < |b|,
    // whichever path (inline or slow) computes it.
    const int32_t values[] = {INT32_MIN, INT32_MIN + 1, -7, -6, -3, -2, -1, 1, 2, 3, 4, 7, INT32_MAX};
    for (int32_t x : values) {
        for (int32_t y : values) {
            Asm a;
            uint32_t kx = a.k(NanValue::small_int(x)), ky = a.k(NanValue::small_int(y));
            a.opbx(Op::LOADK, 1, int32_t(kx)).opbx(Op::LOADK, 2, int32_t(ky));
            // r3 holds the quotient and r4 the remainder, and r5 rebuilds the dividend as r3 * r2
            // + r4.
            a.op(Op::INTDIV, 3, 1, 2).op(Op::MOD, 4, 1, 2).op(Op::MUL, 5, 3, 2).op(Op::ADD, 5, 5, 4);
            // r6 is true only if the dividend came back and the remainder is not negative. The
            // upper bound on the remainder is checked in C++ below.
            a.op(Op::EQ, 6, 5, 1).op(Op::GEI, 7, 4, 0).op(Op::AND, 6, 6, 7);
            // A run answers a single value, so the verdict and the remainder travel in a
            // two-element array. The program stores them at 1 and 2, and the C++ side reads them
            // at 0 and 1.
            a.op(Op::NEWARR, 0, 2, 1).loadi(8, 1).op(Op::ARRPUT, 0, 8, 6).loadi(8, 2).op(Op::ARRPUT, 0, 8, 4);
            a.op(Op::HALT);
            VmResult r = h().run(a.done(9));
            ASSERT_TRUE(r.ok());
            auto* arr = vm().object_as<RegHeapObject::Array>(r.value);
            ASSERT_NE(arr, nullptr);
            EXPECT_EQ(arr->elements[0], NanValue::boolean(true)) << x << " " << y;
            ASSERT_TRUE(arr->elements[1].is_int());
            // Widened to 64 bits because the absolute value of INT32_MIN does not fit 32.
            EXPECT_LT(int64_t(arr->elements[1].as_int()), std::abs(int64_t(y))) << x << " " << y;
            // The slow path agrees with the inline one.
            ArithResult slow = arith_mod(vm(), NanValue::small_int(x), NanValue::small_int(y));
            EXPECT_EQ(slow.value, arr->elements[1]);
        }
    }
}

TEST_P(Numbers, FloorDivisionAndRemainderWithLargeIntegersAndFractions) {
    // Once a LargeInteger or a Fraction takes part, the quotient is floored and the remainder
    // takes the divisor's sign. -4294967297 // -2147483648 is just above 2, so it gives 2 with
    // remainder -1, where the small integer rule would give 3. For 7/2 and 1/3 the quotient is 10,
    // which leaves 7/2 - 10/3 = 1/6.
    check({
        // Two negative LargeIntegers round down, not up as Euclidean would.
        {"-4294967297", Op::INTDIV, "-2147483648", "i:2"},
        {"-4294967297", Op::MOD, "-2147483648", "i:-1"},
        {"4294967297", Op::INTDIV, "-2", "L:-2147483649"},
        {"4294967297", Op::MOD, "-2", "i:-1"},
        {"-4294967297", Op::INTDIV, "2", "L:-2147483649"},
        {"-4294967297", Op::MOD, "2", "i:1"},
        {"5", Op::MOD, "4294967296", "i:5"},
        {"-5", Op::MOD, "4294967296", "L:4294967291"},
        {"-5", Op::INTDIV, "4294967296", "i:-1"},
        {"-7/2", Op::INTDIV, "1", "i:-4"},
        {"7/2", Op::INTDIV, "1", "i:3"},
        {"-7/2", Op::MOD, "1", "q:(1/2)"},
        {"7/2", Op::MOD, "-1", "q:(-1/2)"},
        {"7/2", Op::INTDIV, "1/3", "i:10"},
        {"7/2", Op::MOD, "1/3", "q:(1/6)"},
        {"7/2", Op::INTDIV, "0.5", "i:7"},
        {"7/2", Op::MOD, "0.5", "i:0"},
        {"1", Op::MOD, "-2/3", "q:(-1/3)"},
        {"-1", Op::INTDIV, "2/3", "i:-2"},
        {"8589934593/2", Op::INTDIV, "2", "L:2147483648"},
    });
}

TEST_P(Numbers, FloatsAndTheirMixes) {
    // INTDIV on floats floors, so -7.5 // 2 is -4, while MOD keeps the dividend's sign and gives
    // -1.5. A Fraction turns a finite float into a rational, so 1/3 + 0.1 is 1/3 + 1/10 = 13/30,
    // but DIV answers a float, as in 1/2 / 0.5. An infinity or NaN has no rational form and takes
    // the result back to a float.
    check({
        {"1.5", Op::ADD, "1", "f:2.5"},
        {"1", Op::ADD, "2.5", "f:3.5"},
        {"0.1", Op::ADD, "0.2", "f:0.30000000000000004"},
        {"1", Op::DIV, "3.0", "f:0.3333333333333333"},
        {"2.5", Op::ADDI, "1", "f:3.5"},
        {"2.5", Op::SUBI, "3", "f:-0.5"},
        {"7.5", Op::INTDIV, "2", "i:3"},
        {"-7.5", Op::INTDIV, "2", "i:-4"},
        {"1e300", Op::INTDIV, "1", "L:9223372036854775807"},
        {"nan", Op::INTDIV, "1", "i:0"},
        {"7.5", Op::MOD, "2", "f:1.5"},
        {"-7.5", Op::MOD, "2", "f:-1.5"},
        {"1", Op::DIV, "nan", "f:NaN"},
        // A Fraction keeps a float in the exact world (nine decimals).
        {"1/2", Op::ADD, "0.25", "q:(3/4)"},
        {"1/3", Op::ADD, "0.1", "q:(13/30)"},
        {"0.1", Op::ADD, "1/3", "q:(13/30)"},
        {"0.5", Op::SUB, "1/2", "i:0"},
        {"1/2", Op::DIV, "0.5", "f:1"},
        {"1/2", Op::ADD, "inf", "f:inf"},
        {"1/2", Op::MUL, "nan", "f:NaN"},
        {"-1/2", Op::INTDIV, "inf", "i:0"},
        {"-1/2", Op::INTDIV, "-0.0", kZeroDivide},
        // A LargeInteger meets a float as its nearest double.
        {"1099511627776", Op::ADD, "0.5", "f:1099511627776.5"},
        {"1099511627776", Op::ADD, "1.5", "f:1099511627777.5"},
        {"1099511627776", Op::MUL, "0.5", "f:549755813888"},
        {"1152921504606846975", Op::ADD, "0.0", "f:1152921504606847000"},  // 2^60, not 2^60 - 256
        {"4294967296", Op::INTDIV, "0.5", "L:8589934592"},
        {"7.9", Op::INTDIV, "1099511627776", "i:0"},
        {"-7.9", Op::INTDIV, "1099511627776", "i:-1"},
        {"4294967296", Op::MOD, "2.5", "f:1"},
        {"4294967296", Op::DIV, "0.5", "f:8589934592"},
    });
}

TEST_P(Numbers, NegationOfEveryKind) {
    // The 32-bit range has one more negative value than positive ones, so negating -2147483648
    // gives a LargeInteger and negating 2147483648 gives a small integer. Negating a float must
    // flip the sign of zero too, which subtracting from 0 would not do.
    check({
        {"3", Op::NEG, "", "i:-3"},
        {"-2147483648", Op::NEG, "", "L:2147483648"},
        {"2147483648", Op::NEG, "", "i:-2147483648"},
        {"-4294967296", Op::NEG, "", "L:4294967296"},
        {"1/2", Op::NEG, "", "q:(-1/2)"},
        {"0.0", Op::NEG, "", "f:-0"},
        {"-0.0", Op::NEG, "", "f:0"},
        {"inf", Op::NEG, "", "f:-inf"},
        {"nan", Op::NEG, "", "f:NaN"},
    });
}

TEST_P(Numbers, NonNumbersSendTheOperatorInsteadOfComputing) {
    // The failed lookup shows that the operator was really sent, with the selector that belongs to
    // each opcode. The space that ends each expected text closes the selector, so "#/ " cannot
    // match a message about "#//". The immediate forms ADDI and SUBI send the same #+ and #- as
    // ADD and SUB.
    check({
        {"nil", Op::ADD, "1", "err:Method not found: #+ "},
        {"1", Op::ADD, "nil", "err:Method not found: #+ "},
        {"'a'", Op::ADD, "1", "err:Method not found: #+ "},
        {"#()", Op::ADD, "1", "err:Method not found: #+ "},
        {"1/2", Op::ADD, "true", "err:Method not found: #+ "},
        {"4294967296", Op::SUB, "'a'", "err:Method not found: #- "},
        {"#sym", Op::MUL, "2.5", "err:Method not found: #* "},
        {"3", Op::MUL, "'ab'", "err:Method not found: #* "},
        {"'ab'", Op::MUL, "2.0", "err:Method not found: #* "},
        {"nil", Op::DIV, "2", "err:Method not found: #/ "},
        {"'a'", Op::DIV, "2", "err:Method not found: #/ "},
        {"nil", Op::MOD, "2", "err:Method not found: #\\\\ "},
        {"2", Op::MOD, "#()", "err:Method not found: #\\\\ "},
        {"nil", Op::NEG, "", "err:Method not found: #negated "},
        {"'a'", Op::NEG, "", "err:Method not found: #negated "},
        {"nil", Op::ADDI, "1", "err:Method not found: #+ "},
        {"false", Op::SUBI, "1", "err:Method not found: #- "},
        {"nil", Op::INTDIV, "2", "err:Method not found: #// "},
        {"#()", Op::INTDIV, "2", "err:Method not found: #// "},
        {"2.5", Op::INTDIV, "'a'", "err:Method not found: #// "},
        // DIV with an object operand keeps its own error.
        {"#()", Op::DIV, "2", "err:Division requires numeric operands"},
        {"2", Op::DIV, "#()", "err:Division requires numeric operands"},
        {"obj:99999", Op::DIV, "2", "err:Division requires numeric operands"},
        {"1/2", Op::DIV, "nil", "err:Division requires numeric operands"},
        {"'a'", Op::DIV, "4294967296", "err:Division requires numeric operands"},
    });
}

TEST_P(Numbers, StringRepetition) {
    // The string has to be the left operand, and a count of zero or less gives an empty string.
    // 'ab' repeated 1073741824 times would take 2^31 bytes, so it is refused with an error. An
    // array or an invalid reference on the left answers nil and sends nothing.
    check({
        {"'ab'", Op::MUL, "3", "s:'ababab'"},
        {"'ab'", Op::MUL, "0", "s:''"},
        {"'ab'", Op::MUL, "-2", "s:''"},
        {"'é'", Op::MUL, "2", "s:'éé'"},
        {"'ab'", Op::MUL, "1073741824", "err:String repetition result too large"},
        {"str:99999", Op::MUL, "2", "nil"},
        {"obj:99999", Op::MUL, "2", "nil"},
        {"#(1)", Op::MUL, "2", "nil"},
        {"4294967296", Op::MUL, "2", "L:8589934592"},
        {"1/3", Op::MUL, "2", "q:(2/3)"},
    });
}

TEST_P(Numbers, ComparisonsAcrossKinds) {
    // 4294967295/2 is 2147483647.5, close enough to 2147483648 that the order must be worked out
    // exactly. 2^60 - 1 next to a float rounds to 2^60, so GE holds and LT does not. Any order
    // test with a NaN is false. Strings compare by unsigned bytes, which puts 'é' after 'z'.
    check({
        {"1", Op::LT, "1.5", "true"},
        {"3", Op::GT, "5/2", "true"},
        {"1/2", Op::LT, "2/3", "true"},
        {"1/2", Op::LE, "2/4", "true"},
        {"1/2", Op::GE, "2/3", "false"},
        {"4294967296", Op::GT, "4294967295", "true"},
        {"-4294967296", Op::LT, "2", "true"},
        {"2", Op::LT, "4294967296", "true"},
        // LargeInteger with Fraction compares exactly.
        {"2147483648", Op::GT, "4294967295/2", "true"},
        {"4294967296", Op::LT, "1/2", "false"},
        {"-4294967296", Op::LE, "-1/2", "true"},
        // Floats compare as doubles; a LargeInteger takes its nearest double.
        {"1152921504606846975", Op::GE, "1152921504606846976.0", "true"},
        {"1152921504606846975", Op::LT, "1152921504606846976.0", "false"},
        {"1/3", Op::LE, "0.3333333333333333", "true"},
        {"nan", Op::LT, "1", "false"},
        {"1", Op::LT, "nan", "false"},
        {"nan", Op::GE, "nan", "false"},
        {"nan", Op::LE, "4294967296", "false"},
        {"0.0", Op::LT, "-0.0", "false"},
        {"0.0", Op::LE, "-0.0", "true"},
        {"-inf", Op::LT, "-4294967296", "true"},
        // Strings byte-wise, characters by code point.
        {"'b'", Op::LT, "'ab'", "false"},
        {"'ab'", Op::LT, "'abc'", "true"},
        {"'abc'", Op::LE, "'abc'", "true"},
        {"'é'", Op::GT, "'z'", "true"},
        {"$a", Op::LT, "$b", "true"},
        {"$b", Op::GE, "$b", "true"},
        // Invalid references of one form answer false.
        {"obj:99999", Op::LT, "obj:99998", "false"},
        {"obj:99999", Op::LT, "#()", "false"},
        {"str:99999", Op::GT, "'a'", "false"},
        // Anything else sends the comparison.
        {"nil", Op::LT, "3", "err:Method not found: #< "},
        {"3", Op::LE, "nil", "err:Method not found: #<= "},
        {"'a'", Op::GT, "3", "err:Method not found: #> "},
        {"#()", Op::GE, "#()", "err:Method not found: #>= "},
        {"4294967296", Op::LT, "'a'", "err:Method not found: #< "},
        {"$a", Op::LT, "'b'", "err:Method not found: #< "},
    });
}

TEST_P(Numbers, ImmediateComparisonsNeverSend) {
    // LTI and GEI answer false for anything that is not a number, where LT and GE would send a
    // message. Both can therefore be false for the same operand, as with nil or NaN, so one must
    // not be replaced by the negation of the other.
    check({
        {"5", Op::LTI, "6", "true"},
        {"-1", Op::GEI, "0", "false"},
        {"1/2", Op::LTI, "1", "true"},
        {"511/2", Op::GEI, "255", "true"},
        {"4294967296", Op::GEI, "255", "true"},
        {"-4294967296", Op::GEI, "0", "false"},
        {"2.5", Op::GEI, "2", "true"},
        {"nan", Op::LTI, "1", "false"},
        {"nan", Op::GEI, "1", "false"},
        {"nil", Op::LTI, "3", "false"},
        {"'a'", Op::LTI, "3", "false"},
        {"#()", Op::GEI, "0", "false"},
        {"obj:99999", Op::GEI, "0", "false"},
    });
}

TEST_P(Numbers, EqualityRules) {
    // Equality does not cross number kinds, so 1 and 1.0 differ although neither orders below the
    // other. Objects of one kind compare by content, which makes separately built Fractions,
    // LargeIntegers and arrays equal. Identical words are equal at once, and that is why a NaN
    // literal equals itself here.
    check({
        {"1", Op::EQ, "1.0", "false"},
        {"0.0", Op::EQ, "-0.0", "true"},
        {"0.0", Op::NE, "-0.0", "false"},
        {"nan", Op::EQ, "nan", "true"},  // the same word
        {"1/2", Op::EQ, "2/4", "true"},
        {"1/2", Op::EQ, "1/3", "false"},
        {"4294967296", Op::EQ, "4294967296", "true"},
        {"4294967296", Op::NE, "4294967296", "false"},
        {"4294967296", Op::EQ, "4294967297", "false"},
        {"4294967296", Op::EQ, "4294967296.0", "false"},
        {"'abc'", Op::EQ, "'abc'", "true"},
        {"'abc'", Op::EQ, "#sym", "false"},
        {"'sym'", Op::EQ, "#sym", "false"},
        {"'a'", Op::EQ, "$a", "false"},
        {"$a", Op::EQ, "$a", "true"},
        {"#()", Op::EQ, "#()", "true"},
        {"#(1 2)", Op::EQ, "#(1 2)", "true"},
        {"#(1 2)", Op::NE, "#(1 3)", "true"},
        {"#('a')", Op::EQ, "#('a')", "true"},  // elements compare by value
        {"#(#(1 2))", Op::EQ, "#(#(1 2))", "true"},
        {"#(#(1 2))", Op::EQ, "#(#(1 3))", "false"},
        {"obj:99999", Op::EQ, "obj:99998", "false"},
        {"nil", Op::EQ, "false", "false"},
    });
    // A NaN computed at run time is another word than the literal NaN.
    Asm a;
    // This is a NaN whose lowest mantissa bit is set, so its word differs from the one that 0 /
    // 0.0 produces below.
    uint32_t kn = a.k(NanValue::from_bits(0x7FF8000000000001ull));
    a.opbx(Op::LOADK, 1, int32_t(kn)).loadi(2, 0).opbx(Op::LOADK, 3, int32_t(a.k(NanValue::from_double(0.0))));
    a.op(Op::DIV, 2, 2, 3).op(Op::EQ, 0, 1, 2).op(Op::HALT);
    EXPECT_EQ(h().run(a.done(4)).value, NanValue::boolean(false));
}

TEST_P(Numbers, ErrorsAreCatchable) {
    // [1 <op> x] on: <filter> do: [:e | 7]
    auto guarded = [&](Op op, const std::string& rhs, int32_t filter) {
        // The protected block computes 1 <op> rhs and returns the answer, so without an error the
        // run gives that value instead of 7.
        Asm body;
        emit(body, 0, "1", 3);
        emit(body, 1, rhs, 3);
        body.op(op, 0, 0, 1).op(Op::BLOCKRET, 0);
        uint32_t protected_block = h().add(body.done(6));
        Asm handler;
        // The handler block takes one argument, which occupies r0, so its answer is built in r1.
        handler.loadi(1, 7).op(Op::BLOCKRET, 1);
        uint32_t handler_block = h().add(handler.done(2, 1));
        Asm a;
        a.opbx(Op::CLOSURE, 1, int32_t(protected_block)).opbx(Op::CLOSURE, 2, int32_t(handler_block));
        a.op(Op::PUSHHANDLER, 0, 1, 2);
        // A filter of 0 leaves the handler without a class, so it takes any error. The class can
        // be set only after PUSHHANDLER, since it applies to a handler already in place.
        if (filter != 0) a.opbx(Op::SETHANDLERCLASS, 0, filter);
        // The block runs between the push and the pop, so an error inside it still finds the
        // handler installed. r0 receives either the block's answer or the handler's 7.
        a.op(Op::CALLBLOCK, 0, 1).op(Op::POPHANDLER).op(Op::HALT);
        return describe(h().run(a.done(3)));
    };
    EXPECT_EQ(guarded(Op::DIV, "0", kClassZeroDivide), "i:7");
    EXPECT_EQ(guarded(Op::MOD, "0", kClassZeroDivide), "i:7");
    EXPECT_EQ(guarded(Op::INTDIV, "0", kClassError), "i:7");  // ZeroDivide is an Error
    EXPECT_EQ(guarded(Op::DIV, "#()", 0), "i:7");
    // The operand error is not a ZeroDivide, so the filtered handler is passed over and the run
    // ends with the error. 38 is the length of the expected text.
    EXPECT_EQ(guarded(Op::DIV, "#()", kClassZeroDivide).substr(0, 38), "err:Division requires numeric operands");
    EXPECT_EQ(guarded(Op::INTDIV, "#()", 0), "i:7");  // the // send's doesNotUnderstand: is catchable
}

TEST_P(Numbers, FractionBeyondNineDecimalScalingStaysNearTheFloat) {
    // (1/2) + 1e300 keeps the float's value (a saturated nine-decimal
    // conversion would answer about 9.2e9).
    Asm a;
    // r1 to r4 hold the operands and the sum, so the denominator of 1/2 goes into r5, the last of
    // the six registers.
    emit(a, 1, "1/2", 5);
    emit(a, 2, "1e300", 5);
    emit(a, 3, "1e299", 5);
    // Comparing with 1e299 checks only the size of the sum. That is enough to tell 1e300 from a
    // saturated conversion, without depending on how the exact sum is represented.
    a.op(Op::ADD, 4, 1, 2).op(Op::GT, 0, 4, 3).op(Op::HALT);
    EXPECT_EQ(h().run(a.done(6)).value, NanValue::boolean(true));
}
