#pragma once
// Internals shared by the interpreter's source files (not for other areas).
#include <cstdint>
#include <vector>

#include "vm/interp/opcode.hpp"

namespace morlix::interp {

// The interpreter's private opcode for "execution left the method's code": a
// guard word follows every method in the interpreter's copy of the code, and
// jumps whose target lies outside the code are replaced by one.  Executing it
// ends the run as a VM panic instead of reading past the code.
inline constexpr uint8_t kGuardOpcode = 253;
// Guard word operand A: why the guard is there.
inline constexpr uint8_t kGuardEndOfCode = 0;
inline constexpr uint8_t kGuardBadJump = 1;
// A LOADK of an index outside the constant pool (the index kept in Bx).
inline constexpr uint8_t kGuardBadConstant = 2;

constexpr bool is_defined_opcode(uint8_t n) {
#define MORLIX_OP_IS(name, num, ...) \
    if (n == num) return true;
    MORLIX_OPCODES(MORLIX_OP_IS)
#undef MORLIX_OP_IS
    return false;
}
static_assert(!is_defined_opcode(kGuardOpcode), "the guard opcode must not be an instruction");

inline constexpr uint32_t guard_word(uint8_t why) {
    return (uint32_t(kGuardOpcode) << 24) | (uint32_t(why) << 16);
}

// The interpreter's private fused words, written over the first word of a
// pair or run in its copy of the code (the method's own code is left as it
// was, for the listing, the optimizer and the JIT).  A fused word does what
// its first word does and then, on its fast path, what the words after it
// would do, skipping them; on every other path it does its first word's work
// alone and execution goes on with the next word, so the fused and the plain
// code behave alike.
//
// A comparison whose A the next word, JUMPIF or JUMPIFNOT, tests: the
// comparison writes A as usual and the jump is taken or passed over at once.
// X(comparison, number fused with JUMPIF, number fused with JUMPIFNOT)
#define MORLIX_FUSED_TESTS(X) \
    X(LT, 230, 231)           \
    X(LE, 232, 233)           \
    X(GT, 234, 235)           \
    X(GE, 236, 237)           \
    X(LTI, 238, 239)          \
    X(GEI, 240, 241)          \
    X(EQ, 242, 243)           \
    X(NE, 244, 245)           \
    X(EQSTR, 248, 249)        \
    X(NESTR, 250, 251)
// The step of a counting loop: ADDI a, x, n; LE or LT t, a, limit;
// JUMPIFNOT t, +2; JUMP back, fused over the ADDI: with small integers the
// count, the test and the jump are done at once.  X(comparison, number)
#define MORLIX_FUSED_STEPS(X) \
    X(LE, 246)                \
    X(LT, 247)

// Two Float operations where the second reads the first's result: ADD, SUB
// or MUL, then ADD, SUB or MUL with B or C the first's A.  When the first's
// operands are Floats (and its result no NaN) both are done at once, the
// first's result going on to the second without a reload; the first is
// stored as usual.  X(first, second, number)
#define MORLIX_FUSED_FLOAT_PAIRS(X) \
    X(ADD, ADD, 206)                \
    X(ADD, SUB, 207)                \
    X(ADD, MUL, 208)                \
    X(SUB, ADD, 209)                \
    X(SUB, SUB, 210)                \
    X(SUB, MUL, 211)                \
    X(MUL, ADD, 212)                \
    X(MUL, SUB, 213)                \
    X(MUL, MUL, 214)

#define MORLIX_FUSED_NOT_DEFINED(op_, num_if, num_ifnot) \
    static_assert(!is_defined_opcode(num_if) && !is_defined_opcode(num_ifnot) && num_if != kGuardOpcode);
MORLIX_FUSED_TESTS(MORLIX_FUSED_NOT_DEFINED)
#undef MORLIX_FUSED_NOT_DEFINED
#define MORLIX_FUSED_NOT_DEFINED(op_, num) static_assert(!is_defined_opcode(num) && num != kGuardOpcode);
MORLIX_FUSED_STEPS(MORLIX_FUSED_NOT_DEFINED)
#undef MORLIX_FUSED_NOT_DEFINED
#define MORLIX_FUSED_NOT_DEFINED(first_, second_, num) \
    static_assert(!is_defined_opcode(num) && num != kGuardOpcode && (num < 230 || num > 251));
MORLIX_FUSED_FLOAT_PAIRS(MORLIX_FUSED_NOT_DEFINED)
#undef MORLIX_FUSED_NOT_DEFINED

// The instruction a word of the interpreter's copy of the code does first:
// the first word of a fused word's pair or run, else the word's own opcode.
constexpr uint8_t first_op(uint8_t n) {
#define MORLIX_FIRST_OF_TEST(name, num_if, num_ifnot) \
    if (n == num_if || n == num_ifnot) return uint8_t(Op::name);
    MORLIX_FUSED_TESTS(MORLIX_FIRST_OF_TEST)
#undef MORLIX_FIRST_OF_TEST
#define MORLIX_FIRST_OF_STEP(name, num) \
    if (n == num) return uint8_t(Op::ADDI);
    MORLIX_FUSED_STEPS(MORLIX_FIRST_OF_STEP)
#undef MORLIX_FIRST_OF_STEP
#define MORLIX_FIRST_OF_PAIR(first_, second_, num) \
    if (n == num) return uint8_t(Op::first_);
    MORLIX_FUSED_FLOAT_PAIRS(MORLIX_FIRST_OF_PAIR)
#undef MORLIX_FIRST_OF_PAIR
    return n;
}

// A SEND whose site has an entry naming a plain accessor: written over the
// SEND in the interpreter's copy of the code while the site has one
// (RegVM::mark_site_word), so that the loop tries the accessor first, on its
// own, and does the plain SEND for every other receiver.
inline constexpr uint8_t kAccessorSendOpcode = 254;
static_assert(!is_defined_opcode(kAccessorSendOpcode) && kAccessorSendOpcode != kGuardOpcode);
#define MORLIX_FUSED_OTHER_THAN(op_, num, ...) static_assert(num != kAccessorSendOpcode);
MORLIX_FUSED_STEPS(MORLIX_FUSED_OTHER_THAN)
#undef MORLIX_FUSED_OTHER_THAN
#define MORLIX_FUSED_OTHER_THAN(op_, num_if, num_ifnot) \
    static_assert(num_if != kAccessorSendOpcode && num_ifnot != kAccessorSendOpcode);
MORLIX_FUSED_TESTS(MORLIX_FUSED_OTHER_THAN)
#undef MORLIX_FUSED_OTHER_THAN
#define MORLIX_FUSED_OTHER_THAN(first_, second_, num) static_assert(num != kAccessorSendOpcode);
MORLIX_FUSED_FLOAT_PAIRS(MORLIX_FUSED_OTHER_THAN)
#undef MORLIX_FUSED_OTHER_THAN

// Writes the fused words over the interpreter's copy of a method's code
// (jumps out of the code already replaced by guard words).
void fuse_words(std::vector<uint32_t>& code);

// The plain words of the reference run (MORLIX_ST_NO_OPT), written over
// EQ, NE, GETIVAR and SETIVAR in the interpreter's copy of the code instead
// of the fused words: = and ~= always take the slow path (the program's own
// =, then equality by value, without the loop's shortcuts), and instance
// variables are read and written without the loop's cache.
// X(plain word, the instruction it stands for, number)
#define MORLIX_PLAIN_WORDS(X) \
    X(PLAIN_EQ, EQ, 216)      \
    X(PLAIN_NE, NE, 217)      \
    X(PLAIN_GETIVAR, GETIVAR, 218) \
    X(PLAIN_SETIVAR, SETIVAR, 220)
#define MORLIX_PLAIN_NOT_DEFINED(name, op_, num) \
    static_assert(!is_defined_opcode(num) && num != kGuardOpcode && num != kAccessorSendOpcode);
MORLIX_PLAIN_WORDS(MORLIX_PLAIN_NOT_DEFINED)
#undef MORLIX_PLAIN_NOT_DEFINED
void write_plain_words(std::vector<uint32_t>& code);

// The words of code that outlived the shape of its receiver's class (a block
// method whose blocks were made before a REPL input defined the class anew,
// a method no input wrote: RegVM::rebind_by_name): written over GETIVAR and
// SETIVAR in the interpreter's copy of the code, they find the variable by
// the name its index had, in the receiver's class as it is now.
// X(named word, the instruction it stands for, number)
#define MORLIX_NAMED_IVAR_WORDS(X)     \
    X(NAMED_GETIVAR, GETIVAR, 223)     \
    X(NAMED_SETIVAR, SETIVAR, 224)
// Whether `n` is the number of one of the private words above.
constexpr bool is_private_word(uint8_t n) {
    if (n == kGuardOpcode || n == kAccessorSendOpcode) return true;
#define MORLIX_PRIVATE_IS_TEST(op_, num_if, num_ifnot) \
    if (n == num_if || n == num_ifnot) return true;
    MORLIX_FUSED_TESTS(MORLIX_PRIVATE_IS_TEST)
#undef MORLIX_PRIVATE_IS_TEST
#define MORLIX_PRIVATE_IS(op_, num) \
    if (n == num) return true;
    MORLIX_FUSED_STEPS(MORLIX_PRIVATE_IS)
#undef MORLIX_PRIVATE_IS
#define MORLIX_PRIVATE_IS(first_, second_, num) \
    if (n == num) return true;
    MORLIX_FUSED_FLOAT_PAIRS(MORLIX_PRIVATE_IS)
    MORLIX_PLAIN_WORDS(MORLIX_PRIVATE_IS)
#undef MORLIX_PRIVATE_IS
    return false;
}
#define MORLIX_NAMED_NOT_DEFINED(name, op_, num) static_assert(!is_defined_opcode(num) && !is_private_word(num));
MORLIX_NAMED_IVAR_WORDS(MORLIX_NAMED_NOT_DEFINED)
#undef MORLIX_NAMED_NOT_DEFINED
constexpr bool is_plain_word(uint8_t n) {
#define MORLIX_PLAIN_IS(name, op_, num) \
    if (n == num) return true;
    MORLIX_PLAIN_WORDS(MORLIX_PLAIN_IS)
#undef MORLIX_PLAIN_IS
    return false;
}

// The words of a leaf block's code (RegVM::LeafEntry): the loop runs a
// leaf block sent value, value:, value:value: or value:value:value: without
// a frame, on the window its frame would have had, from a copy of its
// interpreter code where each word stands under the leaf word of its first
// instruction (a fused word: the first of its pair or run) with its
// operands.  A leaf word does what the loop's inline case of its
// instruction does; where that instruction would call out (a slow path),
// the block's frame is pushed after all and runs it from its first word.
// X(instruction, number of its leaf word, label): the label `op` where the
// loop's own case of the instruction reads nothing of the frame and serves
// as the leaf word's too, `leaf` where the leaf word has a case of its own.
#define MORLIX_LEAF_WORDS(X)                                                                                       \
    X(LOADI, 160, op) X(LOADK, 161, leaf) X(LOADNIL, 162, op) X(LOADTRUE, 163, op) X(LOADFALSE, 164, op)           \
    X(MOVE, 165, op) X(LOADSELF, 166, leaf) X(GETUPVAL, 167, leaf) X(GETIVAR, 168, leaf) X(ADD, 169, leaf)         \
    X(SUB, 170, leaf) X(MUL, 171, leaf) X(DIV, 172, leaf) X(MOD, 173, leaf) X(INTDIV, 174, leaf)                   \
    X(NEG, 175, leaf) X(ADDI, 176, leaf) X(SUBI, 177, leaf) X(LT, 178, leaf) X(LE, 179, leaf) X(GT, 180, leaf)     \
    X(GE, 181, leaf) X(LTI, 182, leaf) X(GEI, 183, leaf) X(EQ, 184, leaf) X(NE, 185, leaf)                         \
    X(IDENTICAL, 186, leaf) X(NOT, 187, leaf) X(AND, 188, leaf) X(OR, 189, leaf) X(ODD, 190, leaf)                 \
    X(EVEN, 191, leaf) X(BETWEEN, 192, leaf) X(ARRGET, 193, leaf) X(JUMP, 194, leaf) X(JUMPIF, 195, leaf)          \
    X(JUMPIFNOT, 196, leaf) X(BLOCKRET, 197, leaf)
#define MORLIX_LEAF_NOT_DEFINED(op_, num, label_) \
    static_assert(!is_defined_opcode(num) && first_op(num) == num && num != kGuardOpcode && \
                  num != kAccessorSendOpcode && !is_plain_word(num) && !is_private_word(num));
MORLIX_LEAF_WORDS(MORLIX_LEAF_NOT_DEFINED)
#undef MORLIX_LEAF_NOT_DEFINED
inline constexpr uint8_t kNoLeafWord = 0;
// The leaf word of an instruction, or kNoLeafWord.
constexpr uint8_t leaf_word(uint8_t op) {
#define MORLIX_LEAF_OF(name, num, label_) \
    if (op == uint8_t(Op::name)) return num;
    MORLIX_LEAF_WORDS(MORLIX_LEAF_OF)
#undef MORLIX_LEAF_OF
    return kNoLeafWord;
}

}  // namespace morlix::interp
