#pragma once
// The register instruction set: one 32-bit word per instruction.
//
//   bits 24..31 op | 16..23 A | 8..15 B | 0..7 C
//   Bx = bits 0..15, read as a signed 16-bit number by every user
//   sJ = bits 0..23, JUMP's signed offset
// Jump offsets are relative to the jump instruction itself.
//
// MORLIX_OPCODES is the one definition of the opcode list: the enum, the
// names printed by the listing, the interpreter's dispatch table and the
// table of facts below (read by the peephole optimizer and the JIT) are all
// expanded from it.  One row per opcode:
//
//   X(name, number, listed, fmt, reads, wr, eff, ren, fwd, jit, semantics)
//
//   listed  false for the opcodes that the listing prints as "UNKNOWN"
//   fmt     operand fields: No (none), A, AB, ABC, AC, B, BC, BsC (register B,
//           signed offset C), ABx, Bx, sJ (24-bit signed offset)
//   reads   registers the word reads:
//             No, A, B, C, AB, BC, ABC   those fields
//             R0      register 0
//             BIfC0   B when C is 0 (otherwise B is an immediate)
//             BIfSet  B when B is not 0 (otherwise C is a class id)
//             Args    B and the arguments after it (count in selector constant C)
//             Params  B and the registers after it (the block takes C of them)
//             AfterB  the register after B
//             Prim    A+1 and the C (without the fallback bit) arguments after it
//             Caps    the captured cells from A+1 (count in the block method)
//             Ext     the sub-operation's operands from C (MORLIX_EXTENDED_OPS)
//             BPairC  B, C and C+1
//   wr      register written: No, A, or B (EXTENDED: a known sub-operation's result)
//   eff     No; Cell: may read a register through an upvalue cell; Call:
//           transfers control, runs Smalltalk code or writes a register
//           through a cell (so no copy of a register may be trusted after it)
//   ren     operands the copy propagation may read from a copy's source: No, B, BC
//   fwd     result forwarding may retarget A to the register a following MOVE
//           copies it to: No; Any (any other register); Down (a lower register)
//   jit     whether the JIT translates it: No, Yes, OutsideLoops (only where no
//           backward jump spans it)
#include <array>
#include <cstdint>
#include <string>

