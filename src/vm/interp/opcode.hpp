#pragma once
// The register instruction set: one 32-bit word per instruction.
//
//   bits 24..31 op | 16..23 A | 8..15 B | 0..7 C
//   Bx = bits 0..15, read as a signed 16-bit number by every user
//   sJ = bits 0..23, JUMP's signed offset
// Jump offsets are relative to the jump instruction itself.
//
// MORLIX_OPCODES is the one definition of the opcode list; the enum, the
// names printed by the listing and the interpreter's dispatch table are all
// expanded from it.  X(name, number, listed, semantics): `listed` is false for
// the opcodes that the listing prints as "UNKNOWN".
#include <cstdint>
#include <string>

namespace morlix {

#define MORLIX_OPCODES(X)                                                                     \
    X(HALT, 0, true, "end the run with register 0 as the result")                             \
    X(NOP, 1, true, "no effect")                                                              \
    X(GETGLOBAL, 2, false, "A := global named by constant B (nil when unset)")                \
    X(SETGLOBAL, 3, false, "global named by constant B := A")                                 \
    X(PRIMITIVE, 9, true, "A := primitive B(receiver A+1, C args from A+2)")                  \
    X(LOADI, 10, true, "A := small integer sBx")                                              \
    X(LOADK, 11, true, "A := constant Bx")                                                    \
    X(LOADNIL, 12, true, "A := nil")                                                          \
    X(LOADTRUE, 13, true, "A := true")                                                        \
    X(LOADFALSE, 14, true, "A := false")                                                      \
    X(MOVE, 15, true, "A := B")                                                               \
    X(LOADSELF, 16, true, "A := self")                                                        \
    X(NEWLARGEINT, 18, true, "A := LargeInteger parsed from string pool Bx")                  \
    X(ADD, 20, true, "A := B + C")                                                            \
    X(SUB, 21, true, "A := B - C")                                                            \
    X(MUL, 22, true, "A := B * C")                                                            \
    X(DIV, 23, true, "A := B / C (exact)")                                                    \
    X(MOD, 24, true, "A := B \\\\ C")                                                         \
    X(NEG, 25, true, "A := -B")                                                               \
    X(ADDI, 26, true, "A := B + C (C unsigned immediate)")                                    \
    X(SUBI, 27, true, "A := B - C (C unsigned immediate)")                                    \
    X(LT, 30, true, "A := B < C")                                                             \
    X(LE, 31, true, "A := B <= C")                                                            \
    X(GT, 32, true, "A := B > C")                                                             \
    X(GE, 33, true, "A := B >= C")                                                            \
    X(EQ, 34, true, "A := B = C")                                                             \
    X(NE, 35, true, "A := B ~= C")                                                            \
    X(IDENTICAL, 36, false, "A := B == C (same word)")                                        \
    X(NOT, 40, true, "A := B is nil or false")                                                \
    X(AND, 41, true, "A := neither B nor C is nil or false")                                  \
    X(OR, 42, true, "A := B or C is neither nil nor false")                                   \
    X(LTI, 45, true, "A := B < C (C unsigned immediate)")                                     \
    X(GEI, 46, true, "A := B >= C (C unsigned immediate)")                                    \
    X(INTDIV, 47, true, "A := B // C")                                                        \
    X(JUMP, 50, true, "ip := this + sJ; polls interrupts when sJ < 0")                        \
    X(JUMPIF, 51, true, "if B is truthy: ip := this + sC")                                    \
    X(JUMPIFNOT, 52, true, "if B is nil or false: ip := this + sC")                           \
    X(CALL, 60, true, "A := call method Bx (no arguments, receiver nil)")                     \
    X(RETURN, 61, true, "return A (non-local from a block)")                                  \
    X(SEND, 62, true, "A := send selector constant C to B with args B+1..")                   \
    X(SUPERSEND, 63, true, "as SEND, lookup from the method class's superclass")              \
    X(GETIVAR, 70, true, "A := self ivar C")                                                  \
    X(SETIVAR, 71, true, "self ivar C := B")                                                  \
    X(NEW, 80, true, "A := new instance of class in B (class id C when B is 0)")              \
    X(INIT, 81, true, "A := B, then run initialiser selector constant C on it")               \
    X(LOADCLASS, 82, true, "A := class reference sBx")                                        \
    X(ADDUPVAL, 84, true, "append Upvalue in A to the activation's upvalue list")             \
    X(NEWUPVAL, 85, true, "A := new open Upvalue for register B")                             \
    X(GETUPVAL, 86, true, "A := value of upvalue C")                                          \
    X(SETUPVAL, 87, true, "upvalue C := B")                                                   \
    X(CLOSEUPVAL, 88, true, "no effect")                                                      \
    X(GETUPVALREF, 89, true, "A := the Upvalue object of slot C")                             \
    X(CLOSURE, 90, true, "A := Block for method Bx capturing Upvalues in A+1..")              \
    X(CALLBLOCK, 91, true, "A := call block B with args B+1..")                               \
    X(BLOCKRET, 92, true, "return A from a block activation")                                 \
    X(CALLVALUE, 93, true, "A := value of block in B; C is the selector constant")            \
    X(PUSHHANDLER, 94, true, "push handler with handler block C, result to A")                \
    X(POPHANDLER, 95, true, "pop the top handler")                                            \
    X(THROW, 96, true, "raise the exception in A")                                            \
    X(PUSHENSURE, 97, true, "push ensure block B")                                            \
    X(POPENSURE, 98, true, "pop the top ensure entry and run its block")                      \
    X(GETCLASS, 99, true, "A := class of B")                                                  \
    X(SETHANDLERCLASS, 100, true, "top handler's class filter := sBx")                        \
    X(NEWSTR, 110, true, "A := new string from string pool Bx")                               \
    X(NEWARR, 111, true, "A := new Array of size B (C != 0) or of size in register B")       \
    X(NEWDICT, 112, true, "no effect")                                                        \
    X(ARRGET, 113, true, "A := B at: C")                                                      \
    X(ARRPUT, 114, true, "A at: B put: C")                                                    \
    X(ARRSIZE, 115, true, "A := size of B")                                                   \
    X(NEWCHAR, 116, false, "A := Character with code point B")                                \
    X(ARRSORT, 117, true, "no effect")                                                        \
    X(GRAMMARFROM, 120, true, "A := compiled grammar from text B")                            \
    X(GRAMMARFIND, 121, true, "A := matches of grammar B in text C")                          \
    X(DICTGET, 122, true, "A := dictionary B at key C")                                       \
    X(DICTPUT, 123, true, "dictionary A at key B := C")                                       \
    X(ARRFIRST, 140, true, "no effect")                                                       \
    X(ARRLAST, 141, true, "no effect")                                                        \
    X(ARRADD, 142, true, "append B to the collection in A")                                   \
    X(FILEIN, 154, true, "no effect")                                                         \
    X(DICTDO, 157, true, "A := B")                                                            \
    X(DICTKEYSVALUESDO, 158, true, "A := B")                                                  \
    X(TMPLRENDER, 205, true, "A := template B rendered with data C")                          \
    X(DICTNEW, 215, true, "A := new empty Dictionary")                                        \
    X(DICTHASKEY, 219, true, "A := dictionary B includesKey: C")                              \
    X(SELFCALL, 222, true, "A := call the running block's method with C args from B")         \
    X(EXTENDED, 255, true, "sub-opcode A, destination B, first operand C")

// Opcode numbers.
enum class Op : uint8_t {
#define MORLIX_OP_ENUM(name, num, listed, doc) name = num,
    MORLIX_OPCODES(MORLIX_OP_ENUM)
#undef MORLIX_OP_ENUM
};

namespace opcode {

// The opcode's name as the bytecode listing prints it, or "UNKNOWN".
const char* name(uint8_t op);

// PRIMITIVE with this bit set in C is the stub of a `<primitive: N>` pragma:
// the argument count is C without the bit, and when the primitive fails (or
// has no function) A is left alone and the next word, the stub's RETURN, is
// skipped, so that the method's own statements run as its fallback.
constexpr uint8_t kPrimitiveFallback = 0x80;

// Field accessors of an instruction word.
constexpr uint8_t op(uint32_t w) { return static_cast<uint8_t>(w >> 24); }
constexpr uint8_t a(uint32_t w) { return static_cast<uint8_t>(w >> 16); }
constexpr uint8_t b(uint32_t w) { return static_cast<uint8_t>(w >> 8); }
constexpr uint8_t c(uint32_t w) { return static_cast<uint8_t>(w); }
constexpr int8_t sc(uint32_t w) { return static_cast<int8_t>(static_cast<uint8_t>(w)); }
constexpr int16_t sbx(uint32_t w) { return static_cast<int16_t>(static_cast<uint16_t>(w)); }
constexpr int32_t sj(uint32_t w) {
    return static_cast<int32_t>(w << 8) >> 8;  // sign-extend 24 bits
}

// Encoders.
constexpr uint32_t abc(Op o, uint32_t a_, uint32_t b_, uint32_t c_) {
    return (uint32_t(o) << 24) | ((a_ & 0xFF) << 16) | ((b_ & 0xFF) << 8) | (c_ & 0xFF);
}
constexpr uint32_t abx(Op o, uint32_t a_, uint32_t bx) {
    return (uint32_t(o) << 24) | ((a_ & 0xFF) << 16) | (bx & 0xFFFF);
}
constexpr uint32_t asbx(Op o, uint32_t a_, int32_t bx) {
    return abx(o, a_, static_cast<uint32_t>(bx) & 0xFFFF);
}
constexpr uint32_t jump(int32_t offset) {
    return (uint32_t(Op::JUMP) << 24) | (static_cast<uint32_t>(offset) & 0xFFFFFF);
}

// The text form "{}(r{}, r{}, r{})" of an instruction word.
std::string text(uint32_t w);

}  // namespace opcode
}  // namespace morlix