namespace morlix {

#define MORLIX_OPCODES(X)                                                                                                                        \
    /* name             num  listed fmt  reads   wr  eff   ren fwd   jit           semantics */                                                  \
    X(HALT,             0,   true,  No,  R0,     No, Call, No, No,   Yes,          "end the run with register 0 as the result")                  \
    X(NOP,              1,   true,  No,  No,     No, No,   No, No,   No,           "no effect")                                                  \
    X(GETGLOBAL,        2,   false, AB,  No,     A,  No,   No, No,   No,           "A := global named by constant B (nil when unset)")           \
    X(SETGLOBAL,        3,   false, AB,  A,      No, No,   No, No,   No,           "global named by constant B := A")                            \
    X(PRIMITIVE,        9,   true,  ABC, Prim,   A,  Call, No, No,   No,           "A := primitive B(receiver A+1, C args from A+2)")            \
    X(LOADI,            10,  true,  ABx, No,     A,  No,   No, Down, Yes,          "A := small integer sBx")                                     \
    X(LOADK,            11,  true,  ABx, No,     A,  No,   No, No,   Yes,          "A := constant Bx")                                           \
    X(LOADNIL,          12,  true,  A,   No,     A,  No,   No, No,   Yes,          "A := nil")                                                   \
    X(LOADTRUE,         13,  true,  A,   No,     A,  No,   No, Down, Yes,          "A := true")                                                  \
    X(LOADFALSE,        14,  true,  A,   No,     A,  No,   No, Down, Yes,          "A := false")                                                 \
    X(MOVE,             15,  true,  AB,  B,      A,  No,   No, No,   Yes,          "A := B")                                                     \
    X(LOADSELF,         16,  true,  A,   No,     A,  No,   No, No,   No,           "A := self")                                                  \
    X(NEWLARGEINT,      18,  true,  ABx, No,     A,  No,   No, No,   No,           "A := LargeInteger parsed from string pool Bx")               \
    X(ADD,              20,  true,  ABC, BC,     A,  No,   BC, Any,  Yes,          "A := B + C")                                                 \
    X(SUB,              21,  true,  ABC, BC,     A,  No,   BC, Any,  Yes,          "A := B - C")                                                 \
    X(MUL,              22,  true,  ABC, BC,     A,  No,   BC, Any,  Yes,          "A := B * C")                                                 \
    X(DIV,              23,  true,  ABC, BC,     A,  No,   BC, Any,  No,           "A := B / C (exact)")                                         \
    X(MOD,              24,  true,  ABC, BC,     A,  No,   BC, Any,  Yes,          "A := B \\\\ C")                                              \
    X(NEG,              25,  true,  AB,  B,      A,  No,   B,  No,   No,           "A := -B")                                                    \
    X(ADDI,             26,  true,  ABC, B,      A,  No,   B,  Any,  Yes,          "A := B + C (C unsigned immediate)")                          \
    X(SUBI,             27,  true,  ABC, B,      A,  No,   B,  No,   Yes,          "A := B - C (C unsigned immediate)")                          \
    X(LT,               30,  true,  ABC, BC,     A,  Call, BC, Any,  Yes,          "A := B < C")                                                 \
    X(LE,               31,  true,  ABC, BC,     A,  Call, BC, Any,  Yes,          "A := B <= C")                                                \
    X(GT,               32,  true,  ABC, BC,     A,  Call, BC, Any,  Yes,          "A := B > C")                                                 \
    X(GE,               33,  true,  ABC, BC,     A,  Call, BC, Any,  Yes,          "A := B >= C")                                                \
    X(EQ,               34,  true,  ABC, BC,     A,  No,   BC, Any,  Yes,          "A := B = C")                                                 \
    X(NE,               35,  true,  ABC, BC,     A,  No,   BC, Any,  Yes,          "A := B ~= C")                                                \
    X(IDENTICAL,        36,  false, ABC, BC,     A,  No,   No, No,   No,           "A := B == C (same word)")                                    \
    X(BETWEEN,          37,  true,  ABC, BPairC, A,  Call, B,  No,   Yes,          "A := B between: C and: C+1")                                 \
    X(EQSTR,            38,  true,  ABC, B,      A,  No,   No, No,   No,           "A := B = the string pool's literal C")                        \
    X(NESTR,            39,  true,  ABC, B,      A,  No,   No, No,   No,           "A := B ~= the string pool's literal C")                       \
    X(NOT,              40,  true,  AB,  B,      A,  No,   B,  No,   Yes,          "A := B is nil or false")                                     \
    X(AND,              41,  true,  ABC, BC,     A,  No,   BC, Any,  Yes,          "A := neither B nor C is nil or false")                       \
    X(OR,               42,  true,  ABC, BC,     A,  No,   BC, Any,  Yes,          "A := B or C is neither nil nor false")                       \
    X(ODD,              43,  true,  AB,  B,      A,  No,   B,  No,   Yes,          "A := B odd")                                                 \
    X(EVEN,             44,  true,  AB,  B,      A,  No,   B,  No,   Yes,          "A := B even")                                                \
    X(LTI,              45,  true,  ABC, B,      A,  No,   No, No,   Yes,          "A := B < C (C unsigned immediate)")                          \
    X(GEI,              46,  true,  ABC, B,      A,  No,   No, No,   Yes,          "A := B >= C (C unsigned immediate)")                         \
    X(INTDIV,           47,  true,  ABC, BC,     A,  No,   No, No,   No,           "A := B // C")                                                \
    X(JUMP,             50,  true,  sJ,  No,     No, Call, No, No,   Yes,          "ip := this + sJ; polls interrupts when sJ < 0")              \
    X(JUMPIF,           51,  true,  BsC, B,      No, Call, No, No,   Yes,          "if B is truthy: ip := this + sC")                            \
    X(JUMPIFNOT,        52,  true,  BsC, B,      No, Call, No, No,   Yes,          "if B is nil or false: ip := this + sC")                      \
    X(CALL,             60,  true,  ABx, No,     A,  Call, No, No,   No,           "A := call method Bx (no arguments, receiver nil)")           \
    X(RETURN,           61,  true,  A,   A,      No, Call, No, No,   Yes,          "return A (non-local from a block)")                          \
    X(SEND,             62,  true,  ABC, Args,   A,  Call, No, No,   No,           "A := send selector constant C to B with args B+1..")         \
    X(SUPERSEND,        63,  true,  ABC, Args,   A,  Call, No, No,   No,           "as SEND, lookup from the method class's superclass")         \
    X(GETIVAR,          70,  true,  AC,  No,     A,  No,   B,  No,   No,           "A := self ivar C")                                           \
    X(SETIVAR,          71,  true,  BC,  B,      No, No,   B,  No,   No,           "self ivar C := B")                                           \
    X(NEW,              80,  true,  ABC, BIfSet, A,  No,   No, No,   No,           "A := new instance of class in B (class id C when B is 0)")   \
    X(INIT,             81,  true,  ABC, B,      A,  Call, No, No,   No,           "A := B, then run initialiser selector constant C on it")     \
    X(LOADCLASS,        82,  true,  ABx, No,     A,  No,   No, No,   No,           "A := class reference sBx")                                   \
    X(RENEWUPVAL,       83,  true,  BC,  B,      No, Cell, No, No,   No,           "upvalue C := new open Upvalue for B (the old one closes)")  \
    X(ADDUPVAL,         84,  true,  A,   A,      No, No,   No, No,   No,           "append Upvalue in A to the activation's upvalue list")       \
    X(NEWUPVAL,         85,  true,  ABC, B,      A,  Cell, No, No,   No,           "A := new Upvalue for register B: open, or closed on its value when C is 1") \
    X(GETUPVAL,         86,  true,  AC,  No,     A,  Cell, No, No,   No,           "A := value of upvalue C")                                    \
    X(SETUPVAL,         87,  true,  BC,  B,      No, Call, No, No,   No,           "upvalue C := B")                                             \
    X(CLOSEUPVAL,       88,  true,  No,  No,     No, No,   No, No,   No,           "no effect")                                                  \
    X(GETUPVALREF,      89,  true,  AC,  No,     A,  Cell, No, No,   No,           "A := the Upvalue object of slot C")                          \
    X(CLOSURE,          90,  true,  ABx, Caps,   A,  Cell, No, No,   No,           "A := Block for method Bx capturing Upvalues in A+1..")       \
    X(CALLBLOCK,        91,  true,  AB,  Params, A,  Call, No, No,   No,           "A := call block B with args B+1..B+C")                       \
    X(BLOCKRET,         92,  true,  A,   A,      No, Call, No, No,   Yes,          "return A from a block activation")                           \
    X(CALLVALUE,        93,  true,  ABC, B,      A,  Call, No, No,   No,           "A := value of block in B; C is the selector constant")       \
    X(PUSHHANDLER,      94,  true,  AC,  C,      No, No,   No, No,   No,           "push handler with handler block C, result to A")             \
    X(POPHANDLER,       95,  true,  No,  No,     No, No,   No, No,   No,           "pop the top handler")                                        \
    X(THROW,            96,  true,  A,   A,      No, Call, No, No,   No,           "raise the exception in A")                                   \
    X(PUSHENSURE,       97,  true,  B,   B,      No, No,   No, No,   No,           "push ensure block B")                                        \
    X(POPENSURE,        98,  true,  No,  No,     No, Call, No, No,   No,           "pop the top ensure entry and run its block")                 \
    X(GETCLASS,         99,  true,  AB,  B,      A,  No,   No, No,   No,           "A := class of B")                                            \
    X(SETHANDLERCLASS,  100, true,  Bx,  No,     No, No,   No, No,   No,           "top handler's class filter := sBx")                          \
    X(SETHANDLERVALUE,  101, true,  A,   A,      No, No,   No, No,   No,           "top handler's filter := the class or exception set in A")    \
    X(NEWSTR,           110, true,  ABx, No,     A,  No,   No, No,   No,           "A := new string from string pool Bx")                        \
    X(NEWARR,           111, true,  ABC, BIfC0,  A,  No,   No, No,   OutsideLoops, "A := new Array of size B (C != 0) or of size in register B") \
    X(NEWDICT,          112, true,  No,  No,     No, No,   No, No,   No,           "no effect")                                                  \
    X(ARRGET,           113, true,  ABC, BC,     A,  No,   BC, Down, Yes,          "A := B at: C")                                               \
    X(ARRPUT,           114, true,  ABC, ABC,    No, No,   BC, No,   Yes,          "A at: B put: C")                                             \
    X(ARRSIZE,          115, true,  AB,  B,      A,  No,   No, No,   No,           "A := size of B")                                             \
    X(NEWCHAR,          116, false, AB,  B,      A,  No,   No, No,   No,           "A := Character with code point B")                           \
    X(ARRSORT,          117, true,  No,  No,     No, No,   No, No,   No,           "no effect")                                                  \
    X(GRAMMARFROM,      120, true,  AB,  B,      A,  No,   No, No,   No,           "A := compiled grammar from text B")                          \
    X(GRAMMARFIND,      121, true,  ABC, BC,     A,  No,   No, No,   No,           "A := matches of grammar B in text C")                        \
    X(DICTGET,          122, true,  ABC, BC,     A,  No,   BC, No,   No,           "A := dictionary B at key C")                                 \
    X(DICTPUT,          123, true,  ABC, ABC,    No, No,   BC, No,   No,           "dictionary A at key B := C")                                 \
    X(ARRFIRST,         140, true,  No,  No,     No, No,   No, No,   No,           "no effect")                                                  \
    X(ARRLAST,          141, true,  No,  No,     No, No,   No, No,   No,           "no effect")                                                  \
    X(ARRADD,           142, true,  AB,  AB,     No, No,   No, No,   No,           "append B to the collection in A")                            \
    X(FILEIN,           154, true,  No,  No,     No, No,   No, No,   No,           "no effect")                                                  \
    X(DICTDO,           157, true,  ABC, B,      A,  No,   No, No,   No,           "A := B")                                                     \
    X(DICTKEYSVALUESDO, 158, true,  ABC, B,      A,  No,   No, No,   No,           "A := B")                                                     \
    X(TMPLRENDER,       205, true,  ABC, BC,     A,  No,   No, No,   No,           "A := template B rendered with data C")                       \
    X(DICTNEW,          215, true,  A,   No,     A,  No,   No, No,   No,           "A := new empty Dictionary")                                  \
    X(DICTHASKEY,       219, true,  ABC, BC,     A,  No,   No, No,   No,           "A := dictionary B includesKey: C")                           \
    X(SELFCALL,         222, true,  ABC, AfterB, A,  Call, No, No,   Yes,          "A := the running block called again with B+1 while upvalue C holds it; else B := upvalue C and the SEND after it runs") \
    X(EXTENDED,         255, true,  ABC, Ext,    B,  Call, No, No,   No,           "sub-opcode A, destination B, first operand C")

// EXTENDED's sub-operations (its A field): the result goes to register B, the
// operands are the registers from C.  X(name, number, operands, semantics).
#define MORLIX_EXTENDED_OPS(X)                                                                 \
    X(PADLEFT, 20, 3, "B := text C padded on the left to width C+1 with pad C+2")              \
    X(PADRIGHT, 21, 3, "B := text C padded on the right to width C+1 with pad C+2")            \
    X(ARRAY1, 30, 1, "B := Array with C")                                                      \
    X(ARRAY2, 31, 2, "B := Array with C, C+1")                                                 \
    X(ARRAY3, 32, 3, "B := Array with C, C+1, C+2")                                            \
    X(PLUGINLOAD, 40, 1, "B := name of the plug-in loaded from name C, or nil")                \
    X(PLUGINCALL, 41, 3, "B := function C+1 of plug-in C called with the Array C+2")           \
    X(PLUGINLIST, 42, 0, "B := Array of the loaded plug-ins' names")                           \
    X(PLUGINFUNCTIONS, 43, 1, "B := Array of the function names of plug-in C, or nil")         \
    X(MSGSELECTOR, 50, 1, "B := selector of the Message in C, or nil")                         \
    X(MSGARGUMENTS, 51, 1, "B := Array of the arguments of the Message in C, or nil")          \
    X(ZEROSTEP, 52, 0, "raise the Error 'step must not be zero' of a counting loop (B is not written)")

// Opcode numbers.
enum class Op : uint8_t {
#define MORLIX_OP_ENUM(name, num, ...) name = num,
    MORLIX_OPCODES(MORLIX_OP_ENUM)
#undef MORLIX_OP_ENUM
};

// EXTENDED sub-operation numbers.
enum class Ext : uint8_t {
#define MORLIX_EXT_ENUM(name, num, ...) name = num,
    MORLIX_EXTENDED_OPS(MORLIX_EXT_ENUM)
#undef MORLIX_EXT_ENUM
};

namespace opcode {

// The codes of the list's columns (see the header comment).
enum class Format : uint8_t { No, A, AB, ABC, AC, B, BC, BsC, ABx, Bx, sJ };
enum class Reads : uint8_t { No, A, B, C, AB, BC, ABC, R0, BIfC0, BIfSet, Args, Params, AfterB, Prim, Caps, Ext, BPairC };
enum class Writes : uint8_t { No, A, B };
enum class Effect : uint8_t { No, Cell, Call };
enum class Rename : uint8_t { No, B, BC };
enum class Forward : uint8_t { No, Any, Down };
enum class JitUse : uint8_t {
    No,            // the method stays interpreted
    Yes,           // translated wherever it occurs
    OutsideLoops,  // translated only where no backward jump spans it
};

// One opcode's row.  An opcode outside the list has no effect: it reads and
// writes nothing and keeps a method from the JIT.
struct Facts {
    const char* name = "UNKNOWN";  // as the listing prints it
    Format format = Format::No;
    Reads reads = Reads::No;
    Writes writes = Writes::No;
    Effect effect = Effect::No;
    Rename rename = Rename::No;
    Forward forward = Forward::No;
    JitUse jit = JitUse::No;
};

// One EXTENDED sub-operation's row; `known` is false for the numbers outside
// the list, which have no effect (register B is not written).
struct ExtFacts {
    const char* name = nullptr;
    uint8_t operands = 0;
    bool known = false;
};

namespace detail {

constexpr std::array<Facts, 256> make_facts() {
    std::array<Facts, 256> t{};
#define MORLIX_OP_FACTS(name_, num, listed, fmt, rd, wr, eff, ren, fwd, jit_, doc)                  \
    t[num] = Facts{listed ? #name_ : "UNKNOWN", Format::fmt, Reads::rd,     Writes::wr, Effect::eff, \
                   Rename::ren,                 Forward::fwd, JitUse::jit_};
    MORLIX_OPCODES(MORLIX_OP_FACTS)
#undef MORLIX_OP_FACTS
    return t;
}

constexpr std::array<ExtFacts, 256> make_ext_facts() {
    std::array<ExtFacts, 256> t{};
#define MORLIX_EXT_FACTS(name_, num, operands_, doc) t[num] = ExtFacts{#name_, operands_, true};
    MORLIX_EXTENDED_OPS(MORLIX_EXT_FACTS)
#undef MORLIX_EXT_FACTS
    return t;
}

}  // namespace detail

inline constexpr std::array<Facts, 256> kFacts = detail::make_facts();
inline constexpr std::array<ExtFacts, 256> kExtFacts = detail::make_ext_facts();

constexpr const Facts& facts(uint8_t op) { return kFacts[op]; }
constexpr const ExtFacts& ext_facts(uint8_t sub) { return kExtFacts[sub]; }

// The opcode's name as the bytecode listing prints it, or "UNKNOWN".
const char* name(uint8_t op);

// PRIMITIVE with this bit set in C is the stub of a `<primitive: N>` pragma:
// the argument count is C without the bit, and when the primitive fails (or
// has no function) A is left alone and the next word, the stub's RETURN, is
// skipped, so that the method's own statements run as its fallback.
constexpr uint8_t kPrimitiveFallback = 0x80;

// NEWUPVAL with this C makes a closed cell holding register B's value (for
// a closure capturing a variable that never changes once it can see it)
// instead of an open cell over the register.
constexpr uint8_t kUpvalueClosedOnValue = 1;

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
constexpr uint32_t extended(Ext sub, uint32_t dest, uint32_t first) {
    return abc(Op::EXTENDED, uint32_t(sub), dest, first);
}

// Jumps: the words whose format carries an offset (JUMP's sJ, or C of the
// conditional jumps), relative to the jump itself.
constexpr bool is_jump(uint32_t w) {
    const Format f = facts(op(w)).format;
    return f == Format::sJ || f == Format::BsC;
}
constexpr int32_t jump_offset(uint32_t w) {
    return facts(op(w)).format == Format::sJ ? sj(w) : sc(w);
}

// The registers a word reads: up to three single registers and one run of
// consecutive registers.  A run whose length the word does not carry (a send's
// arguments, a block's parameters, a closure's cells) is open: it reaches to
// the end of the register window.
struct RegisterReads {
    static constexpr uint32_t kOpen = 256;
    std::array<uint8_t, 3> regs{};
    uint8_t count = 0;
    uint32_t run_first = 0;
    uint32_t run_length = 0;  // kOpen: every register from run_first

    constexpr bool contains(uint32_t r) const {
        for (uint8_t i = 0; i < count; ++i) {
            if (regs[i] == r) return true;
        }
        return r >= run_first && r - run_first < run_length;
    }
    constexpr void add(uint8_t r) { regs[count++] = r; }
    constexpr void run(uint32_t first, uint32_t length) {
        run_first = first;
        run_length = length;
    }
};

constexpr RegisterReads register_reads(uint32_t w) {
    RegisterReads r;
    switch (facts(op(w)).reads) {
        case Reads::No: break;
        case Reads::A: r.add(a(w)); break;
        case Reads::B: r.add(b(w)); break;
        case Reads::C: r.add(c(w)); break;
        case Reads::AB:
            r.add(a(w));
            r.add(b(w));
            break;
        case Reads::BC:
            r.add(b(w));
            r.add(c(w));
            break;
        case Reads::ABC:
            r.add(a(w));
            r.add(b(w));
            r.add(c(w));
            break;
        case Reads::R0: r.add(0); break;
        case Reads::BIfC0:
            if (c(w) == 0) r.add(b(w));
            break;
        case Reads::BIfSet:
            if (b(w) != 0) r.add(b(w));
            break;
        case Reads::Args:
        case Reads::Params: r.run(b(w), RegisterReads::kOpen); break;
        case Reads::AfterB: r.run(b(w) + 1u, 1); break;
        case Reads::Prim: r.run(a(w) + 1u, (c(w) & ~kPrimitiveFallback) + 1u); break;
        case Reads::Caps: r.run(a(w) + 1u, RegisterReads::kOpen); break;
        case Reads::Ext: r.run(c(w), ext_facts(a(w)).operands); break;
        case Reads::BPairC:
            r.add(b(w));
            r.run(c(w), 2);
            break;
    }
    return r;
}

// The text form "{}(r{}, r{}, r{})" of an instruction word.
std::string text(uint32_t w);

// ---- Exact facts ----------------------------------------------------------
// The reads and wr columns as exactly as the virtual machine runs a word:
// with the lengths of the runs the word does not carry, the register each
// way out of a word writes, the words that take their next word with them,
// and the pool each index operand names.  What the columns say stays as it
// is for the optimizer and the JIT; these accessors are for walks that need
// every register a word touches.

// What a word's exact facts need from its surroundings.
struct WordContext {
    uint32_t selector_args = 0;  // arguments of the selector constant C (SEND, SUPERSEND)
    uint32_t block_cells = 0;    // cells the block method Bx captures (CLOSURE)
};

// Every register the word reads, each run with its length: a send reads its
// receiver and the selector's arguments, a block call the block and the C
// arguments the word hands it (the block's other parameters start as nil),
// a closure the cells it captures, a self call its one argument; a cell
// made open over a register reads nothing yet, and a renewed cell reads
// what its old cell stood for.
constexpr RegisterReads exact_register_reads(uint32_t w, const WordContext& ctx) {
    RegisterReads r = register_reads(w);
    switch (facts(op(w)).reads) {
        case Reads::Args: r.run(b(w), 1u + ctx.selector_args); break;
        case Reads::Params: r.run(b(w), 1u + c(w)); break;
        case Reads::Caps: r.run(a(w) + 1u, ctx.block_cells); break;
        default: break;
    }
    // An open cell only names its register: the register is read when the
    // cell is, later (RENEWUPVAL reads its old cell's, pool_operand).
    if (op(w) == uint8_t(Op::NEWUPVAL) && c(w) != kUpvalueClosedOnValue) r = RegisterReads{};
    if (op(w) == uint8_t(Op::RENEWUPVAL)) r = RegisterReads{};
    return r;
}

// Calls f(register) for every register of `r` that lies in a window: the
// single ones, then the run's (a register may come more than once).
template <class F>
constexpr void each_register(const RegisterReads& r, F&& f) {
    for (uint8_t k = 0; k < r.count; ++k) f(uint32_t(r.regs[k]));
    for (uint32_t k = 0; k < r.run_length && r.run_first + k < 256; ++k) f(r.run_first + k);
}

// A register number, or none.
inline constexpr int kNoRegister = -1;

// How control leaves a word, and the register written on each way.  Jumps
// also go to this + jump_offset (writing nothing).  Two words take their next
// word with them (`pairs_with_next`: nothing else may jump to it):
//   SELFCALL   calls the block and skips the SEND after it (A written), or
//              hands the SEND its receiver (B written) and goes on with it;
//   PRIMITIVE  of a pragma (the fallback bit in C): answers A through the
//              RETURN after it, or skips that RETURN when the primitive fails
//              (nothing written).
// A conditional jump over one JUMP (offset 2) is the long form of a
// conditional jump: the JUMP is its continuation.  RETURN, BLOCKRET, HALT,
// THROW and the zero-step error of EXTENDED never go on with the next word
// (a raise resumes at a handler's resume point, if anywhere); PUSHHANDLER
// writes A at its resume point (handler_resume).
struct WordFlow {
    bool to_next = true;
    int next_writes = kNoRegister;
    bool to_skip = false;  // to the word after the next
    int skip_writes = kNoRegister;
    bool pairs_with_next = false;
};

constexpr WordFlow word_flow(uint32_t w, uint32_t next_word) {
    WordFlow f;
    const Facts& row = facts(op(w));
    if (row.writes == Writes::A) f.next_writes = a(w);
    switch (static_cast<Op>(op(w))) {
        case Op::RETURN:
        case Op::BLOCKRET:
        case Op::HALT:
        case Op::THROW:
        case Op::JUMP: f.to_next = false; break;
        case Op::JUMPIF:
        case Op::JUMPIFNOT:
            f.pairs_with_next = sc(w) == 2 && op(next_word) == uint8_t(Op::JUMP);
            break;
        case Op::SELFCALL:
            f.next_writes = b(w);
            f.to_skip = true;
            f.skip_writes = a(w);
            f.pairs_with_next = true;
            break;
        case Op::PRIMITIVE:
            if (c(w) & kPrimitiveFallback) {
                f.to_skip = true;
                f.pairs_with_next = true;
            }
            break;
        case Op::EXTENDED: {
            const ExtFacts& e = ext_facts(a(w));
            if (a(w) == uint8_t(Ext::ZEROSTEP)) {
                f.to_next = false;
            } else if (e.known) {
                f.next_writes = b(w);
            }
            break;
        }
        default: break;
    }
    return f;
}

// Where the frame of a PUSHHANDLER at `at` resumes once its handler block
// has answered (into the PUSHHANDLER's A): after the first POPHANDLER from
// at + 2 on, else at + 4, never past the end of the code (n words).
constexpr uint32_t handler_resume(const uint32_t* code, uint32_t n, uint32_t at) {
    uint32_t resume = at + 4;
    for (uint32_t i = at + 2; i < n; ++i) {
        if (op(code[i]) == uint8_t(Op::POPHANDLER)) {
            resume = i + 1;
            break;
        }
    }
    return resume < n ? resume : n;
}

// The pool an index operand of a word names, and the index.
enum class Pool : uint8_t {
    No,
    Constant,  // the constant pool
    Selector,  // the constant pool, at a selector constant
    String,    // the string pool
    Block,     // the block methods (method index = block number + 1)
    Cell,      // the activation's upvalue cells
};
// What a word does with the cell it names.
enum class CellUse : uint8_t {
    Names,   // takes the cell itself (GETUPVALREF)
    Reads,   // reads the cell's value (GETUPVAL; SELFCALL the block it holds)
    Writes,  // writes the cell's value (SETUPVAL)
    Renews,  // closes the cell on its value (reading it) and puts a new open
             // cell over B in the slot (RENEWUPVAL)
};
struct PoolOperand {
    Pool pool = Pool::No;
    int32_t index = 0;
    CellUse cell = CellUse::Names;  // of Pool::Cell
};

constexpr PoolOperand pool_operand(uint32_t w) {
    switch (static_cast<Op>(op(w))) {
        case Op::LOADK: return {Pool::Constant, sbx(w)};
        case Op::GETGLOBAL:
        case Op::SETGLOBAL: return {Pool::Constant, b(w)};
        case Op::SEND:
        case Op::SUPERSEND:
        case Op::INIT:
        case Op::CALLVALUE: return {Pool::Selector, c(w)};
        case Op::NEWSTR:
        case Op::NEWLARGEINT: return {Pool::String, sbx(w)};
        case Op::EQSTR:
        case Op::NESTR: return {Pool::String, c(w)};
        case Op::CLOSURE: return {Pool::Block, sbx(w)};
        case Op::GETUPVAL:
        case Op::SELFCALL: return {Pool::Cell, c(w), CellUse::Reads};
        case Op::SETUPVAL: return {Pool::Cell, c(w), CellUse::Writes};
        case Op::GETUPVALREF: return {Pool::Cell, c(w)};
        case Op::RENEWUPVAL: return {Pool::Cell, c(w), CellUse::Renews};
        default: return {};
    }
}

// The register an open cell made by the word stands for (reading or writing
// the cell's value reads or writes that register of the activation while it
// runs), or kNoRegister: NEWUPVAL's B unless the cell is closed on its value
// (the cell goes to A), RENEWUPVAL's B (the cell goes to slot C).
constexpr int opened_register(uint32_t w) {
    if (op(w) == uint8_t(Op::NEWUPVAL) && c(w) != kUpvalueClosedOnValue) return b(w);
    if (op(w) == uint8_t(Op::RENEWUPVAL)) return b(w);
    return kNoRegister;
}

// ADDUPVAL appends a cell to the activation's list (while it holds fewer
// than kMaxFrameUpvalues, vm/interp/frame.hpp).
constexpr bool appends_cell(uint32_t w) { return op(w) == uint8_t(Op::ADDUPVAL); }

}  // namespace opcode
}  // namespace morlix
